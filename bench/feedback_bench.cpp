// Feedback: the problem page's Send to the support account's thanks stored in the messages (the
// form posted over HTTPS to the development HTTP API, its "Done=" reply turned into the thanks
// message), beside a bare libcurl HTTPS POST of the same form through a fresh handle plus one
// message insert. Target: at most 1.5 times, the ratio within one run.
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <string>

#include "bench/api_ground.h"
#include "bench/curl_post.h"
#include "bench/ratios.h"
#include "platform/clock.h"
#include "platform/run_loop.h"
#include "settings/pages/feedback_pages.h"
#include "store/db_manager.h"
#include "store/dqmsg.h"
#include "store/preference.h"
#include "ui/application.h"
#include "ui/driver.h"
#include "ui/navigation_controller.h"
#include "ui/window.h"

namespace {

constexpr int32_t kSupport = 2;  // the sender of the thanks

zunabench::ApiGround& ground() {
  static auto* g = new zunabench::ApiGround("feedback");
  return *g;
}

// The hourly limit is out of the way: the last feedback went two hours ago.
void allowSend() {
  Preference::writeDateWithVal("LastSubmitFeedback", platform::Clock::current().now() - std::chrono::hours(2));
}

void BM_FeedbackSendToThanksStored(benchmark::State& state) {
  ground();
  auto& loop = platform::RunLoop::main();
  auto page = std::make_shared<SendFeedController>();
  auto window = std::make_shared<ui::Window>(ui::Rect(0, 0, 375, 667));
  window->setRootViewController(std::make_shared<ui::NavigationController>(page));
  window->makeKeyAndVisible();
  ui::Driver driver;
  driver.settle();
  page->setSendlevel(3);
  page->feedtext().setText("The sound drops for a second now and then.");
  auto& store = DBManager::sharedService();
  for (auto _ : state) {
    state.PauseTiming();
    allowSend();
    const int64_t before = store.msgDB_fetchCount(kSupport);
    state.ResumeTiming();
    page->sendfeedback();
    if (!loop.runUntil([&] { return store.msgDB_fetchCount(kSupport) > before; }, std::chrono::seconds(30))) {
      state.SkipWithError("no thanks stored");
      break;
    }
  }
  page.reset();
  window.reset();
  ui::Application::resetForTesting();
}
BENCHMARK(BM_FeedbackSendToThanksStored)->Iterations(100)->UseRealTime()->Unit(benchmark::kMillisecond);

// The anchor: the same form posted through a fresh libcurl handle (its own connection and TLS
// set-up, as each Send has), then one received message inserted.
void BM_BareCurlFeedbackAndInsert(benchmark::State& state) {
  auto& g = ground();
  const std::string form =
      zunabench::encodeForm(SendFeedController::feedbackForm(3, "", "The sound drops for a second now and then."));
  const std::string url = "https://" + g.server.httpsHost() + "/onair/feedback.php";
  const std::string ca = g.server.caFile().string();
  for (auto _ : state) {
    if (!zunabench::freshCurlPost(url, ca, form)) {
      state.SkipWithError("the bare POST failed");
      break;
    }
    DQMsg m;
    m.idx = kSupport;
    m.type = 1;
    m.content = "Thanks for your advice.";
    m.date = platform::Clock::current().now();
    benchmark::DoNotOptimize(DBManager::sharedService().msgDB_insertDQMsg(m));
  }
}
BENCHMARK(BM_BareCurlFeedbackAndInsert)->Iterations(100)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  return zunabench::runWithRatios(
      argc, argv,
      {{"feedback Send to thanks stored / bare libcurl HTTPS POST and one insert", "BM_FeedbackSendToThanksStored",
        "BM_BareCurlFeedbackAndInsert", 1.5}});
}
