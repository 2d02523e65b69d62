// The call record: creation both ways, the state rules, reference counting, ports and the end of
// a call's media and ICE transport.
#include "kwvoip/core/call.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "kwvoip/core/address.h"
#include "kwvoip/core/call_video.h"
#include "kwvoip/core/codecs.h"
#include "kwvoip/core/presence.h"
#include "kwvoip/core/sig_layer.h"
#include "kwvoip/ice/ice_interface.h"
#include "kwvoip/media/audio_stream.h"
#include "kwvoip/media/ms_devices.h"
#include "kwvoip/media/ms_event_queue.h"
#include "kwvoip/rtp/payload.h"
#include "kwvoip/rtp/rtp_hooks.h"

namespace {

void free_call_profile(payload_profile*& prof) {
  if (prof == nullptr) return;
  // The payloads belong to the negotiated description: only the table goes.
  for (int i = 0; i < RTP_PROFILE_MAX_PAYLOADS; ++i) prof->payload[i] = nullptr;
  payload_profile_free(prof);
  prof = nullptr;
}

// Whether no socket of this host holds UDP |port|. Probed by a bind without address reuse: the
// RTP sockets bind with it, so two programs on one host could both bind a port and the later one
// would take the earlier one's packets.
bool udp_port_free_on_host(int port, bool ipv6) {
  int sock = socket(ipv6 ? AF_INET6 : AF_INET, SOCK_DGRAM, 0);
  if (sock < 0) return true;
  int rc;
  if (ipv6) {
    sockaddr_in6 sa{};
    sa.sin6_family = AF_INET6;
    sa.sin6_port = htons(static_cast<uint16_t>(port));
    sa.sin6_addr = in6addr_any;
    rc = bind(sock, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
  } else {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<uint16_t>(port));
    sa.sin_addr.s_addr = htonl(INADDR_ANY);
    rc = bind(sock, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
  }
  close(sock);
  return rc == 0;
}

// The audio and video RTP and RTCP ports of |offset| are free on this host.
bool ports_free_on_host(KWVoip* core, int offset) {
  const bool ipv6 = core->sip_conf.ipv6_enabled;
  for (int base : {core->rtp_conf.audio_rtp_port, core->rtp_conf.video_rtp_port}) {
    if (!udp_port_free_on_host(base + offset, ipv6) || !udp_port_free_on_host(base + offset + 1, ipv6)) return false;
  }
  return true;
}

// The first even offset whose audio port no call of the core uses and whose ports no other
// socket of the host holds; when every such offset is taken on the host, the first one no call of
// the core uses.
int free_port_offset(KWVoip* core) {
  int unused_by_calls = -1;
  for (int offset = 0; offset < 100; offset += 2) {
    bool used = false;
    for (MSList* e = core->calls; e != nullptr; e = e->next) {
      if (static_cast<tovoCall*>(e->data)->audio_port == core->rtp_conf.audio_rtp_port + offset) used = true;
    }
    if (used) continue;
    if (unused_by_calls < 0) unused_by_calls = offset;
    if (ports_free_on_host(core, offset)) return offset;
  }
  return unused_by_calls < 0 ? 0 : unused_by_calls;
}

// With an MTU setting of 0 the media engine probes the path to the destination; a set MTU (1480
// by default) was applied when it was set.
void apply_mtu(KWVoip* core, const char* dest) {
  if (core->net_conf.mtu != 0) return;
  int mtu = ms_discover_mtu(dest);
  if (mtu > 0) ms_set_mtu(mtu);
}

void common_init(tovoCall* call, SipAddress* from, SipAddress* to) {
  KWVoip* core = call->core;
  call->refcount = 1;
  call->state = TOVO_CALL_IDLE;
  call->start_time = tovo_voip_core_now(core);
  call->media_start_time = 0;
  call->log = static_cast<CallLog*>(calloc(1, sizeof(CallLog)));
  call->log->dir = call->dir;
  call->log->from = from;
  call->log->to = to;
  time_t now = call->start_time;
  struct tm lt{};
  localtime_r(&now, &lt);
  strftime(call->log->start_date, sizeof call->log->start_date, "%c", &lt);
  tovo_voip_core_notify_all_friends(core, TOVO_STATUS_ON_THE_PHONE);
  int offset = free_port_offset(core);
  call->audio_port = core->rtp_conf.audio_rtp_port + offset;
  call->video_port = core->rtp_conf.video_rtp_port + offset;
}

void call_free(tovoCall* call) {
  tovo_voip_call_forget_telephone_events(call);
  if (call->op != nullptr) {
    sip_signalling_layer* layer = sig_op_get_layer(call->op);
    if (layer != nullptr) sig_layer_forget_op(layer, call->op);
    sig_op_release(call->op);
    call->op = nullptr;
  }
  sig_media_desc_unref(call->local_desc);
  sig_media_desc_unref(call->result_desc);
  free_call_profile(call->audio_profile);
  free_call_profile(call->video_profile);
  free(call->refer_to);
  if (call->log != nullptr) {
    tovo_voip_address_destroy(call->log->from);
    tovo_voip_address_destroy(call->log->to);
    free(call->log);
  }
  free(call);
}

const char* domain_of(const SipAddress* a) {
  const char* d = a != nullptr ? tovo_voip_address_get_domain(a) : nullptr;
  return d != nullptr ? d : "";
}

}  // namespace

CallParams* tovo_voip_call_params_new(KWVoip* core) {
  auto* p = static_cast<CallParams*>(calloc(1, sizeof(CallParams)));
  p->has_video = core != nullptr && (core->video_conf.capture || core->video_conf.display);
  return p;
}
void tovo_voip_call_params_destroy(CallParams* params) { free(params); }
int tovo_voip_call_params_video_enabled(const CallParams* params) { return params != nullptr ? params->has_video : 0; }

ICETransport* tovo_voip_call_ice_transport(const tovoCall* call) {
  return call->local_desc != nullptr ? call->local_desc->ice_transport : nullptr;
}

void tovo_voip_call_stop_media(tovoCall* call) {
  // The transport's thread finds the streams through the call: none reaches one being freed.
  ICEReceiveHold hold(tovo_voip_call_ice_transport(call));
  // The video filters count into the audio session (frames sent, the encoder's policy): the video
  // stream stops first, so that its ticker never reaches a freed audio session.
  // The counts include the packets that came in up to now, read or not.
  if (call->audiostream != nullptr) {
    audio_stream_halt(call->audiostream);
    audio_stream_get_rtp_stats(call->audiostream, &call->log->local_stats);
  }
  tovo_voip_call_stop_video_stream(call);
  if (call->audiostream != nullptr) {
    audio_stream_stop(call->audiostream);
    call->audiostream = nullptr;
  }
  tovo_voip_call_forget_telephone_events(call);
  if (call->core->msevq != nullptr) ms_event_queue_skip(call->core->msevq);
  free_call_profile(call->audio_profile);
  free_call_profile(call->video_profile);
}

void tovo_voip_call_free_ice(tovoCall* call) {
  sig_call_stop_ice_gathering(call);
  SigMediaDesc* md = call->local_desc;
  if (md == nullptr || md->ice_transport == nullptr) return;
  ICETransport* t = md->ice_transport;
  md->ice_transport = nullptr;
  call->ice_in_use = 0;
  // The RTP sessions read the pointer from their own threads: clear it before the transport goes.
  if (call->audiostream != nullptr && call->audiostream->session != nullptr)
    call->audiostream->session->ice.store(nullptr);
  if (call->videostream != nullptr && call->videostream->session != nullptr)
    call->videostream->session->ice.store(nullptr);
  DestroyICETransport(t);
}

void tovo_voip_call_set_state(tovoCall* call, int state, const char* text) {
  if (call == nullptr || call->state == state) return;
  KWVoip* core = call->core;
  if (call->state == TOVO_CALL_ERROR || call->state == TOVO_CALL_END) {
    if (state == TOVO_CALL_STREAMS_RUNNING && call->state == TOVO_CALL_END) {
      tovo_voip_call_stop_media(call);
      tovo_voip_call_free_ice(call);
      return;
    }
    if (state != TOVO_CALL_RELEASED) return;
  }
  if (state != TOVO_CALL_REFERED) call->state = state;
  if (state == TOVO_CALL_ERROR || state == TOVO_CALL_END) {
    tovo_voip_core_update_allocated_audio_bandwidth(core);
    tovo_voip_call_free_ice(call);
    if (call->result_desc != nullptr) call->result_desc->ice_transport = nullptr;
    if (core->current_call == call) core->current_call = nullptr;
    tovo_voip_core_del_call(core, call);
    // With no call left, friends hear the core's own presence mode again.
    if (core->calls == nullptr) tovo_voip_core_notify_all_friends(core, core->presence_mode);
  }
  if (core->vtable.call_state_changed != nullptr) core->vtable.call_state_changed(core, call, state, text);
  if (state == TOVO_CALL_RELEASED) {
    if (call->op != nullptr) {
      sip_signalling_layer* layer = sig_op_get_layer(call->op);
      if (layer != nullptr) sig_layer_forget_op(layer, call->op);
      sig_op_release(call->op);
      call->op = nullptr;
    }
    tovo_voip_call_unref(call);
  }
}

tovoCall* tovo_voip_call_new_outgoing(KWVoip* core, SipAddress* from, SipAddress* to, const CallParams* params) {
  auto* call = static_cast<tovoCall*>(calloc(1, sizeof(tovoCall)));
  call->dir = 0;
  call->core = core;
  call->op = sig_op_new(core->sig);
  sig_op_set_user_pointer(call->op, call);
  tovo_voip_core_get_local_ip(core, domain_of(to), call->localip);
  common_init(call, from, to);
  if (params != nullptr) call->params = *params;
  call->local_desc = tovo_voip_call_create_local_media(core, call, false);
  sig_call_prepare_ice(core, call, 0);
  call->camera_enabled = call->params.has_video;
  tovo_voip_call_start_stun(call);
  apply_mtu(core, domain_of(to));
  if (call->params.referer != nullptr && call->params.referer->op != nullptr) {
    sig_call_copy_transfer_info(call->op, call->params.referer->op);
    // A transfer target came from elsewhere (a peer's REFER): no header of its URI is taken.
    sig_op_set_destination_untrusted(call->op, 1);
  }
  return call;
}

tovoCall* tovo_voip_call_new_incoming(KWVoip* core, SipAddress* from, SipAddress* to, SigOp* op) {
  auto* call = static_cast<tovoCall*>(calloc(1, sizeof(tovoCall)));
  call->dir = 1;
  call->op = op;
  sig_op_set_user_pointer(op, call);
  call->core = core;
  tovo_voip_address_strip_params(from);
  tovo_voip_core_get_local_ip(core, domain_of(from), call->localip);
  common_init(call, from, to);
  call->params.has_video = core->video_conf.capture || core->video_conf.display;
  call->local_desc = tovo_voip_call_create_local_media(core, call, true);
  sig_call_prepare_ice(core, call, 1);
  call->camera_enabled = call->params.has_video;
  tovo_voip_call_start_stun(call);
  apply_mtu(core, domain_of(from));
  return call;
}

tovoCall* tovo_voip_call_ref(tovoCall* call) {
  call->refcount++;
  return call;
}

tovoCall* tovo_voip_call_unref(tovoCall* call) {
  if (--call->refcount > 0) return call;
  call_free(call);
  return nullptr;
}

int tovo_voip_call_get_state(const tovoCall* call) { return call->state; }
const CallParams* tovo_voip_call_get_current_params(const tovoCall* call) { return &call->current_params; }
const SipAddress* tovo_voip_call_get_remote_address(const tovoCall* call) {
  return call->dir == 1 ? call->log->from : call->log->to;
}
char* tovo_voip_call_get_remote_address_as_string(const tovoCall* call) {
  return tovo_voip_address_as_string(tovo_voip_call_get_remote_address(call));
}
void tovo_voip_call_enable_camera(tovoCall* call, bool enabled) {
  VideoStream* vs = call->videostream;
  MSWebCam* own = call->core->video_conf.device;
  const char* own_id = own != nullptr ? ms_web_cam_get_string_id(own) : nullptr;
  // Only a stream fed by a camera switches, and never away from a core camera that is the still
  // picture itself.
  if (vs != nullptr && vs->cam != nullptr && (enabled ? 1 : 0) != call->camera_enabled && own_id != nullptr &&
      strcmp(own_id, TOVO_STATIC_PICTURE_CAM) != 0) {
    MSWebCam* cam = enabled ? own : ms_web_cam_manager_get_cam(ms_web_cam_manager_get(), TOVO_STATIC_PICTURE_CAM);
    tovo_voip_video_stream_ops()->change_camera(vs, cam);
  }
  call->camera_enabled = enabled;
}
bool tovo_voip_call_camera_enabled(const tovoCall* call) { return call->camera_enabled != 0; }

tovoCall* tovo_voip_core_get_current_call(KWVoip* core) { return core->current_call; }
bool tovo_voip_core_in_call(KWVoip* core) { return core->current_call != nullptr; }
const MSList* tovo_voip_core_get_calls(KWVoip* core) { return core->calls; }
int tovo_voip_core_get_call_count(KWVoip* core) { return ms_list_size(core->calls); }

int tovo_voip_core_add_call(KWVoip* core, tovoCall* call) {
  if (ms_list_size(core->calls) >= TOVO_MAX_CALLS) return -1;
  core->calls = ms_list_append(core->calls, call);
  return 0;
}

int tovo_voip_core_del_call(KWVoip* core, tovoCall* call) {
  MSList* e = ms_list_find(core->calls, call);
  if (e == nullptr) return -1;
  core->calls = ms_list_remove_link(core->calls, e);
  return 0;
}

bool tovo_voip_core_is_p2p(KWVoip* core) {
  tovoCall* c = core->current_call;
  return c != nullptr && c->ice_in_use != 0 && c->ice_state == 4;
}

// ---- The RTP stack's view of calls ----
namespace {
int ops_state(const tovoCall* call) { return call->state; }
rtp_session* ops_audio(tovoCall* call) { return call->audiostream != nullptr ? call->audiostream->session : nullptr; }
rtp_session* ops_video(tovoCall* call) { return call->videostream != nullptr ? call->videostream->session : nullptr; }
// Video packets leave through the video stream's paced sender only.
void* ops_sender(tovoCall* call) { return call->videostream != nullptr ? call->videostream->paced_sender : nullptr; }
const rtp_call_ops kCallOps = {ops_state, ops_audio, ops_video, ops_sender, nullptr};
}  // namespace

void tovo_voip_call_install_rtp_ops() { rtp_set_call_ops(&kCallOps); }

void tovo_voip_core_release_ended_calls(KWVoip* core) {
  if (core->sig == nullptr) return;
  // Ended calls whose dialog the user agent had not released yet: released now, at shut-down.
  std::vector<SigOp*> ops = core->sig->calls;
  for (SigOp* op : ops) {
    auto* call = static_cast<tovoCall*>(sig_op_get_user_pointer(op));
    if (call != nullptr && call->op == op) tovo_voip_call_set_state(call, TOVO_CALL_RELEASED, "Call released");
  }
}
