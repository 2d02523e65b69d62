// The signalling layer's call slots: incoming calls, ringing, answers, ACKs, updates, hang-ups,
// failures, releases and DTMF by INFO.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <strings.h>

#include "kwvoip/core/address.h"
#include "kwvoip/core/call.h"
#include "kwvoip/core/call_video.h"
#include "kwvoip/core/config_store.h"
#include "kwvoip/core/proxy_config.h"
#include "kwvoip/core/sig_layer.h"
#include "kwvoip/media/video_stream.h"

namespace {

// Turns each signalling event into a change of call state, a status text and, where media was
// negotiated, an update of the streams. tovo_voip_call_fill_sig_handlers puts the functions into
// the layer's callback table. From an op they reach the core through the layer's user pointer and
// the call through the op's own, and give up when one they need is null. State and stream updates
// are ordered with care, because tovo_voip_call_update_streams reads the call's state to decide
// whether the microphone stays muted. Transfers take a path of their own, which asks for consent
// before it pauses the call and starts the new one.
KWVoip* core_of(SigOp* op) {
  sip_signalling_layer* layer = sig_op_get_layer(op);
  return layer != nullptr ? static_cast<KWVoip*>(sig_layer_get_user_pointer(layer)) : nullptr;
}

// The op's call, when it is one of the core's calls (or an ended call still awaiting release).
tovoCall* call_of(SigOp* op) { return static_cast<tovoCall*>(sig_op_get_user_pointer(op)); }

void status(KWVoip* core, const char* text) { tovo_voip_core_display_status(core, text); }
void show(KWVoip* core) {
  if (core->vtable.show_ui != nullptr) core->vtable.show_ui(core);
}

// The caller frees the result. An unknown address gives an allocated empty string, so callers can
// print and free it without a special case.
char* remote_text(tovoCall* call) {
  char* t = tovo_voip_call_get_remote_address_as_string(call);
  return t != nullptr ? t : strdup("");
}

// Refusals come first: too many calls, unreadable addresses, a repeated call, no common codec.
// Only then does the call join the core's list and the application hear of it; ringing, early
// media and automatic answering follow.
void on_incoming_call(SigOp* op) {
  KWVoip* core = core_of(op);
  if (core == nullptr) return;
  // No call object exists yet to take the op along, so this refusal has to make the layer forget
  // it and release it here. The same holds for the refusal of a repeated call below.
  if (ms_list_size(core->calls) >= TOVO_MAX_CALLS) {
    sig_call_decline(op, SigReasonBusy, nullptr);
    sig_layer_forget_op(sig_op_get_layer(op), op);
    sig_op_release(op);
    return;
  }
  // Either address is null when it can't be parsed. The loop below is then skipped and the INVITE
  // is refused as busy.
  SipAddress* from = tovo_voip_address_new(sig_op_get_from(op));
  SipAddress* to = tovo_voip_address_new(sig_op_get_to(op));
  bool repeated = false;
  // A replacing INVITE comes from the party of the call it replaces (the layer checked that): that
  // call does not make it a repeated one.
  SigOp* replaced_op = sig_call_get_replaces(op);
  const tovoCall* replaced = replaced_op != nullptr ? call_of(replaced_op) : nullptr;
  for (MSList* e = core->calls; e != nullptr && from != nullptr && to != nullptr; e = e->next) {
    auto* c = static_cast<tovoCall*>(e->data);
    if (c == replaced) continue;
    // Both ends must match for a repeat. The same caller reaching another of our addresses counts
    // as a new call.
    if (tovo_voip_address_matches(c->log->from, from) && tovo_voip_address_matches(c->log->to, to)) repeated = true;
  }
  if (from == nullptr || to == nullptr || repeated) {
    sig_call_decline(op, SigReasonBusy, nullptr);
    sig_layer_forget_op(sig_op_get_layer(op), op);
    sig_op_release(op);
    tovo_voip_address_destroy(from);
    tovo_voip_address_destroy(to);
    return;
  }
  tovoCall* call = tovo_voip_call_new_incoming(core, from, to, op);
  // The op gets our local description before the final one is asked for. A final description that
  // exists but is empty refuses the call; a null one does not, since the media can still be
  // settled when the ACK arrives (see on_call_ack).
  sig_call_set_local_media(op, call->local_desc);
  SigMediaDesc* md = sig_call_get_final_media(op);
  if (md != nullptr && sig_media_desc_is_empty(md)) {
    sig_call_decline(op, SigReasonMedia, nullptr);
    // The layer forgets and releases the op with the call.
    tovo_voip_call_unref(call);
    return;
  }
  tovo_voip_core_add_call(core, call);
  // The parameters are stripped from a clone, so the address in the call log keeps them.
  SipAddress* caller = tovo_voip_address_clone(call->log->from);
  tovo_voip_address_strip_params(caller);
  char* who = tovo_voip_address_as_string(caller);
  tovo_voip_address_destroy(caller);
  char text[512];
  snprintf(text, sizeof text, "%s %s%s", who != nullptr ? who : "", "is contacting you",
           sig_op_auto_answer_asked(op) ? " and asked autoanswer." : ".");
  free(who);
  show(core);
  status(core, text);
  // The new call is already in the list, so a size of 1 means there is no other call. With a
  // second call the current one stays current.
  if (core->sound_conf.ring_sndcard != nullptr && ms_list_size(core->calls) == 1) core->current_call = call;
  // The state change below can run application code that ends the call. This extra reference keeps
  // the object valid for the reads of call->state that follow; the unref at the end of the
  // function balances it.
  tovo_voip_call_ref(call);
  tovo_voip_call_set_state(call, TOVO_CALL_INCOMING_RECEIVED, "Incoming call");
  // If the application answered or ended the call while being told of it, the state has moved on,
  // and ringing or early media would come too late.
  if (call->state == TOVO_CALL_INCOMING_RECEIVED) {
    bool early = tovo_voip_config_get_int(core->config, "sip", "incoming_calls_early_media", 0) != 0;
    sig_notify_ringing(op, early ? 1 : 0);
    if (early) {
      // The state has to change before the streams are updated: tovo_voip_call_update_streams
      // mutes the microphone when it finds TOVO_CALL_INCOMING_EARLY_MEDIA.
      tovo_voip_call_set_state(call, TOVO_CALL_INCOMING_EARLY_MEDIA, "Incoming call early media");
      tovo_voip_call_update_streams(core, call, sig_call_get_final_media(op));
    }
    // The layer let this INVITE through only after checking that its sender is the remote party
    // of the dialog it replaces; anything else never reaches this slot.
    if (sig_call_get_replaces(op) != nullptr &&
        tovo_voip_config_get_int(core->config, "sip", "auto_answer_replacing_calls", 1) != 0)
      tovo_voip_core_accept_call(core, call);
  }
  tovo_voip_call_unref(call);
}

// A ringing reply that carries media starts early media; one without only changes the state, and
// that only when a playback card is set.
void on_call_ringing(SigOp* op) {
  KWVoip* core = core_of(op);
  tovoCall* call = call_of(op);
  if (core == nullptr || call == nullptr) return;
  status(core, "Remote ringing.");
  SigMediaDesc* md = sig_call_get_final_media(op);
  if (md != nullptr && op->remote_media != nullptr) {
    // Ringing replies can arrive several times. Once early media runs on a negotiated description,
    // later ones must not set the state or touch the streams again.
    if (call->audiostream != nullptr && call->result_desc != nullptr) return;
    show(core);
    status(core, "Early media.");
    // Set before the stream update, which mutes the microphone in this state unless the call's
    // parameters ask for real early media.
    tovo_voip_call_set_state(call, TOVO_CALL_OUTGOING_EARLY_MEDIA, "Early media");
    tovo_voip_call_update_streams(core, call, md);
  } else if (core->sound_conf.play_sndcard != nullptr) {
    tovo_voip_call_set_state(call, TOVO_CALL_OUTGOING_RINGING, "Remote ringing");
  }
}

// Serves the answer to our first INVITE as well as answers to later ones that pause, resume or
// change a call. The direction of the final description picks the branch.
void on_call_accepted(SigOp* op) {
  KWVoip* core = core_of(op);
  tovoCall* call = call_of(op);
  if (core == nullptr || call == nullptr) return;
  // Leaving the early media state here is what lets the microphone open: the stream update below
  // then computes muted as false, or unmutes the running streams if the description stayed equal.
  if (call->state == TOVO_CALL_OUTGOING_PROGRESS || call->state == TOVO_CALL_OUTGOING_RINGING ||
      call->state == TOVO_CALL_OUTGOING_EARLY_MEDIA)
    tovo_voip_call_set_state(call, TOVO_CALL_CONNECTED, "Connected");
  // Covers an answer that arrives after the call has ended, and a call that was ended from within
  // the state change above.
  if (call->state == TOVO_CALL_END || call->state == TOVO_CALL_ERROR) return;
  SigMediaDesc* md = sig_call_get_final_media(op);
  if (md == nullptr || sig_media_desc_is_empty(md)) {
    tovo_voip_core_abort_call(core, call, "No codec intersection");
    return;
  }
  char* who = remote_text(call);
  char text[512];
  if (sig_media_desc_has_dir(md, SigDirectionSendOnly) || sig_media_desc_has_dir(md, SigDirectionInactive)) {
    snprintf(text, sizeof text, "Call with %s is paused.", who);
    status(core, text);
    tovo_voip_call_update_streams(core, call, md);
    tovo_voip_call_set_state(call, TOVO_CALL_PAUSED, "Call paused");
  } else if (!sig_media_desc_has_dir(md, SigDirectionRecvOnly)) {
    // Streams that already run mean that this answers a change to an established call. It passes
    // through TOVO_CALL_UPDATED and returns to running, without the "answered" text.
    if (call->state == TOVO_CALL_STREAMS_RUNNING) {
      tovo_voip_call_set_state(call, TOVO_CALL_UPDATED, "Call updated");
    } else {
      snprintf(text, sizeof text, "Call answered by %s.", who);
      status(core, text);
    }
    tovo_voip_call_update_streams(core, call, md);
    tovo_voip_call_set_state(call, TOVO_CALL_STREAMS_RUNNING, "Streams running");
  } else {
    snprintf(text, sizeof text, "Call answered by %s - on hold.", who);
    status(core, text);
    tovo_voip_call_update_streams(core, call, md);
    tovo_voip_call_set_state(call, TOVO_CALL_PAUSED, "Call paused");
  }
  // All three branches meet here, so the text is freed once; the early returns above come before
  // it is allocated.
  free(who);
}

// Matters only while media_pending is set, that is after a stream update with a null description.
// The ACK of a call whose media is already settled does nothing.
void on_call_ack(SigOp* op) {
  KWVoip* core = core_of(op);
  tovoCall* call = call_of(op);
  if (core == nullptr || call == nullptr || !call->media_pending) return;
  SigMediaDesc* md = sig_call_get_final_media(op);
  if (md == nullptr || sig_media_desc_is_empty(md)) {
    tovo_voip_core_abort_call(core, call, "No codec intersection");
    return;
  }
  // An already running call goes through the updated state, so that the second change to running
  // is a real transition.
  if (call->state == TOVO_CALL_STREAMS_RUNNING) tovo_voip_call_set_state(call, TOVO_CALL_UPDATED, "Call updated");
  tovo_voip_call_update_streams(core, call, md);
  tovo_voip_call_set_state(call, TOVO_CALL_STREAMS_RUNNING, "Connected (streams running)");
}

void on_call_updating(SigOp* op) {
  KWVoip* core = core_of(op);
  tovoCall* call = call_of(op);
  if (core == nullptr || call == nullptr) return;
  SigMediaDesc* md = sig_call_get_final_media(op);
  if (md == nullptr) return;
  if (sig_media_desc_is_empty(md)) {
    // Nothing in common: the layer refuses this re-INVITE alone (488); the call goes on with the
    // description it has.
    sig_call_decline(op, SigReasonMedia, nullptr);
    return;
  }
  // The state to return to after the update; -1 means that there is nothing to restore.
  int remembered = -1;
  // call->result_desc is still the previous description here, which tells a resume from a plain
  // change. Previous and new both send-receive: updated by remote, then back to the remembered
  // state. Previous not send-receive but new one is: resumed, and the call becomes current. When
  // our own side is not send-receive, for instance because we hold the call, the state is left
  // alone.
  if (call->local_desc != nullptr && sig_media_desc_has_dir(call->local_desc, SigDirectionSendRecv)) {
    if (sig_media_desc_has_dir(md, SigDirectionRecvOnly) || sig_media_desc_has_dir(md, SigDirectionInactive)) {
      status(core, "We are being paused...");
      tovo_voip_call_set_state(call, TOVO_CALL_PAUSED_BY_REMOTE, "Call paused by remote");
    } else if ((call->result_desc != nullptr && sig_media_desc_has_dir(call->result_desc, SigDirectionSendRecv)) ||
               !sig_media_desc_has_dir(md, SigDirectionSendRecv)) {
      remembered = call->state;
      tovo_voip_call_set_state(call, TOVO_CALL_UPDATED_BY_REMOTE, "Call updated by remote");
    } else {
      status(core, "We have been resumed...");
      tovo_voip_call_set_state(call, TOVO_CALL_STREAMS_RUNNING, "Connected (streams running)");
      core->current_call = call;
    }
  }
  // The acceptance goes to the layer before the streams are rebuilt, and a remembered state comes
  // back only after both.
  sig_call_accept(op);
  tovo_voip_call_update_streams(core, call, md);
  if (remembered >= 0) tovo_voip_call_set_state(call, remembered, "Connected (streams running)");
}

void on_call_terminated(SigOp* op, const char*) {
  KWVoip* core = core_of(op);
  tovoCall* call = call_of(op);
  if (core == nullptr || call == nullptr) return;
  // A call that has failed or ended keeps its final state and text; a late hang-up does not end it
  // a second time.
  if (call->state == TOVO_CALL_ERROR || call->state == TOVO_CALL_END) return;
  tovo_voip_call_stop_media(call);
  show(core);
  status(core, "Call terminated.");
  tovo_voip_call_set_state(call, TOVO_CALL_END, "Call ended");
}

// The status text (none for kinds 3 and up) and the state text of a failure.
void failure_texts(SigError error, SigReason reason, const char* details, const char** status_text,
                   const char** state_text) {
  // Keeps the state text from being null when the layer gives no details.
  const char* d = details != nullptr ? details : "";
  switch (error) {
    case SigErrorNoResponse:
      *status_text = *state_text = "No response.";
      return;
    // The texts are literals or the caller's own details string. Nothing is allocated, so they
    // must not be freed nor kept longer than details.
    case SigErrorProtocol:
      *status_text = *state_text = details != nullptr && details[0] != '\0' ? details : "Protocol error.";
      return;
    case SigErrorFailure:
      switch (reason) {
        case SigReasonDeclined: *status_text = *state_text = "Call declined."; return;
        case SigReasonBusy: *status_text = *state_text = "User is busy."; return;
        case SigReasonRedirect: *status_text = *state_text = "Redirected"; return;
        case SigReasonTemporarilyUnavailable: *status_text = *state_text = "User is temporarily unavailable."; return;
        case SigReasonNotFound: *status_text = *state_text = "Not found"; return;
        case SigReasonDoNotDisturb: *status_text = *state_text = "User does not want to be disturbed."; return;
        case SigReasonMedia: *status_text = *state_text = "No common codecs"; return;
        // With an unlisted reason the user sees the general text while the state carries the
        // details: "486 x" as details gives "Call failed." and "486 x".
        default:
          *status_text = "Call failed.";
          *state_text = d;
          return;
      }
    default:
      *status_text = nullptr;
      *state_text = d;
      return;
  }
}

void on_call_failure(SigOp* op, SigError error, SigReason reason, const char* details, int) {
  KWVoip* core = core_of(op);
  tovoCall* call = call_of(op);
  if (core == nullptr || call == nullptr) return;
  show(core);
  const char* status_text = nullptr;
  const char* state_text = nullptr;
  failure_texts(error, reason, details, &status_text, &state_text);
  if (status_text != nullptr) status(core, status_text);
  tovo_voip_call_stop_media(call);
  // A declined call is a normal end, not an error, so it skips state_text and finishes in
  // TOVO_CALL_END. The reason alone decides this, whatever the error kind.
  if (reason == SigReasonDeclined) {
    call->reason = 3;
    tovo_voip_call_set_state(call, TOVO_CALL_END, "Call declined.");
  } else {
    tovo_voip_call_set_state(call, TOVO_CALL_ERROR, state_text);
  }
}

void on_call_released(SigOp* op) {
  tovoCall* call = call_of(op);
  if (call == nullptr) return;
  tovo_voip_call_set_state(call, TOVO_CALL_RELEASED, "Call released");
}

// The digit goes straight to the application with the op's own call. Digits received in RTP are
// queued instead and delivered by tovo_voip_core_calls_iterate.
void on_dtmf(SigOp* op, char digit) {
  KWVoip* core = core_of(op);
  tovoCall* call = call_of(op);
  if (core == nullptr || call == nullptr) return;
  if (core->vtable.dtmf_received != nullptr) core->vtable.dtmf_received(core, call, digit);
}

void on_vfu_request(SigOp* op) {
  tovoCall* call = call_of(op);
  if (call == nullptr || call->videostream == nullptr) return;
  // Through the call's video stream functions, like every other video step.
  tovo_voip_video_stream_ops()->send_vfu(call->videostream);
}

// An in-dialog NOTIFY goes to the application with its call.
void on_notify(SigOp* op, const char* from, const char* event) {
  // A NOTIFY in a dialog the layer holds no operation for is only answered.
  if (op == nullptr) return;
  KWVoip* core = core_of(op);
  tovoCall* call = call_of(op);
  if (core == nullptr || call == nullptr) return;
  if (core->vtable.notify_received != nullptr) core->vtable.notify_received(core, call, from, event);
}

// The peer answered our OPTIONS: a call still starting sends its INVITE now. One that still waits
// for the ENUM look-up has no callee yet; its INVITE leaves when the look-up names one.
void on_ping_reply(SigOp* op) {
  KWVoip* core = core_of(op);
  tovoCall* call = call_of(op);
  // A reply that comes after the INVITE has left finds another state and is ignored, so the INVITE
  // is not sent twice from here.
  if (core == nullptr || call == nullptr || call->state != TOVO_CALL_OUTGOING_INIT || tovo_voip_call_invite_waits(call))
    return;
  // The op may still point at a call that the core no longer lists; no INVITE may leave for that
  // one.
  if (ms_list_find(core->calls, call) == nullptr) return;
  tovo_voip_core_send_waiting_invite(core, call);
}

// Without the application's say, a transfer target must lie in the default proxy's domain.
bool target_in_default_domain(KWVoip* core, const char* target) {
  // Refuses whenever it can't decide: no default proxy, no domain, or a target that can't be
  // parsed all give false.
  ProxyConfig* def = core->sip_conf.default_proxy;
  const char* domain = def != nullptr ? tovo_voip_proxy_config_get_domain(def) : nullptr;
  if (domain == nullptr || domain[0] == '\0') return false;
  SipAddress* addr = tovo_voip_address_new(target);
  if (addr == nullptr) return false;
  const char* host = tovo_voip_address_get_domain(addr);
  // The whole host must be equal, ignoring case; a subdomain of the proxy's domain does not match.
  // The comparison precedes the destroy because host belongs to addr.
  bool same = host != nullptr && strcasecmp(host, domain) == 0;
  tovo_voip_address_destroy(addr);
  return same;
}

// op can be null for a REFER outside a dialog, which is why the core is found through the layer
// argument here.
void on_refer_received(sip_signalling_layer* layer, SigOp* op, const char* refer_to) {
  auto* core = static_cast<KWVoip*>(sig_layer_get_user_pointer(layer));
  if (core == nullptr) return;
  tovoCall* call = op != nullptr ? call_of(op) : nullptr;
  if (op == nullptr || call == nullptr) {
    // Outside a call: only the application can take it.
    if (core->vtable.refer_received != nullptr) core->vtable.refer_received(core, refer_to);
    else sig_refer_refuse(layer);
    return;
  }
  // The layer passes only REFERs of confirmed dialogs; the application (or, without it, the
  // default proxy's domain) decides whether we follow the target.
  bool agreed = core->vtable.refer_requested != nullptr ? core->vtable.refer_requested(core, call, refer_to) != 0
                                                        : target_in_default_domain(core, refer_to);
  // The state is read after the application was asked, since its callback may have ended the call
  // in the meantime.
  if (!agreed || call->state == TOVO_CALL_END || call->state == TOVO_CALL_ERROR) {
    sig_refer_refuse(layer);
    return;
  }
  // An earlier transfer request may have left a target behind; free accepts the null of a first
  // one. The call keeps its own copy of the new target.
  free(call->refer_to);
  call->refer_to = strdup(refer_to);
  call->refer_pending = 1;
  tovo_voip_call_set_state(call, TOVO_CALL_REFERED, "Refered");
  char text[512];
  snprintf(text, sizeof text, "We are transferred to %s", refer_to);
  status(core, text);
  // The old call is paused before the new one starts. One that is already paused must not be
  // paused again.
  if (call->state != TOVO_CALL_PAUSED) tovo_voip_core_pause_call(core, call);
  tovo_voip_core_start_refered_call(core, call);
  sig_refer_accept(op);
}

}  // namespace

// Only these slots are written; whatever else the caller has put into the table stays.
void tovo_voip_call_fill_sig_handlers(SigCallbacks* cb) {
  cb->on_incoming_call = on_incoming_call;
  cb->on_call_ringing = on_call_ringing;
  cb->on_call_answered = on_call_accepted;
  cb->on_call_ack = on_call_ack;
  cb->on_call_update = on_call_updating;
  cb->on_call_ended = on_call_terminated;
  cb->on_call_failed = on_call_failure;
  cb->on_call_released = on_call_released;
  cb->on_dtmf = on_dtmf;
  cb->on_picture_update_request = on_vfu_request;
  cb->on_refer = on_refer_received;
  cb->on_notify_received = on_notify;
  cb->on_options_reply = on_ping_reply;
}
