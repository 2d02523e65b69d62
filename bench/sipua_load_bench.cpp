// sipp as a UAC at rising rates against our user agent (answering through its API from another
// thread, as the signalling layer does) and against the field's references: kamailio answering
// OPTIONS statelessly, and sipp's own UAS for calls. Each run lasts a few seconds; the counters
// give the offered rate, the calls that failed and the failure percentage. The highest rate with
// under 1% failures is the figure to compare.
//
// The *_BesidePeers runs are closed loops instead: sipp keeps a window of calls (or OPTIONS) open
// and starts the next as one ends, so each answerer runs at its own pace, and the run reports
// every answerer's rate with our agent's ratios to them (calls: sipp's UAS and baresip answering
// itself; OPTIONS: kamailio stateless and baresip).
//
// Run: build/release/bench/sipua_load_bench --benchmark_filter=Options (or Calls, or BesidePeers)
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
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/baresip_peer.h"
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

// ---- closed loops ----
constexpr int kLoopRequests = 3000;
constexpr int kLoopWindow = 50;

// sipp (on core 0) runs kLoopRequests of the scenario with at most kLoopWindow open at once
// against 127.0.0.1:port, addressed to bob.
SippCounts RunSippWindow(const std::string &scenario, int port) {
  std::vector<std::string> args = {"sipp", "127.0.0.1:" + std::to_string(port), "-s", "bob", "-i", "127.0.0.1", "-p",
                                   std::to_string(FreePort()), "-nostdin", "-r", "100000", "-l",
                                   std::to_string(kLoopWindow), "-m", std::to_string(kLoopRequests), "-timeout", "60s",
                                   "-recv_timeout", "4000", "-max_socket", "10"};
  bench_peers::AddScenario(args, scenario.rfind("-sn ", 0) == 0 ? scenario : std::string(SIPUA_SCENARIO_DIR) + "/" + scenario);
  SippCounts r = bench_peers::RunSipp(std::move(args), 0);
  long missing = kLoopRequests - r.ok - r.failed;
  if (missing > 0) r.failed += missing;
  return r;
}

double PerSecond(const SippCounts &r) { return r.seconds > 0 ? static_cast<double>(r.ok) / r.seconds : 0; }

// Counters of one answerer in a closed loop: <name>_per_s, <name>_failed.
double ReportLoop(benchmark::State &state, const std::string &name, const SippCounts &r) {
  state.counters[name + "_per_s"] = PerSecond(r);
  state.counters[name + "_failed"] = static_cast<double>(r.failed);
  state.counters[name + "_retrans"] = static_cast<double>(r.retransmissions);
  return PerSecond(r);
}

// One closed loop of the scenario against each answerer in turn (our agent first), then the
// agent's ratio to each: agent_to_<name>. A peer that does not start ends the run with an error.
struct Answerer {
  std::string name;
  // Starts the answerer and gives its port, or 0 when it did not start; stop() ends it.
  std::function<int()> start;
  std::function<void()> stop;
};

void RunBesidePeers(benchmark::State &state, bool calls, const std::string &scenario, std::vector<Answerer> peers) {
  double agent = 0;
  {
    Agent a(calls);
    agent = ReportLoop(state, "agent", RunSippWindow(scenario, a.port()));
  }
  for (auto &peer : peers) {
    int port = peer.start();
    if (port == 0) {
      peer.stop();
      state.SkipWithError((peer.name + " did not start").c_str());
      return;
    }
    double rate = ReportLoop(state, peer.name, RunSippWindow(scenario, port));
    peer.stop();
    state.counters["agent_to_" + peer.name] = rate > 0 ? agent / rate : 0;
  }
}

// baresip answering by itself on core 1, with room for the window's calls and their RTP.
Answerer BaresipAnswerer() {
  auto peer = std::make_shared<std::unique_ptr<bench_peers::Baresip>>();
  return {"baresip",
          [peer] {
            *peer = std::make_unique<bench_peers::Baresip>(bench_peers::BaresipSetup().Cpu(1).Calls(4 * kLoopWindow));
            if ((*peer)->ok()) return (*peer)->sip_port();
            fprintf(stderr, "baresip did not start; its log ends:\n%s\n", (*peer)->LogTail().c_str());
            return 0;
          },
          [peer] { peer->reset(); }};
}

// A program answering on a free port on core 1 (argv's "PORT" replaced by it).
Answerer ProgramAnswerer(const std::string &name, std::vector<std::string> argv) {
  auto pid = std::make_shared<pid_t>(-1);
  return {name,
          [pid, argv]() mutable {
            int port = FreePort();
            for (auto &a : argv) {
              size_t at = a.find("PORT");
              if (at != std::string::npos) a.replace(at, 4, std::to_string(port));
            }
            *pid = Spawn(argv, 1);
            return bench_peers::WaitPortTaken(port) ? port : 0;
          },
          [pid] { Stop(*pid); }};
}

void Calls_AgentBesidePeers(benchmark::State &state) {
  for (auto _ : state)
    RunBesidePeers(state, true, "-sn uac",
                   {ProgramAnswerer("sipp_uas", {"sipp", "-sn", "uas", "-i", "127.0.0.1", "-p", "PORT", "-nostdin"}),
                    BaresipAnswerer()});
}

void Options_AgentBesidePeers(benchmark::State &state) {
  for (auto _ : state)
    RunBesidePeers(state, false, "uac_options.xml",
                   {ProgramAnswerer("kamailio", {"kamailio", "-f", SIPUA_KAMAILIO_CFG, "-DD", "-E", "-l",
                                                 "udp:127.0.0.1:PORT", "-w", "/tmp", "-Y", "/tmp", "-P",
                                                 "/tmp/sipua_kamailio_PORT.pid"}),
                    BaresipAnswerer()});
}

}  // namespace

BENCHMARK(Calls_AgentBesidePeers)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(Options_AgentBesidePeers)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(Options_UserAgent)->Arg(250)->Arg(500)->Arg(750)->Arg(1000)->Arg(2000)->Arg(4000)->Arg(8000)->Arg(16000)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(Options_Kamailio)->Arg(500)->Arg(1000)->Arg(2000)->Arg(4000)->Arg(8000)->Arg(16000)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(Calls_UserAgent)->Arg(100)->Arg(200)->Arg(400)->Arg(600)->Arg(800)->Arg(1200)->Arg(1600)->Arg(2400)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(Calls_SippUas)->Arg(100)->Arg(200)->Arg(400)->Arg(800)->Arg(1600)->Arg(3200)->Arg(6400)->Arg(12800)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

BENCHMARK_MAIN();
