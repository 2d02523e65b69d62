// sipp as a UAC at rising call rates (INVITE/200/ACK/BYE) against the signalling layer with a
// fake core that accepts every call in slot 0, beside the same scenario against the user agent
// answering through its API alone, in the same run. The highest rate with under 1% failed calls
// of each gives the ratio layer/user agent.
//
// Run: build/<preset>/bench/siglayer_bench
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sched.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "kwvoip/core/sig_layer.h"
#include "kwvoip/rtp/payload.h"
#include "kwvoip/rtp/rtp_port.h"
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

struct SippResult {
  long ok = 0;
  long failed = 0;
  double seconds = 0;  // how long sipp took for all its calls
};

// Runs sipp as UAC (scenario file or built-in name) at a rate for kSeconds; counts from its stats.
SippResult RunSippUac(const std::string &scenario, int target_port, int rate) {
  int port = FreePort();
  std::string stats = "/tmp/siglayer_bench_" + std::to_string(getpid()) + "_" + std::to_string(port) + ".csv";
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
    args.push_back(scenario);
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

constexpr const char *kSdp =
    "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\nm=audio 6000 RTP/AVP 0\r\n";

void PinTo(int cpu) {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (cpu < 0) {
    for (int i = 0; i < CPU_SETSIZE; ++i) CPU_SET(i, &set);
  } else {
    CPU_SET(cpu, &set);
  }
  sched_setaffinity(0, sizeof set, &set);
}

// The user agent alone, answering every INVITE 200 with an SDP from an API thread.
class UaAgent {
 public:
  UaAgent() {
    PinTo(1);
    sipua_rtp_set_log_mask(0);
    sipua_context_init();
    sipua_option_set(8, "127.0.0.1");
    int no_101 = 1;
    sipua_option_set(6, &no_101);
    sipua_transport_listen(IPPROTO_UDP, "127.0.0.1", 0, AF_INET, 0);
    port_ = sipua_udp.port;
    api_ = std::thread([this] {
      while (!stop_) {
        sipua_event *je = sipua_event_wait(0, 50);
        while (je != nullptr) {
          sipua_context_lock();
          if (je->type == SIPUA_EVENT_CALL_NEW) {
            osip_message_t *ok = nullptr;
            if (sipua_call_build_answer(je->tr_id, 200, &ok) == 0) {
              osip_message_set_body(ok, kSdp, strlen(kSdp));
              osip_message_set_content_type(ok, "application/sdp");
              sipua_call_send_answer(je->tr_id, 200, ok);
            }
          }
          sipua_context_unlock();
          sipua_event_free(je);
          je = sipua_event_wait(0, 0);
        }
      }
    });
  }
  ~UaAgent() {
    stop_ = true;
    api_.join();
    sipua_context_quit();
    PinTo(-1);
  }
  int port() const { return port_; }

 private:
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread api_;
};

// The signalling layer with a fake core: slot 0 takes our PCMU description, computes the answer
// and accepts; slot 7 releases the op. The pump runs on its own thread like the core's iteration.
SigMediaDesc *g_local = nullptr;
std::vector<SigOp *> *g_ops = nullptr;

class LayerAgent {
 public:
  LayerAgent() {
    PinTo(1);
    sipua_rtp_set_log_mask(0);
    g_local = sig_media_desc_new();
    sig_copy_address(g_local->addr, "127.0.0.1");
    g_local->nstreams = 1;
    SigStreamDesc &sd = g_local->streams[0];
    sig_copy_address(sd.addr, "127.0.0.1");
    sd.port = 6000;
    sd.proto = SigProtoRtpAvp;
    payload_desc *pt = payload_desc_new();
    pt->type = PAYLOAD_AUDIO_PACKETIZED;
    pt->mime_type = rtp_strdup("PCMU");
    pt->clock_rate = 8000;
    pt->channels = 1;
    sig_payload_set_number(pt, 0);
    sd.payloads = ms_list_append(nullptr, pt);
    g_ops = &ops_;
    layer_ = sig_layer_new();
    SigCallbacks cb{};
    cb.on_incoming_call = [](SigOp *op) {
      g_ops->push_back(op);
      sig_call_set_local_media(op, g_local);
      sig_call_compute_final_media(op);
      sig_call_accept(op);
    };
    cb.on_call_released = [](SigOp *op) {
      g_ops->erase(std::remove(g_ops->begin(), g_ops->end(), op), g_ops->end());
      sig_op_release(op);
    };
    sig_layer_set_callbacks(layer_, &cb);
    sipua_context_lock();
    sipua_option_set(8, "127.0.0.1");
    int no_101 = 1;
    sipua_option_set(6, &no_101);
    sipua_context_unlock();
    sig_layer_listen(layer_, "127.0.0.1", 0, SigTransportUDP, 0);
    port_ = sipua_udp.port;
    pump_ = std::thread([this] {
      while (!stop_) {
        sig_pump_events(layer_);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    });
  }
  ~LayerAgent() {
    stop_ = true;
    pump_.join();
    for (SigOp *op : ops_) sig_op_release(op);
    sig_layer_destroy(layer_);
    sig_media_desc_unref(g_local);
    PinTo(-1);
  }
  int port() const { return port_; }

 private:
  sip_signalling_layer *layer_ = nullptr;
  std::vector<SigOp *> ops_;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread pump_;
};

void Calls_Layer(benchmark::State &state) {
  int rate = static_cast<int>(state.range(0));
  for (auto _ : state) {
    LayerAgent agent;
    Report(state, rate, RunSippUac("-sn uac", agent.port(), rate));
  }
}

void Calls_UserAgentApi(benchmark::State &state) {
  int rate = static_cast<int>(state.range(0));
  for (auto _ : state) {
    UaAgent agent;
    Report(state, rate, RunSippUac("-sn uac", agent.port(), rate));
  }
}

}  // namespace

BENCHMARK(Calls_Layer)->Arg(100)->Arg(200)->Arg(400)->Arg(600)->Arg(800)->Arg(1200)->Arg(1600)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(Calls_UserAgentApi)->Arg(100)->Arg(200)->Arg(400)->Arg(600)->Arg(800)->Arg(1200)->Arg(1600)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

BENCHMARK_MAIN();
