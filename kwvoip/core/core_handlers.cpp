// The core's handlers of the signalling layer's slots: credentials (8, 9), REGISTER results (10,
// 11) and WAKEUP (20). The call slots come with the call side.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "kwvoip/core/address.h"
#include "kwvoip/core/auth_info.h"
#include "kwvoip/core/call.h"
#include "kwvoip/core/core_internal.h"
#include "kwvoip/core/kwvoip.h"
#include "kwvoip/core/presence.h"
#include "kwvoip/core/proxy_config.h"
#include "kwvoip/core/sig_layer.h"
#include "kwvoip/sipua/sipua.h"

namespace {

KWVoip* core_of(SigOp* op) {
  sip_signalling_layer* layer = sig_op_get_layer(op);
  return layer != nullptr ? static_cast<KWVoip*>(sig_layer_get_user_pointer(layer)) : nullptr;
}

ProxyConfig* proxy_of(KWVoip* core, SigOp* op) {
  auto* cfg = static_cast<ProxyConfig*>(sig_op_get_user_pointer(op));
  if (cfg == nullptr) return nullptr;
  if (ms_list_find(core->sip_conf.proxies, cfg) == nullptr && ms_list_find(core->sip_conf.deleted_proxies, cfg) == nullptr)
    return nullptr;
  return cfg;
}

bool op_waits(SigOp* op) {
  sip_signalling_layer* layer = sig_op_get_layer(op);
  if (layer == nullptr || op->pending_auth == nullptr) return false;
  return std::find(layer->pending_auths.begin(), layer->pending_auths.end(), op) != layer->pending_auths.end();
}

// The op gave up on its challenge: it no longer waits for credentials.
void drop_pending(SigOp* op) {
  sip_signalling_layer* layer = sig_op_get_layer(op);
  if (op->pending_auth != nullptr) sipua_event_free(op->pending_auth);
  op->pending_auth = nullptr;
  if (layer != nullptr) {
    auto& pending = layer->pending_auths;
    pending.erase(std::remove(pending.begin(), pending.end(), op), pending.end());
  }
}

void fail_auth(SigOp* op) {
  drop_pending(op);
  sig_op_auth_failed(op);
}

void hand_out(SigOp* op, AuthInfo* ai, const char* challenge_realm) {
  // A realm-less entry answers with the challenge's realm (only ever for the account's own servers).
  const char* realm = ai->realm != nullptr ? ai->realm : challenge_realm;
  SigAuthInfo* sai = sig_auth_info_new(ai->username, ai->userid, ai->password, realm);
  sig_authenticate(op, sai);
  sig_auth_info_free(sai);
  ai->usecount++;
}

bool same_server(const char* a, const char* b) {
  if (a == nullptr || b == nullptr) return false;
  SipAddress* x = tovo_voip_address_new(a);
  SipAddress* y = tovo_voip_address_new(b);
  bool same = x != nullptr && y != nullptr && tovo_voip_address_get_domain(x) != nullptr &&
              tovo_voip_address_get_domain(y) != nullptr &&
              strcasecmp(tovo_voip_address_get_domain(x), tovo_voip_address_get_domain(y)) == 0 &&
              tovo_voip_address_get_port_number(x) == tovo_voip_address_get_port_number(y);
  tovo_voip_address_destroy(x);
  tovo_voip_address_destroy(y);
  return same;
}

void on_auth_requested(SigOp* op, const char* realm, const char* username) {
  KWVoip* core = core_of(op);
  if (core == nullptr) return;
  tovo_voip_core_answer_challenge(core, op, realm, username, true);
}

void on_auth_success(SigOp* op, const char* realm, const char* username) {
  KWVoip* core = core_of(op);
  if (core == nullptr) return;
  AuthInfo* ai = tovo_voip_core_find_auth_info(core, realm, username);
  if (ai != nullptr) ai->works = true;
}

void on_register_success(SigOp* op, uint8_t registered) {
  KWVoip* core = core_of(op);
  if (core == nullptr) return;
  ProxyConfig* cfg = proxy_of(core, op);
  if (cfg == nullptr) return;
  cfg->registered = registered;
  tovo_voip_proxy_config_set_error(cfg, 0);
  if (registered) tovo_voip_proxy_config_set_state(cfg, TOVO_REG_OK, "Registration sucessful");
  else tovo_voip_proxy_config_set_state(cfg, TOVO_REG_CLEARED, "Unregistration done");
  const char* proxy = sig_op_get_proxy(op);
  char text[512];
  snprintf(text, sizeof text, registered ? "Registration on %s successful." : "Unregistration on %s done.",
           proxy != nullptr ? proxy : "");
  tovo_voip_core_display_status(core, text);
}

void on_register_failure(SigOp* op, SigError error, SigReason reason, const char* details) {
  KWVoip* core = core_of(op);
  if (core == nullptr) return;
  ProxyConfig* cfg = proxy_of(core, op);
  if (cfg == nullptr) return;
  const char* text = details != nullptr && details[0] != '\0' ? details : "no response timeout";
  const char* proxy = sig_op_get_proxy(op);
  char status[512];
  snprintf(status, sizeof status, "Registration on %s failed: %s", proxy != nullptr ? proxy : "", text);
  tovo_voip_core_display_status(core, status);
  if (error == SigErrorFailure && reason == SigReasonForbidden) tovo_voip_proxy_config_set_error(cfg, 2);
  else if (error == SigErrorNoResponse) tovo_voip_proxy_config_set_error(cfg, 1);
  tovo_voip_proxy_config_set_state(cfg, TOVO_REG_FAILED, text);
}

void on_wakeup(sip_signalling_layer* layer, const char*) {
  auto* core = static_cast<KWVoip*>(sig_layer_get_user_pointer(layer));
  if (core != nullptr && core->vtable.show_ui != nullptr) core->vtable.show_ui(core);
}

}  // namespace

bool tovo_voip_core_op_goes_to_own_server(KWVoip* core, const SigOp* op) {
  auto* cfg = static_cast<ProxyConfig*>(op->user_pointer);
  // A REGISTER of one of the core's accounts went to that account's registrar.
  if (op->rid > 0 && cfg != nullptr &&
      (ms_list_find(core->sip_conf.proxies, cfg) != nullptr || ms_list_find(core->sip_conf.deleted_proxies, cfg) != nullptr))
    return true;
  // Other requests went to an account's server when they were routed through it, or, for a call
  // this core places to a destination the application gave, when that destination is the
  // server itself (no route: the request goes where its URI says).
  if (op->rid > 0) return false;
  const char* via = op->route;
  if (via == nullptr && !op->dest_untrusted && op->to != nullptr) {
    auto* call = static_cast<tovoCall*>(op->user_pointer);
    if (call != nullptr && ms_list_find(core->calls, call) != nullptr && call->dir == 0) via = op->to;
  }
  if (via == nullptr) return false;
  for (MSList* e = core->sip_conf.proxies; e != nullptr; e = e->next) {
    if (same_server(via, static_cast<ProxyConfig*>(e->data)->reg_proxy)) return true;
  }
  return false;
}

void tovo_voip_core_answer_challenge(KWVoip* core, SigOp* op, const char* realm, const char* username,
                                     bool from_challenge) {
  AuthInfo* ai = tovo_voip_core_find_auth_info(core, realm, username);
  // A realm-less entry is only for the account's own registrar or outbound proxy: anyone else
  // (a peer inside a dialog, a redirect target) could otherwise collect a digest of the password.
  if (ai != nullptr && ai->realm == nullptr && !tovo_voip_core_op_goes_to_own_server(core, op)) ai = nullptr;
  if (!from_challenge) {
    if (ai != nullptr) hand_out(op, ai, realm);
    return;
  }
  if (ai != nullptr && (ai->works || ai->usecount < 3)) {
    hand_out(op, ai, realm);
    return;
  }
  if (ai != nullptr) {
    // Refused three times: stop trying, then ask the application.
    fail_auth(op);
    if (core->vtable.auth_info_requested != nullptr) core->vtable.auth_info_requested(core, realm, username);
    return;
  }
  if (core->vtable.auth_info_requested != nullptr) core->vtable.auth_info_requested(core, realm, username);
  // Credentials added inside slot 3 served the op; otherwise it fails rather than waiting for ever.
  if (op_waits(op)) fail_auth(op);
}

void tovo_voip_core_install_sig_handlers(KWVoip* core) {
  SigCallbacks cb{};
  cb.on_auth_required = on_auth_requested;
  cb.on_auth_ok = on_auth_success;
  cb.on_register_ok = on_register_success;
  cb.on_register_failed = on_register_failure;
  cb.on_wakeup = on_wakeup;
  tovo_voip_call_fill_sig_handlers(&cb);
  tovo_voip_call_install_rtp_ops();
  tovo_voip_core_fill_presence_callbacks(&cb);
  sig_layer_set_callbacks(core->sig, &cb);
}
