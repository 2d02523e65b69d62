// Call operations of the application: placing, answering, hanging up and aborting calls, muting
// and DTMF out.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "kwvoip/core/address.h"
#include "kwvoip/core/call.h"
#include "kwvoip/core/proxy_config.h"
#include "kwvoip/core/sig_layer.h"
#include "kwvoip/ice/ice_interface.h"
#include "kwvoip/media/audio_stream.h"
#include "kwvoip/media/video_stream.h"

namespace {

// Places, answers, ends, pauses and transfers the calls in core->calls, with core->current_call as
// the one call that owns the microphone, speaker and digits. An outgoing call gets its addresses
// and operation first, then joins the list and becomes current, and start_invite sends its INVITE
// at once or later through tovo_voip_core_send_waiting_invite. Placing and resuming refuse while
// another call is current, so pausing clears that pointer. A call that the signalling layer will
// never release is moved to RELEASED here, after which its pointer must not be used.
void status(KWVoip* core, const char* text) { tovo_voip_core_display_status(core, text); }

ProxyConfig* destination_proxy(KWVoip* core, const SipAddress* dest) {
  if (tovo_voip_address_get_domain(dest) == nullptr) return nullptr;
  for (MSList* e = core->sip_conf.proxies; e != nullptr; e = e->next) {
    auto* cfg = static_cast<ProxyConfig*>(e->data);
    if (tovo_voip_proxy_config_get_domain(cfg) != nullptr) return cfg;
  }
  return nullptr;
}

// The Contact of a call's requests, or "" when the operation keeps its own.
std::string fixed_contact(KWVoip* core, tovoCall* call, ProxyConfig* dest_proxy) {
  // The order of the sources matters: a configured NAT address under policy 1 wins even over a
  // contact that the operation already has. After it come the operation's own contact, the proxy's
  // contact, and last the primary contact rewritten with the call's local address and SIP port.
  if (core->net_conf.firewall_policy == 1 && core->net_conf.nat_address != nullptr) {
    SipAddress* pc = tovo_voip_address_new(tovo_voip_core_get_primary_contact(core));
    const char* user = pc != nullptr ? tovo_voip_address_get_username(pc) : nullptr;
    std::string c = std::string("sip:") + (user != nullptr ? user : "") + "@" + core->net_conf.nat_address;
    tovo_voip_address_destroy(pc);
    return c;
  }
  // The empty string tells both callers to skip sig_op_set_contact, so the contact already on the
  // operation survives.
  if (call->op != nullptr && sig_op_get_contact(call->op) != nullptr) return "";
  if (dest_proxy != nullptr && dest_proxy->op != nullptr && sig_op_get_contact(dest_proxy->op) != nullptr)
    return sig_op_get_contact(dest_proxy->op);
  SipAddress* pc = tovo_voip_address_new(tovo_voip_core_get_primary_contact(core));
  if (pc == nullptr) return "";
  tovo_voip_address_set_domain(pc, call->localip);
  tovo_voip_address_set_port_number(pc, tovo_voip_core_get_sip_port(core));
  char* text = tovo_voip_address_uri_as_string(pc);
  std::string c = text != nullptr ? text : "";
  free(text);
  tovo_voip_address_destroy(pc);
  return c;
}

// Turns what the user typed into an address that the caller owns, or null. Text with "sip:"
// anywhere in it is parsed as it stands, and a failure there is final. Text with only an '@' is
// tried with "sip:" in front, and when that fails it goes on to be treated as a number, which
// needs a default proxy.
SipAddress* destination_address(KWVoip* core, const char* url) {
  if (strstr(url, "sip:") != nullptr) {
    SipAddress* a = tovo_voip_address_new(url);
    if (a == nullptr) tovo_voip_core_display_warning(core, "address error");
    return a;
  }
  if (strchr(url, '@') != nullptr) {
    SipAddress* a = tovo_voip_address_new((std::string("sip:") + url).c_str());
    if (a != nullptr) return a;
  }
  ProxyConfig* def = core->sip_conf.default_proxy;
  if (def == nullptr) return nullptr;
  // The proxy's identity serves as a template: its user part is replaced and its host stays. With
  // identity sip:me@host, a number that normalizes to 0123 becomes sip:0123@host. The display name
  // is cleared because it belongs to our own user, not to the callee.
  SipAddress* a = tovo_voip_address_new(tovo_voip_proxy_config_get_identity(def));
  if (a == nullptr) return nullptr;
  tovo_voip_address_set_display_name(a, nullptr);
  char number[128];
  tovo_voip_proxy_config_normalize_number(def, url, number, sizeof number);
  tovo_voip_address_set_username(a, number);
  return a;
}

// Sends the INVITE of a call that already has its operation and log addresses. On a negative
// result the media is stopped and the call is in ERROR, but not yet released: each caller has to
// set RELEASED itself and then leave the call alone.
int start_invite(KWVoip* core, tovoCall* call, ProxyConfig* dest_proxy) {
  std::string contact = fixed_contact(core, call, dest_proxy);
  if (!contact.empty()) sig_op_set_contact(call->op, contact.c_str());
  // The streams have to exist before sig_call below, which is given a pointer into the audio
  // session's statistics. Without an audio stream it gets null instead.
  tovo_voip_call_init_media_streams(call);
  // Marks that no negotiated media is known yet; accept_call sets the same flag when it connects
  // without a final description.
  call->media_pending = 1;
  sig_call_set_local_media(call->op, call->local_desc);
  char* from = tovo_voip_address_as_string(call->log->from);
  char* to = tovo_voip_address_as_string(call->log->to);
  // The layer's number test lands in the audio session, where the AMR start and the overlay read it.
  rtp_session* session = call->audiostream != nullptr ? call->audiostream->session : nullptr;
  int rc = sig_call(call->op, from, to, session != nullptr ? &session->stat_block[RTP_STAT_PLUS86] : nullptr);
  free(from);
  free(to);
  status(core, "Contacting...");
  if (rc < 0) {
    status(core, "Could not call");
    tovo_voip_call_stop_media(call);
    tovo_voip_call_set_state(call, TOVO_CALL_ERROR, "Call failed");
  } else {
    tovo_voip_call_set_state(call, TOVO_CALL_OUTGOING_PROGRESS, "Outgoing call in progress");
  }
  return rc;
}

// Lets callers pass null for "the call" when there is no doubt which one is meant: with exactly
// one call in the list it is returned, with none or with two the result is null.
tovoCall* only_call(KWVoip* core, tovoCall* call) {
  if (call != nullptr) return call;
  return ms_list_size(core->calls) == 1 ? static_cast<tovoCall*>(core->calls->data) : nullptr;
}

}  // namespace

// The parameters are destroyed as soon as the invite returns, so a call must not hold on to the
// pointer it was given.
tovoCall* tovo_voip_core_invite(KWVoip* core, const char* url) {
  CallParams* p = tovo_voip_call_params_new(core);
  tovoCall* call = tovo_voip_core_invite_with_params(core, url, p);
  tovo_voip_call_params_destroy(p);
  return call;
}

// Returns the new call, or null when nothing was started. A returned call may not have sent its
// INVITE yet. Until tovo_voip_call_new_outgoing takes over both addresses, every early return has
// to destroy those already made.
tovoCall* tovo_voip_core_invite_with_params(KWVoip* core, const char* url, const CallParams* params) {
  if (url == nullptr) return nullptr;
  // An ENUM number is looked up on a worker: the call starts with a stand-in callee and its
  // INVITE leaves when the look-up names the real one.
  char* domain = nullptr;
  SipAddress* dest;
  if (tovo_voip_enum_is_number(url, &domain)) {
    status(core, "Looking for telephone number destination...");
    dest = tovo_voip_enum_placeholder_address(url);
  } else {
    dest = destination_address(core, url);
  }
  // Takes ownership of the look-up domain before the first return that could leak it. It stays
  // null for a plain address, and that null later decides that no look-up is started.
  std::unique_ptr<char, decltype(&free)> enum_domain(domain, free);
  if (dest == nullptr) return nullptr;
  if (core->current_call != nullptr) {
    tovo_voip_core_display_warning(core, "Sorry, you have to pause or stop the current call first !");
    tovo_voip_address_destroy(dest);
    return nullptr;
  }
  if (ms_list_size(core->calls) >= TOVO_MAX_CALLS) {
    tovo_voip_core_display_warning(core, "Sorry, we have reached the maximum number of simultaneous calls");
    tovo_voip_address_destroy(dest);
    return nullptr;
  }
  ProxyConfig* def = core->sip_conf.default_proxy;
  ProxyConfig* dest_proxy = destination_proxy(core, dest);
  // Our own identity comes from the destination proxy, else from the default proxy, else from the
  // primary contact, so a call can be placed with no proxy configured.
  const char* identity = dest_proxy != nullptr ? tovo_voip_proxy_config_get_identity(dest_proxy) : nullptr;
  if (identity == nullptr && def != nullptr) identity = tovo_voip_proxy_config_get_identity(def);
  if (identity == nullptr) identity = tovo_voip_core_get_primary_contact(core);
  SipAddress* from = tovo_voip_address_new(identity);
  if (from == nullptr) {
    tovo_voip_core_display_warning(core, "address error");
    tovo_voip_address_destroy(dest);
    return nullptr;
  }
  tovoCall* call = tovo_voip_call_new_outgoing(core, from, dest, params);
  if (def != nullptr && tovo_voip_proxy_config_get_route(def) != nullptr)
    sig_op_set_route(call->op, tovo_voip_proxy_config_get_route(def));
  // The call becomes current only after it is in the list, so a failure here leaves current_call
  // untouched and dropping the reference is enough.
  if (tovo_voip_core_add_call(core, call) != 0) {
    tovo_voip_call_unref(call);
    return nullptr;
  }
  core->current_call = call;
  tovo_voip_call_set_state(call, TOVO_CALL_OUTGOING_INIT, "Starting outgoing call");
  // The look-up has to be started before the test on the next line, which decides whether the
  // INVITE goes now. While it waits, the call is returned in OUTGOING_INIT and
  // tovo_voip_core_send_waiting_invite finishes the work.
  if (enum_domain != nullptr) tovo_voip_call_start_enum(call, enum_domain.get());
  if (tovo_voip_call_invite_waits(call)) return call;
  if (start_invite(core, call, dest_proxy) < 0) {
    // Nothing left: the layer will never release this call, so it goes now.
    tovo_voip_call_set_state(call, TOVO_CALL_RELEASED, "Call released");
    return nullptr;
  }
  return call;
}

// The proxy is chosen again from the call's log rather than remembered from the invite, since an
// ENUM look-up may have replaced the callee in the meantime.
void tovo_voip_core_send_waiting_invite(KWVoip* core, tovoCall* call) {
  // Nothing left when the layer refuses it: the layer will never release this call.
  if (start_invite(core, call, destination_proxy(core, call->log->to)) < 0)
    tovo_voip_call_set_state(call, TOVO_CALL_RELEASED, "Call released");
}

// Returns -1 when the call cannot be answered now, and 0 both when it was answered and when the
// answer was put off. A caller that needs to know which must look at the call's state.
int tovo_voip_core_accept_call(KWVoip* core, tovoCall* call) {
  call = only_call(core, call);
  if (call == nullptr || call->state == TOVO_CALL_CONNECTED || call->op == nullptr) return -1;
  // A call that this one replaces is ended before the checks below, which would otherwise refuse
  // because of it. The list is searched first, as the operation's user pointer may name a call
  // that has already left.
  if (SigOp* replaced = sig_call_get_replaces(call->op)) {
    auto* other = static_cast<tovoCall*>(sig_op_get_user_pointer(replaced));
    if (other != nullptr && ms_list_find(core->calls, other) != nullptr) tovo_voip_core_terminate_call(core, other);
  }
  if (core->current_call != nullptr && core->current_call != call) return -1;
  // All other calls have to be paused or pausing. With A streaming and B ringing, answering B
  // gives -1; after pause_call on A, which clears current_call and sets PAUSING, both checks let B
  // through.
  for (MSList* e = core->calls; e != nullptr; e = e->next) {
    auto* other = static_cast<tovoCall*>(e->data);
    if (other != call && other->state != TOVO_CALL_PAUSED && other->state != TOVO_CALL_PAUSING) return -1;
  }
  // The 200 OK waits for the STUN test of the call's ports.
  if (tovo_voip_call_accept_waits(call)) return 0;
  std::string contact = fixed_contact(core, call, destination_proxy(core, call->log->to));
  if (!contact.empty()) sig_op_set_contact(call->op, contact.c_str());
  // The streams may already have been created while the answer was waiting, and creating them
  // again would replace those in use.
  if (call->audiostream == nullptr) tovo_voip_call_init_media_streams(call);
  sig_call_accept(call->op);
  status(core, "Connected.");
  // Set before the streams are updated, because starting the video stream asks
  // tovo_voip_core_is_video_shown, which looks at the current call.
  core->current_call = call;
  tovo_voip_call_set_state(call, TOVO_CALL_CONNECTED, "Connected");
  SigMediaDesc* md = sig_call_get_final_media(call->op);
  tovo_voip_call_update_streams(core, call, md);
  if (md != nullptr) tovo_voip_call_set_state(call, TOVO_CALL_STREAMS_RUNNING, "Connected (streams running)");
  else call->media_pending = 1;
  return 0;
}

// Returns -1 without touching anything when no call is meant or the call has no operation;
// tovo_voip_core_end_call_for_good handles that second case.
int tovo_voip_core_terminate_call(KWVoip* core, tovoCall* call) {
  call = only_call(core, call);
  if (call == nullptr || call->op == nullptr) return -1;
  sig_call_terminate(call->op);
  // The state must be read before END is set further down, which would hide that the call was
  // never answered.
  if (call->state == TOVO_CALL_INCOMING_RECEIVED) call->reason = 3;
  // The streams run over the call's ICE transport, so they are stopped before it is freed.
  tovo_voip_call_stop_media(call);
  tovo_voip_call_free_ice(call);
  status(core, "Call ended");
  // Both ids are still negative when, for example, the user hangs up while the INVITE waits for
  // its ENUM look-up.
  bool never_sent = call->op->cid < 0 && call->op->tid < 0;
  tovo_voip_call_set_state(call, TOVO_CALL_END, "Call terminated");
  // No INVITE ever left or came: the layer has nothing to release, the call goes now.
  if (never_sent) tovo_voip_call_set_state(call, TOVO_CALL_RELEASED, "Call released");
  return 0;
}

void tovo_voip_core_end_call_for_good(KWVoip* core, tovoCall* call) {
  if (tovo_voip_core_terminate_call(core, call) != 0 && ms_list_find(core->calls, call) != nullptr) {
    // A call that cannot be hung up (it has no operation) still leaves the list; no layer will
    // ever release it, so it goes now.
    tovo_voip_call_set_state(call, TOVO_CALL_END, "Call ended");
    tovo_voip_call_set_state(call, TOVO_CALL_RELEASED, "Call released");
  }
}

// Takes the head of the list anew on every pass instead of following next pointers, as ending a
// call removes its node. The loop ends only because each pass takes the head out, so the END and
// RELEASED states must go on doing that.
int tovo_voip_core_terminate_all_calls(KWVoip* core) {
  while (core->calls != nullptr) tovo_voip_core_end_call_for_good(core, static_cast<tovoCall*>(core->calls->data));
  return 0;
}

// Unlike terminate_call, this needs a call that is not null, ends in ERROR with the caller's text,
// and does not set RELEASED.
void tovo_voip_core_abort_call(KWVoip* core, tovoCall* call, const char* error) {
  if (call->op != nullptr) sig_call_terminate(call->op);
  tovo_voip_call_stop_media(call);
  status(core, "Call aborted");
  tovo_voip_call_set_state(call, TOVO_CALL_ERROR, error);
}

void tovo_voip_core_mute_mic(KWVoip* core, bool muted) {
  tovoCall* call = core->current_call;
  // Only a call with an audio stream has a microphone to mute.
  if (call == nullptr || call->audiostream == nullptr) return;
  // The flag is stored before the stream's sound settings are applied again, and it stays on the
  // call for tovo_voip_core_is_mic_muted.
  call->mic_muted = muted;
  tovo_voip_call_post_configure_audio(call);
}

tovoCall* tovo_voip_core_set_speaker_on(KWVoip* core, bool on) {
  tovoCall* call = core->current_call;
  if (call != nullptr) call->speaker_on = on ? 1 : 0;
  return call;
}

bool tovo_voip_core_is_mic_muted(KWVoip* core) {
  return core->current_call != nullptr && core->current_call->mic_muted != 0;
}

void tovo_voip_core_send_dtmf(KWVoip* core, char digit) {
  tovoCall* call = core->current_call;
  if (call == nullptr) return;
  // RTP events are also the fallback when neither way is configured. With only INFO set the digit
  // goes by signalling alone; with both set it is sent both ways.
  bool rfc2833 = core->sip_conf.use_rfc2833_for_dtmf || !core->sip_conf.use_info_for_dtmf;
  if (rfc2833 && call->audiostream != nullptr) audio_stream_send_dtmf(call->audiostream, digit);
  if (core->sip_conf.use_info_for_dtmf && call->op != nullptr) sig_send_dtmf(call->op, digit);
}

// With null parameters nothing is negotiated and no operation is needed. Otherwise a new local
// description is built and offered to the other side, and the result is that of sig_call_update.
int tovo_voip_core_update_call(KWVoip* core, tovoCall* call, const CallParams* params) {
  if (call == nullptr) return -1;
  if (params == nullptr) {
    // A camera or rotation change: only the video stream hears of it.
    if (call->videostream == nullptr) return 0;
    if (call->camera_enabled && call->videostream->cam != core->video_conf.device)
      video_stream_change_camera(call->videostream, core->video_conf.device);
    else
      video_stream_update_video_source(call->videostream);
    return 0;
  }
  if (call->op == nullptr) return -1;
  // Kept aside because the new description replaces the pointer, and its ICE parts are still to be
  // carried over. It is released only after that.
  SigMediaDesc* old = call->local_desc;
  CallParams copy = *params;
  call->params = copy;
  call->local_desc = tovo_voip_call_create_local_media(core, call, true);
  if (old != nullptr) {
    // The call keeps its ICE transport and description across updates.
    call->local_desc->ice_transport = old->ice_transport;
    ICEDesc* ice = nullptr;
    // The ICE description is cloned since the old one is dropped right after; a result other than
    // 0 counts as success.
    if (old->ice_desc != nullptr && CloneICEDesc(old->ice_desc, &ice) != 0 && ice != nullptr)
      sig_media_desc_set_ice_desc(call->local_desc, ice, true);
    sig_media_desc_unref(old);
  }
  call->camera_enabled = copy.has_video;
  status(core, "Modifying call parameters...");
  sig_call_set_local_media(call->op, call->local_desc);
  return sig_call_update(call->op);
}

// Leaves the call in PAUSING, which accept_call and resume_call treat like PAUSED. Any state other
// than running or paused by the remote gives -1.
int tovo_voip_core_pause_call(KWVoip* core, tovoCall* call) {
  if (call == nullptr) return -1;
  if (call->state != TOVO_CALL_STREAMS_RUNNING && call->state != TOVO_CALL_PAUSED_BY_REMOTE) return -1;
  tovo_voip_call_set_state(call, TOVO_CALL_PAUSING, "Pausing call");
  status(core, "Pausing call...");
  if (core->current_call == call) core->current_call = nullptr;
  if (call->audiostream != nullptr || call->videostream != nullptr) tovo_voip_call_stop_media(call);
  return 0;
}

int tovo_voip_core_resume_call(KWVoip* core, tovoCall* call) {
  if (call == nullptr || call->op == nullptr) return -1;
  if (call->state != TOVO_CALL_PAUSING && call->state != TOVO_CALL_PAUSED) return -1;
  if (core->current_call != nullptr && core->current_call != call) {
    tovo_voip_core_display_warning(core, "Sorry, you have to pause or stop the current call first !");
    return -1;
  }
  // The call becomes current before the update is sent, and line by line nothing else is changed,
  // so a failed update only has to clear the pointer again.
  core->current_call = call;
  // A re-INVITE with our full description: its answer brings the streams back (state 7).
  CallParams p = call->params;
  // The referer was set for placing the call, and the call it points to may have ended since.
  p.referer = nullptr;
  int rc = tovo_voip_core_update_call(core, call, &p);
  if (rc < 0) core->current_call = nullptr;
  return rc;
}

void tovo_voip_core_start_refered_call(KWVoip* core, tovoCall* call) {
  if (call == nullptr || !call->refer_pending || call->refer_to == nullptr) return;
  CallParams* p = tovo_voip_call_params_new(core);
  p->referer = call;
  // Cleared before the invite, so a transfer is tried once, whether or not the new call can be
  // placed.
  call->refer_pending = 0;
  tovo_voip_core_invite_with_params(core, call->refer_to, p);
  tovo_voip_call_params_destroy(p);
}

int tovo_voip_core_transfer_call(KWVoip* core, tovoCall* call, const char* target) {
  if (call == nullptr || target == nullptr || target[0] == '\0') return -1;
  if (call->state == TOVO_CALL_END || call->state == TOVO_CALL_ERROR || call->state == TOVO_CALL_RELEASED) return -1;
  free(call->refer_to);
  call->refer_to = strdup(target);
  call->refer_pending = 1;
  // Pausing does nothing in states without running streams, so the next line clears current_call
  // in any case. Otherwise the new invite would be refused because a call is still current.
  if (call->state != TOVO_CALL_PAUSED) tovo_voip_core_pause_call(core, call);
  if (core->current_call == call) core->current_call = nullptr;
  // Starting the referred call returns nothing, so success is read from the list: one call before
  // and two after gives 0, still one gives -1.
  int count = ms_list_size(core->calls);
  tovo_voip_core_start_refered_call(core, call);
  return ms_list_size(core->calls) > count ? 0 : -1;
}
