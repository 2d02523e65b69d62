// The signalling layer between the call core and the SIP user agent: the layer object, the call
// signalling operations, the event pump and the handling of incoming requests.
//
// Runs on the core's thread. Every call into the user agent is made under sipua_context_lock;
// no slot of SigCallbacks is called while that lock is held.
#pragma once

#include <cstdint>
#include <vector>

#include "kwvoip/core/sig_data.h"

struct osip_message;
typedef struct osip_message osip_message_t;
struct payload_profile;

// What the layer needs of the core beyond the KWVoip record; every hook may be left empty (the
// layer then behaves as if the core had no such value).
struct SigCoreHooks {
  // The NAT address learnt from REGISTER answers (none or empty when unknown), and its setter.
  const char* (*get_nat_address)(void* core);
  void (*set_nat_address)(void* core, const char* address);
  // The STUN server text (none or empty: no STUN server).
  const char* (*get_stun_server)(void* core);
  // The TLS listening port (0 when the core does not listen on TLS).
  int (*get_tls_port)(void* core);
  // Frees the ICE transport of the op's call.
  void (*call_free_ice)(SigOp* op);
  // The +86 flag of the call's audio RTP session.
  void (*set_plus86)(SigOp* op, int flag);
  // The core's payload profile; without it the layer reads the KWVoip record's profile.
  payload_profile* (*get_profile)(void* core);
  // A refreshing SUBSCRIBE (Expires other than 0) of the op's incoming subscription was answered.
  void (*subscription_refreshed)(SigOp* op);
};

struct sip_signalling_layer {
  SigCallbacks callbacks;
  std::vector<SigOp*> calls;
  std::vector<SigOp*> registrations;
  std::vector<SigOp*> out_subscriptions;
  std::vector<SigOp*> in_subscriptions;
  std::vector<SigOp*> pending_auths;
  std::vector<SigOp*> others;
  int transports_started;
  int keep_alive_period;
  void* user_pointer;
  uint8_t one_codec_answer;
  uint8_t contact_check;
  char* root_ca;
  uint8_t verify_certs;
  uint8_t verify_cn;
  uint8_t expire_old_contacts;
  SigCoreHooks hooks;
  // Set by sig_refer_refuse while slot 14 runs: the REFER is answered 603 instead of 202.
  uint8_t refer_refused;
  // While slot 14 runs, sig_refer_accept only notes its op: the NOTIFY is sent by the next pump
  // pass, after the 202.
  uint8_t in_refer_slot;
  SigOp* refer_notify_op;
};

// ---- Layer lifecycle and options ----
sip_signalling_layer* sig_layer_new();
void sig_layer_destroy(sip_signalling_layer* layer);
void sig_layer_set_callbacks(sip_signalling_layer* layer, const SigCallbacks* table);
void sig_layer_set_hooks(sip_signalling_layer* layer, const SigCoreHooks* hooks);
void sig_layer_set_user_pointer(sip_signalling_layer* layer, void* core);
void* sig_layer_get_user_pointer(const sip_signalling_layer* layer);
int sig_layer_listen(sip_signalling_layer* layer, const char* address, int port, int transport, int secure);
int sig_layer_reset_transports(sip_signalling_layer* layer);
void sig_layer_set_user_agent(sip_signalling_layer* layer, const char* text);
void sig_layer_set_keep_alive(sip_signalling_layer* layer, int period);
void sig_layer_set_root_ca(sip_signalling_layer* layer, const char* path);
void sig_layer_set_verify_certs(sip_signalling_layer* layer, uint8_t on);
void sig_layer_set_verify_cn(sip_signalling_layer* layer, uint8_t on);
void sig_layer_set_one_codec_answer(sip_signalling_layer* layer, uint8_t on);
void sig_layer_set_contact_check(sip_signalling_layer* layer, uint8_t on);
void sig_layer_set_expire_old_contacts(sip_signalling_layer* layer, uint8_t on);
void sig_layer_apply_tls(sip_signalling_layer* layer);
// A local address of the family (AF_INET or AF_INET6) into buf.
int sig_layer_get_local_address(int family, char* buf, int size);

// The slot that every empty callback holds.
void sig_noop();
// The trace output of the SIP parser and user agent: into the library log handler.
void sig_trace_to_log(const char* file, int line, int level, const char* text);
void sig_log_debug(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// ---- Lists ----
SigOp* sig_find_op_for_event(sip_signalling_layer* layer, const sipua_event* ev);
void sig_add_other_op(sip_signalling_layer* layer, SigOp* op, osip_message_t* request);
// Takes the op off every list of its layer when that layer still exists (sig_op_release calls it).
void sig_layer_forget_op(sip_signalling_layer* layer, SigOp* op);
// Route normalisation: "lr" added, an unparsable route dropped.
void sig_op_normalize_route(SigOp* op);
payload_profile* sig_layer_profile(sip_signalling_layer* layer);

// ---- Call signalling operations ----
struct KWVoip;
struct tovoCall;
// Gives a new call its ICE transport (direction 1 incoming, 0 outgoing): only with a STUN or TURN
// server, and for an incoming call only when the caller's offer carries ICE lines. The transport
// gathers on a worker, so a server that is slow or silent never holds the core's thread: the call
// waits meanwhile (its INVITE, its answer and its streams), and the iteration that brings the
// result attaches the transport and ends the wait.
void sig_call_prepare_ice(KWVoip* core, tovoCall* call, int direction);
// Tells a gathering under way for |call| to stop at its next turn; its result is then only freed.
void sig_call_stop_ice_gathering(tovoCall* call);
void sig_call_set_local_media(SigOp* op, SigMediaDesc* md);
int sig_call(SigOp* op, const char* from, const char* to, int* plus86_out);
int sig_call_accept(SigOp* op);
int sig_notify_ringing(SigOp* op, int early_media);
int sig_call_decline(SigOp* op, SigReason reason, const char* redirect);
int sig_call_terminate(SigOp* op);
int sig_call_update(SigOp* op);
SigMediaDesc* sig_call_get_final_media(SigOp* op);
int sig_call_compute_final_media(SigOp* op);
void sig_call_copy_transfer_info(SigOp* dest, const SigOp* src);
SigOp* sig_call_get_replaces(SigOp* op);
int sig_ping(SigOp* op, const char* from, const char* to);
// Sends the REFER's "100 Trying" NOTIFY; called inside slot 14, it leaves on the pump's next
// pass, after the 202.
int sig_refer_accept(SigOp* op);
int sig_send_dtmf(SigOp* op, char digit);
int sig_send_vfu_request(SigOp* op);
int sig_register(SigOp* op, const char* proxy, const char* from, int expires);
int sig_unregister(SigOp* op);
void sig_authenticate(SigOp* op, const SigAuthInfo* ai);
void sig_push_auth_info(const SigAuthInfo* ai);
void sig_clear_ua_credentials();
void sig_op_auth_failed(SigOp* op);
int sig_is_plus86(osip_message_t* msg);
// The destination of the op did not come from the application (ENUM, REFER target, redirect):
// the header part of its URI is removed before the INVITE is built.
void sig_op_set_destination_untrusted(SigOp* op, uint8_t untrusted);
// Called by the core inside slot 14: the REFER is refused (603).
void sig_refer_refuse(sip_signalling_layer* layer);

// Fixed texts.
extern const char* const SIG_ALLOW_SHORT;
extern const char* const SIG_ALLOW_LONG;
extern const char* const SIG_VFU_DOCUMENT;

// ---- Event pump ----
int sig_pump_events(sip_signalling_layer* layer);
int sig_dispatch_event(sip_signalling_layer* layer, sipua_event* ev);
// Realm and username of a challenge event; 0 on success.
int sig_event_get_auth_realm(const sipua_event* ev, char** realm, char** username);

// Handlers of requests and registrations (sig_requests.cpp).
void sig_on_request_in_call(sip_signalling_layer* layer, sipua_event* ev);
void sig_on_request_outside_call(sip_signalling_layer* layer, sipua_event* ev);
void sig_on_register_success(sip_signalling_layer* layer, sipua_event* ev);
int sig_on_register_failure(sip_signalling_layer* layer, sipua_event* ev);
int sig_on_auth_required(sip_signalling_layer* layer, SigOp* op, sipua_event* ev);
// Presence seams (filled by the presence handlers).
void sig_on_out_subscription_closed(sip_signalling_layer* layer, sipua_event* ev);
void sig_on_subscription_answered(sip_signalling_layer* layer, sipua_event* ev);
void sig_on_notify_received(sip_signalling_layer* layer, sipua_event* ev);
void sig_on_subscribe_received(sip_signalling_layer* layer, sipua_event* ev);
void sig_on_in_subscription_closed(sip_signalling_layer* layer, sipua_event* ev);

// ---- Address learning ----
// Host (new text, free with free()), port and transport that the top Via says the peer saw.
int sig_via_public_address(osip_message_t* msg, char** host, int* port, int* transport);
void sig_op_update_contact(SigOp* op, osip_message_t* msg);
void sig_op_take_origin(SigOp* op, osip_message_t* invite);
void sig_op_take_user_agent(SigOp* op, osip_message_t* msg);
void sig_op_take_replaces(SigOp* op, osip_message_t* request);
int sig_request_is_local(osip_message_t* request);
int sig_register_check_contact(SigOp* op, osip_message_t* reg, osip_message_t* response);
