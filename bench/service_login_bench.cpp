// The JSON login over HTTPS (HttpTool's form POST and the reply's JSON reading, as the login
// screen does them) against curl posting the same form to the same development server in the
// same run. Each reports p50 and p99 of one exchange in milliseconds.
#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <vector>

#include "devserver/http/onair_server_process.h"
#include "http/http_tool.h"
#include "platform/run_loop.h"

namespace {

devserver::OnAirServerProcess& server() {
  static auto* s = [] {
    auto* p = new devserver::OnAirServerProcess();
    p->addUsers(nlohmann::json::array({{{"idx", 1001}, {"id", "zunademo"}, {"password", "bench-pw-1"}, {"nickname", "Demo"}}}));
    HttpToolOptions o;
    o.caFile = p->caFile();
    HttpTool::setOptions(o);
    return p;
  }();
  return *s;
}

void percentiles(benchmark::State& state, std::vector<double>& ms) {
  if (ms.empty()) return;
  std::sort(ms.begin(), ms.end());
  auto at = [&](double q) { return ms[std::min(ms.size() - 1, static_cast<size_t>(q * static_cast<double>(ms.size())))]; };
  state.counters["p50_ms"] = at(0.50);
  state.counters["p99_ms"] = at(0.99);
}

void BM_JsonLoginHttpTool(benchmark::State& state) {
  const std::string url = "https://" + server().httpsHost() + "/onair/login_zuna_json.php";
  auto& loop = platform::RunLoop::main();
  std::vector<double> ms;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    bool done = false, ok = false;
    HttpTool::postParamsSuccessFailure(
        url, {{"id", "zunademo"}, {"password", "bench-pw-1"}, {"format", "json"}},
        [&](const std::string& body) {
          auto reply = nlohmann::json::parse(body, nullptr, false);
          ok = reply.is_object() && reply.value("code", "") == "ok";
          done = true;
        },
        [&](const HttpError&) { done = true; });
    loop.runUntil([&] { return done; }, std::chrono::seconds(30));
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    if (!ok) {
      state.SkipWithError("login failed");
      break;
    }
  }
  percentiles(state, ms);
}
BENCHMARK(BM_JsonLoginHttpTool)->Iterations(200)->UseRealTime();

// curl's own process, its TLS set-up and the same form; the wall time of each run.
void BM_JsonLoginCurl(benchmark::State& state) {
  const std::string cmd = "curl -s --noproxy '*' --cacert " + server().caFile().string() +
                          " --data 'id=zunademo&password=bench-pw-1&format=json' https://" + server().httpsHost() +
                          "/onair/login_zuna_json.php";
  std::vector<double> ms;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    std::unique_ptr<FILE, int (*)(FILE*)> p(::popen(cmd.c_str(), "r"), ::pclose);
    std::string out;
    char buf[512];
    while (p && std::fgets(buf, sizeof buf, p.get())) out += buf;
    p.reset();
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    if (out.find("\"ok\"") == std::string::npos) {
      state.SkipWithError("curl login failed");
      break;
    }
  }
  percentiles(state, ms);
}
BENCHMARK(BM_JsonLoginCurl)->Iterations(200)->UseRealTime();

// The same runs timed by curl itself (time_total: from its first connect to the last reply byte),
// without the process start.
void BM_JsonLoginCurlOwnTime(benchmark::State& state) {
  const std::string cmd = "curl -s -o /dev/null -w '%{time_total}' --noproxy '*' --cacert " + server().caFile().string() +
                          " --data 'id=zunademo&password=bench-pw-1&format=json' https://" + server().httpsHost() +
                          "/onair/login_zuna_json.php";
  std::vector<double> ms;
  for (auto _ : state) {
    std::unique_ptr<FILE, int (*)(FILE*)> p(::popen(cmd.c_str(), "r"), ::pclose);
    char buf[64] = {0};
    if (!p || !std::fgets(buf, sizeof buf, p.get())) {
      state.SkipWithError("curl did not run");
      break;
    }
    ms.push_back(std::strtod(buf, nullptr) * 1000.0);
  }
  percentiles(state, ms);
}
BENCHMARK(BM_JsonLoginCurlOwnTime)->Iterations(200)->UseRealTime();

}  // namespace
BENCHMARK_MAIN();
