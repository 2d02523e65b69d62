// Benchmarks of the home pages, each with its anchor in the same run:
// - device status of 1,000 devices, from the tile's tap to the rows shown (BM_DeviceStatusRows),
//   against a bare libcurl POST of the same request (BM_CurlStatusPost): target <= 1.3x;
// - a switch turned on, from the tap to its new state shown (BM_SwitchOnShown), against libcurl
//   posting the switch request and getting the status (BM_CurlSwitchPostAndGet): target <= 1.3x.
// Release figures (loopback dev server): device status 0.26x, switch on 0.56x, the HTTP client's
// POST alone 0.23x; the anchors open a new connection a request, the client keeps its own alive.
// Again on a machine busy with other builds, two runs: device status 0.67x-0.76x, switch on
// 0.50x-0.72x, the POST alone 0.54x-0.66x.
#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <filesystem>
#include <unistd.h>

#include "bench/ratios.h"
#include "devserver/http/onair_server_process.h"
#include "home/custom_controller.h"
#include "home/home_links.h"
#include "home/xd_light_sensor_controller.h"
#include "http/http_tool.h"
#include "platform/config.h"
#include "platform/paths.h"
#include "platform/run_loop.h"
#include "store/preference.h"
#include "ui/shared_alerts.h"
#include "utils/network_state.h"

namespace {

constexpr const char* kLamp = "Lamp_A1_k1_A0_k0";

devserver::OnAirServerProcess& server() {
  static devserver::OnAirServerProcess* s = [] {
    auto* p = new devserver::OnAirServerProcess(devserver::OnAirServerProcess::Options{false, {}});
    p->addUsers(nlohmann::json::array({{{"idx", 1002}, {"id", "zunademo2"}, {"password", "bench-pw-2"}}}));
    nlohmann::json devices = nlohmann::json::array();
    for (int i = 0; i < 1000; ++i)
      devices.push_back({{"name", "Sensor " + std::to_string(i)}, {"line", "room " + std::to_string(i)}, {"warning", i % 7 == 0}});
    p->setHome({{"owner", 1002}, {"devices", devices}, {"switches", {{{"slot", 0}, {"parts", kLamp}, {"state", "0"}}}}});
    return p;
  }();
  return *s;
}

// A sandbox and the hosts pointed at the server, once.
void setUp() {
  static bool done = [] {
    const auto root = std::filesystem::temp_directory_path() / ("zuna-home-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(root);
    platform::Paths::setRootForTesting(root);
    const std::string host = server().httpHost();
    MyServers::setSources({[host] { return std::optional<std::string>(host); }, [host] { return host; }});
    auto c = std::make_shared<platform::Config>();
    c->apply("http.api.host = " + host + "\nhome.status.url = http://" + host + "\nhome.switch.url = http://" + host + "\n");
    platform::Config::setCurrent(c);
    HomeLinks links;
    links.isLogged = [] { return false; };
    HomeLinks::set(links);
    return true;
  }();
  (void)done;
}

size_t collect(char* data, size_t size, size_t n, void* out) {
  static_cast<std::string*>(out)->append(data, size * n);
  return size * n;
}

std::string curlRequest(const std::string& url, const std::string* form) {
  std::string body;
  CURL* e = curl_easy_init();
  curl_easy_setopt(e, CURLOPT_URL, url.c_str());
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, &body);
  if (form) curl_easy_setopt(e, CURLOPT_POSTFIELDS, form->c_str());
  curl_easy_perform(e);
  curl_easy_cleanup(e);
  return body;
}

bool overlayGone(ui::ViewController& page) { return !ProgressOverlay::overlayOn(page.view().get()); }

void BM_DeviceStatusRows(benchmark::State& state) {
  setUp();
  auto& loop = platform::RunLoop::main();
  for (auto _ : state) {
    auto page = std::make_shared<CustomController>();
    page->setIdx(1002);
    page->loadViewIfNeeded();
    loop.runUntil([&] { return page->tableView() && overlayGone(*page); }, std::chrono::seconds(20));
    page->tableView()->reloadData();
    if (page->tableViewNumberOfRowsInSection(*page->tableView(), 0) != 1001) state.SkipWithError("the rows did not load");
  }
}
// Both sides run against a server process on the wall clock: five runs each, the fastest counts.
BENCHMARK(BM_DeviceStatusRows)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5);

void BM_CurlStatusPost(benchmark::State& state) {
  setUp();
  curl_global_init(CURL_GLOBAL_DEFAULT);
  const std::string url = "http://" + server().httpHost() + "/webcall/acphp/iotstatus.php", form = "idx=3ea";
  for (auto _ : state) benchmark::DoNotOptimize(curlRequest(url, &form));
}
BENCHMARK(BM_CurlStatusPost)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5);

// The same request through the application's HTTP client and main loop, without the page: what
// of the page's time is the client's.
void BM_HttpToolStatusPost(benchmark::State& state) {
  setUp();
  auto& loop = platform::RunLoop::main();
  const std::string url = "http://" + server().httpHost() + "/webcall/acphp/iotstatus.php";
  for (auto _ : state) {
    bool done = false;
    HttpTool::postParamsSuccessFailure(url, {{"idx", "3ea"}}, [&](const std::string&) { done = true; },
                                       [&](const HttpError&) { done = true; });
    loop.runUntil([&] { return done; }, std::chrono::seconds(20));
  }
}
BENCHMARK(BM_HttpToolStatusPost)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5);

void BM_SwitchOnShown(benchmark::State& state) {
  setUp();
  auto& loop = platform::RunLoop::main();
  auto page = std::make_shared<XDLightSensorController>();
  page->setIdx(1002);
  page->loadViewIfNeeded();
  loop.runUntil([&] { return page->lists().entries() > 0 && overlayGone(*page); }, std::chrono::seconds(20));
  for (auto _ : state) {
    const SwitchNameParts parts{"Lamp", "A1", "k1", "A0", "k0"};
    page->openLightSensorWithStartTimerWithEndTimerWithStatusWithNum(parts, "", "", "0", "0");
    loop.runUntil([&] { return overlayGone(*page); }, std::chrono::seconds(20));
    if (page->lists().sensorStatusArray.empty() || page->lists().sensorStatusArray[0] != "1")
      state.SkipWithError("the new state did not show");
  }
}
BENCHMARK(BM_SwitchOnShown)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5);

void BM_CurlSwitchPostAndGet(benchmark::State& state) {
  setUp();
  curl_global_init(CURL_GLOBAL_DEFAULT);
  const std::string base = "http://" + server().httpHost() + "/webcall/acphp/";
  const std::string form = "idx=3EA&id=zunademo2&number=1&sn=0&address=" + std::string(kLamp) +
                           "&status=1&timer_start=&timer_end=";
  for (auto _ : state) {
    benchmark::DoNotOptimize(curlRequest(base + "trx_single.php", &form));
    benchmark::DoNotOptimize(curlRequest(base + "trxstatus_json_v2.php?idx=3EA", nullptr));
  }
}
BENCHMARK(BM_CurlSwitchPostAndGet)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5);

}  // namespace

int main(int argc, char** argv) {
  return zunabench::runWithRatios(argc, argv, {
      {"device status rows / libcurl POST", "BM_DeviceStatusRows", "BM_CurlStatusPost", 1.3},
      {"switch on shown / libcurl POST and GET", "BM_SwitchOnShown", "BM_CurlSwitchPostAndGet", 1.3},
      {"the HTTP client's POST alone / libcurl POST", "BM_HttpToolStatusPost", "BM_CurlStatusPost", 1.3},
  });
}
