// Messages from A to B through the development signalling server on loopback: throughput and the
// latency from A's send to A's receipt of the delivery acknowledgement (230).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "channel/dq_socket.h"
#include "devserver/signal/server.h"
#include "platform/log.h"
#include "platform/run_loop.h"
#include "signal_endpoint.h"
#include "utils/ns_strings.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using bench_signal::endpoint;
using bench_signal::kWords;

// |burst| true: all 1,000 sends at once (throughput; latency includes queueing). false: each send
// waits for the previous 230 (latency of one message on an idle path).
void runMessages(benchmark::State& state, bool burst) {
  platform::Log::setLevel(platform::LogLevel::Warning);
  signal_server::Options o;
  o.keyWords = {kWords.k0, kWords.k1, kWords.k3};
  signal_server::Server server(o);
  server.addUser({1, "a", "pw"});
  server.addUser({2, "b", "pw"});
  server.start();
  platform::RunLoop loop;
  auto a = endpoint(loop, server.port(), 1);
  auto b = endpoint(loop, server.port(), 2);
  a->socket->login();
  b->socket->login();
  loop.runUntil([&] { return a->socket->isLogged() && b->socket->isLogged(); }, 5s);

  const int kMessages = 1000;
  std::vector<double> latencies;
  for (auto _ : state) {
    std::map<uint32_t, Clock::time_point> sentAt;
    std::vector<double> round;
    // B acknowledges every delivery as the dispatcher does; A times the 230s.
    b->onText = [&](const std::string& t) {
      if (t.rfind("210/", 0) != 0) return;
      auto row = t.substr(t.rfind("/`") + 2);
      b->socket->writeSignal("220/1/2/" + row);
    };
    a->onText = [&](const std::string& t) {
      if (t.rfind("230/", 0) != 0) return;
      auto fields = nsstr::componentsSeparatedBy(t, "/");
      uint32_t row = uint32_t(std::stoul(fields[2], nullptr, 16));
      round.push_back(std::chrono::duration<double, std::micro>(Clock::now() - sentAt[row]).count());
    };
    for (int i = 1; i <= kMessages; ++i) {
      sentAt[uint32_t(i)] = Clock::now();
      a->socket->sendMsg200WithContent(2, "message number " + std::to_string(i) + "/`" + nsstr::hex32(int32_t(i)));
      if (burst) {
        loop.runPending();
      } else {
        loop.runUntil([&] { return round.size() == size_t(i); }, 5s);
      }
    }
    loop.runUntil([&] { return round.size() == size_t(kMessages); }, 30s);
    latencies.insert(latencies.end(), round.begin(), round.end());
  }
  std::sort(latencies.begin(), latencies.end());
  auto pct = [&](double p) {
    return latencies.empty() ? 0.0 : latencies[size_t(p * double(latencies.size() - 1))];
  };
  state.counters["messages_per_s"] =
      benchmark::Counter(double(kMessages) * double(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["p50_us"] = pct(0.50);
  state.counters["p99_us"] = pct(0.99);
  a->socket.reset();
  b->socket.reset();
  server.stop();
}
void BM_MessagesBurst(benchmark::State& state) { runMessages(state, true); }
void BM_MessagesOneByOne(benchmark::State& state) { runMessages(state, false); }
BENCHMARK(BM_MessagesBurst)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_MessagesOneByOne)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
