// The call API: the first INVITE, ACK, requests and answers inside a call, and ending a call.
#include "kwvoip/sipua/sipua.h"

#include <cstring>
#include <string>

#include "kwvoip/sipua/sipua_internal.h"

namespace {

// Tells whether a transaction no longer blocks a new request of the same method. An INVITE client
// that is still calling or proceeding is not finished, and neither is an INVITE server waiting for
// the ACK to its rejection.
bool finished(osip_transaction_t *tr) {
  switch (tr->ctx_type) {
    case ICT: return tr->state == ICT_COMPLETED || tr->state == ICT_TERMINATED;
    case IST: return tr->state == IST_CONFIRMED || tr->state == IST_TERMINATED;
    case NICT: return tr->state == NICT_COMPLETED || tr->state == NICT_TERMINATED;
    case NIST: return tr->state == NIST_COMPLETED || tr->state == NIST_TERMINATED;
  }
  return false;
}

bool answered(osip_transaction_t *tr) { return sipua_server_transaction_answered(tr); }

// INVITE has its own lookup, as a call's first INVITE is held in the call and not in a dialog's
// transaction lists.
osip_transaction_t *last_of_kind(sipua_call *call, sipua_dialog *dialog, const char *method) {
  if (osip_strcasecmp(method, "INVITE") == 0) return sipua_find_last_invite(call, dialog);
  return sipua_find_last_transaction(call, dialog, method);
}

// Takes over the request: it is freed here on failure, so callers must not free it again. The
// worker is woken last, once the transaction is listed, queued and linked to its call and dialog.
int create_transaction(sipua_call *call, sipua_dialog *dialog, osip_message_t *request) {
  osip_transaction_t *tr = nullptr;
  osip_fsm_type_t kind = osip_strcasecmp(request->sip_method, "INVITE") == 0 ? ICT : NICT;
  int i = sipua_transaction_init(&tr, kind, sipua_ctx.engine, request);
  if (i != 0) {
    osip_message_free(request);
    return i;
  }
  // Position 0 keeps the newest transaction first; one without a dialog is parked instead.
  if (dialog != nullptr) osip_list_add(dialog->out_transactions, tr, 0);
  else sipua_park_transaction(tr);
  sipua_transaction_queue(tr, request);
  osip_transaction_set_your_instance(tr, sipua_link_new(call, dialog, nullptr, nullptr));
  sipua_worker_wakeup();
  return SIPUA_OK;
}

// Also takes over its message. The instance is null, so this transaction does not lead back to a
// call; the outcome of the call shows in the INVITE's own final answer.
int create_cancel_transaction(osip_message_t *cancel) {
  osip_transaction_t *tr = nullptr;
  int i = sipua_transaction_init(&tr, NICT, sipua_ctx.engine, cancel);
  if (i != 0) {
    osip_message_free(cancel);
    return i;
  }
  sipua_park_transaction(tr);
  sipua_transaction_queue(tr, cancel);
  osip_transaction_set_your_instance(tr, nullptr);
  sipua_worker_wakeup();
  return SIPUA_OK;
}

}  // namespace

// Looks at the call's first INVITEs before the dialogs' lists. For such an INVITE the call's first
// dialog is returned, which is null while none exists, so callers must check dialog even on
// success. When nothing matches, the three results are null.
int sipua_call_transaction_find(int tid, sipua_call **call, sipua_dialog **dialog, osip_transaction_t **tr) {
  *call = nullptr;
  *dialog = nullptr;
  *tr = nullptr;
  for (sipua_call *c = sipua_ctx.calls; c != nullptr; c = c->next) {
    for (osip_transaction_t *t : {c->in_invite, c->out_invite}) {
      if (t != nullptr && t->transactionid == tid) {
        *call = c;
        *dialog = c->dialogs;
        *tr = t;
        return SIPUA_OK;
      }
    }
    for (sipua_dialog *d = c->dialogs; d != nullptr; d = d->next) {
      for (osip_list_t *list : {d->in_transactions, d->out_transactions}) {
        for (int pos = 0; pos < osip_list_size(list); ++pos) {
          auto *t = static_cast<osip_transaction_t *>(osip_list_get(list, pos));
          if (t->transactionid == tid) {
            *call = c;
            *dialog = d;
            *tr = t;
            return SIPUA_OK;
          }
        }
      }
    }
  }
  return SIPUA_NOTFOUND;
}

int sipua_call_build_initial_invite(osip_message_t **out, const char *to, const char *from, const char *route,
                                    const char *) {
  *out = nullptr;
  if (to != nullptr && to[0] == '\0') return SIPUA_BADPARAMETER;
  if (route != nullptr && route[0] == '\0') route = nullptr;
  // A trial parse reports a malformed address with the parser's own error before anything is
  // built; a null to is parsed as empty text.
  osip_to_t *check = nullptr;
  osip_to_init(&check);
  int i = osip_to_parse(check, to != nullptr ? to : "");
  osip_to_free(check);
  if (i != 0) return i;
  i = sipua_request_build_out_of_dialog(out, "INVITE", to, sipua_ctx.transport_name, from, route);
  if (i != 0) return i;
  sipua_request_add_contact(*out);
  return SIPUA_OK;
}

// Returns the id of the new call on success, not SIPUA_OK. The INVITE is taken over and freed on
// the failures below, where the call is also freed if its transaction could not be made.
int sipua_call_send_initial_invite(osip_message_t *invite) {
  if (invite == nullptr) return SIPUA_BADPARAMETER;
  sipua_call *call = nullptr;
  int i = sipua_call_init(&call);
  if (i != 0) {
    osip_message_free(invite);
    return i;
  }
  osip_transaction_t *tr = nullptr;
  i = sipua_transaction_init(&tr, ICT, sipua_ctx.engine, invite);
  if (i != 0) {
    sipua_call_free(call);
    osip_message_free(invite);
    return i;
  }
  call->out_invite = tr;
  sipua_transaction_queue(tr, invite);
  osip_transaction_set_your_instance(tr, sipua_link_new(call, nullptr, nullptr, nullptr));
  call->app_ref = nullptr;
  sipua_list_add_head(sipua_ctx.calls, call);
  sipua_callindex_add(call, tr->callid);
  sipua_ids_update(call);
  sipua_worker_wakeup();
  return call->id;
}

// Acknowledges the last INVITE of the dialog. The general in-dialog builder supplies the base,
// then Contact, CSeq number and proxy credentials are brought into line with that INVITE.
int sipua_call_build_ack(int did, osip_message_t **out) {
  *out = nullptr;
  if (did <= 0) return SIPUA_BADPARAMETER;
  sipua_call *call = nullptr;
  sipua_dialog *dialog = nullptr;
  if (sipua_call_dialog_find(did, &call, &dialog) != 0 || dialog->dialog == nullptr) {
    SIPUA_TRACE(SIPUA_TRACE_ERROR, "sipua: No call here?\n");
    return SIPUA_NOTFOUND;
  }
  osip_transaction_t *tr = sipua_find_last_invite(call, dialog);
  if (tr == nullptr || tr->orig_request == nullptr) {
    SIPUA_TRACE(SIPUA_TRACE_ERROR, "sipua: No transaction for call?\n");
    return SIPUA_NOTFOUND;
  }
  if (osip_strcasecmp(tr->orig_request->sip_method, "INVITE") != 0) {
    SIPUA_TRACE(SIPUA_TRACE_ERROR, "sipua: ACK are only sent for invite transactions\n");
    return SIPUA_BADPARAMETER;
  }
  const char *proto = sipua_message_transport_protocol(tr->orig_request);
  osip_message_t *ack = nullptr;
  int i = sipua_request_build_in_dialog(&ack, "ACK", dialog->dialog, proto != nullptr ? proto : "UDP");
  if (i != 0) return i;
  // Replaces the newly built Contact with the one the INVITE announced. The old one is removed
  // only after the clone has succeeded, so the ACK does not lose its Contact when cloning fails.
  auto *contact = static_cast<osip_contact_t *>(osip_list_get(&tr->orig_request->contacts, 0));
  if (contact != nullptr && contact->url != nullptr) {
    osip_contact_t *copy = nullptr;
    if (osip_contact_clone(contact, &copy) == 0) {
      auto *old = static_cast<osip_contact_t *>(osip_list_get(&ack->contacts, 0));
      if (old != nullptr) {
        osip_list_remove(&ack->contacts, 0);
        osip_contact_free(old);
      }
      osip_list_add(&ack->contacts, copy, 0);
    }
  }
  // An ACK must carry the number of its INVITE, while the builder used the dialog's current
  // counter. If the INVITE was 20 and an INFO has since taken 21, this puts 20 back.
  if (ack->cseq != nullptr && tr->orig_request->cseq != nullptr && tr->orig_request->cseq->number != nullptr) {
    osip_free(ack->cseq->number);
    ack->cseq->number = osip_strdup(tr->orig_request->cseq->number);
  }
  // An ACK cannot be challenged for credentials, so it repeats those of the INVITE. If a copy
  // fails, the ACK is still returned with those copied so far.
  for (int pos = 0; pos < osip_list_size(&tr->orig_request->proxy_authorizations); ++pos) {
    osip_proxy_authorization_t *copy = nullptr;
    if (osip_proxy_authorization_clone(
            static_cast<osip_proxy_authorization_t *>(osip_list_get(&tr->orig_request->proxy_authorizations, pos)),
            &copy) != 0) {
      SIPUA_TRACE(SIPUA_TRACE_ERROR, "Error in credential from INVITE\n");
      break;
    }
    osip_list_add(&ack->proxy_authorizations, copy, -1);
  }
  *out = ack;
  return SIPUA_OK;
}

int sipua_call_send_ack(int did, osip_message_t *ack) {
  if (did <= 0) return SIPUA_BADPARAMETER;
  sipua_call *call = nullptr;
  sipua_dialog *dialog = nullptr;
  if (sipua_call_dialog_find(did, &call, &dialog) != 0) {
    SIPUA_TRACE(SIPUA_TRACE_ERROR, "sipua: No call here?\n");
    if (ack != nullptr) osip_message_free(ack);
    return SIPUA_NOTFOUND;
  }
  if (ack == nullptr) {
    int i = sipua_call_build_ack(did, &ack);
    if (i != 0) return i;
  }
  // The ACK is sent without a transaction, since SIP treats the ACK to a 2xx as separate from the
  // INVITE's transaction.
  int i = sipua_send_message(nullptr, ack, nullptr, 0, -1);
  if (dialog->stored_ack != nullptr) osip_message_free(dialog->stored_ack);
  // The dialog owns the last ACK and frees the one before it. It is kept even when sending failed,
  // as a repeated 2xx calls for an ACK again.
  dialog->stored_ack = ack;
  return i < 0 ? i : SIPUA_OK;
}

int sipua_call_build_request(int did, const char *method, osip_message_t **out) {
  *out = nullptr;
  if (did <= 0 || method == nullptr || method[0] == '\0') return SIPUA_BADPARAMETER;
  sipua_call *call = nullptr;
  sipua_dialog *dialog = nullptr;
  if (sipua_call_dialog_find(did, &call, &dialog) != 0 || dialog->dialog == nullptr) {
    SIPUA_TRACE(SIPUA_TRACE_ERROR, "sipua: No call here?\n");
    return SIPUA_NOTFOUND;
  }
  osip_transaction_t *last = last_of_kind(call, dialog, method);
  // One request per method may be open at a time: a second INFO has to wait for the first, but an
  // open UPDATE does not hold it up.
  if (last != nullptr && !finished(last)) return SIPUA_WRONG_STATE;
  int i = sipua_request_build_in_dialog(out, method, dialog->dialog, sipua_ctx.transport_name);
  if (i != 0) return i;
  // A call challenged before carries its credentials from the challenge cache.
  sipua_auth_credentials_add(*out, nullptr);
  return SIPUA_OK;
}

int sipua_call_build_info(int did, osip_message_t **out) { return sipua_call_build_request(did, "INFO", out); }
int sipua_call_build_update(int did, osip_message_t **out) { return sipua_call_build_request(did, "UPDATE", out); }

int sipua_call_build_notify(int did, int subscription_state, osip_message_t **out) {
  int i = sipua_call_build_request(did, "NOTIFY", out);
  if (i != 0) return i;
  char value[50] = {0};
  // State 1 gives "pending;expires=180", 2 the same with active, and 3 ends the subscription with
  // a reason.
  if (subscription_state == 1) snprintf(value, sizeof value, "pending;expires=%i", 180);
  else if (subscription_state == 2) snprintf(value, sizeof value, "active;expires=%i", 180);
  else if (subscription_state == 3) snprintf(value, sizeof value, "%s", "terminated;reason=noresource");
  osip_message_set_header(*out, "Subscription-State", value);
  return SIPUA_OK;
}

// Takes over the request, which is freed on the failures below.
int sipua_call_send_request(int did, osip_message_t *request) {
  if (request == nullptr) return SIPUA_BADPARAMETER;
  SipMessagePtr owned(request);
  if (did <= 0 || request->sip_method == nullptr) return SIPUA_BADPARAMETER;
  sipua_call *call = nullptr;
  sipua_dialog *dialog = nullptr;
  if (sipua_call_dialog_find(did, &call, &dialog) != 0) {
    SIPUA_TRACE(SIPUA_TRACE_ERROR, "sipua: No call here?\n");
    return SIPUA_NOTFOUND;
  }
  osip_transaction_t *last = last_of_kind(call, dialog, request->sip_method);
  // Tested again, because another request of this method may have been sent since this one was
  // built.
  if (last != nullptr && !finished(last)) return SIPUA_WRONG_STATE;
  // Ownership is released first, as create_transaction frees the request itself on failure.
  return create_transaction(call, dialog, owned.release());
}

// Accepts 101 to 699; 100 is refused. A tid of 0 passes the range test but is not looked up, so it
// ends as not found.
int sipua_call_build_answer(int tid, int status, osip_message_t **out) {
  *out = nullptr;
  if (tid < 0 || status <= 100 || status >= 700) return SIPUA_BADPARAMETER;
  sipua_call *call = nullptr;
  sipua_dialog *dialog = nullptr;
  osip_transaction_t *tr = nullptr;
  if (tid > 0) sipua_call_transaction_find(tid, &call, &dialog, &tr);
  if (tr == nullptr || dialog == nullptr) {
    SIPUA_TRACE(SIPUA_TRACE_ERROR, "sipua: No call here?\n");
    return SIPUA_NOTFOUND;
  }
  int i;
  if (MSG_IS_INVITE(tr->orig_request)) {
    // The last argument 0 returns the answer in *out; sipua_call_send_answer passes 1 to have it
    // sent instead.
    i = sipua_call_answer_invite(call, dialog, status, out, 0);
  } else {
    i = sipua_response_build_default(out, dialog->dialog, status, tr->orig_request);
    if (i == 0 && status > 100 && status < 300) {
      i = sipua_response_complete_dialog(*out, tr->orig_request);
      // The half-built answer is freed and *out cleared, so an error does not come with a message.
      if (i != 0) {
        osip_message_free(*out);
        *out = nullptr;
      }
    }
  }
  if (i != 0) SIPUA_TRACE(SIPUA_TRACE_ERROR, "ERROR: Could not create response for %s\n", tr->orig_request->sip_method);
  return i;
}

// Takes over the answer on the failures too. A null answer is allowed for an INVITE with a status
// outside 2xx, and the response is then built and sent from the status alone; a 2xx to an INVITE
// and answers to other methods need a message.
int sipua_call_send_answer(int tid, int status, osip_message_t *answer) {
  SipMessagePtr owned(answer);
  if (tid < 0 || status <= 100 || status >= 700) return SIPUA_BADPARAMETER;
  sipua_call *call = nullptr;
  sipua_dialog *dialog = nullptr;
  osip_transaction_t *tr = nullptr;
  if (tid > 0) sipua_call_transaction_find(tid, &call, &dialog, &tr);
  if (tr == nullptr && tid > 0 && sipua_txindex_was_answered(tid)) {
    // Its transaction is gone with only its answer kept: answered already.
    SIPUA_TRACE(SIPUA_TRACE_ERROR, "sipua: transaction already answered\n");
    return SIPUA_WRONG_STATE;
  }
  if (dialog == nullptr || tr == nullptr || tr->orig_request == nullptr || tr->orig_request->sip_method == nullptr) {
    SIPUA_TRACE(SIPUA_TRACE_ERROR, "sipua: No call here or no transaction for call\n");
    return SIPUA_NOTFOUND;
  }
  bool invite = MSG_IS_INVITE(tr->orig_request);
  if (answer == nullptr && invite && status >= 200 && status < 300) {
    SIPUA_TRACE(SIPUA_TRACE_ERROR, "sipua: Wrong parameter?\n");
    return SIPUA_BADPARAMETER;
  }
  if (answered(tr)) {
    SIPUA_TRACE(SIPUA_TRACE_ERROR, "sipua: transaction already answered\n");
    return SIPUA_WRONG_STATE;
  }
  if (answer == nullptr) {
    if (!invite) return SIPUA_BADPARAMETER;
    osip_message_t *sent = nullptr;
    return sipua_call_answer_invite(call, dialog, status, &sent, 1);
  }
  // Both the message and the status argument must say 2xx before the dialog is changed.
  bool ok2xx = MSG_IS_STATUS_2XX(answer) && status >= 200 && status < 300;
  if (invite && ok2xx) {
    // Done while the answer is still held here; once queued it belongs to the transaction. The
    // dialog counts as confirmed when the 2xx is handed over, without waiting for the ACK.
    sipua_dialog_store_200ok(dialog, answer);
    if (dialog->dialog != nullptr) osip_dialog_set_state(dialog->dialog, DIALOG_CONFIRMED);
  }
  if ((invite || MSG_IS_UPDATE(tr->orig_request)) && ok2xx) {
    bool supported = false;
    osip_header_t *h = nullptr;
    // The lookup returns the position it found, and ++pos continues after it, so repeated
    // Supported headers are checked as well.
    for (int pos = 0; (pos = osip_message_header_get_byname(answer, "supported", pos, &h)) >= 0 && h != nullptr;
         ++pos) {
      if (h->hvalue != nullptr && osip_strcasecmp(h->hvalue, "timer") == 0) supported = true;
    }
    osip_header_t *se = nullptr;
    if (supported) {
      osip_message_header_get_byname(tr->orig_request, "session-expires", 0, &se);
      // x is the compact form of the Session-Expires header.
      if (se == nullptr) osip_message_header_get_byname(tr->orig_request, "x", 0, &se);
    }
    if (se != nullptr && se->hvalue != nullptr) {
      osip_header_t *copy = nullptr;
      osip_content_disposition_t *cd = nullptr;
      if (osip_header_clone(se, &copy) == 0 && osip_content_disposition_init(&cd) == 0) {
        // Session-Expires has the same shape as Content-Disposition, a value followed by
        // parameters, so that parser is reused: "1800;refresher=uac" gives element 1800 and the
        // parameter refresher.
        if (osip_content_disposition_parse(cd, copy->hvalue) == 0 && cd->element != nullptr) {
          osip_generic_param_t *refresher = nullptr;
          osip_generic_param_get_byname(&cd->gen_params, const_cast<char *>("refresher"), &refresher);
          if (refresher != nullptr) {
            // 0 means that this side, the one answering, refreshes the session; 1 means the other
            // side does.
            dialog->refresher = refresher->gvalue != nullptr && osip_strcasecmp(refresher->gvalue, "uas") == 0 ? 0 : 1;
          } else {
            // When the request leaves the choice open, this side takes the refresh and says so in
            // the answer: 1800 becomes "1800;refresher=uas".
            osip_generic_param_add(&cd->gen_params, osip_strdup("refresher"), osip_strdup("uas"));
            char *text = nullptr;
            if (osip_content_disposition_to_str(cd, &text) == 0) {
              osip_free(copy->hvalue);
              copy->hvalue = text;
            }
            dialog->refresher = 0;
          }
          dialog->session_timer_start = sipua_now();
          int length = atoi(cd->element);
          // The dialog's interval is at least 90 seconds: 1800 stays 1800, while 60 becomes 90, as
          // does text without a leading number, which atoi reads as 0.
          dialog->session_timer_length = length <= 90 ? 90 : length;
          osip_list_add(&answer->headers, copy, 0);
          // The answer owns the header now; clearing the pointer keeps the cleanup below from
          // freeing it.
          copy = nullptr;
        }
      }
      if (copy != nullptr) osip_header_free(copy);
      if (cd != nullptr) osip_content_disposition_free(cd);
    }
    if (supported) {
      osip_header_t *req_supported = nullptr;
      osip_message_header_get_byname(tr->orig_request, "supported", 0, &req_supported);
      if (req_supported != nullptr && req_supported->hvalue != nullptr &&
          osip_strcasecmp(req_supported->hvalue, "timer") == 0) {
        osip_message_set_header(answer, "Require", "timer");
      }
    }
  }
  sipua_transaction_queue(tr, owned.release());
  sipua_ids_update(call);
  sipua_worker_wakeup();
  return SIPUA_OK;
}

// did takes precedence over cid. An unanswered outgoing INVITE is cancelled, or marked for later,
// and 1 is returned; an unanswered incoming one is declined with 603; otherwise a BYE is sent.
// With cid alone there is no dialog, so just the outgoing INVITE can be dealt with.
int sipua_call_terminate(int cid, int did) {
  if (cid <= 0 && did <= 0) return SIPUA_BADPARAMETER;
  sipua_call *call = nullptr;
  sipua_dialog *dialog = nullptr;
  if (did > 0) {
    if (sipua_call_dialog_find(did, &call, &dialog) != 0) {
      SIPUA_TRACE(SIPUA_TRACE_ERROR, "sipua: No call here?\n");
      return SIPUA_NOTFOUND;
    }
  } else if (sipua_call_find(cid, &call) != 0) {
    return SIPUA_NOTFOUND;
  }
  osip_transaction_t *out = sipua_find_last_out_invite(call, dialog);
  bool confirmed = dialog != nullptr && dialog->dialog != nullptr && dialog->dialog->state == DIALOG_CONFIRMED;
  if (!confirmed && out != nullptr) {
    if (out->last_response != nullptr && MSG_IS_STATUS_1XX(out->last_response)) {
      osip_message_t *cancel = nullptr;
      int i = sipua_request_build_cancel(&cancel, out->orig_request);
      if (i != 0) {
        SIPUA_TRACE(SIPUA_TRACE_ERROR, "sipua: cannot terminate this call!\n");
        return i;
      }
      i = create_cancel_transaction(cancel);
      if (i != 0) {
        SIPUA_TRACE(SIPUA_TRACE_ERROR, "sipua: cannot initiate SIP transaction!\n");
        return i;
      }
      return 1;
    }
    if (out->last_response == nullptr && !sipua_transaction_terminated(out)) {
      // Nothing may be sent yet (RFC 3261 9.1): remember the hang-up; the first provisional
      // answer sends the CANCEL and a 2xx that arrives anyway is acknowledged and ended.
      call->hangup_pending = 1;
      return 1;
    }
  }
  if (dialog == nullptr || dialog->dialog == nullptr) {
    SIPUA_TRACE(SIPUA_TRACE_ERROR, "sipua: No established dialog!\n");
    return SIPUA_WRONG_STATE;
  }
  if (out == nullptr) {
    osip_transaction_t *in = sipua_find_last_in_invite(call, dialog);
    if (in != nullptr && in->last_response != nullptr && MSG_IS_STATUS_1XX(in->last_response)) {
      osip_generic_param_t *tag = nullptr;
      osip_to_get_tag(in->orig_request->to, &tag);
      int i = sipua_call_send_answer(in->transactionid, 603, nullptr);
      // A To without a tag marks a first INVITE, so declining it ends the call. With a tag the
      // INVITE came inside an existing dialog, which still needs the BYE below.
      if (tag == nullptr) return i;
    }
  }
  // Tested again, because sending the 603 may have changed the dialog since the first test.
  if (dialog->dialog == nullptr) {
    SIPUA_TRACE(SIPUA_TRACE_ERROR, "sipua: cannot terminate this call!\n");
    return SIPUA_WRONG_STATE;
  }
  osip_message_t *bye = nullptr;
  int i = sipua_request_build_bye(&bye, dialog->dialog, sipua_ctx.transport_name);
  if (i != 0) {
    SIPUA_TRACE(SIPUA_TRACE_ERROR, "sipua: cannot terminate this call!\n");
    return i;
  }
  sipua_auth_credentials_add(bye, nullptr);
  i = create_transaction(call, dialog, bye);
  if (i != 0) {
    SIPUA_TRACE(SIPUA_TRACE_ERROR, "sipua: cannot initiate SIP transaction!\n");
    return i;
  }
  // The BYE has taken what it needs from the SIP dialog, so that can go now. The null pointer
  // makes later attempts to build requests on this did fail as not found, while the outer dialog
  // stays and holds the BYE's transaction.
  osip_dialog_free(dialog->dialog);
  dialog->dialog = nullptr;
  sipua_ids_update(call);
  return SIPUA_OK;
}

// Returns the id of the call named by a Replaces value such as "abc;to-tag=1;from-tag=2". Both
// tags are required, in either order, and the Call-ID is the text before the first semicolon.
int sipua_call_find_by_replaces(const char *replaces) {
  if (replaces == nullptr) return SIPUA_SYNTAXERROR;
  std::string copy = replaces;
  size_t to_pos = copy.find("to-tag=");
  size_t from_pos = copy.find("from-tag=");
  bool early_only = copy.find("early-only") != std::string::npos;
  if (to_pos == std::string::npos || from_pos == std::string::npos) return SIPUA_SYNTAXERROR;
  // Without a further semicolon find returns npos, and the resulting large count makes substr run
  // to the end.
  auto until_semicolon = [&](size_t start) { return copy.substr(start, copy.find(';', start) - start); };
  std::string call_id = copy.substr(0, copy.find(';'));
  std::string to_tag = until_semicolon(to_pos + 7);
  std::string from_tag = until_semicolon(from_pos + 9);
  for (sipua_call *c = sipua_ctx.calls; c != nullptr; c = c->next) {
    for (sipua_dialog *d = c->dialogs; d != nullptr; d = d->next) {
      osip_dialog_t *sd = d->dialog;
      if (sd == nullptr || sd->call_id == nullptr || call_id != sd->call_id) continue;
      const char *local = sd->local_tag != nullptr ? sd->local_tag : "";
      const char *remote = sd->remote_tag != nullptr ? sd->remote_tag : "";
      // The tags are compared both ways round, as the value may be written from either party's
      // point of view.
      bool match = (to_tag == remote && from_tag == local) || (to_tag == local && from_tag == remote);
      if (!match) continue;
      if (sd->state == DIALOG_CONFIRMED && early_only) return SIPUA_WRONG_STATE;
      // An early dialog can be replaced by the side that placed the call, not by the one being
      // called.
      if (sd->state == DIALOG_EARLY && sd->type == CALLEE) return SIPUA_BADPARAMETER;
      return c->id;
    }
  }
  return SIPUA_NOTFOUND;
}

// Carries out a hang-up that sipua_call_terminate could not act on before the first answer. It
// applies to the call's first outgoing INVITE alone. The flag is cleared before acting, so the
// CANCEL or BYE is not started twice; a rejection needs neither.
void sipua_call_pending_hangup(sipua_call *call, sipua_dialog *dialog, osip_transaction_t *tr, osip_message_t *response) {
  if (call == nullptr || !call->hangup_pending || tr != call->out_invite) return;
  if (MSG_IS_STATUS_1XX(response)) {
    call->hangup_pending = 0;
    osip_message_t *cancel = nullptr;
    if (sipua_request_build_cancel(&cancel, tr->orig_request) == 0) create_cancel_transaction(cancel);
    return;
  }
  if (MSG_IS_STATUS_2XX(response) && dialog != nullptr && dialog->id > 0) {
    call->hangup_pending = 0;
    // The ACK must come first: terminating frees the SIP dialog, and without it the ACK can no
    // longer be built.
    sipua_call_send_ack(dialog->id, nullptr);
    sipua_call_terminate(0, dialog->id);
  }
}
