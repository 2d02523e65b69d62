// Calls that wait before their first message: an ENUM destination waits for its NAPTR look-up,
// with firewall policy 2 the INVITE or the 200 OK waits for the STUN test of the call's ports, and
// either waits for the gathering of the call's ICE transport (sig_call_ice.cpp). All run on the
// core's workers; each holds a reference to the call until its result is handed
// back inside the iteration, so the core's thread never blocks and a call hung up meanwhile is
// only freed.
#include <cstdlib>
#include <cstring>
#include <string>

#include "kwvoip/core/address.h"
#include "kwvoip/core/call.h"
#include "kwvoip/core/local_ip.h"
#include "kwvoip/core/sig_layer.h"

namespace {

bool still_starting(const tovoCall* call) { return call->state == TOVO_CALL_OUTGOING_INIT; }

// The INVITE of a starting call whose waits are over.
void send_when_ready(KWVoip* core, tovoCall* call) {
  if (tovo_voip_call_invite_waits(call) || !still_starting(call)) return;
  tovo_voip_core_send_waiting_invite(core, call);
}

void enum_done(KWVoip* core, int count, tovo_enum_result* result, void* user) {
  auto* call = static_cast<tovoCall*>(user);
  call->enum_pending = 0;
  if (core != nullptr && still_starting(call)) {
    SipAddress* dest = count > 0 && result != nullptr ? tovo_voip_address_new(result->sip_address[0]) : nullptr;
    if (dest == nullptr) {
      tovo_voip_core_display_status(core, "Could not resolve this number.");
      tovo_voip_call_set_state(call, TOVO_CALL_ERROR, "Could not resolve this number.");
      // No INVITE ever left: the layer has nothing to release, so the call goes now.
      tovo_voip_call_set_state(call, TOVO_CALL_RELEASED, "Call released");
    } else {
      tovo_voip_address_destroy(call->log->to);
      call->log->to = dest;
      send_when_ready(core, call);
    }
  }
  tovo_voip_enum_result_free(result);
  tovo_voip_call_unref(call);
}

// An incoming call not answered yet: the answer built when the INVITE came shows the local
// addresses (so did a 183 that already left); it is built again on the mapped ones, which the
// 200 OK then carries. Early media waited for the ports and starts now; an answer asked for
// meanwhile goes out.
void answer_on_mapped_ports(KWVoip* core, tovoCall* call) {
  SigOp* op = call->op;
  if (op != nullptr && op->remote_media != nullptr && op->local_media != nullptr) sig_call_compute_final_media(op);
  if (call->accept_pending) {
    call->accept_pending = 0;
    tovo_voip_core_accept_call(core, call);
  } else if (call->state == TOVO_CALL_INCOMING_EARLY_MEDIA && call->result_desc != nullptr &&
             call->audiostream == nullptr && op != nullptr) {
    tovo_voip_call_update_streams(core, call, sig_call_get_final_media(op));
  }
}

void stun_done(KWVoip* core, SigMediaDesc*, void* user) {
  auto* call = static_cast<tovoCall*>(user);
  call->stun_pending = 0;
  if (core != nullptr) tovo_voip_call_waits_ended(core, call);
  tovo_voip_call_unref(call);
}

}  // namespace

void tovo_voip_call_waits_ended(KWVoip* core, tovoCall* call) {
  if (call->dir == 0) {
    send_when_ready(core, call);
  } else if (!call->stun_pending && !call->ice_pending &&
             (call->state == TOVO_CALL_INCOMING_RECEIVED || call->state == TOVO_CALL_INCOMING_EARLY_MEDIA)) {
    answer_on_mapped_ports(core, call);
  }
}

bool tovo_voip_call_start_stun(tovoCall* call) {
  KWVoip* core = call->core;
  if (core->net_conf.firewall_policy != 2 || call->local_desc == nullptr) return false;
  tovo_voip_call_ref(call);
  if (!tovo_voip_core_run_stun_tests(core, call->audio_port, call->video_port, call->local_desc, stun_done, call)) {
    tovo_voip_call_unref(call);
    return false;
  }
  call->stun_pending = 1;
  return true;
}

void tovo_voip_call_start_enum(tovoCall* call, const char* domain) {
  call->enum_pending = 1;
  // What the look-up brings did not come from the application.
  sig_op_set_destination_untrusted(call->op, 1);
  tovo_voip_call_ref(call);
  tovo_voip_core_enum_lookup(call->core, domain, enum_done, call);
}

bool tovo_voip_call_invite_waits(const tovoCall* call) {
  return call->enum_pending || call->stun_pending || call->ice_pending;
}

bool tovo_voip_call_accept_waits(tovoCall* call) {
  if (!call->stun_pending && !call->ice_pending) return false;
  call->accept_pending = 1;
  return true;
}

SipAddress* tovo_voip_enum_placeholder_address(const char* url) {
  // "sip:4912 " stands for the callee until the look-up names it.
  const char* p = strstr(url, "sip:");
  std::string digits;
  for (p += 4; *p >= '0' && *p <= '9'; ++p) digits += *p;
  return tovo_voip_address_new(("sip:" + digits + "@e164.arpa").c_str());
}
