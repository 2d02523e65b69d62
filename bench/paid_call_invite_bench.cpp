// A paid call's set-up: the demo user keys a London number on the dial pad and taps Call; measured
// from the tap to the INVITE at the phone network behind kamailio's gateway route (the phone's
// "CALL_INCOMING"), the program's 2 s pause before it calls taken out, beside a zuna-core calling
// the same number through the same kamailio, started to the INVITE at the phone (the median of
// three calls) (target: <= 2 x). Counter invite_ms. The program's tap to the first RTP from the phone (which
// answers at once), pause out, beside zuna-core's start to its first RTP from the phone (its "rtp in"
// line; the median of the same calls) (target: <= 1.2 x). Counter first_rtp_ms.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/call_setup_programs.h"
#include "bench/ratios.h"
#include "bench/sip_peers.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using callbench::Program;
using callbench::Servers;

constexpr const char* kLondon = "2079460958";
constexpr const char* kDialled = "442079460958";
// The program waits this long after the tap before its INVITE leaves.
constexpr double kPauseMs = 2000;

using callbench::count;
using callbench::ms;

// The development servers with the phone network behind kamailio's gateway route, on a free
// port, answering at once; the phone's output (one line per call event) in out(). Stopped with it.
class ServersWithPhone {
 public:
  ServersWithPhone()
      : sip_("127.0.0.1:" + std::to_string(bench_peers::FreePort())),
        servers_(0, false, sip_),
        out_((servers_.dir() / "phone.out").string()) {
    if (!servers_.ok()) return;
    phone_ = bench_peers::Spawn({"python3", ZUNA_PHONE_GATEWAY, "--sip", sip_, "--api", "http://" + servers_.httpHost(),
                                 "--dir", (servers_.dir() / "phone").string()},
                                -1, out_);
    if (!callbench::waitUntil([&] { return callbench::readText(out_).find("READY") != std::string::npos; }, 30s,
                              20ms)) {
      bench_peers::Stop(phone_);
      phone_ = -1;
      return;
    }
    servers_.paidControl("/_dev/gateway", R"({"ring_delay": 0})");
  }
  ~ServersWithPhone() {
    if (phone_ > 0) bench_peers::Stop(phone_);
  }
  // True when all started; else the benchmark |state| is skipped with the reason.
  bool startedFor(benchmark::State& state) const {
    if (phone_ <= 0) state.SkipWithError("the development servers or the phone network did not start");
    return phone_ > 0;
  }
  Servers& servers() { return servers_; }
  const std::string& out() const { return out_; }

 private:
  std::string sip_;
  Servers servers_;
  std::string out_;
  pid_t phone_ = -1;
};

// Waits until the phone has had one more incoming call than |before|; the time it was seen.
bool invited(const std::string& out, size_t before, Clock::time_point& at) {
  return callbench::waitUntil(
      [&] {
        if (count(callbench::readText(out), "CALL_INCOMING") <= before) return false;
        at = Clock::now();
        return true;
      },
      60s, 1ms);
}

void BM_ProgramCallKeyToInviteAtThePhone(benchmark::State& state) {
  ServersWithPhone stack;
  if (!stack.startedFor(state)) return;
  Servers& servers = stack.servers();
  const std::string& out = stack.out();
  std::string why;
  double invite = -1, rtp = -1;
  {
    Program caller(ZUNA_BIN, servers.dir() / "caller", servers.configFor("caller", 440));
    // Each step's answer must show its marker.
    auto step = [&](const std::string& line, const std::string& marker) {
      if (!why.empty()) return;
      if (caller.ask(line, marker, 30s).find(marker) == std::string::npos) why = "\"" + line + "\" never showed " + marker;
    };
    if (!callbench::logIn(caller, callbench::kCaller)) why = "the program did not log in";
    // The pad calls only with credit: the purchase page shows it once the program has read it.
    if (why.empty() && !callbench::waitUntil(
                           [&] {
                             const std::string page = caller.ask("purchase", "Credit: $", 30s);
                             caller.ask("back", "> ");
                             return page.find("Credit: $") != std::string::npos &&
                                    page.find("Credit: $0.000") == std::string::npos;
                           },
                           60s, 500ms)) {
      why = "the program never read its credit";
    }
    step("dialpad", "[MQCallController]");
    step("tap country2Btn", "[MQCountryController]");
    step("row 0 70", "Country: UNITED KINGDOM");
    if (why.empty()) {
      for (const char* d = kLondon; *d; ++d) caller.send(std::string("tap num") + *d + "Btn");
    }
    step("settle", std::string("\"") + kLondon + "\"");
    for (auto _ : state) {
      if (!why.empty()) break;
      const size_t before = count(callbench::readText(out), "CALL_INCOMING");
      const auto tap = Clock::now();
      caller.send("tap callBtn");
      Clock::time_point atPhone{}, firstRtp{};
      if (!invited(out, before, atPhone)) {
        why = "the INVITE never reached the phone";
        break;
      }
      if (callbench::waitUntil(
              [&] {
                if (callbench::rtpIn(caller) <= 0) return false;
                firstRtp = Clock::now();
                return true;
              },
              30s, 1ms)) {
        rtp = ms(firstRtp - tap) - kPauseMs;
      }
      invite = ms(atPhone - tap) - kPauseMs;
      caller.ask("tap End", "> ");
    }
    if (invite < 0 && why.empty()) why = "no call was measured";
    if (!why.empty()) {
      const std::string& seen = caller.seen();
      std::fprintf(stderr, "---- program's console\n%s\n---- phone\n%s\n",
                   seen.substr(seen.size() > 4000 ? seen.size() - 4000 : 0).c_str(), callbench::readText(out).c_str());
    }
  }
  if (invite < 0) {
    state.SkipWithError(why.c_str());
    return;
  }
  state.counters["invite_ms"] = invite;
  if (rtp >= 0) state.counters["first_rtp_ms"] = rtp;
}
BENCHMARK(BM_ProgramCallKeyToInviteAtThePhone)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_CoreCallToTheSameNumberInviteAtThePhone(benchmark::State& state) {
  ServersWithPhone stack;
  if (!stack.startedFor(state)) return;
  Servers& servers = stack.servers();
  const std::string& out = stack.out();
  const std::string udp = servers.sipUdpHost();
  ::setenv("ZUNA_SIP_PASSWORD", callbench::kCoreCaller.password, 1);
  // The median of a few calls, one after the other: a single start of a process is too noisy.
  std::vector<double> invites, rtps;
  int n = 0;
  for (auto _ : state) {
    const std::string before = callbench::readText(out);
    const std::string said = (servers.dir() / ("core-" + std::to_string(++n) + ".out")).string();
    const auto start = Clock::now();
    const pid_t core = bench_peers::Spawn(
        {ZUNA_CORE_BIN, "call", std::string("sip:") + kDialled + "@" + udp, "--proxy", "sip:" + udp, "--identity",
         "sip:**" + std::to_string(callbench::kCoreCaller.idx) + "@" + udp, "--sip-port",
         std::to_string(bench_peers::FreePort()), "--codec", "PCMU", "--duration", "1"},
        -1, said);
    Clock::time_point atPhone{}, firstRtp{};
    const bool reached = invited(out, count(before, "CALL_INCOMING"), atPhone);
    if (reached) invites.push_back(ms(atPhone - start));
    if (reached && callbench::waitUntil(
                       [&] {
                         if (callbench::readText(said).find("rtp in\n") == std::string::npos) return false;
                         firstRtp = Clock::now();
                         return true;
                       },
                       30s, 1ms)) {
      rtps.push_back(ms(firstRtp - start));
    }
    // The call ends (its one second of talk) before the next one starts.
    state.PauseTiming();
    callbench::waitUntil(
        [&] { return count(callbench::readText(out), "CALL_CLOSED") > count(before, "CALL_CLOSED"); }, 30s, 20ms);
    bench_peers::Stop(core);
    state.ResumeTiming();
    if (!reached) break;
  }
  ::unsetenv("ZUNA_SIP_PASSWORD");
  if (invites.size() == size_t(state.iterations()) && !invites.empty()) {
    std::sort(invites.begin(), invites.end());
    state.counters["invite_ms"] = invites[invites.size() / 2];
    if (rtps.size() == invites.size()) {
      std::sort(rtps.begin(), rtps.end());
      state.counters["first_rtp_ms"] = rtps[rtps.size() / 2];
    }
  } else {
    state.SkipWithError("zuna-core's INVITE never reached the phone");
  }
}
BENCHMARK(BM_CoreCallToTheSameNumberInviteAtThePhone)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  return zunabench::runWithRatios(argc, argv,
                                  {{"call key to the INVITE at the phone, 2 s pause out / zuna-core calling the number",
                                    "BM_ProgramCallKeyToInviteAtThePhone", "BM_CoreCallToTheSameNumberInviteAtThePhone",
                                    2, "invite_ms"},
                                   {"call key to the first RTP from the phone, 2 s pause out / zuna-core calling the number",
                                    "BM_ProgramCallKeyToInviteAtThePhone", "BM_CoreCallToTheSameNumberInviteAtThePhone",
                                    1.2, "first_rtp_ms"}});
}
