// Requests inside and outside call dialogs, REGISTER results, the contact check and the address
// the network sees us at (top Via "received"/"rport", Contact "received").
#include <osipparser2/osip_message.h>
#include <osipparser2/osip_port.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "kwvoip/core/sig_address.h"
#include "kwvoip/core/sig_layer_internal.h"

using namespace siglayer;

namespace {

const char* const kOptionsAllow = "INVITE, ACK, BYE, CANCEL, OPTIONS, MESSAGE, SUBSCRIBE, NOTIFY, INFO";

// Compares text only, so other spellings of the local host, such as a host name, do not count. A
// null host gives false.
bool is_loopback(const char* host) { return host != nullptr && (strcmp(host, "127.0.0.1") == 0 || strcmp(host, "::1") == 0); }

// With n left at 0 the whole name must match. Otherwise only the first n characters are compared,
// so n = 5 with "REFER" also accepts a longer method name that starts with it. Case matters, as
// SIP methods are case-sensitive.
bool method_is(osip_message_t* msg, const char* method, size_t n = 0) {
  if (msg == nullptr || msg->sip_method == nullptr) return false;
  return n == 0 ? strcmp(msg->sip_method, method) == 0 : strncmp(msg->sip_method, method, n) == 0;
}

void answer_outside(int tid, int status) {
  UaLock lock;
  sipua_message_send_answer(tid, status, nullptr);
}

// Inside a dialog and outside one the user agent has separate build and send calls. They must be
// used in pairs, while the headers added in between are the same for both.
void answer_options(int tid, bool in_call) {
  UaLock lock;
  osip_message_t* answer = nullptr;
  int rc = in_call ? sipua_call_build_answer(tid, 200, &answer) : sipua_options_build_answer(tid, 200, &answer);
  if (rc != 0 || answer == nullptr) return;
  osip_message_set_header(answer, "Allow", kOptionsAllow);
  osip_message_set_header(answer, "Accept", "application/sdp");
  if (in_call) sipua_call_send_answer(tid, 200, answer);
  else sipua_options_send_answer(tid, 200, answer);
}

void on_message(sip_signalling_layer* layer, osip_message_t* request) {
  bool has = false;
  std::string body = FirstBody(request, &has);
  // A MESSAGE without a body is not passed on, though both callers still answer it with 200.
  if (!has) return;
  std::string from = FromText(request);
  layer->callbacks.on_message_received(layer, from.c_str(), body.c_str());
}

// The Refer-To header parsed; 400 without it. In a call only a confirmed dialog takes a REFER.
// The core decides in slot 14: 202 when it takes the transfer, 603 when it refuses.
int on_refer(sip_signalling_layer* layer, SigOp* op, sipua_event* ev) {
  osip_message_t* request = ev->request;
  const char* refer_to = HeaderValue(request, "refer-to");
  if (refer_to == nullptr) return 400;
  if (op != nullptr) {
    // The lock ends with this block, so the callback further down runs without it.
    UaLock lock;
    sipua_call* call = nullptr;
    sipua_dialog* dialog = nullptr;
    if (sipua_call_dialog_find(ev->did, &call, &dialog) != 0 || dialog == nullptr || dialog->dialog == nullptr ||
        dialog->dialog->state != DIALOG_CONFIRMED)
      return 603;
  }
  SipAddress* addr = sig_address_parse(refer_to);
  if (addr == nullptr) return 400;
  if (op != nullptr && addr->url != nullptr) {
    osip_uri_header_t* h = nullptr;
    for (int i = 0; (h = static_cast<osip_uri_header_t*>(osip_list_get(&addr->url->url_headers, i))) != nullptr; ++i) {
      // The Replaces header sits escaped inside the Refer-To URI: "a1%40pbx%3Bto-tag%3D7" becomes
      // "a1@pbx;to-tag=7". If it appears more than once, the last non-empty one stays in the op.
      if (h->gname != nullptr && osip_strcasecmp(h->gname, "replaces") == 0 && h->gvalue != nullptr && h->gvalue[0]) {
        char* unescaped = osip_strdup(h->gvalue);
        __osip_uri_unescape(unescaped);
        free(op->replaces);
        // Copied again with strdup because the op's strings are released with free(), while the
        // unescaped text came from osip's allocator.
        op->replaces = strdup(unescaped);
        osip_free(unescaped);
      }
    }
    const char* by = HeaderValue(request, "referred-by");
    if (by != nullptr) {
      free(op->referred_by);
      op->referred_by = strdup(by);
    }
  }
  // The URI headers are removed after Replaces has been taken out, so the core receives a plain
  // target address without them.
  if (addr->url != nullptr) osip_uri_header_freelist(&addr->url->url_headers);
  char* text = sig_address_to_string(addr);
  sig_address_free(addr);
  // The verdict travels through the layer, not a return value. refer_refused is cleared before the
  // callback and read after it, and in_refer_slot marks the time in between. A core that does
  // nothing therefore accepts with 202.
  layer->refer_refused = 0;
  layer->in_refer_slot = 1;
  layer->refer_notify_op = nullptr;
  layer->callbacks.on_refer(layer, op, text != nullptr ? text : "");
  layer->in_refer_slot = 0;
  free(text);
  int status = layer->refer_refused ? 603 : 202;
  layer->refer_refused = 0;
  return status;
}

void on_vfu_request(sip_signalling_layer* layer, SigOp* op, sipua_event* ev) {
  if (op == nullptr) return;
  std::string body = FirstBody(ev->request);
  // Looks for the element name as plain text, without parsing the XML. The callback is optional
  // here: without one the request is answered with 501, like an unknown command.
  if (body.find("picture_fast_update") != std::string::npos && layer->callbacks.on_picture_update_request != nullptr) {
    layer->callbacks.on_picture_update_request(op);
    AnswerInCall(ev->tr_id, 200);
  } else {
    AnswerInCall(ev->tr_id, 501);
  }
}

void on_dtmf_info(sip_signalling_layer* layer, SigOp* op, sipua_event* ev) {
  bool has = false;
  std::string body = FirstBody(ev->request, &has);
  if (!has) {
    AnswerInCall(ev->tr_id, 200);
    return;
  }
  size_t pos = body.find("Signal");
  if (pos == std::string::npos) pos = body.find("signal");
  char digit[2] = {0, 0};
  // Both spellings have six letters, so pos + 6 is just behind the word. For "Signal=5" the scan
  // starts at "=5" and yields '5'. Blanks round the equals sign are skipped, and "%1s" fills
  // exactly the two bytes of digit with its terminator.
  if (pos != std::string::npos && sscanf(body.c_str() + pos + 6, " = %1s", digit) == 1)
    layer->callbacks.on_dtmf(op, digit[0]);
  // Answered with 200 even if no digit was found. The peer learns only that the INFO arrived.
  AnswerInCall(ev->tr_id, 200);
}

}  // namespace

// Answers each request that names a method, whether or not the layer knows the call. INFO and
// REFER need the op and get 481 without it, while MESSAGE, OPTIONS and UPDATE do not use it and
// NOTIFY hands it on even when null.
void sig_on_request_in_call(sip_signalling_layer* layer, sipua_event* ev) {
  osip_message_t* request = ev->request;
  if (request == nullptr || request->sip_method == nullptr) return;
  SigOp* op = sig_find_op_for_event(layer, ev);
  if (method_is(request, "INFO")) {
    if (op == nullptr) {
      AnswerInCall(ev->tr_id, 481);
      return;
    }
    osip_content_type_t* ct = request->content_type;
    // An INFO without a content type has nothing to act on and is simply accepted. Otherwise the
    // subtype alone selects the handler, and the main type is not looked at.
    if (ct == nullptr || ct->subtype == nullptr) AnswerInCall(ev->tr_id, 200);
    else if (osip_strcasecmp(ct->subtype, "media_control+xml") == 0) on_vfu_request(layer, op, ev);
    else if (osip_strcasecmp(ct->subtype, "dtmf-relay") == 0) on_dtmf_info(layer, op, ev);
    else AnswerInCall(ev->tr_id, 501);
  } else if (method_is(request, "MESSAGE")) {
    on_message(layer, request);
    AnswerInCall(ev->tr_id, 200);
  } else if (method_is(request, "REFER")) {
    int status = op != nullptr ? on_refer(layer, op, ev) : 481;
    AnswerInCall(ev->tr_id, status);
    // The transfer's first NOTIFY follows the 202 that creates its subscription: it leaves on the
    // next pass of the pump, once the user agent has sent the 202.
    if (status != 202) layer->refer_notify_op = nullptr;
  } else if (method_is(request, "NOTIFY")) {
    const char* event = HeaderValue(request, "event");
    if (event != nullptr) {
      std::string from = FromText(request);
      // The header text is copied so that the callback gets a string independent of the request.
      std::string ev_text = event;
      layer->callbacks.on_notify_received(op, from.c_str(), ev_text.c_str());
    }
    AnswerInCall(ev->tr_id, 200);
  } else if (method_is(request, "OPTIONS")) {
    answer_options(ev->tr_id, true);
  } else if (method_is(request, "UPDATE")) {
    // A session refresh without body is accepted; an UPDATE carrying an offer is not served.
    bool has = false;
    FirstBody(request, &has);
    AnswerInCall(ev->tr_id, has ? 501 : 200);
  } else {
    AnswerInCall(ev->tr_id, 501);
  }
}

void sig_on_request_outside_call(sip_signalling_layer* layer, sipua_event* ev) {
  osip_message_t* request = ev->request;
  if (request == nullptr || request->sip_method == nullptr) return;
  if (method_is(request, "MESSAGE")) {
    on_message(layer, request);
    answer_outside(ev->tr_id, 200);
  } else if (method_is(request, "OPTIONS")) {
    // Answered here entirely. The core is not asked and gets no callback for an incoming OPTIONS.
    answer_options(ev->tr_id, false);
  } else if (method_is(request, "WAKEUP") && sig_request_is_local(request)) {
    answer_outside(ev->tr_id, 200);
    layer->callbacks.on_wakeup(layer, "WAKEUP");
  } else if (method_is(request, "REFER", 5)) {
    // Locality is tested before on_refer is called, so a REFER from another host gets 403 without
    // reaching the core.
    answer_outside(ev->tr_id, sig_request_is_local(request) ? on_refer(layer, nullptr, ev) : 403);
  } else {
    answer_outside(ev->tr_id, 501);
  }
}

// Reads the address the far side saw from the top Via. It returns 0 with *host allocated for the
// caller to free, or -1 with *host null and the port and transport untouched. A Via with neither
// "rport" nor "received" is a failure, since it only repeats what the sender believed.
int sig_via_public_address(osip_message_t* msg, char** host, int* port, int* transport) {
  *host = nullptr;
  osip_via_t* via = nullptr;
  if (msg == nullptr) return -1;
  osip_message_get_via(msg, 0, &via);
  if (via == nullptr || via->host == nullptr) return -1;
  osip_generic_param_t* rport = nullptr;
  osip_generic_param_t* received = nullptr;
  osip_via_param_get_byname(via, const_cast<char*>("rport"), &rport);
  osip_via_param_get_byname(via, const_cast<char*>("received"), &received);
  if (rport == nullptr && received == nullptr) return -1;
  *transport = sig_transport_from_string(via->protocol);
  *port = via->port != nullptr ? atoi(via->port) : 5060;
  const char* h = via->host;
  // A bare "rport", as a client sends it to ask for the value, leaves the Via's own port. For a
  // Via port of 5070, "rport=40112" gives 40112 and "rport" alone gives 5070. Without any port the
  // default is 5060.
  if (rport != nullptr && rport->gvalue != nullptr && rport->gvalue[0] != 0) *port = atoi(rport->gvalue);
  if (received != nullptr && received->gvalue != nullptr) h = received->gvalue;
  *host = strdup(h);
  return 0;
}

void sig_op_update_contact(SigOp* op, osip_message_t* msg) {
  char* host = nullptr;
  int port = 0, transport = 0;
  if (sig_via_public_address(msg, &host, &port, &transport) != 0) return;
  // Starts from the current contact, or from the From address the first time, so the user part and
  // the rest of the address survive and only the network part is replaced.
  const char* base = op->contact != nullptr ? op->contact : op->from;
  SipAddress* addr = base != nullptr ? sig_address_parse(base) : nullptr;
  if (addr != nullptr) {
    sig_address_set_host(addr, host);
    sig_address_set_port(addr, port);
    // UDP is the default for a SIP URI and is not written out.
    if (transport != SigTransportUDP) sig_address_set_transport(addr, transport);
    char* text = sig_address_to_string(addr);
    sig_op_set_contact(op, text);
    free(text);
    sig_address_free(addr);
  }
  free(host);
}

void sig_op_take_origin(SigOp* op, osip_message_t* invite) {
  char* host = nullptr;
  int port = 5060, transport = SigTransportUDP;
  // A request without "received" and "rport" came with a Via that needs no correction, so its own
  // host and port are used. Without a readable Via the op's origin stays as it was.
  if (sig_via_public_address(invite, &host, &port, &transport) != 0) {
    osip_via_t* via = nullptr;
    osip_message_get_via(invite, 0, &via);
    if (via == nullptr || via->host == nullptr) return;
    host = strdup(via->host);
    port = via->port != nullptr ? atoi(via->port) : 5060;
    transport = sig_transport_from_string(via->protocol);
  }
  char text[63];
  if (transport == SigTransportUDP) snprintf(text, sizeof text, "sip:%s:%i", host, port);
  else snprintf(text, sizeof text, "sip:%s:%i;transport=%s", host, port, sig_transport_to_string(transport));
  sig_op_set_origin(op, text);
  free(host);
}

void sig_op_take_user_agent(SigOp* op, osip_message_t* msg) {
  // The first User-Agent seen is kept. Later messages of the same call do not change it.
  if (op->peer_user_agent != nullptr) return;
  const char* ua = HeaderValue(msg, "user-agent");
  if (ua != nullptr) op->peer_user_agent = strdup(ua);
}

void sig_op_take_replaces(SigOp* op, osip_message_t* request) {
  // Cleared even when the header is absent, so that null reliably means the request replaces no
  // call.
  free(op->replaces);
  op->replaces = nullptr;
  const char* r = HeaderValue(request, "replaces");
  if (r != nullptr) op->replaces = strdup(r);
}

// Tests the host of the top Via and then "received". A server adds "received" when the packet's
// source differs from the Via host, so a value other than loopback shows that the request came
// from elsewhere. A "received" without a value also counts as not local.
int sig_request_is_local(osip_message_t* request) {
  osip_via_t* via = nullptr;
  if (request == nullptr) return 0;
  osip_message_get_via(request, 0, &via);
  if (via == nullptr || !is_loopback(via->host)) return 0;
  osip_generic_param_t* received = nullptr;
  osip_via_param_get_byname(via, const_cast<char*>("received"), &received);
  if (received == nullptr) return 1;
  return is_loopback(received->gvalue) ? 1 : 0;
}

namespace {

SigOp* register_op(sip_signalling_layer* layer, const sipua_event* ev) {
  // Ids of 0 or less stand for no registration. Without this test an op whose rid is not yet set
  // could match such an event.
  if (ev->reg_id <= 0) return nullptr;
  for (SigOp* op : layer->registrations) {
    if (op->rid == ev->reg_id) return op;
  }
  return nullptr;
}

// Host, port and transport must all agree. The contact is written out and parsed again so that the
// sig_address getters can be used on it, and a contact that fails either step does not match.
bool contact_matches(osip_contact_t* c, const char* host, int port, int transport) {
  if (c == nullptr) return false;
  char* text = nullptr;
  if (osip_contact_to_str(c, &text) != 0 || text == nullptr) return false;
  SipAddress* addr = sig_address_parse(text);
  osip_free(text);
  if (addr == nullptr) return false;
  const char* h = sig_address_get_host(addr);
  bool ok = h != nullptr && strcmp(h, host) == 0 && sig_address_get_port(addr) == port &&
            sig_address_get_transport(addr) == transport;
  sig_address_free(addr);
  return ok;
}

// 0 when the REGISTER was corrected, -1 when the Via cannot be read.
int fix_contact(sip_signalling_layer* layer, SigOp* op, osip_message_t* reg, osip_message_t* response) {
  char* host = nullptr;
  int port = 0, transport = 0;
  if (sig_via_public_address(response, &host, &port, &transport) != 0) return -1;
  osip_contact_t* first = nullptr;
  osip_message_get_contact(reg, 0, &first);
  if (first == nullptr || first->url == nullptr) {
    free(host);
    return -1;
  }
  // Reduces the list to the first contact and adds a copy of it with expires=0. With the rewrite
  // below, a contact at old:5070 turns into new:40112 followed by old:5070;expires=0, so one
  // REGISTER adds the new binding and removes the old.
  if (layer->expire_old_contacts) {
    while (osip_list_size(&reg->contacts) > 1) {
      auto* c = static_cast<osip_contact_t*>(osip_list_get(&reg->contacts, 1));
      osip_list_remove(&reg->contacts, 1);
      osip_contact_free(c);
    }
    osip_contact_t* old = nullptr;
    // The clone has to be made before the host and port are rewritten below, or it would expire
    // the new address instead of the old.
    if (osip_contact_clone(first, &old) == 0) {
      osip_generic_param_t* exp = nullptr;
      osip_contact_param_get_byname(old, const_cast<char*>("expires"), &exp);
      if (exp != nullptr) {
        osip_free(exp->gvalue);
        exp->gvalue = osip_strdup("0");
      } else {
        osip_contact_param_add(old, osip_strdup("expires"), osip_strdup("0"));
      }
      osip_list_add(&reg->contacts, old, 1);
    }
  }
  // The strings belong to the osip message, so they are released and replaced with osip's own
  // allocator.
  osip_free(first->url->host);
  first->url->host = osip_strdup(host);
  osip_free(first->url->port);
  char port_text[16];
  snprintf(port_text, sizeof port_text, "%d", port);
  first->url->port = osip_strdup(port_text);
  // Set by sig_on_register_failure after a 606. The Via then gets the same public host and port as
  // the contact.
  if (op->via_fix) {
    osip_via_t* via = nullptr;
    osip_message_get_via(reg, 0, &via);
    if (via != nullptr) {
      osip_free(via->host);
      via->host = osip_strdup(host);
      osip_free(via->port);
      via->port = osip_strdup(port_text);
    }
  }
  if (transport != SigTransportUDP) {
    osip_uri_param_t* t = nullptr;
    osip_uri_uparam_get_byname(first->url, const_cast<char*>("transport"), &t);
    if (t != nullptr) {
      osip_free(t->gvalue);
      t->gvalue = osip_strdup(sig_transport_to_string(transport));
    } else {
      osip_uri_uparam_add(first->url, osip_strdup("transport"), osip_strdup(sig_transport_to_string(transport)));
    }
  }
  // osip may keep the text of a message it has already written. This marks it as changed, so that
  // the edited fields are sent.
  osip_message_force_update(reg);
  free(host);
  return 0;
}

}  // namespace

// Checks whether the registered contact is the address the network sees. It returns 1 when a
// corrected REGISTER has been sent, and the caller must then report no result, since another
// answer will follow. In all other cases, including errors, it returns 0.
int sig_register_check_contact(SigOp* op, osip_message_t* reg, osip_message_t* response) {
  sip_signalling_layer* layer = op->layer;
  // Done even when the contact check is off. If a correction is sent, the address from the
  // response replaces this one at the end.
  sig_op_update_contact(op, reg);
  if (!layer->contact_check) return 0;
  char* host = nullptr;
  int port = 0, transport = 0;
  if (sig_via_public_address(response, &host, &port, &transport) != 0) return 0;
  bool found = false;
  osip_contact_t* c = nullptr;
  for (int i = 0; !found && (c = static_cast<osip_contact_t*>(osip_list_get(&response->contacts, i))) != nullptr; ++i)
    found = contact_matches(c, host, port, transport);
  // A response need not list our contact, so the one we sent counts too. This also ends the
  // correction: once the corrected REGISTER is answered with the same public address, the contact
  // matches and no further one is sent.
  if (!found && reg != nullptr) found = contact_matches(static_cast<osip_contact_t*>(osip_list_get(&reg->contacts, 0)), host, port, transport);
  free(host);
  if (found) return 0;
  // One lock covers building, correcting and sending. If the correction fails the message is still
  // ours and is freed here, otherwise it goes to sipua_register_send.
  UaLock lock;
  osip_message_t* fresh = nullptr;
  if (sipua_register_build_refresh(op->rid, op->expires, &fresh) != 0 || fresh == nullptr) return 0;
  if (fix_contact(layer, op, fresh, response) != 0) {
    osip_message_free(fresh);
    return 0;
  }
  sipua_register_send(op->rid, fresh);
  lock.Unlock();
  sig_op_update_contact(op, response);
  return 1;
}

void sig_on_register_success(sip_signalling_layer* layer, sipua_event* ev) {
  SigOp* op = register_op(layer, ev);
  if (op == nullptr) return;
  const char* expires = HeaderValue(ev->request, "expires");
  // The Expires header of our own request tells the two successes apart. A non-zero value is a
  // registration, while 0 or no header is reported as an unregistration.
  if (expires != nullptr && atoi(expires) != 0) {
    if (ev->response != nullptr && sig_register_check_contact(op, ev->request, ev->response) == 1) return;
    osip_contact_t* c = nullptr;
    if (ev->response != nullptr) osip_message_get_contact(ev->response, 0, &c);
    if (!StunServer(layer).empty() && c != nullptr && layer->hooks.set_nat_address != nullptr) {
      osip_generic_param_t* received = nullptr;
      osip_contact_param_get_byname(c, const_cast<char*>("received"), &received);
      const char* value = received != nullptr ? received->gvalue : nullptr;
      const char* colon = value != nullptr ? strchr(value, ':') : nullptr;
      if (colon != nullptr) {
        // Takes the host between the first two colons of the "received" value: "sip:gw:40112"
        // gives "gw". Without a second colon an empty string goes to the hook.
        const char* second = strchr(colon + 1, ':');
        std::string nat = second != nullptr ? std::string(colon + 1, second - colon - 1) : std::string();
        if (nat.size() > 63) nat.resize(63);
        layer->hooks.set_nat_address(layer->user_pointer, nat.c_str());
      }
    }
    layer->callbacks.on_register_ok(op, 1);
  } else {
    layer->callbacks.on_register_ok(op, 0);
  }
}

// Returns the pump's free-or-keep code: 1 frees the event, 0 comes back from sig_on_auth_required
// when it keeps a challenge.
int sig_on_register_failure(sip_signalling_layer* layer, sipua_event* ev) {
  SigOp* op = register_op(layer, ev);
  if (op == nullptr) return 1;
  int status = ev->response != nullptr ? ev->response->status_code : 0;
  if (status == 401 || status == 407) return sig_on_auth_required(layer, op, ev);
  // Has to be set before the contact check below, because fix_contact reads it to decide whether
  // to correct the Via as well.
  if (status == 606) op->via_fix = 1;
  // A refusal can stem from a wrong contact. If a corrected REGISTER goes out, the failure is not
  // reported and the answer to the new request decides.
  if (ev->response != nullptr && sig_register_check_contact(op, ev->request, ev->response) == 1) return 1;
  SigError error = SigErrorUnknown;
  SigReason reason = SigReasonUnknown;
  if (status == 403) {
    error = SigErrorFailure;
    reason = SigReasonForbidden;
  } else if (status == 0) {
    error = SigErrorNoResponse;
  }
  std::string phrase = ev->response != nullptr && ev->response->reason_phrase != nullptr ? ev->response->reason_phrase : "";
  layer->callbacks.on_register_failed(op, error, reason, phrase.c_str());
  return 1;
}
