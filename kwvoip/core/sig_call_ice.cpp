// A call's own ICE transport: made for the call when the core has a STUN or a TURN server (for an
// incoming call only when the caller's offer carries ICE lines) on a worker, since gathering waits
// for the servers, and the receivers of the transport's events (packets to the RTP stack, status
// into the call, the gathered local description into the call's local media description).
#include <arpa/inet.h>

#include <cstring>
#include <memory>

#include "kwvoip/core/call.h"
#include "kwvoip/core/sig_layer.h"
#include "kwvoip/ice/ice_interface.h"
#include "kwvoip/ice/ice_rtp_glue.h"

// A transport being made for a call on a worker. The worker touches nothing of the call but its
// ICE state (atomic, through the status callback); the call is held until the result is back.
struct IceGathering {
  tovoCall* call = nullptr;
  ICEConfig* config = nullptr;  // handed to the transport, which frees it
  int ports[2] = {0, 0};
  int stop = 0;                 // set on the core's thread, read atomically by the worker
  ICETransport* transport = nullptr;
  ICEDesc* gathered = nullptr;  // a copy of the local description, once gathered
};

namespace {

// The gathering this worker runs: the local description handed over during creation is kept in it.
thread_local IceGathering* t_gathering = nullptr;

void on_status(int code, void* user) {
  auto* call = static_cast<tovoCall*>(user);
  if (call != nullptr) __atomic_store_n(&call->ice_state, code, __ATOMIC_RELEASE);
}

void on_local_desc(ICEDesc* desc, void* user) {
  IceGathering* g = t_gathering;
  if (g == nullptr || user != g->call || g->gathered != nullptr) return;
  ICEDesc* copy = nullptr;
  if (CloneICEDesc(desc, &copy) == 0 || copy == nullptr) return;
  g->gathered = copy;
}

void gather(void* arg) {
  auto* g = static_cast<IceGathering*>(arg);
  t_gathering = g;
  g->transport = CreateICETransportUntil(g->config, g->call, g->ports[0], g->ports[1], &g->stop);
  t_gathering = nullptr;
}

bool ended(const tovoCall* call) {
  return call->state == TOVO_CALL_END || call->state == TOVO_CALL_ERROR || call->state == TOVO_CALL_RELEASED;
}

// Back inside the iteration (core NULL at destroy): a call still waiting gets its transport and
// description; for one that ended meanwhile they are only freed.
void gathered(KWVoip* core, void* arg) {
  std::unique_ptr<IceGathering> g(static_cast<IceGathering*>(arg));
  tovoCall* call = g->call;
  call->ice_pending = 0;
  call->ice_gathering = nullptr;
  SigMediaDesc* md = call->local_desc;
  if (core == nullptr || g->stop != 0 || md == nullptr || ended(call)) {
    DestroyICETransport(g->transport);
    if (g->gathered != nullptr) DeleteICEDesc(g->gathered);
  } else {
    md->ice_transport = g->transport;
    call->ice_in_use = g->transport != nullptr ? 1 : 0;
    if (g->gathered != nullptr) sig_media_desc_set_ice_desc(md, g->gathered, true);
    tovo_voip_call_waits_ended(core, call);
  }
  tovo_voip_call_unref(call);
}

void install_hooks() {
  static const ice_call_hooks hooks = {&ice_rtp_deliver, &on_status, &on_local_desc};
  ice_set_call_hooks(&hooks);
}

bool is_ipv4(const char* text) {
  in_addr a{};
  return text != nullptr && inet_pton(AF_INET, text, &a) == 1;
}

bool is_set(const char* text) { return text != nullptr && text[0] != '\0'; }
const char* or_empty(const char* text) { return text != nullptr ? text : ""; }

}  // namespace

void sig_call_prepare_ice(KWVoip* core, tovoCall* call, int direction) {
  SigMediaDesc* md = call->local_desc;
  if (md == nullptr) return;
  bool refused = false;
  if (direction == 1) {
    const SigMediaDesc* remote = call->op != nullptr ? call->op->remote_media : nullptr;
    refused = remote == nullptr || remote->ice_desc == nullptr || IsICEDescEmpty(remote->ice_desc);
  }
  const KWVoipNetConfig& net = core->net_conf;
  md->ice_in_use = &call->ice_in_use;
  if ((!is_set(net.stun_server) && !is_set(net.turn_server)) || refused) {
    call->ice_in_use = 0;
    md->ice_transport = nullptr;
    return;
  }
  install_hooks();
  ICEConfig* cfg = NewICEConfig(net.stun_server, 2, direction);
  if (is_set(net.turn_server)) {
    // A relay on the server for each component: the path left when both NATs map per destination.
    cfg->turn_server = net.turn_server;
    cfg->turn_user = or_empty(net.turn_user);
    cfg->turn_password = or_empty(net.turn_password);
    cfg->turn_tcp = net.turn_tcp;
  }
  // The host candidates sit on the address this call uses toward its peer.
  if (is_ipv4(call->localip)) cfg->local_addr = call->localip;
  call->ice_in_use = 0;
  md->ice_transport = nullptr;
  auto* g = new IceGathering();
  g->call = tovo_voip_call_ref(call);
  g->config = cfg;
  g->ports[0] = core->net_conf.upnp_audio_port;
  g->ports[1] = core->net_conf.upnp_video_port;
  call->ice_gathering = g;
  call->ice_pending = 1;
  tovo_voip_core_run_in_worker(core, gather, gathered, g);
}

void sig_call_stop_ice_gathering(tovoCall* call) {
  if (call->ice_gathering != nullptr) __atomic_store_n(&call->ice_gathering->stop, 1, __ATOMIC_RELEASE);
}
