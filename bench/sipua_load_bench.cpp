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

#include "bench/sip_peers.h"
#include "kwvoip/sipua/sipua.h"
#include "kwvoip/sipua/sipua_rtp_services.h"

namespace {

constexpr int kSeconds = 4;

using bench_peers::FreePort;
using bench_peers::ReportRate;
using bench_peers::SippCounts;
using bench_peers::Spawn;
using bench_peers::Stop;

// sipp as UAC for kSeconds; file scenarios are read from the user agent's test folder.
SippCounts RunSippUac(const std::string &scenario, int target_port, int rate) {
  std::string source = scenario.rfind("-sn ", 0) == 0 ? scenario : std::string(SIPUA_SCENARIO_DIR) + "/" + scenario;
  return bench_peers::RunSippUacAtRate(source, target_port, rate, kSeconds);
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
    ReportRate(state, rate, RunSippUac("uac_options.xml", agent.port(), rate));
  }
}

void Options_Kamailio(benchmark::State &state) {
  int rate = static_cast<int>(state.range(0));
  for (auto _ : state) {
    int port = FreePort();
    pid_t k = Spawn({"kamailio", "-f", SIPUA_KAMAILIO_CFG, "-DD", "-E", "-l", "udp:127.0.0.1:" + std::to_string(port),
                     "-w", "/tmp", "-Y", "/tmp", "-P", "/tmp/sipua_kamailio_" + std::to_string(port) + ".pid"},
                    1);
    bench_peers::WaitPortTaken(port);
    if (!bench_peers::PortTaken(port)) {
      Stop(k);
      state.SkipWithError("kamailio did not start");
      return;
    }
    ReportRate(state, rate, RunSippUac("uac_options.xml", port, rate));
    Stop(k);
  }
}

void Calls_UserAgent(benchmark::State &state) {
  int rate = static_cast<int>(state.range(0));
  for (auto _ : state) {
    Agent agent(true);
    ReportRate(state, rate, RunSippUac("-sn uac", agent.port(), rate));
  }
}

void Calls_SippUas(benchmark::State &state) {
  int rate = static_cast<int>(state.range(0));
  for (auto _ : state) {
    int port = FreePort();
    pid_t uas = Spawn({"sipp", "-sn", "uas", "-i", "127.0.0.1", "-p", std::to_string(port), "-nostdin"}, 1);
    bench_peers::WaitPortTaken(port);
    ReportRate(state, rate, RunSippUac("-sn uac", port, rate));
    Stop(uas);
  }
}

}  // namespace

BENCHMARK(Options_UserAgent)->Arg(250)->Arg(500)->Arg(750)->Arg(1000)->Arg(2000)->Arg(4000)->Arg(8000)->Arg(16000)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(Options_Kamailio)->Arg(500)->Arg(1000)->Arg(2000)->Arg(4000)->Arg(8000)->Arg(16000)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(Calls_UserAgent)->Arg(100)->Arg(200)->Arg(400)->Arg(600)->Arg(800)->Arg(1200)->Arg(1600)->Arg(2400)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(Calls_SippUas)->Arg(100)->Arg(200)->Arg(400)->Arg(800)->Arg(1600)->Arg(3200)->Arg(6400)->Arg(12800)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

BENCHMARK_MAIN();
