// A credit package bought from the rates page: the package's button tapped to the thanks popup
// (the store stand-in's transaction, the receipt reported over HTTPS to the development HTTP API,
// the payment row written and confirmed), beside one bare libcurl POST of the same report form to
// the same server. The ratio within one run.
#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <unistd.h>

#include "bench/api_ground.h"
#include "bench/curl_post.h"
#include "bench/ratios.h"
#include "devserver/http/client_hosts.h"
#include "devserver/http/onair_server_process.h"
#include "http/http_tool.h"
#include "paidcalls/rate_board.h"
#include "paidcalls/xd_iap_helper.h"
#include "platform/config.h"
#include "platform/paths.h"
#include "platform/run_loop.h"
#include "service/dq_service.h"
#include "store/preference.h"
#include "ui/application.h"
#include "ui/driver.h"
#include "ui/navigation_controller.h"
#include "ui/shared_alerts.h"
#include "ui/window.h"
#include "utils/dq_telephony.h"
#include "utils/network_state.h"

namespace {

constexpr char kThanks[] = "Thank you for buying ZunaCall $5 Pack.";
constexpr char kReport[] = "/onair/iapPurchase_New.php";

// The development HTTP API with the demo account signed in and a credit of $1.50.
struct Ground : zunabench::ApiGround {
  Ground() : ApiGround("paid-purchase") {
    server.paidControl("/_dev/credit", R"({"idx": 1001, "credit": "1.5"})");
    Preference::writeStringWithVal("iso", std::string("us"));
    DQTelephony::setIsPhone(true);
    XDIAPHelper::shareIAPData().setPaymentsAllowed(true);
  }
};

Ground& ground() {
  static auto* g = new Ground();
  return *g;
}

std::string popup() {
  auto a = GRAlertView::current();
  return a ? a->message() : std::string();
}

bool settled() {
  auto& s = DQService::sharedService();
  return s.repliesHandled() == s.requestsIssued();
}

void BM_PackageTapToThanks(benchmark::State& state) {
  ground();
  auto& loop = platform::RunLoop::main();
  auto page = std::make_shared<RateBoard>();
  auto window = std::make_shared<ui::Window>(ui::Rect(0, 0, 375, 667));
  window->setRootViewController(std::make_shared<ui::NavigationController>(page));
  window->makeKeyAndVisible();
  ui::Driver driver;
  driver.settle();
  if (!loop.runUntil([&] { return page->refreshed(); }, std::chrono::seconds(30))) {
    state.SkipWithError("the rates page did not load");
    return;
  }
  for (auto _ : state) {
    if (!driver.tap("package0") || !loop.runUntil([] { return popup() == kThanks; }, std::chrono::seconds(30))) {
      state.SkipWithError("no thanks popup");
      break;
    }
    state.PauseTiming();
    GRAlertView::ReleaseAlert();
    RateBoard::setSelectedPackage(-1);
    loop.runUntil(settled, std::chrono::seconds(30));
    state.ResumeTiming();
  }
  page.reset();
  window.reset();
  ui::Application::resetForTesting();
}
BENCHMARK(BM_PackageTapToThanks)->Iterations(100)->UseRealTime()->Unit(benchmark::kMillisecond);

// The anchor: the receipt report the page sent last, posted again through a fresh libcurl handle
// (its own connection and TLS set-up, as each purchase's report has).
void BM_BareCurlReport(benchmark::State& state) {
  auto& g = ground();
  std::string form;
  for (const auto& r : g.server.requests()) {
    if (r.path == kReport) form = zunabench::encodeForm(r.form);
  }
  if (form.empty()) {
    state.SkipWithError("no report to post again (run the page's bench first)");
    return;
  }
  const std::string url = "https://" + g.server.httpsHost() + kReport;
  const std::string ca = g.server.caFile().string();
  for (auto _ : state) {
    if (!zunabench::freshCurlPost(url, ca, form)) {
      state.SkipWithError("the bare POST failed");
      break;
    }
  }
}
BENCHMARK(BM_BareCurlReport)->Iterations(100)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  return zunabench::runWithRatios(argc, argv,
                                  {{"package tap to thanks / bare libcurl report POST", "BM_PackageTapToThanks",
                                    "BM_BareCurlReport", 1.5}});
}
