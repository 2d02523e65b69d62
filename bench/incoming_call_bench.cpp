// A call request's round trip through the development signalling server on loopback (700 from
// A, 710 to B, B's 720 with its engine already registered, 730 back to A) beside a message's
// (200, 210, B's 220, 230 back to A) in the same run.
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <string>

#include "channel/dq_socket.h"
#include "devserver/signal/server.h"
#include "platform/log.h"
#include "platform/run_loop.h"
#include "signal_endpoint.h"

namespace {

using namespace std::chrono_literals;

using bench_signal::Endpoint;
using bench_signal::kWords;

// An end of the call: every user is a friend or known, and its engine is registered.
std::unique_ptr<Endpoint> endpoint(platform::RunLoop& loop, uint16_t port, int32_t idx) {
  DQSocketHooks hooks;
  hooks.isFriend = [](int32_t) { return true; };
  hooks.knownUser = [](int32_t) { return true; };
  hooks.sipRegistered = [] { return true; };  // the fake engine, registered
  hooks.startVoipService = [] {};
  return bench_signal::endpoint(loop, port, idx, hooks);
}

struct Pair {
  signal_server::Server server;
  platform::RunLoop loop;
  std::unique_ptr<Endpoint> a, b;
  Pair() : server([] {
             signal_server::Options o;
             o.keyWords = {kWords.k0, kWords.k1, kWords.k3};
             return o;
           }()) {
    platform::Log::setLevel(platform::LogLevel::Warning);
    // Not 2: that index is the support account, which looks every caller up first.
    server.addUser({5, "a", "pw"});
    server.addUser({9, "b", "pw"});
    server.start();
    a = endpoint(loop, server.port(), 5);
    b = endpoint(loop, server.port(), 9);
    a->socket->login();
    b->socket->login();
    loop.runUntil([&] { return a->socket->isLogged() && b->socket->isLogged(); }, 5s);
  }
  ~Pair() {
    a->socket->disconnect();
    b->socket->disconnect();
    loop.runUntil([] { return false; }, 200ms);
    a.reset();
    b.reset();
    server.stop();
  }
};

void BM_CallRequest700To730(benchmark::State& state) {
  Pair p;
  bool ready = false;
  p.a->onText = [&](const std::string& t) {
    if (t.rfind("730/", 0) == 0) ready = true;
  };
  for (auto _ : state) {
    ready = false;
    // Each request starts a fresh ring on B.
    p.b->socket->stopRingingProtect();
    p.b->socket->setOriginalCaller(0);
    p.a->socket->writeSignal("700/5/9");
    if (!p.loop.runUntil([&] { return ready; }, 10s)) state.SkipWithError("no 730");
    p.b->socket->waitForAnswerThreads();
  }
}
BENCHMARK(BM_CallRequest700To730)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_Message200To230(benchmark::State& state) {
  Pair p;
  bool acked = false;
  p.b->onText = [&](const std::string& t) {
    if (t.rfind("210/", 0) == 0) p.b->socket->writeSignal("220/5/9/" + t.substr(t.rfind("/`") + 2));
  };
  p.a->onText = [&](const std::string& t) {
    if (t.rfind("230/", 0) == 0) acked = true;
  };
  int row = 1;
  for (auto _ : state) {
    acked = false;
    char text[64];
    std::snprintf(text, sizeof text, "200/5/9/hello/`%x", row++);
    p.a->socket->writeSignal(text);
    if (!p.loop.runUntil([&] { return acked; }, 10s)) state.SkipWithError("no 230");
  }
}
BENCHMARK(BM_Message200To230)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
BENCHMARK_MAIN();
