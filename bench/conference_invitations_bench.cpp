// The call tab's conference invitations: zunademo picks nine friends on the friend picker and taps
// Go; the program sends one invitation at once and each next one 0.25 s later. Measured: the
// spread of their arrivals at the signalling server (the first "recv code 200" line after Go to
// the ninth, as the server stamps them), beside the eight gaps of 0.25 s the invitations are
// meant to keep, timed in the same run as eight 0.25 s sleeps one after the other
// (target: <= 1.05 x). Counter spread_ms.
// And Go to the host's own call answered by the conference server (its "JOINED" line for the
// host's room), the program's 2 s pause before it calls the room taken out, beside a zuna-core
// calling the same room through the same kamailio, started to "JOINED" (the median of three
// calls) (target: <= 2 x).
// Counter answered_ms.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/call_setup_programs.h"
#include "bench/ratios.h"
#include "bench/sip_peers.h"

namespace {

using namespace std::chrono_literals;
using callbench::Program;
using callbench::Servers;
constexpr int kInvited = 9;
constexpr auto kGap = 250ms;
// The program waits this long after Go before it calls its room.
constexpr double kRoomCallPauseMs = 2000;
// zunademo's room and the line the conference server logs when it answers a call into it.
constexpr const char* kHostRoom = "10070001001";
constexpr const char* kJoined = "JOINED room=10070001001";

// The stamps of the server's "recv code 200" lines from |from| on.
std::vector<double> invitationStamps(const std::string& log, double from) {
  std::vector<double> stamps;
  for (double at = callbench::stampOf(log, "recv code 200 ", from); at >= 0;
       at = callbench::stampOf(log, "recv code 200 ", at + 1)) {
    stamps.push_back(at);
  }
  return stamps;
}

// The picker opened from the call tab (an address-book hint taken away), |friends| ticked.
bool pickOnCallTab(Program& host, const std::vector<int>& friends, std::string& why) {
  host.ask("tab MultiCall", "conferenceBtn", 20s);
  const size_t from = host.mark();
  host.send("tap conferenceBtn");
  if (!host.waitFor("[MQUserPickUpBoard]", 30s, from)) {
    why = "the friend picker did not open";
    return false;
  }
  // The address book's first row may explain once how numbers join.
  if (host.waitFor("[AlertController]", 2s, from)) host.send("alert OK");
  for (int idx : friends) {
    const std::string answer = host.ask("pickup tick " + std::to_string(idx), "pickup:", 20s);
    if (answer.find("pickup: Picked") == std::string::npos) {
      why = "a friend could not be picked: " + answer;
      return false;
    }
  }
  return true;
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
    std::vector<int> friends;
    for (int i = 0; i < kInvited; ++i) friends.push_back(callbench::kFirstExtraFriend + i);
    std::string why;
    if (!pickOnCallTab(host, friends, why)) {
      state.SkipWithError(why.c_str());
      return;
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

// The conference server on kamailio's conference port (5070) and the HTTP API's control port
// (5071), its log in |log|; -1 when it did not start.
pid_t startConferenceServer(const Servers& servers, const std::string& log) {
  const std::string udp = servers.sipUdpHost();
  const pid_t server = bench_peers::Spawn({ZUNA_CONFERENCE_BIN, "--sip-port", "5070", "--control-port", "5071",
                                           "--proxy", udp},
                                          -1, log);
  const bool ready = callbench::waitUntil([&] { return callbench::readText(log).find("READY") != std::string::npos; },
                                          20s, 20ms);
  if (ready) return server;
  bench_peers::Stop(server);
  return -1;
}

// The conference server for |servers| (an error of |state| when it or they did not start).
pid_t startMixer(const Servers& servers, const std::string& log, benchmark::State& state) {
  const pid_t mixer = servers.ok() ? startConferenceServer(servers, log) : -1;
  if (mixer < 0) state.SkipWithError("the development servers or the conference server did not start");
  return mixer;
}

std::string tail(const std::string& s, size_t n = 3000) { return s.size() > n ? s.substr(s.size() - n) : s; }

size_t joinedCount(const std::string& log) {
  const std::string text = callbench::readText(log);
  size_t n = 0;
  for (size_t at = text.find(kJoined); at != std::string::npos; at = text.find(kJoined, at + 1)) ++n;
  return n;
}

void BM_GoToHostsCallAnsweredByTheMixer(benchmark::State& state) {
  Servers servers(0, true);
  const std::string log = (servers.dir() / "conference.log").string();
  const pid_t mixer = startMixer(servers, log, state);
  if (mixer < 0) return;
  const auto conf = servers.configFor("host", 440);
  double answered = -1;
  {
    Program host(ZUNA_BIN, servers.dir() / "host", conf);
    std::string why;
    if (!callbench::logIn(host, callbench::kCaller)) {
      why = "the host did not log in";
    } else if (!callbench::waitUntil(
                   [&] { return host.log().find("getMutiCallServerAddress") != std::string::npos; }, 60s, 50ms)) {
      // The program's start-up fetches its SIP account and the conference server before it.
      why = "the host's start-up never asked for its conference server";
    } else if (pickOnCallTab(host, {callbench::kCallee.idx}, why)) {
      for (auto _ : state) {
        const auto go = std::chrono::steady_clock::now();
        host.send("pickup go");
        if (callbench::waitUntil([&] { return joinedCount(log) > 0; }, 60s, 2ms)) {
          answered = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - go).count() -
                     kRoomCallPauseMs;
        }
      }
      if (answered < 0) {
        why = "the conference server never answered the host's call";
        std::fprintf(stderr, "---- host's console\n%s\n---- host's log\n%s\n---- conference log\n%s\n",
                     tail(host.seen()).c_str(), tail(host.log(), 200000).c_str(), tail(callbench::readText(log), 200000).c_str());
      }
    }
    if (answered >= 0) {
      state.counters["answered_ms"] = answered;
    } else {
      state.SkipWithError(why.c_str());
    }
  }
  bench_peers::Stop(mixer);
}
BENCHMARK(BM_GoToHostsCallAnsweredByTheMixer)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_CoreCallToTheSameRoomAnswered(benchmark::State& state) {
  Servers servers(0, true);
  const std::string log = (servers.dir() / "conference.log").string();
  const pid_t mixer = startMixer(servers, log, state);
  if (mixer < 0) return;
  const std::string udp = servers.sipUdpHost();
  ::setenv("ZUNA_SIP_PASSWORD", callbench::kCoreCaller.password, 1);
  // The median of a few calls, one after the other: a single start of a process is too noisy.
  std::vector<double> answers;
  for (auto _ : state) {
    const size_t before = joinedCount(log);
    const auto start = std::chrono::steady_clock::now();
    const pid_t core = bench_peers::Spawn(
        {ZUNA_CORE_BIN, "call", std::string("sip:") + kHostRoom + "@" + udp, "--proxy", "sip:" + udp, "--identity",
         "sip:**" + std::to_string(callbench::kCoreCaller.idx) + "@" + udp, "--sip-port",
         std::to_string(bench_peers::FreePort()), "--codec", "PCMU", "--duration", "1"});
    const bool joined = callbench::waitUntil([&] { return joinedCount(log) > before; }, 30s, 2ms);
    if (joined) {
      answers.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    state.PauseTiming();
    bench_peers::Stop(core);
    state.ResumeTiming();
    if (!joined) break;
  }
  ::unsetenv("ZUNA_SIP_PASSWORD");
  bench_peers::Stop(mixer);
  if (answers.size() == size_t(state.iterations()) && !answers.empty()) {
    std::sort(answers.begin(), answers.end());
    state.counters["answered_ms"] = answers[answers.size() / 2];
  } else {
    state.SkipWithError("the conference server never answered zuna-core's call");
  }
}
BENCHMARK(BM_CoreCallToTheSameRoomAnswered)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  return zunabench::runWithRatios(argc, argv,
                                  {{"nine invitations' spread at the server / eight gaps of 0.25 s",
                                    "BM_NineInvitationsSpreadAtTheServer", "BM_EightGapsOfAQuarterSecond", 1.05,
                                    "spread_ms"},
                                   {"Go to the host's call answered by the mixer, 2 s pause out / zuna-core calling the room",
                                    "BM_GoToHostsCallAnsweredByTheMixer", "BM_CoreCallToTheSameRoomAnswered", 2,
                                    "answered_ms"}});
}
