// CPU while talking: two zuna programs with their call screens up in an opus call (the first calls,
// the second answers), through the development servers and kamailio, beside two zuna-core
// programs in the same call through the same kamailio, with the programs' codec (opus at 16000 Hz,
// the own service's profile of calls between users) and, as theirs, no STUN server.
// Each side's CPU seconds per second of call, measured over the same window on both, each process
// on a core of its own.
#include <benchmark/benchmark.h>
#include <sched.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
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

constexpr auto kWindow = 60s;
constexpr auto kSettle = 2s;
// The codec of the programs' calls between users, and so of the zuna-core pair beside them.
constexpr const char* kCodec = "opus/16000";
constexpr int kCodecRate = 16000;

// Two cores this process may run on, one per side (-1 when there are fewer).
std::pair<int, int> twoCores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  std::vector<int> cores;
  if (::sched_getaffinity(0, sizeof set, &set) == 0) {
    for (int c = 0; c < CPU_SETSIZE && cores.size() < 2; ++c) {
      if (CPU_ISSET(c, &set)) cores.push_back(c);
    }
  }
  if (cores.size() < 2) return {-1, -1};
  return {cores[0], cores[1]};
}

// The CPU seconds per second of both sides over the window, averaged per side.
double perSide(pid_t a, pid_t b) {
  std::this_thread::sleep_for(kSettle);  // the call's start is not talking time
  const double a0 = callbench::cpuSeconds(a), b0 = callbench::cpuSeconds(b);
  std::this_thread::sleep_for(kWindow);  // the measured window
  const double a1 = callbench::cpuSeconds(a), b1 = callbench::cpuSeconds(b);
  return ((a1 - a0) + (b1 - b0)) / 2 / std::chrono::duration<double>(kWindow).count();
}

void BM_ProgramsOpusCallCpuPerSide(benchmark::State& state) {
  Servers servers;
  if (!servers.ok()) {
    state.SkipWithError("the development servers did not start");
    return;
  }
  const auto [coreA, coreB] = twoCores();
  std::unique_ptr<Program> pa, pb;
  if (const auto why = callbench::startLoggedInPair(ZUNA_BIN, servers, pa, pb, {}, coreA, coreB); !why.empty()) {
    state.SkipWithError(why.c_str());
    return;
  }
  Program &a = *pa, &b = *pb;
  for (auto _ : state) {
    a.send("call zunademo2");
    const bool answered = callbench::answerWhenOffered(b, 60s);
    const bool talking = answered && callbench::waitUntil([&] { return callbench::rtpIn(a) > 0 && callbench::rtpIn(b) > 0; }, 30s, 20ms);
    if (!talking) {
      state.SkipWithError(answered ? "no RTP both ways" : "the callee's screen never offered Answer");
      break;
    }
    const std::string codec = callbench::codecOf(a);
    const long before = callbench::rtpIn(a);
    state.counters["cpu_s_per_call_s_per_side"] = perSide(a.pid(), b.pid());
    const long after = callbench::rtpIn(a);
    // Both screens are still up and the call still carries audio (50 packets a second).
    const bool held = a.ask("dump", "---- screen ----").find("DQCallingBoard") != std::string::npos &&
                      b.ask("dump", "---- screen ----").find("DQCallingBoard") != std::string::npos && after - before > 40 * 60;
    state.counters["same_codec_as_core_pair"] = codec == kCodec ? 1 : 0;
    state.SetLabel("codec " + (codec.empty() ? std::string("unknown") : codec));
    a.ask("tap End", "> ");
    if (!held) {
      state.SkipWithError("the call did not hold through the window");
      break;
    }
  }
}
BENCHMARK(BM_ProgramsOpusCallCpuPerSide)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

void BM_ZunaCoreOpusCallCpuPerSide(benchmark::State& state) {
  Servers servers;
  if (!servers.ok()) {
    state.SkipWithError("the development servers did not start");
    return;
  }
  const std::string udp = servers.sipUdpHost();
  for (const auto& [name, hz] : {std::pair{"a", 440}, std::pair{"b", 1000}}) {
    const std::string sox = "sox -q -n -r " + std::to_string(kCodecRate) + " -c 1 -b 16 " +
                            (servers.dir() / (std::string(name) + ".wav")).string() +
                            " synth 90 sine " + std::to_string(hz) + " vol 0.5";
    if (std::system(sox.c_str()) != 0) {
      state.SkipWithError("sox could not make the tones");
      return;
    }
  }
  const auto [coreA, coreB] = twoCores();
  auto phone = [&](const std::string& cmd, const callbench::User& u, const std::string& wav) {
    std::vector<std::string> args = {ZUNA_CORE_BIN, cmd};
    if (cmd == "call") args.push_back("sip:**" + std::to_string(callbench::kCoreCallee.idx) + "@" + udp);
    const std::vector<std::string> rest = {
        "--proxy", "sip:" + udp, "--identity", "sip:**" + std::to_string(u.idx) + "@" + udp, "--sip-port",
        std::to_string(bench_peers::FreePort()), "--own-codecs", "--codec", kCodec, "--play", (servers.dir() / wav).string(),
        "--record", "/dev/null", "--duration", "80", "--timeout", "60"};
    args.insert(args.end(), rest.begin(), rest.end());
    return args;
  };
  const auto calleeLog = servers.dir() / "callee.log", callerLog = servers.dir() / "caller.log";
  for (auto _ : state) {
    ::setenv("ZUNA_SIP_PASSWORD", callbench::kCoreCallee.password, 1);
    const pid_t callee = bench_peers::Spawn(phone("answer", callbench::kCoreCallee, "b.wav"), coreB, calleeLog.string());
    const bool ready =
        callbench::waitUntil([&] { return callbench::readText(calleeLog).find("registered\n") != std::string::npos; }, 30s, 20ms);
    ::setenv("ZUNA_SIP_PASSWORD", callbench::kCoreCaller.password, 1);
    const pid_t caller = bench_peers::Spawn(phone("call", callbench::kCoreCaller, "a.wav"), coreA, callerLog.string());
    ::unsetenv("ZUNA_SIP_PASSWORD");
    const bool running =
        ready && callbench::waitUntil([&] { return callbench::readText(callerLog).find("slot2 7 ") != std::string::npos; }, 30s, 20ms);
    double cpu = 0;
    if (running) cpu = perSide(caller, callee);
    const bool held = callbench::readText(callerLog).find("rtp sent") == std::string::npos;  // not ended within the window
    const std::string said = callbench::readText(callerLog);
    state.counters["same_codec_as_programs"] = said.find(std::string("media ") + kCodec) != std::string::npos ? 1 : 0;
    bench_peers::Stop(caller);
    bench_peers::Stop(callee);
    if (!running || !held) {
      state.SkipWithError(!ready ? "zuna-core did not register" : !running ? "the call did not start"
                                                                           : "the call ended within the window");
      break;
    }
    state.counters["cpu_s_per_call_s_per_side"] = cpu;
  }
}
BENCHMARK(BM_ZunaCoreOpusCallCpuPerSide)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  return zunabench::runWithRatios(argc, argv,
                                  {{"CPU per side while talking, programs with their screens / zuna-core, opus 16 kHz",
                                    "BM_ProgramsOpusCallCpuPerSide", "BM_ZunaCoreOpusCallCpuPerSide", 1.15,
                                    "cpu_s_per_call_s_per_side"}});
}
