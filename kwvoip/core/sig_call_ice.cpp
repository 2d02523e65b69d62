// A call's own ICE transport: created with the call when the core has a STUN or a TURN server
// (for an incoming call only when the caller's offer carries ICE lines), and the receivers of the
// transport's events (packets to the RTP stack, status into the call, local description into the
// call's local media description).
#include <arpa/inet.h>

#include <cstring>

#include "kwvoip/core/call.h"
#include "kwvoip/core/sig_layer.h"
#include "kwvoip/ice/ice_interface.h"
#include "kwvoip/ice/ice_rtp_glue.h"

namespace {

// The call whose transport is being created on this thread: the gathered local description is
// handed over during creation and goes into that call's local description.
thread_local tovoCall* t_creating = nullptr;

void on_status(int code, void* user) {
  auto* call = static_cast<tovoCall*>(user);
  if (call != nullptr) __atomic_store_n(&call->ice_state, code, __ATOMIC_RELEASE);
}

void on_local_desc(ICEDesc* desc, void* user) {
  auto* call = static_cast<tovoCall*>(user);
  if (call == nullptr || call != t_creating || call->local_desc == nullptr) return;
  ICEDesc* copy = nullptr;
  if (CloneICEDesc(desc, &copy) == 0 || copy == nullptr) return;
  sig_media_desc_set_ice_desc(call->local_desc, copy, true);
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
  t_creating = call;
  ICETransport* t = CreateICETransport(cfg, call, core->net_conf.upnp_audio_port, core->net_conf.upnp_video_port);
  t_creating = nullptr;
  md->ice_transport = t;
  call->ice_in_use = t != nullptr ? 1 : 0;
}
