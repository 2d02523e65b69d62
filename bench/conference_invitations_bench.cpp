// The call tab's conference invitations: zunademo picks nine friends on the friend picker and taps
// Go; the program sends one invitation at once and each next one 0.25 s later. Measured: the
// spread of their arrivals at the signalling server (the first "recv code 200" line after Go to
// the ninth, as the server stamps them), beside the eight gaps of 0.25 s the invitations are
// meant to keep, timed in the same run as eight 0.25 s sleeps one after the other
// (target: <= 1.05 x). Counter spread_ms.
#include <benchmark/benchmark.h>

#include <chrono>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/call_setup_programs.h"
#include "bench/ratios.h"

namespace {

using namespace std::chrono_literals;
using callbench::Program;
using callbench::Servers;
constexpr int kInvited = 9;
constexpr auto kGap = 250ms;

// The stamps of the server's "recv code 200" lines from |from| on.
std::vector<double> invitationStamps(const std::string& log, double from) {
  std::vector<double> stamps;
  for (double at = callbench::stampOf(log, "recv code 200 ", from); at >= 0;
       at = callbench::stampOf(log, "recv code 200 ", at + 1)) {
    stamps.push_back(at);
  }
  return stamps;
}

void BM_NineInvitationsSpreadAtTheServer(benchmark::State& state) {
  Servers servers(kInvited);
  if (!servers.ok()) {
    state.SkipWithError("the development servers did not start");
    return;
  }
  Program host(ZUNA_BIN, servers.dir() / "host", servers.configFor("host", 440));
  if (!callbench::logIn(host, callbench::kCaller)) {
    state.SkipWithError("the host did not log in");
    return;
  }
  double spread = 0;
  for (auto _ : state) {
    host.ask("tab MultiCall", "conferenceBtn", 20s);
    size_t from = host.mark();
    host.send("tap conferenceBtn");
    if (!host.waitFor("[MQUserPickUpBoard]", 30s, from)) {
      state.SkipWithError("the friend picker did not open");
      return;
    }
    // The address book's first row may explain once how numbers join.
    if (host.waitFor("[AlertController]", 2s, from)) host.send("alert OK");
    for (int i = 0; i < kInvited; ++i) {
      const std::string answer = host.ask("pickup tick " + std::to_string(callbench::kFirstExtraFriend + i),
                                          "pickup:", 20s);
      if (answer.find("pickup: Picked") == std::string::npos) {
        state.SkipWithError(("a friend could not be picked: " + answer).c_str());
        return;
      }
    }
    const double go = callbench::localMsOfDay(std::chrono::system_clock::now());
    host.send("pickup go");
    std::vector<double> stamps;
    const bool all = callbench::waitUntil(
        [&] {
          stamps = invitationStamps(servers.signalLog(), go);
          return stamps.size() >= kInvited;
        },
        30s, 20ms);
    if (!all) {
      std::ostringstream why;
      why << "the server received " << stamps.size() << " invitations of " << kInvited;
      state.SkipWithError(why.str().c_str());
      return;
    }
    spread = stamps[kInvited - 1] - stamps[0];
  }
  state.counters["spread_ms"] = spread;
}
BENCHMARK(BM_NineInvitationsSpreadAtTheServer)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_EightGapsOfAQuarterSecond(benchmark::State& state) {
  double ms = 0;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < kInvited - 1; ++i) std::this_thread::sleep_for(kGap);
    ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
  }
  state.counters["spread_ms"] = ms;
}
BENCHMARK(BM_EightGapsOfAQuarterSecond)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  return zunabench::runWithRatios(argc, argv,
                                  {{"nine invitations' spread at the server / eight gaps of 0.25 s",
                                    "BM_NineInvitationsSpreadAtTheServer", "BM_EightGapsOfAQuarterSecond", 1.05,
                                    "spread_ms"}});
}
