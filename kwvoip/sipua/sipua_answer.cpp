// Building responses, answering INVITEs and requests outside calls, and the send path through
// which every outgoing message reaches its transport.
#include "kwvoip/sipua/sipua.h"

#include <netinet/in.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "kwvoip/sipua/sipua_internal.h"

namespace {


// Chooses the reason phrase: two wordings that depend on the request's method come first, then the
// osip table, then fixed fallbacks. A status_code of 0 marks the message as a request. So 481 to a
// NOTIFY gives "Subscription Does Not Exist", while 481 to a BYE falls through to the table. The
// result is never null and must not be freed; the builder duplicates it.
const char *reason_for(int status, osip_message_t *request) {
  if (request->status_code == 0 && request->sip_method != nullptr) {
    if (status == 481 && strcmp(request->sip_method, "NOTIFY") == 0) return "Subscription Does Not Exist";
    if (status == 202 && strcmp(request->sip_method, "SUBSCRIBE") == 0) return "Accepted subscription";
  }
  const char *std_reason = osip_message_get_reason(status);
  if (std_reason != nullptr && std_reason[0] != '\0') return std_reason;
  if (status == 101) return "Dialog Establishement";
  return "Unknown code";
}

}  // namespace

// On success the caller owns *out; on every failure it stays null. The dialog may be null, as it
// only supplies the To tag.
int sipua_response_build_default(osip_message_t **out, osip_dialog_t *dialog, int status, osip_message_t *request) {
  *out = nullptr;
  if (request == nullptr) return SIPUA_BADPARAMETER;
  osip_message_t *raw = nullptr;
  int i = osip_message_init(&raw);
  if (i != 0) return i;
  // Owns the half-built message, so each early return below frees it along with whatever was
  // already attached.
  SipMessagePtr response(raw);
  osip_message_set_version(raw, osip_strdup("SIP/2.0"));
  if (raw->sip_version == nullptr) return SIPUA_NOMEM;
  osip_message_set_status_code(raw, status);
  osip_message_set_reason_phrase(raw, osip_strdup(reason_for(status, request)));
  if (raw->reason_phrase == nullptr) return SIPUA_NOMEM;

  if ((i = osip_to_clone(request->to, &raw->to)) != 0) return i;
  osip_generic_param_t *tag = nullptr;
  osip_to_get_tag(raw->to, &tag);
  // A tag already in the request's To is kept, as it identifies an existing dialog. Otherwise the
  // dialog's local tag is reused, so a 180 and the later 200 name the same dialog. With neither, a
  // new tag is made, except for 100, which goes out untagged.
  if (tag == nullptr) {
    if (dialog != nullptr && dialog->local_tag != nullptr) {
      osip_to_set_tag(raw->to, osip_strdup(dialog->local_tag));
    } else if (status != 100) {
      osip_to_set_tag(raw->to, sipua_to_tag_new());
    }
  }
  if ((i = osip_from_clone(request->from, &raw->from)) != 0) return i;
  // All Vias are copied in their original order, because a response travels back along them and
  // sipua_send_message reads the first to find its destination.
  for (int pos = 0; pos < osip_list_size(&request->vias); ++pos) {
    osip_via_t *copy = nullptr;
    if ((i = osip_via_clone(static_cast<osip_via_t *>(osip_list_get(&request->vias, pos)), &copy)) != 0) return i;
    osip_list_add(&raw->vias, copy, -1);
  }
  if ((i = osip_call_id_clone(request->call_id, &raw->call_id)) != 0) return i;
  if ((i = osip_cseq_clone(request->cseq, &raw->cseq)) != 0) return i;

  // A response to SUBSCRIBE repeats the subscription's event package, falling back to "presence"
  // when the request names none, and echoes the requested expiry if there was one.
  if (request->status_code == 0 && request->sip_method != nullptr && strcmp(request->sip_method, "SUBSCRIBE") == 0) {
    osip_header_t *event = nullptr;
    osip_message_header_get_byname(request, "event", 0, &event);
    osip_message_set_header(raw, "Event",
                            event != nullptr && event->hvalue != nullptr ? event->hvalue : "presence");
    osip_header_t *expires = nullptr;
    osip_message_header_get_byname(request, "expires", 0, &expires);
    if (expires != nullptr) {
      osip_header_t *copy = nullptr;
      if ((i = osip_header_clone(expires, &copy)) != 0) return i;
      osip_list_add(&raw->headers, copy, 0);
    }
  }
  osip_message_set_user_agent(raw, sipua_ctx.user_agent);
  *out = response.release();
  return SIPUA_OK;
}

// Adds what the peer needs to send later requests within the dialog: the Record-Route set in
// unchanged order and our Contact. An error can leave the response partly filled, so the caller
// should drop it.
int sipua_response_complete_dialog(osip_message_t *response, osip_message_t *request) {
  char addr[65] = {0};
  char port[10] = {0};
  if (sipua_ctx.transport != nullptr && sipua_ctx.transport->get_masquerade != nullptr) {
    sipua_ctx.transport->get_masquerade(addr, sizeof addr, port, sizeof port);
  }
  int i;
  for (int pos = 0; pos < osip_list_size(&request->record_routes); ++pos) {
    osip_record_route_t *copy = nullptr;
    auto *rr = static_cast<osip_record_route_t *>(osip_list_get(&request->record_routes, pos));
    if ((i = osip_record_route_clone(rr, &copy)) != 0) return i;
    osip_list_add(&response->record_routes, copy, -1);
  }
  char local[65] = {0};
  int family = sipua_ctx.transport != nullptr ? sipua_ctx.transport->family : AF_INET;
  sipua_local_ip_find(family, local, 50);
  // The masquerade address wins when the transport supplied one; an empty string means the local
  // address is used.
  const char *host = addr[0] != '\0' ? addr : local;
  // IPv6 addresses need brackets, otherwise their colons would run into the one before the port.
  std::string h = family == AF_INET6 ? std::string("[") + host + "]" : std::string(host);
  std::string contact = "<sip:";
  if (request->to != nullptr && request->to->url != nullptr && request->to->url->username != nullptr) {
    contact += sipua_escape_user(request->to->url->username) + "@";
  }
  contact += h + ":" + port + ">";
  if (contact.size() > 999) return SIPUA_SYNTAXERROR;
  const char *proto = sipua_message_transport_protocol(response);
  if (proto == nullptr) return SIPUA_SYNTAXERROR;
  // The closing bracket is removed and put back so that the parameter becomes part of the URI:
  // <sip:bob@host:5060> turns into <sip:bob@host:5060;transport=TCP>. UDP is the SIP default and
  // is left out.
  if (osip_strcasecmp(proto, "UDP") != 0 && contact.size() + strlen(proto) + 12 < 1024) {
    contact.pop_back();
    contact += std::string(";transport=") + proto + ">";
  }
  return osip_message_set_contact(response, contact.c_str());
}

// With send equal to 1 the response is queued and *answer stays null. With any other value nothing
// is sent and the caller receives the response, and its ownership, through *answer.
int sipua_call_answer_invite(sipua_call *call, sipua_dialog *dialog, int status, osip_message_t **answer, int send) {
  *answer = nullptr;
  osip_transaction_t *tr = sipua_find_last_in_invite(call, dialog);
  if (tr == nullptr || tr->orig_request == nullptr) {
    SIPUA_TRACE(SIPUA_TRACE_ERROR, "sipua: cannot find transaction to answer\n");
    return SIPUA_NOTFOUND;
  }
  // A 2xx needs an established osip dialog to confirm; other statuses may still be sent without
  // one.
  if (status >= 200 && status < 300 && dialog != nullptr && dialog->dialog == nullptr) {
    SIPUA_TRACE(SIPUA_TRACE_ERROR, "sipua: cannot answer this closed transaction\n");
    return SIPUA_WRONG_STATE;
  }
  if (sipua_server_transaction_answered(tr)) {
    SIPUA_TRACE(SIPUA_TRACE_ERROR, "sipua: transaction already answered\n");
    return SIPUA_WRONG_STATE;
  }
  osip_message_t *raw = nullptr;
  int i = sipua_response_build_default(&raw, dialog != nullptr ? dialog->dialog : nullptr, status, tr->orig_request);
  if (i != 0) {
    SIPUA_TRACE(SIPUA_TRACE_INFO1, "ERROR: Could not create response for invite\n");
    return i;
  }
  SipMessagePtr response(raw);
  // Covers 101 to 299, the responses that can set up a dialog: 180 and 200 get a Contact, 100 and
  // 486 do not.
  if (status > 100 && status < 300) {
    if ((i = sipua_response_complete_dialog(raw, tr->orig_request)) != 0) return i;
  }
  if (send != 1) {
    *answer = response.release();
    return SIPUA_OK;
  }
  // Must come before the release below, while raw still belongs to this function.
  if (status >= 200 && status < 300 && dialog != nullptr) {
    sipua_dialog_store_200ok(dialog, raw);
    if (dialog->dialog != nullptr) osip_dialog_set_state(dialog->dialog, DIALOG_CONFIRMED);
  }
  sipua_transaction_queue(tr, response.release());
  sipua_worker_wakeup();
  return SIPUA_OK;
}

// Accepts statuses 101 to 699. A null answer asks for a default response, which is possible only
// from 200 up. A supplied answer is sent as it is, with status used just for the range check.
int sipua_unrelated_answer_send(int tid, int status, osip_message_t *answer, const char *not_found_log) {
  if (tid <= 0 || status <= 100 || status >= 700 || (answer == nullptr && status < 200)) {
    return SIPUA_BADPARAMETER;
  }
  // From here on the answer is freed on each failing return.
  SipMessagePtr owned(answer);
  osip_transaction_t *tr = nullptr;
  // Its transaction may be gone already, with only its answer kept: answered all the same.
  if (sipua_transaction_find(tid, &tr) != 0 && !sipua_txindex_was_answered(tid)) {
    SIPUA_TRACE(SIPUA_TRACE_ERROR, "%s", not_found_log);
    return SIPUA_NOTFOUND;
  }
  // A null tr covers a tid known only from the answered index, which therefore reports a wrong
  // state instead of not found.
  if (tr == nullptr || tr->state == NIST_COMPLETED || tr->state == NIST_TERMINATED) {
    SIPUA_TRACE(SIPUA_TRACE_ERROR, "sipua: transaction already answered\n");
    return SIPUA_WRONG_STATE;
  }
  if (answer == nullptr) {
    // Of the statuses that reach this point, only 300 has no default response.
    if (status == 300) return SIPUA_UNDEFINED_ERROR;
    osip_message_t *raw = nullptr;
    int i = sipua_response_build_default(&raw, nullptr, status, tr->orig_request);
    if (i != 0) return i;
    owned.reset(raw);
  }
  sipua_transaction_queue(tr, owned.release());
  sipua_worker_wakeup();
  return SIPUA_OK;
}

// Only the log text is specific to this wrapper; parameter rules and ownership of the answer are
// those of sipua_unrelated_answer_send.
int sipua_message_send_answer(int tid, int status, osip_message_t *answer) {
  return sipua_unrelated_answer_send(tid, status, answer, "sipua: No MESSAGE transaction found\n");
}

int sipua_send_message(osip_transaction_t *tr, osip_message_t *sip, char *host, int port, int out_socket) {
  // A suppressed 101 returns 0, so the caller sees it as sent.
  if (sipua_ctx.dont_send_101 && MSG_IS_RESPONSE(sip) && sip->status_code == 101) return 0;
  auto *via = static_cast<osip_via_t *>(osip_list_get(&sip->vias, 0));
  if (via == nullptr || via->protocol == nullptr) return -1;
  std::string dest;
  if (MSG_IS_REQUEST(sip)) {
    if (sip->sip_method == nullptr) return -1;
    osip_uri_t *uri = sip->req_uri;
    auto *route = static_cast<osip_route_t *>(osip_list_get(&sip->routes, 0));
    // The first Route replaces the Request-URI as next hop only if it carries lr, the mark of a
    // loose router.
    if (route != nullptr && route->url != nullptr) {
      osip_uri_param_t *lr = nullptr;
      osip_uri_uparam_get_byname(route->url, const_cast<char *>("lr"), &lr);
      if (lr != nullptr) uri = route->url;
    }
    if (uri == nullptr) return -1;
    // maddr overrides the host but not the port: host a, port 5070 and maddr=b lead to b:5070. For
    // requests the host and port arguments are ignored.
    osip_uri_param_t *maddr = nullptr;
    osip_uri_uparam_get_byname(uri, const_cast<char *>("maddr"), &maddr);
    dest = maddr != nullptr && maddr->gvalue != nullptr ? maddr->gvalue : (uri->host != nullptr ? uri->host : "");
    port = uri->port != nullptr ? osip_atoi(uri->port) : 5060;
  } else if (host == nullptr) {
    // Without a given host, the address comes from maddr, then received, then the Via host, and
    // the port separately from rport, then the Via port, then 5060. A Via of phone:5070 with
    // received=gw and rport=40001 is answered at gw:40001.
    osip_generic_param_t *p = nullptr;
    osip_via_param_get_byname(via, const_cast<char *>("maddr"), &p);
    if (p == nullptr || p->gvalue == nullptr) osip_via_param_get_byname(via, const_cast<char *>("received"), &p);
    dest = p != nullptr && p->gvalue != nullptr ? p->gvalue : (via->host != nullptr ? via->host : "");
    osip_generic_param_t *rport = nullptr;
    osip_via_param_get_byname(via, const_cast<char *>("rport"), &rport);
    if (rport != nullptr && rport->gvalue != nullptr) port = osip_atoi(rport->gvalue);
    else if (via->port != nullptr) port = osip_atoi(via->port);
    else port = 5060;
  } else {
    dest = host;
  }
  // The destination is already settled here, so a hook that edits the Route or Request-URI does
  // not redirect the message.
  if (sipua_ctx.hook != nullptr) sipua_ctx.hook(sip, 0);
  sipua_transport *t = nullptr;
  // The top Via's protocol selects the transport, ignoring case; an unknown one fails with -1
  // after the hook has already run.
  if (osip_strcasecmp(via->protocol, "udp") == 0) t = &sipua_udp;
  else if (osip_strcasecmp(via->protocol, "tcp") == 0) t = &sipua_tcp;
  else if (osip_strcasecmp(via->protocol, "tls") == 0) t = &sipua_tls;
  else return -1;
  int i = t->send_message(tr, sip, dest.c_str(), port, out_socket);
  return i != 0 ? i : 0;
}
