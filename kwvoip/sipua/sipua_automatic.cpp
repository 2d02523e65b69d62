// Automatic actions of the user agent: the default action for one event, refreshes of
// registrations, subscriptions, publications and session timers, retries of challenged,
// redirected and too brief requests, and the resend of 2xx answers whose ACK has not come.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <openssl/rand.h>

#include "kwvoip/sipua/sipua.h"
#include "kwvoip/sipua/sipua_internal.h"

namespace {

// Seconds for which a failed transaction may still be retried. The periodic passes also use it as
// the wait before a registration or publication without a 2xx is sent again.
constexpr int kRecent = 120;

// 0 stands for no transaction or no response yet; it matches none of the status tests in this
// code.
int status_of(osip_transaction_t *tr) {
  return tr != nullptr && tr->last_response != nullptr ? tr->last_response->status_code : 0;
}

bool answered(osip_transaction_t *tr) { return tr != nullptr && tr->orig_request != nullptr && tr->last_response != nullptr; }

// Age counts from the creation of the transaction, not from its answer.
bool recent(osip_transaction_t *tr, time_t now) { return now - tr->birth_time < kRecent; }

bool challenged(int status) { return status == 401 || status == 407; }

// Finished, recent and answered: the state in which a failed transaction may be retried.
bool retriable(osip_transaction_t *tr, time_t now) {
  // The null test must come first, because recent reads the transaction. The passes can therefore
  // hand over an empty slot without a check of their own.
  return tr != nullptr && sipua_transaction_finished(tr) && recent(tr, now) && answered(tr);
}

// Due once more than nine tenths of the period have passed: for 600 seconds that is from 541 on.
// Below 10 the integer division gives 0, so the whole period must pass. Period 0 means no refresh.
bool age_due(int period, time_t age) { return period != 0 && age > period - period / 10; }

// Credentials are appended to these lists later, so the old answers, made for a former nonce and
// CSeq, must go or both would be sent.
void strip_credentials(osip_message_t *sip) {
  osip_list_special_free(&sip->authorizations, reinterpret_cast<void (*)(void *)>(&osip_authorization_free));
  osip_list_special_free(&sip->proxy_authorizations, reinterpret_cast<void (*)(void *)>(&osip_authorization_free));
}

// The new number is allocated before the old one is freed, so a failure leaves the message whole.
// The callers check beforehand that CSeq and its number exist.
int cseq_raise(osip_message_t *sip) {
  char *number = sipua_strdup_printf("%i", atoi(sip->cseq->number) + 1);
  if (number == nullptr) return SIPUA_NOMEM;
  osip_free(sip->cseq->number);
  sip->cseq->number = number;
  return SIPUA_OK;
}

// The copy of a finished transaction's request for its retry: CSeq one higher (and the dialog's
// local CSeq), a new branch, no credentials.
int retry_copy(osip_transaction_t *tr, sipua_dialog *dialog, SipMessagePtr *out) {
  osip_message_t *raw = nullptr;
  int i = osip_message_clone(tr->orig_request, &raw);
  if (i != 0) {
    SIPUA_TRACE(SIPUA_TRACE_ERROR, "sipua: could not clone msg for authentication\n");
    return i;
  }
  SipMessagePtr copy(raw);
  // Tested before anything is changed: cseq_raise reads the number unchecked, and the branch
  // renewal needs a Via.
  if (osip_list_get(&raw->vias, 0) == nullptr || raw->cseq == nullptr || raw->cseq->number == nullptr) {
    SIPUA_TRACE(SIPUA_TRACE_ERROR, "sipua: missing via or cseq header\n");
    return SIPUA_SYNTAXERROR;
  }
  if ((i = cseq_raise(raw)) != 0) return i;
  // Keeps the dialog in step with the raised CSeq, so that its next request does not reuse the
  // number of this retry.
  if (dialog != nullptr && dialog->dialog != nullptr) dialog->dialog->local_cseq++;
  if ((i = sipua_via_branch_renew(raw)) != 0) return i;
  strip_credentials(raw);
  *out = std::move(copy);
  return SIPUA_OK;
}

// The Expires of a request takes the Min-Expires of a 423.
int apply_min_expires(osip_message_t *copy, osip_message_t *answer) {
  osip_header_t *min = nullptr;
  osip_header_t *expires = nullptr;
  osip_message_header_get_byname(answer, "min-expires", 0, &min);
  osip_message_get_expires(copy, 0, &expires);
  // Both headers are needed: the answer must name a minimum and the request must have an Expires
  // to raise. With Expires 60 and Min-Expires 300 the copy asks for 300.
  if (min == nullptr || min->hvalue == nullptr || expires == nullptr || expires->hvalue == nullptr) {
    return SIPUA_SYNTAXERROR;
  }
  char *value = osip_strdup(min->hvalue);
  if (value == nullptr) return SIPUA_NOMEM;
  osip_free(expires->hvalue);
  expires->hvalue = value;
  return SIPUA_OK;
}

// osip runs INVITE through its own client state machine, ICT; the other methods use NICT.
int start_transaction(osip_message_t *copy, osip_transaction_t **out) {
  bool invite = copy->sip_method != nullptr && osip_strcasecmp(copy->sip_method, "INVITE") == 0;
  return sipua_transaction_init(out, invite ? ICT : NICT, sipua_ctx.engine, copy);
}

// Matches by pointer, so it finds the record only while last_transaction still points at the old
// transaction. retry_engine therefore asks before it swaps the pointer.
sipua_publication *publication_of(osip_transaction_t *tr) {
  for (sipua_publication *p = sipua_ctx.publications; p != nullptr; p = p->next) {
    if (p->last_transaction == tr) return p;
  }
  return nullptr;
}

void header_remove_first(osip_message_t *sip, const char *name) {
  for (int pos = 0; pos < osip_list_size(&sip->headers); ++pos) {
    auto *h = static_cast<osip_header_t *>(osip_list_get(&sip->headers, pos));
    if (h->hname != nullptr && osip_strcasecmp(h->hname, name) == 0) {
      // osip_list_remove takes the header out of the list without freeing it, so the free has to
      // follow. Just the first match goes.
      osip_list_remove(&sip->headers, pos);
      osip_header_free(h);
      return;
    }
  }
}

// The engine shared by the generic and the publication retry.
int retry_engine(sipua_dialog *dialog, osip_transaction_t **trp, int *retry, bool publication) {
  if (trp == nullptr || *trp == nullptr) return SIPUA_BADPARAMETER;
  osip_transaction_t *tr = *trp;
  if (dialog != nullptr && dialog->out_transactions == nullptr) return publication ? SIPUA_BADPARAMETER : SIPUA_UNDEFINED_ERROR;
  if (!answered(tr)) return SIPUA_BADPARAMETER;
  // A null retry means that the caller sets no limit and nothing is counted.
  if (retry != nullptr && *retry >= SIPUA_MAX_RETRIES) return SIPUA_UNDEFINED_ERROR;
  SipMessagePtr copy;
  int i = retry_copy(tr, dialog, &copy);
  if (i != 0) return i;
  int status = tr->last_response->status_code;
  // A 401 or 407 is answered from its own challenges. After another status null is passed, which
  // brings in the challenges cached for this Call-ID.
  i = sipua_auth_credentials_add(copy.get(), challenged(status) ? tr->last_response : nullptr);
  // A generic retry ends without usable credentials, while a publication goes on and may be sent
  // without them.
  if (i < 0 && !publication) return i;
  if (publication) {
    sipua_publication *pub = publication_of(tr);
    if (status == 412) {
      // 412 says that the server does not know the entity tag. Without SIP-If-Match the PUBLISH
      // creates a new publication instead of refreshing a lost one.
      header_remove_first(copy.get(), "SIP-If-Match");
    } else if (status == 423) {
      if (apply_min_expires(copy.get(), tr->last_response) != 0) {
        SIPUA_TRACE(SIPUA_TRACE_ERROR, "sipua: missing Min-Expires or Expires in PUBLISH\n");
        return SIPUA_SYNTAXERROR;
      }
    } else if (pub != nullptr && pub->etag[0] != '\0') {
      // A refresh names the entity tag the last 2xx gave.
      header_remove_first(copy.get(), "SIP-If-Match");
      // osip_message_set_header adds a header and replaces none, so the old tag is removed first
      // to leave a single one.
      osip_message_set_header(copy.get(), "SIP-If-Match", pub->etag);
    }
  }
  osip_message_force_update(copy.get());
  osip_transaction_t *fresh = nullptr;
  if ((i = start_transaction(copy.get(), &fresh)) != 0) return i;
  // A PUBLISH record holds its transaction through *trp, so the old one is parked and the pointer
  // moves to the new. For other methods *trp stays as it is and the new transaction is the parked
  // one.
  if (!sipua_message_is_method(copy.get(), "PUBLISH")) {
    sipua_park_transaction(fresh);
  } else {
    sipua_park_transaction(tr);
    *trp = fresh;
  }
  // The link to the owning record moves to the new transaction and is cleared on the old, so two
  // transactions do not share one link.
  osip_transaction_set_your_instance(fresh, osip_transaction_get_your_instance(tr));
  osip_transaction_set_your_instance(tr, nullptr);
  // The request passes to the transaction here; release stops copy from freeing it at the end of
  // the function.
  sipua_transaction_queue(fresh, copy.release());
  // Counted after the request is queued, so an attempt that failed earlier uses up nothing.
  if (retry != nullptr) ++*retry;
  sipua_worker_wakeup();
  return SIPUA_OK;
}

// A token and its ";" parameters; false without token.
bool split_token(const char *value, std::string *token, std::string *params) {
  std::string v = value != nullptr ? value : "";
  size_t semi = v.find(';');
  // "1800;refresher=uac" gives the token "1800" and the parameters ";refresher=uac". The semicolon
  // stays with the parameters so that they can be appended to another token unchanged.
  std::string t = v.substr(0, semi);
  while (!t.empty() && (t.front() == ' ' || t.front() == '\t')) t.erase(0, 1);
  while (!t.empty() && (t.back() == ' ' || t.back() == '\t')) t.pop_back();
  if (t.empty()) return false;
  *token = t;
  *params = semi == std::string::npos ? "" : v.substr(semi);
  return true;
}

// Prepares a request refused with 422. The interval becomes the Min-SE of the answer while the
// request's own parameters stay: "90;refresher=uac" with Min-SE 1800 becomes "1800;refresher=uac".
int session_interval_raise(osip_message_t *copy, osip_message_t *answer) {
  osip_header_t *se = nullptr;
  osip_header_t *min = nullptr;
  osip_message_header_get_byname(copy, "session-expires", 0, &se);
  // "x" is the compact name of Session-Expires.
  if (se == nullptr) osip_message_header_get_byname(copy, "x", 0, &se);
  osip_message_header_get_byname(answer, "min-se", 0, &min);
  std::string se_token, se_params, min_token, min_params;
  if (se == nullptr || se->hvalue == nullptr || min == nullptr || min->hvalue == nullptr ||
      !split_token(se->hvalue, &se_token, &se_params) || !split_token(min->hvalue, &min_token, &min_params)) {
    SIPUA_TRACE(SIPUA_TRACE_ERROR, "sipua: missing Min-SE or Session-Expires in dialog\n");
    return SIPUA_SYNTAXERROR;
  }
  char *value = osip_strdup((min_token + se_params).c_str());
  if (value == nullptr) return SIPUA_NOMEM;
  osip_free(se->hvalue);
  se->hvalue = value;
  osip_header_t *own_min = nullptr;
  osip_message_header_get_byname(copy, "min-se", 0, &own_min);
  // The request's own Min-SE takes the same minimum, so that it does not name a lower limit than
  // the one just learned. It is added if the request had none.
  if (own_min != nullptr && own_min->hvalue != nullptr) {
    char *v = osip_strdup(min_token.c_str());
    if (v == nullptr) return SIPUA_NOMEM;
    osip_free(own_min->hvalue);
    own_min->hvalue = v;
  } else {
    osip_message_set_header(copy, "Min-SE", min_token.c_str());
  }
  return SIPUA_OK;
}

// Points the copy at the first contact that the transport in use can reach. It changes the request
// URI, which the digest covers, so it must run before credentials are added.
int redirect_target(osip_message_t *copy, osip_message_t *answer) {
  bool udp = osip_strcasecmp(sipua_ctx.transport_name, "udp") == 0;
  osip_contact_t *chosen = nullptr;
  for (int pos = 0; chosen == nullptr && pos < osip_list_size(&answer->contacts); ++pos) {
    auto *c = static_cast<osip_contact_t *>(osip_list_get(&answer->contacts, pos));
    if (c->url == nullptr) continue;
    osip_uri_param_t *t = nullptr;
    osip_uri_uparam_get_byname(c->url, const_cast<char *>("transport"), &t);
    // A contact with a transport parameter must name the transport in use. One without it is taken
    // only over UDP, the usual default for a SIP URI; an agent on TCP skips it.
    if (t != nullptr && t->gname != nullptr && t->gvalue != nullptr) {
      if (osip_strcasecmp(t->gvalue, sipua_ctx.transport_name) == 0) chosen = c;
    } else if (udp) {
      chosen = c;
    }
  }
  if (chosen == nullptr) {
    SIPUA_TRACE(SIPUA_TRACE_ERROR, "sipua: contact header\n");
    return SIPUA_SYNTAXERROR;
  }
  osip_uri_param_t *maddr = nullptr;
  osip_uri_uparam_get_byname(chosen->url, const_cast<char *>("maddr"), &maddr);
  if (copy->req_uri != nullptr && copy->req_uri->host != nullptr && chosen->url->host != nullptr &&
      osip_strcasecmp(copy->req_uri->host, chosen->url->host) == 0 && maddr != nullptr && maddr->gvalue != nullptr) {
    osip_generic_param_t *tag = nullptr;
    osip_to_get_tag(copy->to, &tag);
    auto *route = static_cast<osip_route_t *>(osip_list_get(&copy->routes, 0));
    // The redirection keeps the host but names another address in maddr. Outside a dialog, shown
    // by the missing To tag, the first Route is dropped, as it would still decide the next hop.
    // Within a dialog the route set is left alone.
    if (tag == nullptr && route != nullptr && route->url != nullptr) {
      osip_list_remove(&copy->routes, 0);
      osip_route_free(route);
    }
  }
  osip_uri_t *uri = nullptr;
  // Cloned before the old URI is freed, so a failure leaves the copy with a valid target. The
  // answer keeps its own contact.
  int i = osip_uri_clone(chosen->url, &uri);
  if (i != 0) return i;
  osip_uri_free(copy->req_uri);
  copy->req_uri = uri;
  // Diversion headers go to the front in the order of the answer, hence the rising index. One that
  // cannot be cloned is left out without failing the redirection.
  int at = 0;
  for (int pos = 0; pos < osip_list_size(&answer->headers); ++pos) {
    auto *h = static_cast<osip_header_t *>(osip_list_get(&answer->headers, pos));
    if (h->hname == nullptr || osip_strcasecmp(h->hname, "diversion") != 0) continue;
    osip_header_t *dup = nullptr;
    if (osip_header_clone(h, &dup) != 0) continue;
    osip_list_add(&copy->headers, dup, at++);
  }
  return SIPUA_OK;
}

int call_retry(sipua_call *call, sipua_dialog *dialog, osip_transaction_t *tr, int *counter, const char *failure) {
  int i = sipua_call_retry_request(call, dialog, tr);
  if (i != 0) SIPUA_TRACE(SIPUA_TRACE_ERROR, "%s\n", failure);
  else if (counter != nullptr) ++*counter;
  return i;
}

// The three cases of a failed call request (challenge, too small session interval, redirection).
bool call_failure_retry(sipua_call *call, sipua_dialog *dialog, osip_transaction_t *tr, int *counter) {
  // True means that the status belongs to one of the three cases, not that a retry went out: a
  // failed or used-up retry gives true as well. The dialog pass then skips the session timer for
  // that dialog.
  int status = status_of(tr);
  if (challenged(status)) {
    if (*counter < SIPUA_MAX_RETRIES) call_retry(call, dialog, tr, counter, "sipua: could not clone msg for authentication");
    return true;
  }
  if (status == 422) {
    if (*counter < SIPUA_MAX_RETRIES)
      call_retry(call, dialog, tr, counter, "sipua: could not clone msg for updating Session-Expires");
    return true;
  }
  if (status >= 300 && status <= 399) {
    // No counter is passed, because sipua_call_retry_request limits redirections itself through
    // redirect_count.
    call_retry(call, dialog, tr, nullptr, "sipua: could not clone msg for redirection");
    return true;
  }
  return false;
}

// A registration whose last REGISTER met a challenge that no credential answers is not resent
// until credentials come or it is rebuilt.
bool registration_blocked(sipua_registration *reg) {
  osip_transaction_t *tr = reg->last_transaction;
  // Only the pair of request and answer can tell: the lookup uses the From user of the request and
  // the realms of the answer. Once a fitting record is added, this turns false by itself.
  return tr != nullptr && answered(tr) && challenged(status_of(tr)) &&
         !sipua_auth_can_answer(tr->orig_request, tr->last_response);
}

// A missing or provisional response counts as not 2xx, the same as a failure. The transaction
// itself must not be null.
bool not_2xx(osip_transaction_t *tr) {
  return tr->last_response == nullptr || tr->last_response->status_code < 200 || tr->last_response->status_code > 299;
}

}  // namespace

// Gives the top Via a new branch, since the branch identifies the transaction and a retry is a new
// one. The Via must already have a branch, because its value is replaced and none is added.
int sipua_via_branch_renew(osip_message_t *request) {
  auto *via = static_cast<osip_via_t *>(osip_list_get(&request->vias, 0));
  if (via == nullptr) {
    SIPUA_TRACE(SIPUA_TRACE_ERROR, "missing via in SIP message\n");
    return SIPUA_SYNTAXERROR;
  }
  osip_generic_param_t *branch = nullptr;
  osip_via_param_get_byname(via, const_cast<char *>("branch"), &branch);
  if (branch == nullptr || branch->gvalue == nullptr) {
    SIPUA_TRACE(SIPUA_TRACE_ERROR, "missing branch parameter via in SIP message\n");
    return SIPUA_SYNTAXERROR;
  }
  // "z9hG4bK" is the prefix that SIP requires of a branch made to be unique. The new text is made
  // before the old one is freed, so a failure keeps the old branch.
  char *value = sipua_strdup_printf("z9hG4bK%u", sipua_via_branch_new());
  if (value == nullptr) return SIPUA_NOMEM;
  osip_free(branch->gvalue);
  branch->gvalue = value;
  osip_message_force_update(request);
  return SIPUA_OK;
}

// The generic retry: new CSeq, branch and credentials, with the headers otherwise unchanged.
int sipua_transaction_retry_with_auth(sipua_dialog *dialog, osip_transaction_t **tr, int *retry) {
  return retry_engine(dialog, tr, retry, false);
}

// Adds what a publication needs to the generic retry: SIP-If-Match is dropped after 412, Expires
// is raised after 423, and in other cases the stored entity tag is set.
int sipua_publication_retry(sipua_dialog *dialog, osip_transaction_t **tr, int *retry) {
  return retry_engine(dialog, tr, retry, true);
}

// Sends a failed call request again, for a challenge, a 422 or a redirection. The request is
// changed first and the records after it, so an error before the new transaction exists leaves the
// call's transaction and dialog in place.
int sipua_call_retry_request(sipua_call *call, sipua_dialog *dialog, osip_transaction_t *tr) {
  if (call == nullptr || (dialog != nullptr && dialog->out_transactions == nullptr) || tr == nullptr || !answered(tr)) {
    return SIPUA_BADPARAMETER;
  }
  int status = tr->last_response->status_code;
  bool redirect = status >= 300 && status <= 399;
  // Each redirection can lead to the next, so a count per call stops contacts that point at each
  // other.
  if (redirect && call->redirect_count >= SIPUA_MAX_REDIRECTS) {
    SIPUA_TRACE(SIPUA_TRACE_ERROR, "sipua: too many redirections (%i) for call %i\n", call->redirect_count, call->id);
    return SIPUA_UNDEFINED_ERROR;
  }
  osip_message_t *raw = nullptr;
  int i = osip_message_clone(tr->orig_request, &raw);
  if (i != 0) {
    SIPUA_TRACE(SIPUA_TRACE_ERROR, "sipua: could not clone msg for authentication\n");
    return i;
  }
  SipMessagePtr copy(raw);
  if (osip_list_get(&raw->vias, 0) == nullptr || raw->cseq == nullptr || raw->cseq->number == nullptr) {
    SIPUA_TRACE(SIPUA_TRACE_ERROR, "sipua: missing via or cseq header\n");
    return SIPUA_SYNTAXERROR;
  }
  if (redirect && (i = redirect_target(raw, tr->last_response)) != 0) return i;
  // Credentials go out after the redirection and before the new ones are added below, so the copy
  // carries answers only for its present URI.
  strip_credentials(raw);
  if ((i = cseq_raise(raw)) != 0) return i;
  if (dialog != nullptr && dialog->dialog != nullptr) dialog->dialog->local_cseq++;
  if ((i = sipua_via_branch_renew(raw)) != 0) return i;
  if (status == 422 && (i = session_interval_raise(raw, tr->last_response)) != 0) return i;
  i = sipua_auth_credentials_add(raw, challenged(status) ? tr->last_response : nullptr);
  // A challenge that no credential answers is not sent again without them.
  if (challenged(status) && i < 0) return i;
  osip_message_force_update(raw);
  osip_transaction_t *fresh = nullptr;
  if ((i = start_transaction(raw, &fresh)) != 0) return i;
  // Counted once the new transaction exists; a redirection that could not be prepared does not use
  // up the limit.
  if (redirect) call->redirect_count++;
  if (tr == call->out_invite) {
    // The link is freed while tr still carries it. The old transaction is parked, not freed, and
    // the new one takes its place as the call's INVITE.
    sipua_link_free(tr);
    sipua_park_transaction(tr);
    call->out_invite = fresh;
    if (dialog != nullptr) {
      // The repeated INVITE sets up a dialog of its own, so the one from the failed attempt goes.
      // References in the call are dropped first, then the list entry, then the dialog itself.
      sipua_call_forget_dialog(call, dialog);
      sipua_list_unlink(call->dialogs, dialog);
      sipua_dialog_free(dialog);
      // The link made below must not carry the freed dialog.
      dialog = nullptr;
    }
  } else {
    // Position 0 holds the newest request of a dialog, which is where the periodic passes look for
    // it.
    osip_list_add(dialog->out_transactions, fresh, 0);
  }
  sipua_transaction_queue(fresh, copy.release());
  osip_transaction_set_your_instance(fresh, sipua_link_new(call, dialog, nullptr, nullptr));
  sipua_ids_update(call);
  sipua_worker_wakeup();
  return SIPUA_OK;
}

// ---- Retries by record ----

int sipua_registration_retry_with_auth(sipua_event *je) {
  sipua_registration *reg = nullptr;
  int i = sipua_registration_find_by_id(&reg, je->reg_id);
  if (i != 0) {
    SIPUA_TRACE(SIPUA_TRACE_ERROR, "sipua: registration not found\n");
    return i;
  }
  if (reg->retry_count >= SIPUA_MAX_RETRIES) return SIPUA_UNDEFINED_ERROR;
  // Counted before the send, so a send that fails also uses up an attempt.
  reg->retry_count++;
  return sipua_register_send(reg->id, nullptr);
}

int sipua_call_retry_with_auth(sipua_event *je) {
  sipua_call *call = nullptr;
  sipua_dialog *dialog = nullptr;
  osip_transaction_t *tr = nullptr;
  if (sipua_call_transaction_find(je->tr_id, &call, &dialog, &tr) != 0 || call == nullptr || tr == nullptr) {
    SIPUA_TRACE(SIPUA_TRACE_ERROR, "sipua: call dialog not found\n");
    return SIPUA_NOTFOUND;
  }
  // Attempts are counted on the dialog once it is established, and on the call before that.
  int *counter = dialog != nullptr && dialog->dialog != nullptr ? &dialog->retry_count : &call->retry_count;
  if (*counter >= SIPUA_MAX_RETRIES) return SIPUA_UNDEFINED_ERROR;
  // Raised before the retry, because sipua_call_retry_request may free the dialog that holds the
  // counter.
  ++*counter;
  return sipua_call_retry_request(call, dialog, tr);
}

int sipua_subscribe_retry_by_tid(sipua_event *je) {
  sipua_subscription *sub = nullptr;
  sipua_dialog *dialog = nullptr;
  osip_transaction_t *tr = nullptr;
  if (sipua_subscription_find_by_tid(je->tr_id, &sub, &dialog, &tr) != 0 || sub == nullptr) {
    SIPUA_TRACE(SIPUA_TRACE_ERROR, "sipua: subscribe dialog not found\n");
    return SIPUA_NOTFOUND;
  }
  // Same rule as for calls: the dialog counts its own attempts, and the subscription counts those
  // made before a dialog exists.
  int *counter = dialog != nullptr && dialog->dialog != nullptr ? &dialog->retry_count : &sub->retry_count;
  if (*counter >= SIPUA_MAX_RETRIES) return SIPUA_UNDEFINED_ERROR;
  ++*counter;
  return sipua_subscribe_retry_with_auth(sub, dialog, tr);
}

int sipua_insubscription_retry_by_tid(sipua_event *je) {
  sipua_notification *notif = nullptr;
  sipua_dialog *dialog = nullptr;
  osip_transaction_t *tr = nullptr;
  if (sipua_insubscription_find_by_tid(je->tr_id, &notif, &dialog, &tr) != 0 || notif == nullptr) {
    SIPUA_TRACE(SIPUA_TRACE_ERROR, "sipua: notify dialog not found\n");
    return SIPUA_NOTFOUND;
  }
  return sipua_insubscription_retry_with_auth(notif, dialog, tr);
}

int sipua_publication_retry_by_tid(sipua_event *je) {
  sipua_publication *pub = nullptr;
  if (sipua_publication_find_by_tid(&pub, je->tr_id) != 0) {
    SIPUA_TRACE(SIPUA_TRACE_ERROR, "sipua: publish transaction not found\n");
    return SIPUA_NOTFOUND;
  }
  // The address of the record's pointer is passed, so that the engine can replace last_transaction
  // with the new PUBLISH. No limit applies on this path, as retry is null.
  return sipua_transaction_retry_with_auth(nullptr, &pub->last_transaction, nullptr);
}

int sipua_call_redirect(sipua_event *je) {
  sipua_call *call = nullptr;
  sipua_dialog *dialog = nullptr;
  osip_transaction_t *tr = nullptr;
  if (sipua_call_transaction_find(je->tr_id, &call, &dialog, &tr) != 0 || call == nullptr || tr == nullptr) {
    SIPUA_TRACE(SIPUA_TRACE_ERROR, "sipua: call dialog not found\n");
    return SIPUA_NOTFOUND;
  }
  // Nothing is counted here; the limit on redirections lies in sipua_call_retry_request.
  return sipua_call_retry_request(call, dialog, tr);
}

// ---- Subscriptions ----

int sipua_subscribe_automatic_refresh(sipua_subscription *sub, sipua_dialog *dialog, osip_transaction_t *tr) {
  // Builds a new SUBSCRIBE in the dialog and carries over Expires, Accept and Event from the
  // earlier request, so that the refresh asks for the same thing. The old transaction is just
  // read.
  if (sub == nullptr || dialog == nullptr || tr == nullptr || tr->orig_request == nullptr) return SIPUA_BADPARAMETER;
  osip_message_t *raw = nullptr;
  int i = sipua_subscribe_build_refresh(dialog->id, &raw);
  if (i != 0) return i;
  SipMessagePtr req(raw);
  osip_message_t *old = tr->orig_request;
  osip_header_t *expires = nullptr;
  osip_message_get_expires(old, 0, &expires);
  // If the old request had no Expires, whatever the builder put in stays.
  if (expires != nullptr && expires->hvalue != nullptr) {
    osip_header_t *mine = nullptr;
    osip_message_get_expires(raw, 0, &mine);
    if (mine != nullptr) {
      osip_free(mine->hvalue);
      mine->hvalue = osip_strdup(expires->hvalue);
    } else {
      osip_message_set_expires(raw, expires->hvalue);
    }
  }
  for (int pos = 0; pos < osip_list_size(&old->accepts); ++pos) {
    osip_accept_t *copy = nullptr;
    if (osip_accept_clone(static_cast<osip_accept_t *>(osip_list_get(&old->accepts, pos)), &copy) != 0) {
      SIPUA_TRACE(SIPUA_TRACE_ERROR, "Error in Accept header\n");
      break;
    }
    osip_list_add(&raw->accepts, copy, -1);
  }
  osip_header_t *h = nullptr;
  // The lookup returns the position of the match, or a negative value at the end. The loop goes on
  // from one past it, so repeated Event headers are each copied.
  for (int pos = 0; (pos = osip_message_header_get_byname(old, "event", pos, &h)) >= 0; ++pos) {
    osip_header_t *copy = nullptr;
    if (osip_header_clone(h, &copy) != 0) {
      SIPUA_TRACE(SIPUA_TRACE_ERROR, "Error in Event header\n");
      break;
    }
    osip_list_add(&raw->headers, copy, -1);
  }
  osip_message_force_update(raw);
  return sipua_subscribe_send_refresh(dialog->id, req.release());
}

// Repeats a SUBSCRIBE after a challenge, a 423 or another answer. Without tr the last SUBSCRIBE is
// looked up. The new transaction replaces out_tr if that was the one that failed; otherwise it
// joins the dialog or is parked.
int sipua_subscribe_retry_with_auth(sipua_subscription *sub, sipua_dialog *dialog, osip_transaction_t *tr) {
  if (sub == nullptr || (dialog != nullptr && dialog->out_transactions == nullptr)) return SIPUA_BADPARAMETER;
  if (tr == nullptr) tr = sipua_subscription_last_subscribe(sub, dialog);
  if (!answered(tr)) return SIPUA_NOTFOUND;
  SipMessagePtr copy;
  int i = retry_copy(tr, dialog, &copy);
  if (i != 0) return i;
  osip_message_t *raw = copy.get();
  osip_generic_param_t *tag = nullptr;
  // The copied request may date from before the dialog and lack a To tag. The dialog's remote tag
  // is added then, so that the peer finds its existing dialog instead of opening another.
  if (raw->to != nullptr && osip_to_get_tag(raw->to, &tag) != 0 && dialog != nullptr && dialog->dialog != nullptr &&
      dialog->dialog->remote_tag != nullptr) {
    osip_to_set_tag(raw->to, osip_strdup(dialog->dialog->remote_tag));
  }
  int status = tr->last_response->status_code;
  // Missing credentials stop the retry only after a challenge. After other answers, a 423 for one,
  // the request may go without them.
  if (sipua_auth_credentials_add(raw, challenged(status) ? tr->last_response : nullptr) < 0 && challenged(status)) {
    return SIPUA_NOTFOUND;
  }
  if (status == 423 && apply_min_expires(raw, tr->last_response) != 0) {
    SIPUA_TRACE(SIPUA_TRACE_ERROR, "sipua: missing Min-Expires or Expires in SUBSCRIBE\n");
    return SIPUA_SYNTAXERROR;
  }
  osip_message_force_update(raw);
  osip_transaction_t *fresh = nullptr;
  if ((i = sipua_transaction_init(&fresh, NICT, sipua_ctx.engine, raw)) != 0) return i;
  if (tr == sub->out_tr) {
    sipua_link_free(tr);
    // Parked so that the old transaction is not lost when out_tr moves on; its link was freed just
    // before.
    sipua_park_transaction(tr);
    sub->out_tr = fresh;
  } else if (dialog != nullptr) {
    osip_list_add(dialog->out_transactions, fresh, 0);
  } else {
    sipua_park_transaction(fresh);
  }
  osip_transaction_set_your_instance(fresh, sipua_link_new(nullptr, dialog, sub, nullptr));
  sipua_transaction_queue(fresh, copy.release());
  sipua_ids_update(sub);
  sipua_worker_wakeup();
  return SIPUA_OK;
}

int sipua_insubscription_retry_with_auth(sipua_notification *notif, sipua_dialog *dialog, osip_transaction_t *tr) {
  // A NOTIFY is sent within a dialog, so unlike the SUBSCRIBE retry this one cannot do without it.
  if (notif == nullptr || dialog == nullptr || dialog->out_transactions == nullptr) return SIPUA_BADPARAMETER;
  if (tr == nullptr) tr = sipua_notification_last_notify(notif, dialog);
  if (!answered(tr)) return SIPUA_NOTFOUND;
  SipMessagePtr copy;
  int i = retry_copy(tr, dialog, &copy);
  if (i != 0) return i;
  int status = tr->last_response->status_code;
  // As with SUBSCRIBE, a failure to add credentials counts only if the answer was a challenge.
  if (sipua_auth_credentials_add(copy.get(), challenged(status) ? tr->last_response : nullptr) < 0 &&
      challenged(status)) {
    return SIPUA_NOTFOUND;
  }
  osip_message_force_update(copy.get());
  osip_transaction_t *fresh = nullptr;
  if ((i = sipua_transaction_init(&fresh, NICT, sipua_ctx.engine, copy.get())) != 0) return i;
  osip_list_add(dialog->out_transactions, fresh, 0);
  osip_transaction_set_your_instance(fresh, sipua_link_new(nullptr, dialog, nullptr, notif));
  sipua_transaction_queue(fresh, copy.release());
  sipua_ids_update(notif);
  sipua_worker_wakeup();
  return SIPUA_OK;
}

// ---- Default action and event retries ----

int sipua_event_retry_with_auth(sipua_event *je) {
  if (je == nullptr || je->request == nullptr || je->response == nullptr) return SIPUA_BADPARAMETER;
  // Retries a transaction that belongs to no record, found by its id. The engine gets the address
  // of a local variable, so a pointer it may replace is not written back to the list.
  auto unrelated_retry = [&]() -> int {
    osip_transaction_t *tr = nullptr;
    for (int pos = 0; pos < osip_list_size(&sipua_ctx.unrelated); ++pos) {
      auto *t = static_cast<osip_transaction_t *>(osip_list_get(&sipua_ctx.unrelated, pos));
      if (t->transactionid == je->tr_id) tr = t;
    }
    if (tr == nullptr) return SIPUA_NOTFOUND;
    return sipua_transaction_retry_with_auth(nullptr, &tr, nullptr);
  };
  // The first id that is set decides the kind of record. Only a call that is not found falls back
  // to the unrelated transactions; the other kinds return their own result.
  if (je->reg_id > 0) return sipua_registration_retry_with_auth(je);
  if (je->cid > 0) {
    int i = sipua_call_retry_with_auth(je);
    if (i == SIPUA_NOTFOUND) return unrelated_retry();
    return i;
  }
  if (je->sub_id > 0) return sipua_subscribe_retry_by_tid(je);
  if (je->insub_id > 0) return sipua_insubscription_retry_by_tid(je);
  // A publication event is told by its method here, after the record ids have been tried.
  if (je->request->sip_method != nullptr && strcmp(je->request->sip_method, "PUBLISH") == 0) {
    return sipua_publication_retry_by_tid(je);
  }
  int i = unrelated_retry();
  // Other failures of the unrelated retry are returned as they are; a missing transaction is
  // reported as an event that cannot be retried.
  if (i == SIPUA_NOTFOUND) {
    SIPUA_TRACE(SIPUA_TRACE_ERROR, "sipua: Can't retry event %d with auth\n", je->type);
    return SIPUA_UNDEFINED_ERROR;
  }
  return i;
}

int sipua_event_redirect(sipua_event *je) {
  if (je == nullptr) return SIPUA_BADPARAMETER;
  switch (je->type) {
    // Only a redirected call is followed. The other 3xx events are logged and refused.
    case SIPUA_EVENT_CALL_REDIRECTED: return sipua_call_redirect(je);
    case SIPUA_EVENT_INCALL_3XX:
    case SIPUA_EVENT_OUTCALL_3XX:
    case SIPUA_EVENT_SUBSCRIBE_3XX: SIPUA_TRACE(SIPUA_TRACE_ERROR, "sipua: not implemented\n"); return SIPUA_UNDEFINED_ERROR;
    default: SIPUA_TRACE(SIPUA_TRACE_ERROR, "sipua: Can't redirect event %d\n", je->type); return SIPUA_UNDEFINED_ERROR;
  }
}

int sipua_default_action(sipua_event *je) {
  if (je == nullptr || je->response == nullptr) return SIPUA_BADPARAMETER;
  int status = je->response->status_code;
  // The retry path serves 422 as well as the challenges, since sipua_call_retry_request raises the
  // session interval for it.
  if (status == 401 || status == 407 || status == 422) return sipua_event_retry_with_auth(je);
  if (status >= 300 && status <= 399) return sipua_event_redirect(je);
  // 1 tells the caller that no default action exists for this status, as distinct from the result
  // of an action that was tried.
  return 1;
}

// ---- Periodic passes ----

void sipua_automatic_refresh() {
  // This pass sends refreshes only. Retries of challenged or refused requests belong to
  // sipua_automatic_action, which applies the same age rules.
  time_t now = sipua_now();
  for (sipua_subscription *sub = sipua_ctx.subscriptions; sub != nullptr; sub = sub->next) {
    for (sipua_dialog *d = sub->dialogs; d != nullptr; d = d->next) {
      if (d->dialog == nullptr || d->id < 1) continue;
      auto *tr = static_cast<osip_transaction_t *>(osip_list_get(d->out_transactions, 0));
      // Until the dialog has sent a request of its own, the age is that of the SUBSCRIBE that
      // opened it.
      if (tr == nullptr) tr = sub->out_tr;
      if (sub->period != 0 && tr != nullptr && age_due(sub->period, now - tr->birth_time)) {
        if (sipua_subscribe_automatic_refresh(sub, d, tr) != 0)
          SIPUA_TRACE(SIPUA_TRACE_ERROR, "sipua: could not send subscribe for refresh\n");
      }
    }
  }
  for (sipua_registration *reg = sipua_ctx.registrations; reg != nullptr; reg = reg->next) {
    if (reg->unregister_pending && sipua_transaction_finished(reg->last_transaction)) {
      // A replaced registration whose REGISTER was still out: unbind it if that REGISTER bound.
      reg->unregister_pending = 0;
      if (!not_2xx(reg->last_transaction)) sipua_register_send(reg->id, nullptr);
      continue;
    }
    if (reg->id < 1 || reg->last_transaction == nullptr || reg->period == 0) continue;
    osip_transaction_t *tr = reg->last_transaction;
    time_t age = now - tr->birth_time;
    // Three reasons to send: 900 seconds have passed, nine tenths of the period have, or 120
    // seconds have without a 2xx. For period 3600 the first applies at 901, for 600 the second at
    // 541. The third leaves out a registration whose challenge no credential answers.
    bool due = age > 900 || age_due(reg->period, age) || (age > kRecent && not_2xx(tr) && !registration_blocked(reg));
    // A REGISTER still under way is left to finish; the next pass finds it due again.
    if (due && sipua_transaction_finished(tr)) sipua_register_send(reg->id, nullptr);
  }
}

void sipua_automatic_action() {
  time_t now = sipua_now();
  // 1 and 2: calls without a dialog, then every dialog of every call.
  for (sipua_call *call = sipua_ctx.calls; call != nullptr; call = call->next) {
    // Calls whose first dialog is established are left to the next loop, so that their INVITE is
    // not retried here under the call's counter.
    if (call->id < 1 || (call->dialogs != nullptr && call->dialogs->dialog != nullptr)) continue;
    osip_transaction_t *tr = call->out_invite;
    if (retriable(tr, now)) call_failure_retry(call, nullptr, tr, &call->retry_count);
  }
  for (sipua_call *call = sipua_ctx.calls; call != nullptr; call = call->next) {
    for (sipua_dialog *d = call->dialogs, *next = nullptr; d != nullptr; d = next) {
      // Fetched before the retry, because a repeated INVITE frees d and d->next could not be read
      // afterwards.
      next = d->next;
      if (d->dialog == nullptr) continue;
      auto *tr = static_cast<osip_transaction_t *>(osip_list_get(d->out_transactions, 0));
      if (tr == nullptr) tr = call->out_invite;
      // A failed request that was dealt with ends the work on this dialog for this pass. The
      // continue also keeps d from being used once the retry may have freed it.
      if (retriable(tr, now) && call_failure_retry(call, d, tr, &d->retry_count)) continue;
      if (d->refresher != 0) continue;
      time_t end = d->session_timer_start + d->session_timer_length;
      // An UPDATE is due when less than half of the interval is left and it has not yet run out.
      // With length 1800 and start 1000 the end is 2800: at 1900 exactly 900 are left and nothing
      // happens, at 1901 it is sent.
      if (d->session_timer_length <= 0 || end < now || end - now >= d->session_timer_length / 2) continue;
      osip_message_t *update = nullptr;
      if (sipua_call_build_update(d->id, &update) != 0) continue;
      char value[32];
      // The refresh asks for the same interval and names this side, the sender of the UPDATE, as
      // the one to refresh again.
      snprintf(value, sizeof value, "%i;refresher=uac", d->session_timer_length);
      osip_message_set_header(update, "Session-Expires", value);
      osip_message_set_header(update, "Supported", "timer");
      if (sipua_call_send_request(d->id, update) == 0) d->session_timer_start = now + d->session_timer_length;
    }
  }
  // 3: our subscriptions.
  for (sipua_subscription *sub = sipua_ctx.subscriptions; sub != nullptr; sub = sub->next) {
    // Only subscriptions without a dialog; the loop after this one handles those that have one.
    if (sub->id < 1 || sub->dialogs != nullptr) continue;
    osip_transaction_t *tr = sub->out_tr;
    int status = status_of(tr);
    // A 423 is retried as well as a challenge, since sipua_subscribe_retry_with_auth raises
    // Expires to the minimum the server named.
    if (tr != nullptr && tr->ctx_type == NICT && retriable(tr, now) && (challenged(status) || status == 423) &&
        sub->retry_count < SIPUA_MAX_RETRIES) {
      if (sipua_subscribe_retry_with_auth(sub, nullptr, tr) != 0)
        SIPUA_TRACE(SIPUA_TRACE_ERROR, "sipua: could not clone msg for authentication\n");
      else
        sub->retry_count++;
    }
  }
  for (sipua_subscription *sub = sipua_ctx.subscriptions; sub != nullptr; sub = sub->next) {
    for (sipua_dialog *d = sub->dialogs; d != nullptr; d = d->next) {
      if (d->dialog == nullptr || d->id < 1) continue;
      auto *tr = static_cast<osip_transaction_t *>(osip_list_get(d->out_transactions, 0));
      if (tr == nullptr) tr = sub->out_tr;
      if (tr == nullptr) continue;
      // A recent challenge takes this branch even when the retries are used up, so no refresh is
      // sent instead. After 120 seconds retriable turns false and the refresh rule below applies.
      if (retriable(tr, now) && challenged(status_of(tr))) {
        if (d->retry_count < SIPUA_MAX_RETRIES) {
          if (sipua_subscribe_retry_with_auth(sub, d, tr) != 0)
            SIPUA_TRACE(SIPUA_TRACE_ERROR, "sipua: could not clone suscbribe for authentication\n");
          else
            d->retry_count++;
        }
      } else if (sub->period != 0 && age_due(sub->period, now - tr->birth_time) && sipua_transaction_finished(tr)) {
        if (sipua_subscribe_automatic_refresh(sub, d, tr) != 0)
          SIPUA_TRACE(SIPUA_TRACE_ERROR, "sipua: could not clone subscribe for refresh\n");
      }
    }
  }
  // 4: incoming subscriptions.
  for (sipua_notification *n = sipua_ctx.insubscriptions; n != nullptr; n = n->next) {
    for (sipua_dialog *d = n->dialogs; d != nullptr; d = d->next) {
      if (d->dialog == nullptr || d->id < 1) continue;
      auto *tr = static_cast<osip_transaction_t *>(osip_list_get(d->out_transactions, 0));
      // tr may be null if no NOTIFY has been sent in this dialog; retriable returns false for that
      // before the other tests run.
      if (retriable(tr, now) && challenged(status_of(tr)) && d->retry_count < SIPUA_MAX_RETRIES) {
        if (sipua_insubscription_retry_with_auth(n, d, tr) != 0)
          SIPUA_TRACE(SIPUA_TRACE_ERROR, "sipua: could not clone notify for authentication\n");
        else
          d->retry_count++;
      }
    }
  }
  // 5: registrations.
  for (sipua_registration *reg = sipua_ctx.registrations; reg != nullptr; reg = reg->next) {
    if (reg->id < 1 || reg->last_transaction == nullptr) continue;
    osip_transaction_t *tr = reg->last_transaction;
    if (!sipua_transaction_finished(tr)) continue;
    time_t age = now - tr->birth_time;
    int p = reg->period;
    int status = status_of(tr);
    // The same three reasons as in sipua_automatic_refresh. They come before the retry branch and
    // do not count as retries, so a registration with its attempts used up is still sent again
    // later.
    if (p != 0 && (age > 900 || age_due(p, age) || (age > kRecent && not_2xx(tr) && !registration_blocked(reg)))) {
      sipua_register_send(reg->id, nullptr);
    } else if (p != 0 && retriable(tr, now) && (challenged(status) || status == 423) &&
               reg->retry_count < SIPUA_MAX_RETRIES && !registration_blocked(reg)) {
      reg->retry_count++;
      sipua_register_send(reg->id, nullptr);
    }
  }
  // 6: publications.
  for (sipua_publication *pub = sipua_ctx.publications; pub != nullptr; pub = pub->next) {
    if (pub->id < 1 || pub->last_transaction == nullptr) continue;
    osip_transaction_t *tr = pub->last_transaction;
    if (!sipua_transaction_finished(tr)) continue;
    time_t age = now - tr->birth_time;
    int p = pub->period;
    int status = status_of(tr);
    // As for registrations, but without the test for credentials: a publication goes out again
    // after 120 seconds without a 2xx even if its challenge had no answer.
    if (p != 0 && (age > 900 || age_due(p, age) || (age > kRecent && not_2xx(tr)))) {
      sipua_publication_retry(nullptr, &pub->last_transaction, nullptr);
    } else if (retriable(tr, now) && challenged(status)) {
      // The generic retry is enough for a challenge, and it raises the counter itself through the
      // pointer.
      if (pub->retry_count < SIPUA_MAX_RETRIES) sipua_transaction_retry_with_auth(nullptr, &pub->last_transaction, &pub->retry_count);
    } else if (retriable(tr, now) && (status == 412 || status == 423)) {
      // 412 and 423 need the publication retry, which drops the entity tag or raises Expires; the
      // generic one would repeat the refused request.
      sipua_publication_retry(nullptr, &pub->last_transaction, nullptr);
    }
  }
}

void sipua_lost_200ok_retransmit() {
  time_t now = sipua_now();
  // Resend times are whole seconds: one pass per second finds every resend due (the event wait
  // calls this for every event, and the pass walks every dialog).
  static time_t last_pass = 0;
  if (now == last_pass) return;
  last_pass = now;
  for (sipua_call *call = sipua_ctx.calls; call != nullptr; call = call->next) {
    if (call->id < 1) continue;
    for (sipua_dialog *d = call->dialogs; d != nullptr; d = d->next) {
      // A stored 2xx marks a dialog that still waits for its ACK; without one there is nothing to
      // resend.
      if (d->id < 1 || d->dialog == nullptr || d->stored_200ok == nullptr) continue;
      // Tested before the resend time, so after the ninth resend the next pass gives the call up
      // without waiting for the delay to end.
      if (d->ok_retransmit_count >= 9) {
        SIPUA_TRACE(SIPUA_TRACE_ERROR, "sipua: no ACK received during 20s: dropping call\n");
        d->ok_retransmit_count = 0;
        // The stored answer is freed and cleared before the call is ended, so a later pass does
        // not resend it or drop the call twice.
        osip_message_free(d->stored_200ok);
        d->stored_200ok = nullptr;
        // The end is reported to the application only if the call could be terminated.
        if (sipua_call_terminate(call->id, d->id) == 0) sipua_event_report_call(SIPUA_EVENT_CALL_BYE, call, d, nullptr);
        continue;
      }
      if (d->ok_retransmit_time < now) {
        d->ok_retransmit_count++;
        // The gap grows from 1 to 2 and then stays at 4 seconds. As the test above is strict, a
        // first resend at second 100 sets the time to 101, and the next one goes out at 102.
        int delay = d->ok_retransmit_count == 1 ? 1 : d->ok_retransmit_count == 2 ? 2 : 4;
        d->ok_retransmit_time = now + delay;
        sipua_send_message(nullptr, d->stored_200ok, nullptr, 0, -1);
      }
    }
  }
}
