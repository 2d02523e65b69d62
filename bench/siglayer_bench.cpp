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

#include "bench/sip_peers.h"
#include "kwvoip/core/sig_layer.h"
#include "kwvoip/rtp/payload.h"
#include "kwvoip/rtp/rtp_port.h"
#include "kwvoip/sipua/sipua.h"
#include "kwvoip/sipua/sipua_rtp_services.h"

namespace {

constexpr int kSeconds = 4;

using bench_peers::PinTo;
using bench_peers::ReportRate;
using bench_peers::SippCounts;

SippCounts RunSippUac(const std::string &scenario, int target_port, int rate) {
  return bench_peers::RunSippUacAtRate(scenario, target_port, rate, kSeconds);
}

constexpr const char *kSdp =
    "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\nm=audio 6000 RTP/AVP 0\r\n";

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
    ReportRate(state, rate, RunSippUac("-sn uac", agent.port(), rate));
  }
}

void Calls_UserAgentApi(benchmark::State &state) {
  int rate = static_cast<int>(state.range(0));
  for (auto _ : state) {
    UaAgent agent;
    ReportRate(state, rate, RunSippUac("-sn uac", agent.port(), rate));
  }
}

}  // namespace

BENCHMARK(Calls_Layer)->Arg(100)->Arg(200)->Arg(400)->Arg(600)->Arg(800)->Arg(1200)->Arg(1600)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(Calls_UserAgentApi)->Arg(100)->Arg(200)->Arg(400)->Arg(600)->Arg(800)->Arg(1200)->Arg(1600)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

BENCHMARK_MAIN();
