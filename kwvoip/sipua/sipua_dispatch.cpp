// The worker's network read and the dispatch of every received message: to its transaction,
// to a dialog's handler, or answered here.
#include "kwvoip/sipua/sipua.h"

#include <errno.h>
#include <unistd.h>

#include <cctype>
#include <cstring>
#include <string>

#include "kwvoip/sipua/sipua_handlers.h"
#include "kwvoip/sipua/sipua_internal.h"

namespace {

void drain_worker_pipe() {
  char scratch[500];
  if (sipua_pipe_read(sipua_ctx.worker_pipe, scratch, 499) < 0) {
    // Nothing left to drain.
  }
}

bool server_match(sipua_dialog *d, osip_message_t *request) {
  return d->dialog != nullptr && osip_dialog_match_as_uas(d->dialog, request) == 0;
}

int cseq_number(osip_message_t *sip) {
  return sip->cseq != nullptr && sip->cseq->number != nullptr ? osip_atoi(sip->cseq->number) : -1;
}

const char *via_branch(osip_via_t *via) {
  osip_generic_param_t *b = nullptr;
  if (via != nullptr) osip_via_param_get_byname(via, const_cast<char *>("branch"), &b);
  return b != nullptr ? b->gvalue : nullptr;
}

bool has_to_tag(osip_message_t *sip) {
  osip_generic_param_t *tag = nullptr;
  if (sip->to != nullptr) osip_to_get_tag(sip->to, &tag);
  return tag != nullptr;
}

// Parks a transaction and answers its request.
void park_and_answer(sipua_dialog *dialog, osip_transaction_t *tr, osip_event_t *evt, int status, const char *reason) {
  sipua_park_transaction(tr);
  sipua_default_answer_send(dialog, tr, evt, status, reason);
}

// ---- Checks every new request passes before anything acts on it ----

// The option tags this agent implements (a Require naming another one is refused with 420).
bool supported_option(const std::string &tag) {
  return osip_strcasecmp(tag.c_str(), "timer") == 0;
}

// A decimal number of at most max_digits digits and nothing else.
bool plain_number(const char *text, size_t max_digits, unsigned long long *value) {
  if (text == nullptr) return false;
  size_t n = strlen(text);
  if (n == 0 || n > max_digits) return false;
  unsigned long long v = 0;
  for (size_t k = 0; k < n; ++k) {
    if (text[k] < '0' || text[k] > '9') return false;
    v = v * 10 + static_cast<unsigned long long>(text[k] - '0');
  }
  *value = v;
  return true;
}

// The largest body a message can announce: no datagram carries more.
constexpr unsigned long long kMaxContentLength = 65535;

struct Refusal {
  int status = 0;
  std::string unsupported;  // the option tags a 420 lists
};

// A multipart Content-Type without the boundary that separates its parts: a body nobody can read.
bool multipart_without_boundary(osip_message_t *sip) {
  osip_content_type_t *ct = sip->content_type;
  if (ct == nullptr || ct->type == nullptr || osip_strcasecmp(ct->type, "multipart") != 0) return false;
  osip_generic_param_t *boundary = nullptr;
  osip_content_type_param_get_byname(ct, const_cast<char *>("boundary"), &boundary);
  return boundary == nullptr || boundary->gvalue == nullptr || boundary->gvalue[0] == '\0';
}

// The name of a header line ("" for a continuation line), lower-cased.
std::string header_name(const std::string &line) {
  if (line.empty() || line[0] == ' ' || line[0] == '\t') return "";
  size_t colon = line.find(':');
  if (colon == std::string::npos) return "";
  std::string name = line.substr(0, colon);
  while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) name.pop_back();
  for (char &ch : name) ch = static_cast<char>(tolower(static_cast<unsigned char>(ch)));
  return name;
}

// A request that libosip2 refused for a multipart body without boundary, read without its body
// (its Content-Type kept, so that the checks refuse it); nullptr for anything else that does not
// parse.
osip_message_t *parse_without_unreadable_body(const char *buf, size_t len) {
  std::string text(buf, len);
  size_t end = text.find("\r\n\r\n");
  if (end == std::string::npos) return nullptr;
  // The header block without Content-Type and Content-Length; the Content-Type's value apart.
  std::string head;
  std::string content_type;
  bool dropping = false;
  size_t at = 0;
  while (at < end) {
    size_t eol = text.find("\r\n", at);
    if (eol == std::string::npos || eol > end) eol = end;
    std::string line = text.substr(at, eol - at);
    at = eol + 2;
    std::string name = header_name(line);
    if (!name.empty() || head.empty()) dropping = false;
    if (name == "content-type" || name == "c") {
      dropping = true;
      content_type = line.substr(line.find(':') + 1);
    } else if (name == "content-length" || name == "l") {
      dropping = true;
    } else if (dropping && name.empty() && !content_type.empty()) {
      content_type += " " + line;  // a folded Content-Type
    }
    if (!dropping) head += line + "\r\n";
  }
  head += "\r\n";
  size_t first = content_type.find_first_not_of(" \t");
  content_type = first == std::string::npos ? "" : content_type.substr(first);
  osip_message_t *sip = nullptr;
  if (content_type.empty() || osip_message_init(&sip) != 0) return nullptr;
  if (osip_message_parse(sip, head.c_str(), head.size()) != 0 || !MSG_IS_REQUEST(sip) ||
      osip_message_set_content_type(sip, content_type.c_str()) != 0 || !multipart_without_boundary(sip)) {
    osip_message_free(sip);
    return nullptr;
  }
  return sip;
}

// The status a request must be refused with before it is dispatched (0 when it may go on):
// 505 for another SIP version; 400 for a multipart body without boundary, a Content-Length that
// is no number or larger than any datagram, a CSeq whose number is no number or 2^31 or more or
// whose method is not the request's, and an INVITE without Contact; 420 for a Require naming an
// option tag this agent does not implement (ACK and CANCEL are never refused for it).
Refusal check_request(osip_message_t *req) {
  Refusal r;
  if (req->sip_version == nullptr || osip_strcasecmp(req->sip_version, "SIP/2.0") != 0) {
    r.status = 505;
    return r;
  }
  if (multipart_without_boundary(req)) {
    r.status = 400;
    return r;
  }
  unsigned long long value = 0;
  if (req->content_length != nullptr &&
      (!plain_number(req->content_length->value, 10, &value) || value > kMaxContentLength)) {
    r.status = 400;
    return r;
  }
  if (!plain_number(req->cseq->number, 10, &value) || value >= (1ULL << 31) || req->cseq->method == nullptr ||
      strcmp(req->cseq->method, req->sip_method) != 0) {
    r.status = 400;
    return r;
  }
  if (MSG_IS_INVITE(req)) {
    auto *contact = static_cast<osip_contact_t *>(osip_list_get(&req->contacts, 0));
    if (contact == nullptr || contact->url == nullptr) {
      r.status = 400;
      return r;
    }
  }
  if (MSG_IS_ACK(req) || MSG_IS_CANCEL(req)) return r;
  osip_header_t *h = nullptr;
  for (int pos = 0; (pos = osip_message_header_get_byname(req, "require", pos, &h)) >= 0 && h != nullptr; ++pos) {
    if (h->hvalue == nullptr) continue;
    std::string value_text = h->hvalue;
    size_t start = 0;
    while (start <= value_text.size()) {
      size_t comma = value_text.find(',', start);
      if (comma == std::string::npos) comma = value_text.size();
      std::string tag = value_text.substr(start, comma - start);
      size_t b = tag.find_first_not_of(" \t\r\n");
      size_t e = tag.find_last_not_of(" \t\r\n");
      tag = b == std::string::npos ? std::string() : tag.substr(b, e - b + 1);
      if (!tag.empty() && !supported_option(tag)) {
        if (!r.unsupported.empty()) r.unsupported += ", ";
        r.unsupported += tag;
      }
      start = comma + 1;
    }
  }
  if (!r.unsupported.empty()) r.status = 420;
  return r;
}

const char *from_tag_of(osip_message_t *sip) {
  osip_generic_param_t *tag = nullptr;
  if (sip->from != nullptr) osip_from_get_tag(sip->from, &tag);
  return tag != nullptr ? tag->gvalue : nullptr;
}

bool same_text(const char *a, const char *b) { return a != nullptr && b != nullptr && strcmp(a, b) == 0; }

// A request without To tag that has the Call-ID, From tag and CSeq of a server transaction the
// agent already has, but another top Via branch: the same request that reached us by two paths.
bool merged_with(osip_transaction_t *other, osip_transaction_t *tr, osip_message_t *req) {
  if (other == nullptr || other == tr || other->orig_request == nullptr) return false;
  osip_message_t *o = other->orig_request;
  if (o->call_id == nullptr || o->cseq == nullptr || req->call_id == nullptr) return false;
  if (!same_text(o->call_id->number, req->call_id->number)) return false;
  if ((o->call_id->host != nullptr || req->call_id->host != nullptr) &&
      !same_text(o->call_id->host, req->call_id->host)) {
    return false;
  }
  if (!same_text(from_tag_of(o), from_tag_of(req))) return false;
  if (!same_text(o->cseq->number, req->cseq->number) || !same_text(o->cseq->method, req->cseq->method)) return false;
  const char *mine = via_branch(tr->topvia);
  const char *theirs = via_branch(other->topvia);
  return mine != nullptr && theirs != nullptr && osip_strcasecmp(mine, theirs) != 0;
}

bool merged_request(osip_transaction_t *tr, osip_message_t *req) {
  if (tr == nullptr || has_to_tag(req)) return false;
  // The candidates come from the index by Call-ID, From tag and CSeq, not from a walk of every
  // server transaction or call (a busy agent holds thousands for their 32 s); the calls' INVITE
  // transactions are in it until they are freed.
  for (osip_transaction_t *other : sipua_txindex_same_request(req)) {
    if (merged_with(other, tr, req)) return true;
  }
  // One answered already, whose transaction is gone and only its answer kept.
  return sipua_txindex_answered_by_other_branch(req, via_branch(tr->topvia));
}

// Answers a request the agent refuses by itself. The transaction gets a link without records:
// it marks the request as answered here, so it is never reported to the application.
void refuse(osip_transaction_t *tr, osip_event_t *evt, int status, const std::string &unsupported) {
  sipua_link_free(tr);
  osip_transaction_set_your_instance(tr, sipua_link_new(nullptr, nullptr, nullptr, nullptr));
  sipua_park_transaction(tr);
  osip_message_t *answer = nullptr;
  if (sipua_response_build_default(&answer, nullptr, status, evt->sip) != 0 || answer == nullptr) return;
  if (!unsupported.empty()) osip_message_set_header(answer, "Unsupported", unsupported.c_str());
  osip_message_set_content_length(answer, "0");
  sipua_transaction_queue(tr, answer);
  sipua_worker_wakeup();
}

// Methods the signalling layer handles inside a call's dialog.
bool known_in_dialog_method(const char *method) {
  for (const char *m : {"INFO", "UPDATE", "NOTIFY", "REFER", "MESSAGE", "OPTIONS", "PRACK", "SUBSCRIBE"}) {
    if (osip_strcasecmp(method, m) == 0) return true;
  }
  return false;
}

}  // namespace

int sipua_network_read(int max_messages, int seconds, int useconds) {
  struct timeval wait = {seconds, useconds};
  bool forever = seconds == -1 || useconds == -1;
  while (max_messages != 0 && sipua_ctx.stop == 0) {
    fd_set rd, wr;
    FD_ZERO(&rd);
    FD_ZERO(&wr);
    int max_fd = 0;
    sipua_udp.add_to_sets(&rd, &wr, &max_fd);
    sipua_tcp.add_to_sets(&rd, &wr, &max_fd);
    sipua_tls.add_to_sets(&rd, &wr, &max_fd);
    int wfd = sipua_pipe_read_fd(sipua_ctx.worker_pipe);
    FD_SET(wfd, &rd);
    if (wfd > max_fd) max_fd = wfd;
    struct timeval tv = wait;
    // Connections with unsent output wait in the write set.
    int i = sipua_select(max_fd + 1, &rd, &wr, nullptr, forever ? nullptr : &tv);
    if (i < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (i > 0 && FD_ISSET(wfd, &rd)) drain_worker_pipe();
    if (i < 0) return SIPUA_NETWORK_FATAL;
    if (i > 0 && sipua_ctx.stop == 0) {
      sipua_udp.read_messages(&rd, &wr);
      sipua_tcp.read_messages(&rd, &wr);
      sipua_tls.read_messages(&rd, &wr);
    }
    --max_messages;
  }
  return 0;
}

int _sipua_handle_incoming_message(const char *buf, size_t len, int sock, const char *host, int port) {
  auto *evt = static_cast<osip_event_t *>(osip_malloc(sizeof(osip_event_t)));
  if (evt == nullptr) return SIPUA_NOMEM;
  memset(evt, 0, sizeof *evt);
  evt->type = UNKNOWN_EVT;
  int i = osip_message_init(&evt->sip);
  if (i != 0) {
    osip_free(evt);
    return i;
  }
  i = osip_message_parse(evt->sip, buf, len);
  if (i != 0) {
    // A request refused by the parser for a multipart body without boundary is answered 400
    // (by the checks below) rather than left unanswered.
    osip_message_t *head = parse_without_unreadable_body(buf, len);
    if (head == nullptr) {
      SIPUA_TRACE(SIPUA_TRACE_ERROR, "could not parse message\n");
      osip_event_free(evt);
      return i;
    }
    osip_message_free(evt->sip);
    evt->sip = head;
  }
  // Redacted only when the line is written; a message over 4097 bytes is logged truncated.
  if (sipua_trace_enabled(SIPUA_TRACE_DEBUG)) {
    size_t n = len < 4097 ? len : 4097;
    SIPUA_TRACE(SIPUA_TRACE_DEBUG, "_sipua_handle_incoming_message[%s:%d]:%s\n", host, port,
                sipua_redact_message(buf, n).c_str());
  }
  osip_message_t *sip = evt->sip;
  if (sip->call_id != nullptr && sip->call_id->number != nullptr) {
    SIPUA_TRACE(SIPUA_TRACE_INFO3, "MESSAGE REC. CALLID:%s\n", sip->call_id->number);
  }
  if (sipua_ctx.hook != nullptr) sipua_ctx.hook(sip, 1);
  if (MSG_IS_REQUEST(sip)) {
    if (sip->sip_method == nullptr || sip->req_uri == nullptr) {
      osip_event_free(evt);
      return SIPUA_SYNTAXERROR;
    }
    evt->type = MSG_IS_INVITE(sip) ? RCV_REQINVITE : MSG_IS_ACK(sip) ? RCV_REQACK : RCV_REQUEST;
  } else {
    evt->type = MSG_IS_STATUS_1XX(sip) ? RCV_STATUS_1XX : MSG_IS_STATUS_2XX(sip) ? RCV_STATUS_2XX : RCV_STATUS_3456XX;
  }
  // Every check below trusts the top Via only after it carries the real source.
  if (MSG_IS_REQUEST(sip)) osip_message_fix_last_via_header(sip, host, port);
  if (sip->cseq == nullptr || sip->call_id == nullptr || sip->from == nullptr || sip->to == nullptr ||
      osip_list_eol(&sip->vias, 0)) {
    osip_event_free(evt);
    return SIPUA_SYNTAXERROR;
  }
  if (MSG_IS_RESPONSE(sip) && sipua_txindex_deliver_answer(evt)) return 0;
  int indexed = MSG_IS_REQUEST(sip) ? sipua_txindex_deliver_request(evt) : -1;
  if (indexed == 1) return 0;
  if (indexed == 2) {
    sipua_context_lock();
    sipua_txindex_run_retired(evt);
    sipua_context_unlock();
    return 0;
  }
  if (indexed == 3) {
    // Its transaction is gone; the answer it sent goes out again (nothing if it expired meanwhile).
    std::string bytes;
    struct sockaddr_storage to;
    unsigned to_len = 0;
    if (sipua_txindex_answer_again(evt, &bytes, &to, &to_len)) sipua_udp_send_again(bytes, to, to_len);
    osip_event_free(evt);
    return 0;
  }
  // A request the index does not know is new; anything it cannot judge goes to the engine's walk.
  if (indexed < 0 && osip_find_transaction_and_add_event(sipua_ctx.engine, evt) == 0) return 0;
  SIPUA_TRACE(SIPUA_TRACE_INFO1, "This is a request\n");
  sipua_context_lock();
  if (MSG_IS_REQUEST(sip)) sipua_request_dispatch(evt, sock);
  else sipua_response_out_of_transaction(evt);
  sipua_context_unlock();
  return 0;
}

void sipua_default_answer_send(sipua_dialog *dialog, osip_transaction_t *tr, osip_event_t *evt, int status,
                               const char *reason) {
  osip_transaction_set_your_instance(tr, nullptr);
  osip_message_t *answer = nullptr;
  if (sipua_response_build_default(&answer, dialog != nullptr ? dialog->dialog : nullptr, status, evt->sip) != 0 ||
      answer == nullptr) {
    return;
  }
  if (reason != nullptr) {
    osip_free(answer->reason_phrase);
    answer->reason_phrase = osip_strdup(reason);
  }
  osip_message_set_content_length(answer, "0");
  if (status == 500) osip_message_set_header(answer, "Retry-After", "10");
  sipua_transaction_queue(tr, answer);
  sipua_worker_wakeup();
}

void sipua_request_dispatch(osip_event_t *evt, int sock) {
  osip_message_t *req = evt->sip;
  osip_transaction_t *tr = nullptr;
  Refusal refusal = check_request(req);
  if (refusal.status != 0 && MSG_IS_ACK(req)) {
    // An ACK gets no answer: a malformed one is dropped.
    SIPUA_TRACE(SIPUA_TRACE_ERROR, "sipua: malformed ACK dropped\n");
    osip_event_free(evt);
    return;
  }
  if (!MSG_IS_ACK(req)) {
    osip_fsm_type_t kind = MSG_IS_INVITE(req) ? IST : NIST;
    if (sipua_transaction_init(&tr, kind, sipua_ctx.engine, req) != 0) {
      osip_event_free(evt);
      return;
    }
    tr->in_socket = sock;
    tr->out_socket = sock;
    evt->transactionid = tr->transactionid;
    osip_transaction_set_your_instance(tr, nullptr);
    osip_transaction_add_event(tr, evt);
  }
  if (refusal.status != 0) {
    SIPUA_TRACE(SIPUA_TRACE_ERROR, "sipua: %s refused with %i\n", req->sip_method, refusal.status);
    refuse(tr, evt, refusal.status, refusal.unsupported);
    return;
  }
  if (merged_request(tr, req)) {
    SIPUA_TRACE(SIPUA_TRACE_ERROR, "sipua: merged %s refused with 482\n", req->sip_method);
    refuse(tr, evt, 482, std::string());
    return;
  }
  if (MSG_IS_CANCEL(req)) {
    sipua_cancel_process(tr, evt);
    return;
  }
  sipua_call *call = nullptr;
  sipua_dialog *dialog = nullptr;
  for (sipua_call *c : sipua_callindex_find(req->call_id)) {
    if (dialog != nullptr) break;
    for (sipua_dialog *d = c->dialogs; d != nullptr; d = d->next) {
      if (server_match(d, req)) {
        call = c;
        dialog = d;
        break;
      }
    }
  }
  if (dialog != nullptr && tr != nullptr && cseq_number(req) >= 0 && dialog->dialog->remote_cseq > 0) {
    int cseq = cseq_number(req);
    if (cseq < dialog->dialog->remote_cseq) {
      park_and_answer(dialog, tr, evt, 500, nullptr);
      return;
    }
    if (cseq == dialog->dialog->remote_cseq) {
      if (MSG_IS_INVITE(req) && !has_to_tag(req) && call->in_invite != nullptr) {
        const char *b1 = via_branch(tr->topvia);
        const char *b2 = via_branch(call->in_invite->topvia);
        if (b1 != nullptr && b2 != nullptr && osip_strcasecmp(b1, b2) == 0) {
          SIPUA_TRACE(SIPUA_TRACE_ERROR, "sipua: drop INVITE retransmission after INVITE reply\n");
          sipua_transaction_release(tr);
          return;
        }
        call = nullptr;
        dialog = nullptr;
      } else {
        SIPUA_TRACE(SIPUA_TRACE_ERROR, "sipua: receive a request with same cseq??\n");
        sipua_transaction_release(tr);
        return;
      }
    }
  }
  if (MSG_IS_INVITE(req)) {
    osip_message_t *trying = nullptr;
    if (sipua_response_build_default(&trying, nullptr, 100, req) != 0) {
      sipua_transaction_release(tr);
      return;
    }
    osip_message_set_content_length(trying, "0");
    sipua_transaction_queue(tr, trying);
    sipua_worker_wakeup();
  }
  if (dialog != nullptr) {
    if (tr != nullptr && !MSG_IS_BYE(req)) {
      if (sipua_dialog_bye_received(call, dialog) ||
          sipua_find_last_out_transaction(call, dialog, "BYE") != nullptr) {
        park_and_answer(dialog, tr, evt, 481, nullptr);
        return;
      }
    }
    if (tr != nullptr) dialog->dialog->remote_cseq = cseq_number(req);
    if (MSG_IS_INVITE(req)) {
      osip_transaction_t *last_in = sipua_find_last_in_invite(call, dialog);
      if (last_in != nullptr && last_in != tr && last_in->state != IST_COMPLETED && last_in->state != IST_CONFIRMED &&
          last_in->state != IST_TERMINATED) {
        park_and_answer(dialog, tr, evt, 500, "Retry Later");
        return;
      }
      osip_transaction_t *last_out = sipua_find_last_out_invite(call, dialog);
      if (last_out != nullptr && last_out->state != ICT_COMPLETED && last_out->state != ICT_TERMINATED) {
        park_and_answer(dialog, tr, evt, 491, nullptr);
        return;
      }
      sipua_dialog_update_remote_target(dialog->dialog, req);
      sipua_reinvite_process(call, dialog, tr, evt);
      return;
    }
    if (MSG_IS_BYE(req)) {
      if (has_to_tag(req)) {
        if (sipua_dialog_bye_received(call, dialog)) {
          park_and_answer(dialog, tr, evt, 500, "Call Already Terminated");
          return;
        }
        sipua_bye_process(call, dialog, tr, evt);
        return;
      }
      SIPUA_TRACE(SIPUA_TRACE_ERROR, "Uncompliant user agent: missing a tag in To of incoming BYE\n");
      park_and_answer(dialog, tr, evt, 481, "Missing tags in BYE");
      return;
    }
    if (MSG_IS_ACK(req)) {
      sipua_ack_process(call, dialog, evt);
      return;
    }
    if (!known_in_dialog_method(req->sip_method)) {
      // Nobody above would answer it: every request gets a final answer.
      park_and_answer(dialog, tr, evt, 501, nullptr);
      return;
    }
    sipua_dialog_request_process(call, dialog, tr, evt);
    return;
  }
  if (MSG_IS_ACK(req)) {
    osip_event_free(evt);
    return;
  }
  if (MSG_IS_INFO(req) || MSG_IS_BYE(req)) {
    park_and_answer(nullptr, tr, evt, 481, nullptr);
    return;
  }
  if (MSG_IS_INVITE(req)) {
    sipua_new_invite_process(tr, evt);
    return;
  }
  if (sipua_subscriptions_dispatch(tr, evt)) return;
  // OPTIONS, MESSAGE, REGISTER, PUBLISH and unknown methods outside dialogs: the signalling
  // layer answers them by transaction identifier.
  sipua_park_transaction(tr);
  sipua_worker_wakeup();
}

void sipua_response_out_of_transaction(osip_event_t *evt) {
  osip_message_t *res = evt->sip;
  if (res->cseq == nullptr || res->cseq->number == nullptr || res->to == nullptr || res->from == nullptr ||
      !sipua_message_is_method(res, "INVITE")) {
    osip_event_free(evt);
    return;
  }
  osip_generic_param_t *to_tag = nullptr;
  osip_to_get_tag(res->to, &to_tag);
  osip_generic_param_t *from_tag = nullptr;
  osip_from_get_tag(res->from, &from_tag);
  sipua_call *call = nullptr;
  sipua_dialog *dialog = nullptr;
  // Only the calls of the answer's Call-ID can be its own: every fork answers with our INVITE's.
  for (sipua_call *c : sipua_callindex_find(res->call_id)) {
    if (call != nullptr) break;
    if (c->id < 1 || c->dialogs == nullptr || c->out_invite == nullptr) continue;
    for (sipua_dialog *d = c->dialogs; d != nullptr; d = d->next) {
      if (d->id >= 1 && d->dialog != nullptr && d->dialog->remote_tag != nullptr && to_tag != nullptr &&
          to_tag->gvalue != nullptr && strcmp(d->dialog->remote_tag, to_tag->gvalue) == 0) {
        call = c;
        dialog = d;
        break;
      }
    }
    if (call == nullptr && c->out_invite->orig_request != nullptr) {
      osip_generic_param_t *our = nullptr;
      osip_from_get_tag(c->out_invite->orig_request->from, &our);
      if (our != nullptr && from_tag != nullptr && our->gvalue != nullptr && from_tag->gvalue != nullptr &&
          strcmp(our->gvalue, from_tag->gvalue) == 0) {
        call = c;
      }
    }
  }
  if (call == nullptr) {
    SIPUA_TRACE(SIPUA_TRACE_INFO1, "Incoming 2xx has no relations with current calls: Message discarded.\r\n");
    osip_event_free(evt);
    return;
  }
  if (dialog != nullptr) {
    SIPUA_TRACE(SIPUA_TRACE_INFO1, "2xx restransmission receveid.\r\n");
    if (dialog->stored_ack != nullptr && dialog->stored_ack->cseq != nullptr &&
        osip_strcasecmp(dialog->stored_ack->cseq->number, res->cseq->number) == 0) {
      osip_message_t *copy = nullptr;
      if (osip_message_clone(dialog->stored_ack, &copy) == 0) {
        sipua_send_message(nullptr, copy, nullptr, 0, -1);
        osip_message_free(copy);
        SIPUA_TRACE(SIPUA_TRACE_INFO1, "ACK restransmission sent.\r\n");
      }
    }
    osip_event_free(evt);
    return;
  }
  if (!MSG_IS_STATUS_2XX(res)) {
    // Only a 2xx from a fork we do not keep needs the ACK and BYE below.
    osip_event_free(evt);
    return;
  }
  sipua_stray_2xx_hangup(call, res);
  osip_event_free(evt);
}
