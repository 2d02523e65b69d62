// A keypad digit in a call: the demo user's paid call reaches a zuna-core registered under a
// London number, and each key pressed on the call screen's keypad ("key <digit>") is timed from
// the press to the zuna-core's DTMF event ("slot5 <digit>"), beside a zuna-core calling the same
// number and sending the same digits ("dtmf <digit>" on its standard input) (target: <= 1.2 x).
// The median of ten digits each; counter key_ms.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "bench/call_setup_programs.h"
#include "bench/ratios.h"
#include "bench/sip_peers.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using callbench::Program;
using callbench::Servers;

constexpr const char* kDigits = "1234567890";
constexpr const char* kEvent = "slot5 ";

using callbench::count;
using callbench::ms;

// The telephone: a zuna-core registered under the number at |servers|' kamailio, answering the
// first call and printing each DTMF event it receives. Stopped with it.
class Phone {
 public:
  explicit Phone(Servers& servers) : out_((servers.dir() / "phone.out").string()) {
    const std::string udp = servers.sipUdpHost();
    ::setenv("ZUNA_SIP_PASSWORD", callbench::kPhoneNumber.password, 1);
    pid_ = bench_peers::Spawn({ZUNA_CORE_BIN, "answer", "--sip-port", std::to_string(bench_peers::FreePort()),
                               "--proxy", "sip:" + udp, "--identity",
                               std::string("sip:") + callbench::kPhoneNumber.id + "@127.0.0.1", "--timeout", "120",
                               "--duration", "120"},
                              -1, out_);
    ::unsetenv("ZUNA_SIP_PASSWORD");
    registered_ = callbench::waitUntil(
        [&] { return said().find("registration: registered") != std::string::npos; }, 30s, 10ms);
  }
  ~Phone() { bench_peers::Stop(pid_); }
  bool registered() const { return registered_; }
  std::string said() const { return callbench::readText(out_); }
  size_t events() const { return count(said(), kEvent); }

 private:
  std::string out_;
  pid_t pid_ = -1;
  bool registered_ = false;
};

// The phone at |servers| once it has registered; null, with |why| said, when it did not.
std::unique_ptr<Phone> startPhone(Servers& servers, std::string& why) {
  if (!servers.ok()) {
    why = "the development servers did not start";
    return nullptr;
  }
  auto phone = std::make_unique<Phone>(servers);
  if (!phone->registered()) {
    why = "the phone did not register";
    return nullptr;
  }
  return phone;
}

// The median key time as the benchmark's counter, or the reason none was measured.
void report(benchmark::State& state, double key, const std::string& why) {
  if (key < 0) {
    state.SkipWithError(why.empty() ? "no key was measured" : why.c_str());
    return;
  }
  state.counters["key_ms"] = key;
}

// Presses each digit with |press| and times it to the phone's next DTMF event, then lets |after|
// read what the presser answered; the median, or -1 when an event did not come (with |why| said).
double medianKeyToEvent(Phone& phone, const std::function<void(char)>& press, const std::function<void()>& after,
                        std::string& why) {
  std::vector<double> times;
  for (const char* d = kDigits; *d; ++d) {
    const size_t before = phone.events();
    const auto start = Clock::now();
    press(*d);
    Clock::time_point at{};
    if (!callbench::waitUntil(
            [&] {
              if (phone.events() <= before) return false;
              at = Clock::now();
              return true;
            },
            10s, 1ms)) {
      why = std::string("the phone never reported the digit ") + *d;
      return -1;
    }
    times.push_back(ms(at - start));
    after();
    // The event's packets (100 ms of it) are over before the next key.
    std::this_thread::sleep_for(300ms);
  }
  const std::string said = phone.said();
  std::string heard;
  for (auto at = said.find(kEvent); at != std::string::npos; at = said.find(kEvent, at + 1))
    heard += said[at + std::char_traits<char>::length(kEvent)];
  if (heard != kDigits) {
    why = "the phone reported " + heard + ", not " + kDigits;
    return -1;
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

void BM_ProgramKeyToThePhonesDtmfEvent(benchmark::State& state) {
  Servers servers;
  std::string why;
  double key = -1;
  auto phone = startPhone(servers, why);
  {
    Program caller(ZUNA_BIN, servers.dir() / "caller", servers.configFor("caller", 440));
    if (why.empty() && !callbench::logIn(caller, callbench::kCaller)) why = "the program did not log in";
    // The call goes once the program has read the first login's free credit.
    if (why.empty() && !callbench::waitUntil(
                           [&] {
                             const std::string said =
                                 caller.ask(std::string("paidcall +") + callbench::kPhoneNumber.id, "paidcall: ", 30s);
                             return said.find("paidcall: calling +") != std::string::npos;
                           },
                           60s, 500ms)) {
      why = "the program never had the credit for the call";
    }
    if (why.empty() && !caller.waitFor("\"00:0", 60s)) why = "the call's talk time never ran";
    for (auto _ : state) {
      if (!why.empty()) break;
      // The console's answer to each key is read once the event is in, so its output never
      // fills the pipe.
      size_t mark = 0;
      char last = 0;
      key = medianKeyToEvent(
          *phone,
          [&](char d) {
            mark = caller.mark();
            last = d;
            caller.send(std::string("key ") + d);
          },
          [&] { caller.waitFor(std::string("key: pressed ") + last, 10s, mark); }, why);
      caller.ask("tap End", "> ");
    }
    if (!why.empty()) {
      const std::string& seen = caller.seen();
      std::fprintf(stderr, "---- program's console\n%s\n---- phone\n%s\n",
                   seen.substr(seen.size() > 4000 ? seen.size() - 4000 : 0).c_str(),
                   phone ? phone->said().c_str() : "");
    }
  }
  report(state, key, why);
}
BENCHMARK(BM_ProgramKeyToThePhonesDtmfEvent)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_CoreDtmfToThePhonesDtmfEvent(benchmark::State& state) {
  Servers servers;
  std::string why;
  double key = -1;
  auto phone = startPhone(servers, why);
  // The caller's standard input: a pipe by name, held open here for both ends.
  const std::string fifo = (servers.dir() / "core.in").string();
  const std::string said = (servers.dir() / "core.out").string();
  int in = -1;
  pid_t core = -1;
  if (why.empty() && (::mkfifo(fifo.c_str(), 0600) != 0 || (in = ::open(fifo.c_str(), O_RDWR)) < 0))
    why = "no pipe for zuna-core's input";
  if (why.empty()) {
    const std::string udp = servers.sipUdpHost();
    ::setenv("ZUNA_SIP_PASSWORD", callbench::kCoreCaller.password, 1);
    core = bench_peers::Spawn(
        {"sh", "-c", "exec \"$0\" \"$@\" < " + fifo, ZUNA_CORE_BIN, "call",
         std::string("sip:") + callbench::kPhoneNumber.id + "@" + udp, "--proxy", "sip:" + udp, "--identity",
         "sip:**" + std::to_string(callbench::kCoreCaller.idx) + "@" + udp, "--sip-port",
         std::to_string(bench_peers::FreePort()), "--duration", "60"},
        -1, said);
    ::unsetenv("ZUNA_SIP_PASSWORD");
    if (!callbench::waitUntil([&] { return callbench::readText(said).find("rtp in\n") != std::string::npos; }, 30s,
                              5ms))
      why = "zuna-core's call never got its first RTP";
  }
  for (auto _ : state) {
    if (!why.empty()) break;
    key = medianKeyToEvent(
        *phone,
        [&](char d) {
          const std::string line = std::string("dtmf ") + d + "\n";
          if (::write(in, line.data(), line.size()) != static_cast<ssize_t>(line.size())) why = "zuna-core's input closed";
        },
        [] {}, why);
  }
  bench_peers::Stop(core);
  if (in >= 0) ::close(in);
  if (!why.empty())
    std::fprintf(stderr, "---- zuna-core\n%s\n---- phone\n%s\n", callbench::readText(said).c_str(),
                 phone ? phone->said().c_str() : "");
  report(state, key, why);
}
BENCHMARK(BM_CoreDtmfToThePhonesDtmfEvent)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  return zunabench::runWithRatios(argc, argv,
                                  {{"keypad key to the phone's DTMF event / zuna-core's dtmf to the same phone",
                                    "BM_ProgramKeyToThePhonesDtmfEvent", "BM_CoreDtmfToThePhonesDtmfEvent", 1.2,
                                    "key_ms"}});
}
