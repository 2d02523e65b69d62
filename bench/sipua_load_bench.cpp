// sipp as a UAC at rising rates against our user agent (answering through its API from another
// thread, as the signalling layer does) and against the field's references: kamailio answering
// OPTIONS statelessly, and sipp's own UAS for calls. Each run lasts a few seconds; the counters
// give the offered rate, the calls that failed and the failure percentage. The highest rate with
// under 1% failures is the figure to compare.
//
// Run: build/release/bench/sipua_load_bench --benchmark_filter=Options (or Calls)
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sched.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "kwvoip/sipua/sipua.h"
#include "kwvoip/sipua/sipua_rtp_services.h"

namespace {

constexpr int kSeconds = 4;

int FreePort() {
  int s = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(s, reinterpret_cast<sockaddr *>(&sa), sizeof sa);
  socklen_t len = sizeof sa;
  getsockname(s, reinterpret_cast<sockaddr *>(&sa), &len);
  close(s);
  return ntohs(sa.sin_port);
}

bool Bound(int port) {
  int s = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  sa.sin_port = htons(static_cast<uint16_t>(port));
  int r = bind(s, reinterpret_cast<sockaddr *>(&sa), sizeof sa);
  close(s);
  return r != 0;
}

pid_t Spawn(std::vector<std::string> argv, int cpu) {
  pid_t pid = fork();
  if (pid == 0) {
    setpgid(0, 0);
    if (cpu >= 0) {
      cpu_set_t set;
      CPU_ZERO(&set);
      CPU_SET(cpu, &set);
      sched_setaffinity(0, sizeof set, &set);
    }
    int devnull = open("/dev/null", O_RDWR);
    dup2(devnull, 0);
    dup2(devnull, 1);
    dup2(devnull, 2);
    std::vector<char *> args;
    for (auto &a : argv) args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
  }
  return pid;
}

void Stop(pid_t pid) {
  if (pid <= 0) return;
  kill(-pid, SIGKILL);
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
}

struct SippResult {
  long ok = 0;
  long failed = 0;
  double seconds = 0;  // how long sipp took for all its calls
};

// Runs sipp as UAC (scenario file or built-in name) at a rate for kSeconds; counts from its stats.
SippResult RunSippUac(const std::string &scenario, int target_port, int rate) {
  int port = FreePort();
  std::string stats = "/tmp/sipua_bench_" + std::to_string(getpid()) + "_" + std::to_string(port) + ".csv";
  std::vector<std::string> args = {"sipp", "127.0.0.1:" + std::to_string(target_port), "-i", "127.0.0.1", "-p",
                                   std::to_string(port), "-nostdin", "-r", std::to_string(rate), "-m",
                                   std::to_string(rate * kSeconds), "-timeout", std::to_string(kSeconds + 10) + "s",
                                   "-trace_stat", "-stf", stats, "-fd", "1", "-recv_timeout", "4000",
                                   "-max_socket", "10"};
  if (scenario.rfind("-sn ", 0) == 0) {
    args.push_back("-sn");
    args.push_back(scenario.substr(4));
  } else {
    args.push_back("-sf");
    args.push_back(std::string(SIPUA_SCENARIO_DIR) + "/" + scenario);
  }
  auto start = std::chrono::steady_clock::now();
  pid_t pid = Spawn(args, 0);
  int status = 0;
  waitpid(pid, &status, 0);
  SippResult r;
  r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::ifstream in(stats);
  std::string header, line, last;
  std::getline(in, header);
  while (std::getline(in, line)) {
    if (!line.empty()) last = line;
  }
  std::vector<std::string> names, values;
  std::stringstream hs(header), vs(last);
  std::string cell;
  while (std::getline(hs, cell, ';')) names.push_back(cell);
  while (std::getline(vs, cell, ';')) values.push_back(cell);
  for (size_t i = 0; i < names.size() && i < values.size(); ++i) {
    if (names[i] == "SuccessfulCall(C)") r.ok = atol(values[i].c_str());
    if (names[i] == "FailedCall(C)") r.failed = atol(values[i].c_str());
  }
  unlink(stats.c_str());
  // Calls sipp never finished count as failures too.
  long missing = static_cast<long>(rate) * kSeconds - r.ok - r.failed;
  if (missing > 0) r.failed += missing;
  return r;
}

void Report(benchmark::State &state, int rate, const SippResult &r) {
  state.counters["rate_per_s"] = rate;
  state.counters["ok"] = static_cast<double>(r.ok);
  state.counters["failed"] = static_cast<double>(r.failed);
  double total = static_cast<double>(r.ok + r.failed);
  state.counters["failed_pct"] = total > 0 ? 100.0 * static_cast<double>(r.failed) / total : 100.0;
  // Successful calls per second over sipp's whole run: below the offered rate when the peer lags.
  state.counters["achieved_per_s"] = r.seconds > 0 ? static_cast<double>(r.ok) / r.seconds : 0;
}

// Our user agent on one core, answering from an API thread like the signalling layer's pump.
class Agent {
 public:
  explicit Agent(bool calls) {
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(1, &set);
    sched_setaffinity(0, sizeof set, &set);
    sipua_rtp_set_log_mask(0);
    sipua_context_init();
    sipua_option_set(8, "127.0.0.1");
    int no_101 = 1;  // sipp's built-in UAC cancels on a 101
    sipua_option_set(6, &no_101);
    sipua_transport_listen(IPPROTO_UDP, "127.0.0.1", 0, AF_INET, 0);
    port_ = sipua_udp.port;
    api_ = std::thread([this, calls] { Pump(calls); });
  }
  ~Agent() {
    stop_ = true;
    api_.join();
    sipua_context_quit();
    cpu_set_t set;
    CPU_ZERO(&set);
    for (int i = 0; i < CPU_SETSIZE; ++i) CPU_SET(i, &set);
    sched_setaffinity(0, sizeof set, &set);
  }
  int port() const { return port_; }

 private:
  void Pump(bool calls) {
    while (!stop_) {
      sipua_event *je = sipua_event_wait(0, 50);
      while (je != nullptr) {
        sipua_context_lock();
        if (je->type == SIPUA_EVENT_OUTCALL_REQUEST) {
          sipua_options_send_answer(je->tr_id, 200, nullptr);
        } else if (calls && je->type == SIPUA_EVENT_CALL_NEW) {
          osip_message_t *ok = nullptr;
          if (sipua_call_build_answer(je->tr_id, 200, &ok) == 0) {
            osip_message_set_body(ok, kSdp, strlen(kSdp));
            osip_message_set_content_type(ok, "application/sdp");
            sipua_call_send_answer(je->tr_id, 200, ok);
          }
        } else if (calls && je->type == SIPUA_EVENT_INCALL_REQUEST && je->request != nullptr &&
                   !MSG_IS_BYE(je->request)) {
          sipua_call_send_answer(je->tr_id, 200, nullptr);
        }
        sipua_context_unlock();
        sipua_event_free(je);
        je = sipua_event_wait(0, 0);
      }
    }
  }

  static constexpr const char *kSdp =
      "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\nm=audio 6000 RTP/AVP 0\r\n";
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread api_;
};

void Options_UserAgent(benchmark::State &state) {
  int rate = static_cast<int>(state.range(0));
  for (auto _ : state) {
    Agent agent(false);
    Report(state, rate, RunSippUac("uac_options.xml", agent.port(), rate));
  }
}

void Options_Kamailio(benchmark::State &state) {
  int rate = static_cast<int>(state.range(0));
  for (auto _ : state) {
    int port = FreePort();
    pid_t k = Spawn({"kamailio", "-f", SIPUA_KAMAILIO_CFG, "-DD", "-E", "-l", "udp:127.0.0.1:" + std::to_string(port),
                     "-w", "/tmp", "-Y", "/tmp", "-P", "/tmp/sipua_kamailio_" + std::to_string(port) + ".pid"},
                    1);
    for (int i = 0; i < 250 && !Bound(port); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (!Bound(port)) {
      Stop(k);
      state.SkipWithError("kamailio did not start");
      return;
    }
    Report(state, rate, RunSippUac("uac_options.xml", port, rate));
    Stop(k);
  }
}

void Calls_UserAgent(benchmark::State &state) {
  int rate = static_cast<int>(state.range(0));
  for (auto _ : state) {
    Agent agent(true);
    Report(state, rate, RunSippUac("-sn uac", agent.port(), rate));
  }
}

void Calls_SippUas(benchmark::State &state) {
  int rate = static_cast<int>(state.range(0));
  for (auto _ : state) {
    int port = FreePort();
    pid_t uas = Spawn({"sipp", "-sn", "uas", "-i", "127.0.0.1", "-p", std::to_string(port), "-nostdin"}, 1);
    for (int i = 0; i < 250 && !Bound(port); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    Report(state, rate, RunSippUac("-sn uac", port, rate));
    Stop(uas);
  }
}

}  // namespace

BENCHMARK(Options_UserAgent)->Arg(250)->Arg(500)->Arg(750)->Arg(1000)->Arg(2000)->Arg(4000)->Arg(8000)->Arg(16000)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(Options_Kamailio)->Arg(500)->Arg(1000)->Arg(2000)->Arg(4000)->Arg(8000)->Arg(16000)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(Calls_UserAgent)->Arg(100)->Arg(200)->Arg(400)->Arg(600)->Arg(800)->Arg(1200)->Arg(1600)->Arg(2400)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(Calls_SippUas)->Arg(100)->Arg(200)->Arg(400)->Arg(800)->Arg(1600)->Arg(3200)->Arg(6400)->Arg(12800)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

BENCHMARK_MAIN();
