// The event pump: the user agent's events turned into changes of their SigOp and into slots of
// the core, with the call handlers, the failure map and the authentication events.
#include <osipparser2/osip_message.h>
#include <osipparser2/osip_port.h>
#include <osipparser2/sdp_message.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "kwvoip/core/sig_layer_internal.h"
#include "kwvoip/core/sig_sdp.h"
#include "kwvoip/ice/ice_interface.h"
#include "kwvoip/sipua/sipua_insub_ended.h"

using namespace siglayer;

namespace {

// Handler result that tells sig_pump_events to free the event. A result of 0 means the event has
// been kept, as sig_on_auth_required does when it parks one in op->pending_auth.
constexpr int kFree = 1;

// Yields 0 for an event without a response, which the failure handlers read as "nobody answered".
int status_of(const sipua_event* ev) { return ev->response != nullptr ? ev->response->status_code : 0; }

// A new remote description read from the message's SDP (offer flag as given); false without SDP.
bool read_remote(SigOp* op, osip_message_t* msg, int offer, ICETransport* transport) {
  // The lock covers only the extraction from the message. What comes back is a separate SDP
  // object, so it is read without the lock and freed here.
  sdp_message_t* sdp = nullptr;
  {
    UaLock lock;
    sdp = sipua_message_sdp_get(msg);
  }
  // Without SDP the op keeps the remote description it had. A caller that must not see an old one
  // has to clear it first, as on_reinvite does.
  if (sdp == nullptr) return false;
  SigMediaDesc* md = sig_media_desc_new();
  md->ice_transport = transport;
  sig_sdp_read(sdp, md, sig_layer_profile(op->layer), offer);
  sdp_message_free(sdp);
  // The old description is released only once the new one is complete, so op->remote_media goes
  // straight from one to the other. The op takes over the single reference made by
  // sig_media_desc_new.
  sig_media_desc_unref(op->remote_media);
  op->remote_media = md;
  return true;
}

bool has_sdp(osip_message_t* msg) {
  UaLock lock;
  sdp_message_t* sdp = sipua_message_sdp_get(msg);
  if (sdp == nullptr) return false;
  sdp_message_free(sdp);
  return true;
}

// Replaces (RFC 3891) of an incoming INVITE: 0 when absent or naming a dialog of ours whose remote
// party is the INVITE's From, else the status to refuse with (481 no such dialog, 403 stranger).
int check_replaces(sip_signalling_layer* layer, osip_message_t* invite, const char* replaces) {
  if (replaces == nullptr) return 0;
  // Held to the end of the function because the loops below walk the user agent's own call and
  // dialog structures.
  UaLock lock;
  int cid = sipua_call_find_by_replaces(replaces);
  if (cid <= 0) return 481;
  sipua_call* call = nullptr;
  if (sipua_call_find(cid, &call) != 0 || call == nullptr) return 481;
  bool ours = false;
  // The user agent may know a call that the layer does not list. Only a cid found in layer->calls
  // counts as ours, the rest get 481.
  for (SigOp* op : layer->calls) ours = ours || op->cid == cid;
  if (!ours) return 481;
  osip_uri_t* from = invite->from != nullptr ? invite->from->url : nullptr;
  if (from == nullptr || from->host == nullptr) return 403;
  for (sipua_dialog* d = call->dialogs; d != nullptr; d = d->next) {
    if (d->dialog == nullptr || d->dialog->remote_uri == nullptr || d->dialog->remote_uri->url == nullptr) continue;
    osip_uri_t* remote = d->dialog->remote_uri->url;
    // The user part is compared with case and the host without it: a From of bob@PBX matches a
    // remote party bob@pbx, while Bob@pbx is refused with 403. Two URIs without a user part also
    // match on host alone.
    bool same_user = (remote->username == nullptr && from->username == nullptr) ||
                     (remote->username != nullptr && from->username != nullptr &&
                      strcmp(remote->username, from->username) == 0);
    bool same_host = remote->host != nullptr && osip_strcasecmp(remote->host, from->host) == 0;
    if (same_user && same_host) return 0;
  }
  return 403;
}

void on_incoming_call(sip_signalling_layer* layer, sipua_event* ev) {
  osip_message_t* invite = ev->request;
  if (invite == nullptr) return;
  const char* replaces = HeaderValue(invite, "replaces");
  int refuse = check_replaces(layer, invite, replaces);
  // A refused INVITE is answered before any SigOp exists, so the core never hears of the call and
  // nothing has to be undone.
  if (refuse != 0) {
    UaLock lock;
    sipua_call_send_answer(ev->tr_id, refuse, nullptr);
    return;
  }
  SigOp* op = sig_op_new(layer);
  sig_op_take_origin(op, invite);
  sig_op_take_user_agent(op, invite);
  sig_op_take_replaces(op, invite);
  // sdp_offering says which side makes the offer. An INVITE with SDP is the peer's offer (0), one
  // without leaves the offer to us (1).
  if (read_remote(op, invite, 1, nullptr)) op->sdp_offering = 0;
  else op->sdp_offering = 1;
  sig_op_set_from(op, FromText(invite).c_str());
  sig_op_set_to(op, ToText(invite).c_str());
  osip_call_info_t* info = nullptr;
  osip_message_get_call_info(invite, 0, &info);
  if (info != nullptr) {
    char* text = nullptr;
    if (osip_call_info_to_str(info, &text) == 0 && text != nullptr) {
      // A substring test on the first Call-Info header. The number after "answer-after=" is not
      // read, so each delay sets the same flag.
      if (strstr(text, "answer-after=") != nullptr) op->auto_answer_asked = 1;
      osip_free(text);
    }
  }
  // The ids and the entry in layer->calls come before the callback. Events are matched to ops
  // through them, and the core may already act on the op inside the callback.
  op->tid = ev->tr_id;
  op->cid = ev->cid;
  op->did = ev->did;
  layer->calls.push_back(op);
  layer->callbacks.on_incoming_call(op);
}

// 0 with an op, -1 when the call was unknown (the user agent ends it).
int on_call_proceeding(sip_signalling_layer* layer, sipua_event* ev, SigOp** out) {
  SigOp* op = sig_find_op_for_event(layer, ev);
  *out = op;
  if (op == nullptr) {
    UaLock lock;
    sipua_call_terminate(ev->cid, ev->did);
    return -1;
  }
  // A provisional response may arrive without a dialog, so a did of 0 or less must not overwrite
  // one learned earlier.
  if (ev->did > 0) op->did = ev->did;
  op->tid = ev->tr_id;
  sig_op_update_contact(op, ev->response);
  return 0;
}

// Shares the op lookup and id update with the proceeding event, including the termination of an
// unknown call. SDP in the ringing response gives early media, and the final media is computed
// only if a local description exists to match it with.
void on_call_ringing(sip_signalling_layer* layer, sipua_event* ev) {
  SigOp* op = nullptr;
  if (on_call_proceeding(layer, ev, &op) != 0) return;
  sig_op_take_user_agent(op, ev->response);
  if (read_remote(op, ev->response, 1, nullptr) && op->local_media != nullptr) sig_call_compute_final_media(op);
  layer->callbacks.on_call_ringing(op);
}

// Settles the media from the 2xx and sends the ACK before the core is told. If the ACK cannot be
// built, the function returns early and on_call_answered is not called.
void on_call_answered(sip_signalling_layer* layer, sipua_event* ev) {
  SigOp* op = sig_find_op_for_event(layer, ev);
  if (op == nullptr) return;
  op->did = ev->did;
  sig_op_take_user_agent(op, ev->response);
  bool ice = IceActive(op);
  if (ice && ReceivedMatchesContact(ev->response)) SetICECallee(op->local_media->ice_transport, 0);
  // The local ICE transport is handed to the new remote description so that reading the SDP and
  // StartICE work on the same one. It is null when there is no local media, and ICE is then not
  // started.
  ICETransport* transport = op->local_media != nullptr ? op->local_media->ice_transport : nullptr;
  if (read_remote(op, ev->response, 0, transport)) {
    if (transport != nullptr && op->remote_media->ice_desc != nullptr && !IsICEDescEmpty(op->remote_media->ice_desc))
      StartICE(transport, op->remote_media->ice_desc);
    if (op->local_media != nullptr) sig_call_compute_final_media(op);
  }
  {
    UaLock lock;
    osip_message_t* ack = nullptr;
    if (sipua_call_build_ack(ev->did, &ack) != 0 || ack == nullptr) return;
    if (op->contact != nullptr) ReplaceContacts(ack, op->contact);
    // A waiting sdp_answer means the 2xx carried the offer, so the ACK has to carry the answer. It
    // is freed and cleared once attached, which keeps it out of a later ACK.
    if (op->sdp_answer != nullptr) {
      sig_set_sdp_body(ack, op->sdp_answer, op->local_media != nullptr ? op->local_media->ice_desc : nullptr);
      sdp_message_free(op->sdp_answer);
      op->sdp_answer = nullptr;
    }
    // IcePeerAddress runs without the user agent's lock. The lock is therefore given up after the
    // ACK is built and taken again just to send it.
    lock.Unlock();
    IcePeerAddress(op);
    UaLock again;
    sipua_call_send_ack(ev->did, ack);
  }
  layer->callbacks.on_call_answered(op);
}

void on_reinvite(sip_signalling_layer* layer, sipua_event* ev) {
  SigOp* op = sig_find_op_for_event(layer, ev);
  if (op == nullptr) return;
  // Remembered until the ACK arrives, where on_ack uses it to tell a changed call from a newly
  // established one.
  op->reinvite = 1;
  op->tid = ev->tr_id;
  // Both descriptions are dropped up front because read_remote leaves the old one in place when
  // the re-INVITE has no SDP. Otherwise the previous session's media would pass for the new one.
  sig_media_desc_unref(op->remote_media);
  op->remote_media = nullptr;
  sig_media_desc_unref(op->final_media);
  op->final_media = nullptr;
  if (read_remote(op, ev->request, 1, nullptr)) {
    op->sdp_offering = 0;
    layer->callbacks.on_call_update(op);
    return;
  }
  // A re-INVITE without SDP asks us for an offer. It is answered with 200 and the local media
  // right here, without the core. The peer's answer then comes in the ACK, where on_ack reads it
  // and reports the update.
  op->sdp_offering = 1;
  UaLock lock;
  osip_message_t* answer = nullptr;
  if (sipua_call_build_answer(ev->tr_id, 200, &answer) != 0 || answer == nullptr) return;
  if (op->local_media != nullptr) sig_set_sdp_offer(answer, op->local_media);
  sipua_call_send_answer(ev->tr_id, 200, answer);
}

void on_ack(sip_signalling_layer* layer, sipua_event* ev) {
  SigOp* op = sig_find_op_for_event(layer, ev);
  if (op == nullptr) return;
  osip_message_t* ack = ev->ack != nullptr ? ev->ack : ev->request;
  // True only when the ACK carried SDP and it was read, which happens when our 200 held the offer.
  // For an ACK without SDP the media agreed earlier stays untouched.
  bool sdp = ack != nullptr && has_sdp(ack) && read_remote(op, ack, 1, nullptr);
  if (sdp) sig_call_compute_final_media(op);
  // The flag is cleared even if the ACK has no SDP, so that the next ACK is judged afresh. In that
  // case no update is reported here, since on_reinvite already did so when it read the offer.
  if (op->reinvite) {
    op->reinvite = 0;
    if (sdp) layer->callbacks.on_call_update(op);
  } else {
    layer->callbacks.on_call_ack(op);
  }
}

void on_call_closed(sip_signalling_layer* layer, sipua_event* ev) {
  SigOp* op = sig_find_op_for_event(layer, ev);
  if (op == nullptr) return;
  std::string from = ev->request != nullptr ? FromText(ev->request) : (op->from != nullptr ? op->from : "");
  // The callback comes before FreeCallIce, so the call's ICE transport still exists while the core
  // shuts its media down.
  layer->callbacks.on_call_ended(op, from.c_str());
  FreeCallIce(op);
}

void on_call_released(sip_signalling_layer* layer, sipua_event* ev) {
  SigOp* op = sig_find_op_for_event(layer, ev);
  if (op == nullptr) return;
  // A did of -1 means that neither a provisional nor a final answer ever gave the call a dialog.
  // Such a call is first reported as failed with status 487, so the core sees an outcome before
  // the release.
  if (op->did == -1) layer->callbacks.on_call_failed(op, SigErrorNoResponse, SigReasonUnknown, nullptr, 487);
  layer->callbacks.on_call_released(op);
}

// Maps the final status to an error and a reason for the core. For example 486 gives
// SigErrorFailure with SigReasonBusy, and 500 falls to the default and keeps SigReasonUnknown. The
// result is the pump's free-or-keep code, which is 0 only when a challenge keeps the event.
int on_call_failure(sip_signalling_layer* layer, sipua_event* ev) {
  SigOp* op = sig_find_op_for_event(layer, ev);
  if (op == nullptr) return kFree;
  int status = status_of(ev);
  std::string details;
  bool has_details = false;
  if (ev->response != nullptr && ev->response->reason_phrase != nullptr) {
    details = ev->response->reason_phrase;
    has_details = true;
    const char* reason = HeaderValue(ev->response, "reason");
    // The Reason header is appended after a blank, for example "Busy Here" and "SIP;cause=486"
    // become "Busy Here SIP;cause=486".
    if (reason != nullptr) details += std::string(" ") + reason;
  }
  // An op without a user pointer is not reported at all. This test precedes the switch, so a
  // challenge for such an op is dropped as well.
  if (op->user_pointer == nullptr) return kFree;
  SigError error = SigErrorFailure;
  SigReason reason = SigReasonUnknown;
  switch (status) {
    case 0: error = SigErrorNoResponse; break;
    case 400: error = SigErrorUnknown; break;
    case 401:
    // Returns ahead of FreeCallIce below: the call is to be tried again with credentials and still
    // needs its ICE transport.
    case 407: return sig_on_auth_required(layer, op, ev);
    case 404: reason = SigReasonNotFound; break;
    case 408: reason = SigReasonBusy; break;
    case 415: reason = SigReasonMedia; break;
    // 422 means the session interval was too small. The user agent's default action deals with it,
    // and the call is not reported as failed.
    case 422: {
      UaLock lock;
      sipua_default_action(ev);
      return kFree;
    }
    case 480: reason = SigReasonTemporarilyUnavailable; break;
    case 486: reason = SigReasonBusy; break;
    case 487: error = SigErrorUnknown; break;
    case 600: reason = SigReasonDoNotDisturb; break;
    case 603: reason = SigReasonDeclined; break;
    default: break;
  }
  FreeCallIce(op);
  // details is a local string, so the text passed here is valid only during the callback. Null
  // means the response had no reason phrase, as opposed to an empty one.
  layer->callbacks.on_call_failed(op, error, reason, has_details ? details.c_str() : nullptr, status);
  return kFree;
}

void on_auth_ok(sip_signalling_layer* layer, sipua_event* ev) {
  SigOp* op = sig_find_op_for_event(layer, ev);
  if (op == nullptr) return;
  char* realm = nullptr;
  char* user = nullptr;
  // A success response normally holds no challenge, so the realm usually comes from the
  // credentials in our own request. A request sent without credentials yields no realm and no
  // callback.
  if (sig_event_get_auth_realm(ev, &realm, &user) != 0) return;
  layer->callbacks.on_auth_ok(op, realm, user);
  free(realm);
  free(user);
}

void on_request_reply(sip_signalling_layer* layer, sipua_event* ev) {
  SigOp* op = sig_find_op_for_event(layer, ev);
  if (op == nullptr || ev->response == nullptr) return;
  sig_op_update_contact(op, ev->response);
  if (ev->request != nullptr && ev->request->sip_method != nullptr && strcmp(ev->request->sip_method, "OPTIONS") == 0)
    layer->callbacks.on_options_reply(op);
}

// Takes the 401 and 407 part of a 4xx event. When *handled is true the caller must return this
// result unchanged, because 0 means the event now belongs to the op. When it is false the caller
// still has to deal with the status.
int challenged_or(sip_signalling_layer* layer, sipua_event* ev, bool* handled) {
  int status = status_of(ev);
  *handled = status == 401 || status == 407;
  if (!*handled) return kFree;
  SigOp* op = sig_find_op_for_event(layer, ev);
  if (op == nullptr) return kFree;
  return sig_on_auth_required(layer, op, ev);
}

char* realm_of(osip_list_t* list) {
  auto* a = static_cast<osip_www_authenticate_t*>(osip_list_get(list, 0));
  if (a == nullptr || a->realm == nullptr) return nullptr;
  return osip_strdup_without_quote(a->realm);
}

char* auth_realm_of(osip_list_t* list) {
  auto* a = static_cast<osip_authorization_t*>(osip_list_get(list, 0));
  if (a == nullptr || a->realm == nullptr) return nullptr;
  return osip_strdup_without_quote(a->realm);
}

char* user_of(osip_message_t* msg) {
  if (msg->from == nullptr || msg->from->url == nullptr || msg->from->url->username == nullptr) return nullptr;
  return strdup(msg->from->url->username);
}

// Moves a string from osip's allocator to malloc, so that callers of sig_event_get_auth_realm can
// release both results with plain free().
char* to_malloc(char* osip_text) {
  if (osip_text == nullptr) return nullptr;
  char* copy = strdup(osip_text);
  osip_free(osip_text);
  return copy;
}

}  // namespace

// Looks for a challenge in the response first, then for credentials in the request, using the
// first header of each kind. On 0 the realm is set and the username may still be null. Both belong
// to the caller. On -1 both are null.
int sig_event_get_auth_realm(const sipua_event* ev, char** realm, char** username) {
  *realm = nullptr;
  *username = nullptr;
  if (ev->response != nullptr) {
    char* r = to_malloc(realm_of(&ev->response->proxy_authenticates));
    if (r == nullptr) r = to_malloc(realm_of(&ev->response->www_authenticates));
    if (r != nullptr) {
      *realm = r;
      *username = user_of(ev->response);
      return 0;
    }
  }
  if (ev->request != nullptr) {
    char* r = to_malloc(auth_realm_of(&ev->request->authorizations));
    if (r == nullptr) r = to_malloc(auth_realm_of(&ev->request->proxy_authorizations));
    if (r != nullptr) {
      *realm = r;
      *username = user_of(ev->request);
      return 0;
    }
  }
  return -1;
}

int sig_on_auth_required(sip_signalling_layer* layer, SigOp* op, sipua_event* ev) {
  char* realm = nullptr;
  char* user = nullptr;
  if (sig_event_get_auth_realm(ev, &realm, &user) != 0) return kFree;
  // An op holds one pending event. A newer challenge replaces the older, which is freed here
  // because the pump gave it up when 0 was returned for it.
  if (op->pending_auth != nullptr && op->pending_auth != ev) sipua_event_free(op->pending_auth);
  op->pending_auth = ev;
  // The op is listed once however often it is challenged, and it is listed before the callback so
  // that the core finds it when it supplies credentials straight away.
  if (std::find(layer->pending_auths.begin(), layer->pending_auths.end(), op) == layer->pending_auths.end())
    layer->pending_auths.push_back(op);
  layer->callbacks.on_auth_required(op, realm, user);
  free(realm);
  free(user);
  return 0;
}

// Routes one event by type and returns whether the pump may free it. Only the paths that can end
// in sig_on_auth_required return 0, so a new handler that keeps an event has to pass its own 0
// through here.
int sig_dispatch_event(sip_signalling_layer* layer, sipua_event* ev) {
  bool handled = false;
  switch (ev->type) {
    case SIPUA_EVENT_REG_OK:
      // Credentials are confirmed before the registration result, so the core knows they were
      // accepted by the time on_register_ok arrives.
      on_auth_ok(layer, ev);
      sig_on_register_success(layer, ev);
      return kFree;
    case SIPUA_EVENT_REG_FAILED: return sig_on_register_failure(layer, ev);
    case SIPUA_EVENT_CALL_NEW: on_incoming_call(layer, ev); return kFree;
    case SIPUA_EVENT_CALL_INVITE_IN_CALL: on_reinvite(layer, ev); return kFree;
    case SIPUA_EVENT_CALL_NO_ANSWER:
    case SIPUA_EVENT_CALL_4XX:
    case SIPUA_EVENT_CALL_5XX:
    case SIPUA_EVENT_CALL_6XX:
    case SIPUA_EVENT_CALL_GAVE_UP: return on_call_failure(layer, ev);
    case SIPUA_EVENT_CALL_PROCESSING: {
      SigOp* op = nullptr;
      on_call_proceeding(layer, ev, &op);
      return kFree;
    }
    case SIPUA_EVENT_CALL_RINGING: on_call_ringing(layer, ev); return kFree;
    case SIPUA_EVENT_CALL_ANSWERED:
      on_call_answered(layer, ev);
      on_auth_ok(layer, ev);
      return kFree;
    case SIPUA_EVENT_CALL_REDIRECTED: {
      UaLock lock;
      sipua_default_action(ev);
      return kFree;
    }
    case SIPUA_EVENT_CALL_ACK: on_ack(layer, ev); return kFree;
    case SIPUA_EVENT_CALL_CANCELLED:
    case SIPUA_EVENT_CALL_BYE: on_call_closed(layer, ev); return kFree;
    case SIPUA_EVENT_INCALL_REQUEST: sig_on_request_in_call(layer, ev); return kFree;
    case SIPUA_EVENT_INCALL_4XX: return challenged_or(layer, ev, &handled);
    case SIPUA_EVENT_CALL_RELEASED: on_call_released(layer, ev); return kFree;
    case SIPUA_EVENT_OUTCALL_REQUEST: sig_on_request_outside_call(layer, ev); return kFree;
    case SIPUA_EVENT_OUTCALL_PROCESSING:
    case SIPUA_EVENT_OUTCALL_2XX:
    case SIPUA_EVENT_OUTCALL_3XX:
    case SIPUA_EVENT_OUTCALL_5XX:
    case SIPUA_EVENT_OUTCALL_6XX: on_request_reply(layer, ev); return kFree;
    case SIPUA_EVENT_OUTCALL_4XX:
    case SIPUA_EVENT_NOTIFY_4XX: {
      int rc = challenged_or(layer, ev, &handled);
      if (handled) return rc;
      // A 412 says that the entity tag of a PUBLISH is out of date. The user agent's automatic
      // action handles it and the core is not told.
      if (status_of(ev) == 412) {
        UaLock lock;
        sipua_automatic_action();
      } else {
        on_request_reply(layer, ev);
      }
      return kFree;
    }
    case 35:
    case SIPUA_EVENT_SUBSCRIBE_5XX:
    case SIPUA_EVENT_SUBSCRIBE_6XX: sig_on_out_subscription_closed(layer, ev); return kFree;
    case SIPUA_EVENT_SUBSCRIBE_2XX: sig_on_subscription_answered(layer, ev); return kFree;
    case SIPUA_EVENT_SUBSCRIBE_4XX: {
      // A challenge must not close the subscription, since the request can be repeated with
      // credentials. Other 4xx answers end it.
      int rc = challenged_or(layer, ev, &handled);
      if (handled) return rc;
      sig_on_out_subscription_closed(layer, ev);
      return kFree;
    }
    case SIPUA_EVENT_SUBSCRIPTION_NOTIFY: sig_on_notify_received(layer, ev); return kFree;
    case SIPUA_EVENT_INSUB_NEW: sig_on_subscribe_received(layer, ev); return kFree;
    case SIPUA_EVENT_INSUB_ENDED: sig_on_in_subscription_closed(layer, ev); return kFree;
    default: return kFree;
  }
}

int sig_pump_events(sip_signalling_layer* layer) {
  // A REFER taken in the previous pass: its 202 has gone to the user agent, the NOTIFY follows.
  if (SigOp* refer_op = layer->refer_notify_op) {
    // Cleared before the call so that the transfer is accepted once, even if sig_refer_accept
    // leads to a new REFER being noted.
    layer->refer_notify_op = nullptr;
    sig_refer_accept(refer_op);
  }
  for (;;) {
    // With a zero timeout the call does not block. The loop drains what is queued and ends at the
    // first null.
    sipua_event* ev = sipua_event_wait(0, 0);
    if (ev == nullptr) break;
    if (sig_dispatch_event(layer, ev) != 0) sipua_event_free(ev);
  }
  // Refreshes and expiry run after the queue is drained, so they act on state that already
  // includes the events of this pass.
  UaLock lock;
  sipua_automatic_refresh();
  // Accepted incoming subscriptions whose time ran out end here (their event comes next pump).
  sipua_insubscriptions_end_expired();
  return 0;
}
