// Building requests: outside and inside dialogs, REGISTER, PUBLISH, CANCEL, Via, Contact, route
// sets and the random identifiers.
#include "kwvoip/sipua/sipua.h"

#include <netinet/in.h>
#include <strings.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "kwvoip/sipua/sipua_internal.h"

namespace {

// Both strings stay empty when there is no transport or it has no get_masquerade callback, so
// callers test the first character. The buffers must hold 65 and 10 bytes, the sizes passed on
// here.
void masquerade(char *addr, char *port) {
  addr[0] = '\0';
  port[0] = '\0';
  if (sipua_ctx.transport != nullptr && sipua_ctx.transport->get_masquerade != nullptr) {
    sipua_ctx.transport->get_masquerade(addr, 65, port, 10);
  }
}

int transport_family() { return sipua_ctx.transport != nullptr ? sipua_ctx.transport->family : AF_INET; }

// The local address for Via and Contact; false when there is none.
bool local_address(char *buf) {
  buf[0] = '\0';
  char tmp[65];
  sipua_local_ip_find(transport_family(), tmp, 50);
  snprintf(buf, 65, "%s", tmp);
  return buf[0] != '\0';
}


// Moves the To URI's headers into the request, as the URI form of a callee may carry them.
void convert_uri_headers(osip_message_t *request) {
  if (request->to == nullptr || request->to->url == nullptr) return;
  osip_list_t *headers = &request->to->url->url_headers;
  // Taking the head until the list is empty unlinks and frees each header once, whichever branch
  // it goes through. With sip:bob@host?Subject=hi&From=x the request gains a Subject header and
  // the From is discarded.
  while (!osip_list_eol(headers, 0)) {
    auto *h = static_cast<osip_uri_header_t *>(osip_list_get(headers, 0));
    osip_list_remove(headers, 0);
    const char *name = h->gname != nullptr ? h->gname : "";
    const char *value = h->gvalue != nullptr ? h->gvalue : "";
    // The builder sets these headers itself, and a callee's URI must not add to them or replace
    // them.
    if (osip_strcasecmp(name, "from") == 0 || osip_strcasecmp(name, "to") == 0 ||
        osip_strcasecmp(name, "call-id") == 0 || osip_strcasecmp(name, "cseq") == 0 ||
        osip_strcasecmp(name, "via") == 0 || osip_strcasecmp(name, "contact") == 0) {
      // dropped
    } else if (osip_strcasecmp(name, "route") == 0) {
      // osip keeps Route in a list of its own; as a generic header it would be missed by code that
      // reads request->routes.
      osip_message_set_route(request, value);
    } else if (osip_strcasecmp(name, "content-type") == 0) {
      osip_message_set_content_type(request, value);
    } else {
      osip_message_set_header(request, name, value);
    }
    osip_uri_header_free(h);
  }
}

// Removes the first method parameter that has a value, so sip:bob@host;method=INVITE becomes
// sip:bob@host. A null URI is accepted.
void remove_method_param(osip_uri_t *uri) {
  if (uri == nullptr) return;
  for (int pos = 0; pos < osip_list_size(&uri->url_params); ++pos) {
    auto *p = static_cast<osip_uri_param_t *>(osip_list_get(&uri->url_params, pos));
    if (p->gname != nullptr && strlen(p->gname) == 6 && osip_strcasecmp(p->gname, "method") == 0 &&
        p->gvalue != nullptr) {
      osip_list_remove(&uri->url_params, pos);
      osip_uri_param_free(p);
      return;
    }
  }
}

}  // namespace

// Percent-escapes a user name for a SIP URI: letters, digits and the marks in kKeep pass through,
// other bytes become % and two hex digits. "a b" gives a%20b. As % itself is escaped, a%20b would
// turn into a%2520b, so pass unescaped text, and not null.
std::string sipua_escape_user(const char *user) {
  static const char kKeep[] = "-_.!~*'()&=+$,;?/";
  std::string out;
  // Reading bytes as unsigned keeps values above 127 at two hex digits, which with % and the
  // terminator fill the four-byte buffer.
  for (const unsigned char *p = reinterpret_cast<const unsigned char *>(user); *p != 0; ++p) {
    if ((*p >= 'a' && *p <= 'z') || (*p >= 'A' && *p <= 'Z') || (*p >= '0' && *p <= '9') ||
        strchr(kKeep, *p) != nullptr) {
      out += static_cast<char>(*p);
    } else {
      char hex[4];
      snprintf(hex, sizeof hex, "%%%02x", *p);
      out += hex;
    }
  }
  return out;
}

unsigned int sipua_via_branch_new() { return osip_build_random_number(); }

// Allocated with osip_malloc because callers hand the text to osip structures, which free it
// themselves. Returns null when memory runs out, so callers check before using it.
char *sipua_random_number_text() {
  char *buf = static_cast<char *>(osip_malloc(33));
  if (buf != nullptr) snprintf(buf, 33, "%u", osip_build_random_number());
  return buf;
}

char *sipua_from_tag_new() { return sipua_random_number_text(); }
char *sipua_to_tag_new() { return sipua_random_number_text(); }

int sipua_random_number_fill(char *buf, int size) {
  snprintf(buf, static_cast<size_t>(size), "%u", osip_build_random_number());
  return 0;
}

// The returned pointer belongs to the topmost Via, so it must not be freed or used after the
// message is gone.
const char *sipua_message_transport_protocol(osip_message_t *sip) {
  if (sip == nullptr) return nullptr;
  auto *via = static_cast<osip_via_t *>(osip_list_get(&sip->vias, 0));
  return via != nullptr ? via->protocol : nullptr;
}

// The Call-ID must be set first: a request without one is refused, and its host stands in when
// local_ip is null. The transport name comes from sipua_ctx, not from the unnamed parameter.
int sipua_request_add_via(osip_message_t *request, const char *, const char *local_ip) {
  if (request == nullptr) return SIPUA_BADPARAMETER;
  if (request->call_id == nullptr) return SIPUA_SYNTAXERROR;
  if (local_ip == nullptr) {
    if (request->call_id->host == nullptr) return SIPUA_SYNTAXERROR;
    local_ip = request->call_id->host;
  }
  char addr[65], port[10];
  masquerade(addr, port);
  if (port[0] == '\0') snprintf(port, sizeof port, "%s", "5060");
  char tmp[200];
  // An IPv6 address needs brackets to keep its colons apart from the port. This case comes before
  // use_rport, so an IPv6 Via carries no rport.
  if (transport_family() == AF_INET6) {
    snprintf(tmp, sizeof tmp, "SIP/2.0/%s [%s]:%s;branch=z9hG4bK%u", sipua_ctx.transport_name, local_ip, port,
             sipua_via_branch_new());
  } else if (sipua_ctx.use_rport) {
    // rport asks the receiver to answer to the port the request really came from, which matters
    // behind a NAT. Port 5060 and number 7 give SIP/2.0/UDP host:5060;rport;branch=z9hG4bK7; the
    // z9hG4bK prefix marks an RFC 3261 branch.
    snprintf(tmp, sizeof tmp, "SIP/2.0/%s %s:%s;rport;branch=z9hG4bK%u", sipua_ctx.transport_name, local_ip, port,
             sipua_via_branch_new());
  } else {
    snprintf(tmp, sizeof tmp, "SIP/2.0/%s %s:%s;branch=z9hG4bK%u", sipua_ctx.transport_name, local_ip, port,
             sipua_via_branch_new());
  }
  return osip_message_set_via(request, tmp);
}

// Reads the user from From and insists on a Via, so both must be in the request already. The
// transport's masquerade address takes precedence over the local one.
int sipua_request_add_contact(osip_message_t *request) {
  if (sipua_ctx.transport == nullptr) return SIPUA_NO_NETWORK;
  if (request == nullptr) return SIPUA_BADPARAMETER;
  char addr[65], port[10];
  masquerade(addr, port);
  auto *via = static_cast<osip_via_t *>(osip_list_get(&request->vias, 0));
  if (via == nullptr || via->protocol == nullptr) {
    SIPUA_TRACE(SIPUA_TRACE_ERROR, "sipua: missing via header\n");
    return SIPUA_SYNTAXERROR;
  }
  if (request->from == nullptr || request->from->url == nullptr) return SIPUA_SYNTAXERROR;
  const char *user = request->from->url->username;
  char local[65];
  if (addr[0] == '\0') {
    local_address(local);
    snprintf(addr, sizeof addr, "%s", local);
  }
  if (addr[0] == '\0') {
    SIPUA_TRACE(SIPUA_TRACE_ERROR, "sipua: no default interface defined\n");
    return SIPUA_NO_NETWORK;
  }
  bool v6 = transport_family() == AF_INET6;
  std::string host = v6 ? std::string("[") + addr + "]" : std::string(addr);
  std::string contact = "<sip:";
  if (user != nullptr) contact += sipua_escape_user(user) + "@";
  contact += host + ":" + port + ">";
  // A sip URI without a transport parameter implies UDP here, so others are named. The closing
  // bracket is taken off first to keep the parameter inside the URI, as in
  // <sip:ann@host:5060;transport=TCP>.
  if (osip_strcasecmp(sipua_ctx.transport_name, "UDP") != 0) {
    contact.pop_back();
    contact += std::string(";transport=") + sipua_ctx.transport_name + ">";
  }
  return osip_message_set_contact(request, contact.c_str());
}

// Creates a request with a new From tag, Call-ID, CSeq and Via, but no Contact. On failure *out
// stays null. For REGISTER the to argument is ignored and proxy names the registrar; for other
// methods proxy is an optional first hop.
int sipua_request_build_out_of_dialog(osip_message_t **out, const char *method, const char *to, const char *,
                                      const char *from, const char *proxy) {
  *out = nullptr;
  if (method == nullptr || method[0] == '\0') return SIPUA_BADPARAMETER;
  if (sipua_ctx.transport == nullptr) return SIPUA_NO_NETWORK;
  char local[65];
  if (!local_address(local)) {
    SIPUA_TRACE(SIPUA_TRACE_ERROR, "sipua: no default interface defined\n");
    return SIPUA_NO_NETWORK;
  }
  osip_message_t *raw = nullptr;
  int i = osip_message_init(&raw);
  if (i != 0) return i;
  // Frees the half-built message on the early returns below, until release() hands it to the
  // caller.
  SipMessagePtr request(raw);
  osip_message_set_method(raw, osip_strdup(method));
  osip_message_set_version(raw, osip_strdup("SIP/2.0"));
  osip_message_set_status_code(raw, 0);
  osip_message_set_reason_phrase(raw, nullptr);

  bool is_register = strcmp(method, "REGISTER") == 0;
  if (is_register) {
    osip_uri_t *uri = nullptr;
    if ((i = osip_uri_init(&uri)) != 0) return i;
    // The request URI of a REGISTER is the registrar. On failure the URI is freed by hand, because
    // the message does not own it yet.
    if ((i = osip_uri_parse(uri, proxy != nullptr ? proxy : "")) != 0) {
      osip_uri_free(uri);
      return i;
    }
    osip_message_set_uri(raw, uri);
    // A client registers its own address, so To is built from the From text.
    i = osip_message_set_to(raw, from);
    if (i != 0 || raw->to == nullptr) return i != 0 ? i : SIPUA_SYNTAXERROR;
    convert_uri_headers(raw);
  } else {
    i = osip_message_set_to(raw, to != nullptr ? to : "");
    if (i != 0 || raw->to == nullptr) {
      SIPUA_TRACE(SIPUA_TRACE_ERROR, "ERROR: callee address does not seems to be a sipurl: %s\n",
                  to != nullptr ? to : "");
      return i != 0 ? i : SIPUA_SYNTAXERROR;
    }
    // Has to run before the To URI is cloned below, or the request URI would carry the headers
    // meant for the message.
    convert_uri_headers(raw);
    if (proxy != nullptr && proxy[0] != '\0') {
      osip_route_t *route = nullptr;
      if ((i = osip_route_init(&route)) != 0) return i;
      if ((i = osip_route_parse(route, proxy)) != 0) {
        osip_route_free(route);
        return i;
      }
      osip_uri_param_t *lr = nullptr;
      osip_uri_uparam_get_byname(route->url, const_cast<char *>("lr"), &lr);
      // With lr the proxy is a loose router: the callee is the request URI and the proxy goes into
      // Route. Without it the proxy's URI becomes the request URI, and the callee goes into Route
      // so that its address is not lost.
      if (lr != nullptr) {
        osip_uri_t *copy = nullptr;
        if ((i = osip_uri_clone(raw->to->url, &copy)) != 0) {
          osip_route_free(route);
          return i;
        }
        osip_message_set_uri(raw, copy);
        // Position 0 puts the proxy ahead of a Route taken from the To URI's headers. The message
        // owns route from here on.
        osip_list_add(&raw->routes, route, 0);
      } else {
        osip_message_set_uri(raw, route->url);
        // The message now owns this URI; detaching it stops osip_route_free from freeing it too.
        route->url = nullptr;
        osip_route_free(route);
        osip_message_set_route(raw, to);
      }
    } else {
      osip_uri_t *copy = nullptr;
      if ((i = osip_uri_clone(raw->to->url, &copy)) != 0) return i;
      osip_message_set_uri(raw, copy);
    }
  }
  i = osip_message_set_from(raw, from != nullptr ? from : "");
  if (i != 0 || raw->from == nullptr) return i != 0 ? i : SIPUA_SYNTAXERROR;
  // From was parsed from the same text as To, whose headers have already been moved into the
  // message, so this second set is dropped.
  if (is_register && raw->from->url != nullptr) {
    osip_uri_header_freelist(&raw->from->url->url_headers);
  }
  remove_method_param(raw->to->url);
  remove_method_param(raw->from->url);
  remove_method_param(raw->req_uri);

  char *tag = sipua_from_tag_new();
  if (tag == nullptr) return SIPUA_NOMEM;
  osip_from_set_tag(raw->from, tag);
  char *callid = sipua_random_number_text();
  if (callid == nullptr) return SIPUA_NOMEM;
  osip_call_id_t *cid = nullptr;
  if ((i = osip_call_id_init(&cid)) != 0) {
    osip_free(callid);
    return i;
  }
  osip_call_id_set_number(cid, callid);
  raw->call_id = cid;

  osip_cseq_t *cseq = nullptr;
  if ((i = osip_cseq_init(&cseq)) != 0) return i;
  osip_cseq_set_number(cseq, osip_strdup(is_register ? "1" : "20"));
  osip_cseq_set_method(cseq, osip_strdup(method));
  raw->cseq = cseq;
  if (cseq->number == nullptr || cseq->method == nullptr) return SIPUA_NOMEM;

  // Comes after the Call-ID is set, because sipua_request_add_via returns an error without one.
  if ((i = sipua_request_add_via(raw, nullptr, local)) != 0) return i;
  osip_message_set_max_forwards(raw, "70");
  if (strcmp(method, "OPTIONS") == 0) osip_message_set_accept(raw, "application/sdp");
  osip_message_set_user_agent(raw, "ZUNATALK");
  *out = request.release();
  return SIPUA_OK;
}

// Adds Contact and Expires to a REGISTER from the builder above. A contact from the caller is used
// as given; otherwise one is put together from the From user and this side's address. reg may be
// null.
int sipua_request_build_register(sipua_registration *reg, osip_message_t **out, const char *transport,
                                 const char *from, const char *proxy, const char *contact, int expires) {
  *out = nullptr;
  if (sipua_ctx.transport == nullptr) return SIPUA_NO_NETWORK;
  char addr[65], port[10];
  masquerade(addr, port);
  osip_message_t *raw = nullptr;
  int i = sipua_request_build_out_of_dialog(&raw, "REGISTER", nullptr, transport, from, proxy);
  if (i != 0) return i;
  SipMessagePtr request(raw);
  char local[65];
  if (!local_address(local)) {
    SIPUA_TRACE(SIPUA_TRACE_ERROR, "sipua: no default interface defined\n");
    return SIPUA_NO_NETWORK;
  }
  if (contact != nullptr) {
    osip_message_set_contact(raw, contact);
  } else if (raw->from != nullptr && raw->from->url != nullptr) {
    osip_contact_t *c = nullptr;
    if ((i = osip_contact_init(&c)) != 0) return i;
    if ((i = osip_uri_init(&c->url)) != 0) {
      osip_contact_free(c);
      return i;
    }
    if (raw->from->url->username != nullptr) osip_uri_set_username(c->url, osip_strdup(raw->from->url->username));
    bool use_masq = addr[0] != '\0' && raw->req_uri != nullptr && raw->req_uri->host != nullptr;
    osip_uri_set_host(c->url, osip_strdup(use_masq ? addr : local));
    osip_uri_set_port(c->url, osip_strdup(port));
    if (transport != nullptr && osip_strcasecmp(transport, "UDP") != 0) {
      osip_uri_uparam_add(c->url, osip_strdup("transport"), osip_strdup(transport));
    }
    // Requests routed through the registrar arrive with the registered URI as their request URI,
    // so the line value comes back and can tell registrations apart.
    if (reg != nullptr && reg->line[0] != '\0') {
      osip_uri_uparam_add(c->url, osip_strdup("line"), osip_strdup(reg->line));
    }
    if (reg != nullptr && reg->qvalue[0] != '\0') {
      osip_contact_param_add(c, osip_strdup("q"), osip_strdup(reg->qvalue));
    }
    osip_list_add(&raw->contacts, c, -1);
  }
  char exp[9];
  // 3600 is sent as the text "3600"; 0 asks the registrar to remove the binding.
  snprintf(exp, sizeof exp, "%i", expires);
  osip_message_set_expires(raw, exp);
  osip_message_set_content_length(raw, "0");
  *out = request.release();
  return SIPUA_OK;
}

// An empty to is refused, while an empty route counts as none, which makes the to address itself
// the request URI.
int sipua_request_build_publish(osip_message_t **out, const char *to, const char *from, const char *route) {
  *out = nullptr;
  if (to != nullptr && to[0] == '\0') return SIPUA_BADPARAMETER;
  if (route != nullptr && route[0] == '\0') route = nullptr;
  return sipua_request_build_out_of_dialog(out, "PUBLISH", to, "UDP", from, route);
}

// The first entry's lr parameter decides the form. With route set A, B and remote target T, loose
// routing gives request URI T and Route A, B; strict routing gives request URI A and Route B, T.
// The caller makes sure that the route set is not empty and the remote contact exists.
int sipua_dialog_fill_route_set(osip_dialog_t *dialog, osip_message_t *request) {
  auto *first = static_cast<osip_route_t *>(osip_list_get(&dialog->route_set, 0));
  osip_uri_param_t *lr = nullptr;
  osip_uri_uparam_get_byname(first->url, const_cast<char *>("lr"), &lr);
  int i;
  if (lr != nullptr) {
    osip_uri_t *uri = nullptr;
    if ((i = osip_uri_clone(dialog->remote_contact_uri->url, &uri)) != 0) return i;
    osip_message_set_uri(request, uri);
    for (int pos = 0; pos < osip_list_size(&dialog->route_set); ++pos) {
      osip_route_t *copy = nullptr;
      if ((i = osip_route_clone(static_cast<osip_route_t *>(osip_list_get(&dialog->route_set, pos)), &copy)) != 0) {
        return i;
      }
      osip_list_add(&request->routes, copy, -1);
    }
    return SIPUA_OK;
  }
  osip_uri_t *uri = nullptr;
  if ((i = osip_uri_clone(first->url, &uri)) != 0) return i;
  osip_message_set_uri(request, uri);
  // Starts at 1 because the first hop is already the request URI.
  for (int pos = 1; pos < osip_list_size(&dialog->route_set); ++pos) {
    osip_route_t *copy = nullptr;
    if ((i = osip_route_clone(static_cast<osip_route_t *>(osip_list_get(&dialog->route_set, pos)), &copy)) != 0) {
      return i;
    }
    osip_list_add(&request->routes, copy, -1);
  }
  char *target = nullptr;
  if ((i = osip_uri_to_str(dialog->remote_contact_uri->url, &target)) != 0) return i;
  OsipTextPtr owner(target);
  std::string route = std::string("<") + target + ">";
  // The remote target goes last, so that the last strict router can make it the request URI again.
  return osip_message_set_route(request, route.c_str());
}

int sipua_request_build_in_dialog(osip_message_t **out, const char *method, osip_dialog_t *dialog, const char *) {
  *out = nullptr;
  if (dialog == nullptr) return SIPUA_BADPARAMETER;
  if (sipua_ctx.transport == nullptr) return SIPUA_NO_NETWORK;
  char addr[65], port[10];
  masquerade(addr, port);
  osip_message_t *raw = nullptr;
  int i = osip_message_init(&raw);
  if (i != 0) return i;
  SipMessagePtr request(raw);
  if (dialog->remote_contact_uri == nullptr || dialog->remote_contact_uri->url == nullptr) return SIPUA_SYNTAXERROR;
  char local[65];
  if (!local_address(local)) {
    SIPUA_TRACE(SIPUA_TRACE_ERROR, "sipua: no default interface defined\n");
    return SIPUA_NO_NETWORK;
  }
  osip_message_set_method(raw, osip_strdup(method));
  osip_message_set_version(raw, osip_strdup("SIP/2.0"));
  if (raw->sip_method == nullptr || raw->sip_version == nullptr) return SIPUA_NOMEM;
  osip_message_set_status_code(raw, 0);
  if (osip_list_eol(&dialog->route_set, 0)) {
    osip_uri_t *uri = nullptr;
    if ((i = osip_uri_clone(dialog->remote_contact_uri->url, &uri)) != 0) return i;
    osip_message_set_uri(raw, uri);
  } else if ((i = sipua_dialog_fill_route_set(dialog, raw)) != 0) {
    return i;
  }
  if ((i = osip_to_clone(dialog->remote_uri, &raw->to)) != 0) return i;
  if ((i = osip_from_clone(dialog->local_uri, &raw->from)) != 0) return i;
  osip_message_set_call_id(raw, dialog->call_id);

  bool is_ack = strcmp(method, "ACK") == 0;
  // ACK takes no new number; other methods advance the dialog's counter, so after 20 a BYE carries
  // 21. The number is used up when the request is built, even if it is not sent.
  if (!is_ack) dialog->local_cseq++;
  char number[20];
  snprintf(number, sizeof number, "%i", dialog->local_cseq);
  osip_cseq_t *cseq = nullptr;
  if ((i = osip_cseq_init(&cseq)) != 0) return i;
  osip_cseq_set_number(cseq, osip_strdup(number));
  osip_cseq_set_method(cseq, osip_strdup(method));
  raw->cseq = cseq;

  osip_message_set_max_forwards(raw, "70");
  // The order matters: the Via needs the Call-ID, and the Contact needs the Via and From.
  if ((i = sipua_request_add_via(raw, nullptr, local)) != 0) return i;
  sipua_request_add_contact(raw);
  if (strcmp(method, "OPTIONS") == 0) osip_message_set_accept(raw, "application/sdp");
  osip_message_set_user_agent(raw, sipua_ctx.user_agent);
  *out = request.release();
  return SIPUA_OK;
}

int sipua_request_build_bye(osip_message_t **out, osip_dialog_t *dialog, const char *transport) {
  return sipua_request_build_in_dialog(out, "BYE", dialog, transport);
}

// The receiver matches a CANCEL to its INVITE by the topmost Via's branch, so that Via is cloned
// and not made anew. Request URI, To, From and Call-ID are copied as well. The INVITE must have
// these fields and is left unchanged.
int sipua_request_build_cancel(osip_message_t **out, osip_message_t *invite) {
  *out = nullptr;
  osip_message_t *raw = nullptr;
  int i = osip_message_init(&raw);
  if (i != 0) return i;
  SipMessagePtr cancel(raw);
  osip_message_set_method(raw, osip_strdup("CANCEL"));
  osip_message_set_version(raw, osip_strdup("SIP/2.0"));
  osip_message_set_status_code(raw, 0);
  if ((i = osip_uri_clone(invite->req_uri, &raw->req_uri)) != 0) return i;
  if ((i = osip_to_clone(invite->to, &raw->to)) != 0) return i;
  if ((i = osip_from_clone(invite->from, &raw->from)) != 0) return i;
  if ((i = osip_call_id_clone(invite->call_id, &raw->call_id)) != 0) return i;
  if ((i = osip_cseq_clone(invite->cseq, &raw->cseq)) != 0) return i;
  // Only the method changes, so an INVITE with CSeq 20 INVITE is cancelled by 20 CANCEL.
  osip_free(raw->cseq->method);
  raw->cseq->method = osip_strdup("CANCEL");
  if (raw->cseq->method == nullptr) return SIPUA_NOMEM;
  auto *via = static_cast<osip_via_t *>(osip_list_get(&invite->vias, 0));
  if (via == nullptr) return SIPUA_UNDEFINED_ERROR;
  osip_via_t *via_copy = nullptr;
  if ((i = osip_via_clone(via, &via_copy)) != 0) return i;
  osip_list_add(&raw->vias, via_copy, -1);
  // The same Route headers send the CANCEL along the path of the INVITE.
  for (int pos = 0; pos < osip_list_size(&invite->routes); ++pos) {
    osip_route_t *copy = nullptr;
    if ((i = osip_route_clone(static_cast<osip_route_t *>(osip_list_get(&invite->routes, pos)), &copy)) != 0) {
      return i;
    }
    osip_list_add(&raw->routes, copy, -1);
  }
  osip_message_set_max_forwards(raw, "70");
  osip_message_set_user_agent(raw, sipua_ctx.user_agent);
  *out = cancel.release();
  return SIPUA_OK;
}
