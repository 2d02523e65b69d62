// Subscriptions: our SUBSCRIBE and the NOTIFYs it brings, the peer's SUBSCRIBE and our answers
// and NOTIFYs, their dispatch and their release. UA lock held throughout.
#include "kwvoip/sipua/sipua.h"

#include <cstring>

#include "kwvoip/sipua/sipua_handlers.h"
#include "kwvoip/sipua/sipua_internal.h"

namespace {

// A completed transaction already has its final response, so it counts as finished even though it
// still waits for its end. The build and send methods below use this to keep one SUBSCRIBE or
// NOTIFY at a time under way in a dialog.
bool nict_finished(osip_transaction_t *tr) {
  return tr->state == NICT_COMPLETED || tr->state == NICT_TERMINATED;
}

// Finished means that a final answer has gone out. A transaction with at most a provisional answer
// fails this test and can still be answered.
bool nist_finished(osip_transaction_t *tr) {
  return tr->state == NIST_COMPLETED || tr->state == NIST_TERMINATED;
}

// Accepts null because a record may lack one or both of its first transactions.
bool has_id(osip_transaction_t *tr, int tid) { return tr != nullptr && tr->transactionid == tid; }

// Walks the list by position and returns null for a null list, so callers can pass a dialog's
// lists without checking them.
osip_transaction_t *in_list(osip_list_t *list, int tid) {
  for (int pos = 0; list != nullptr && pos < osip_list_size(list); ++pos) {
    auto *tr = static_cast<osip_transaction_t *>(osip_list_get(list, pos));
    if (has_id(tr, tid)) return tr;
  }
  return nullptr;
}

// One search serves both record types, since each has in_tr, out_tr, dialogs and next. The three
// outputs are cleared first, so after SIPUA_NOTFOUND they are all null and callers may test them
// instead of the return value.
template <typename T>
int find_by_tid(T *head, int tid, T **rec, sipua_dialog **dialog, osip_transaction_t **tr) {
  *rec = nullptr;
  *dialog = nullptr;
  *tr = nullptr;
  for (T *r = head; r != nullptr; r = r->next) {
    // The transactions that opened the record hang on the record itself and not in a dialog's
    // list. A hit here reports the head of the dialog list, which is null while no dialog exists,
    // so SIPUA_OK does not promise a dialog.
    for (osip_transaction_t *first : {r->in_tr, r->out_tr}) {
      if (has_id(first, tid)) {
        *rec = r;
        *dialog = r->dialogs;
        *tr = first;
        return SIPUA_OK;
      }
    }
    for (sipua_dialog *d = r->dialogs; d != nullptr; d = d->next) {
      osip_transaction_t *t = in_list(d->in_transactions, tid);
      if (t == nullptr) t = in_list(d->out_transactions, tid);
      if (t != nullptr) {
        *rec = r;
        *dialog = d;
        *tr = t;
        return SIPUA_OK;
      }
    }
  }
  return SIPUA_NOTFOUND;
}

// Frees the link the transaction carries before setting the new one, so replacing it does not
// leak. Callers pass either a subscription or a notification and null for the other.
void give_link(osip_transaction_t *tr, sipua_dialog *dialog, sipua_subscription *sub, sipua_notification *notif) {
  sipua_link_free(tr);
  osip_transaction_set_your_instance(tr, sipua_link_new(nullptr, dialog, sub, notif));
}

// osip_dialog_match_as_uas returns 0 for a match. A record without a SIP dialog is ruled out
// first, so code that runs after a match can use d->dialog directly.
bool server_match(sipua_dialog *d, osip_message_t *request) {
  return d->dialog != nullptr && osip_dialog_match_as_uas(d->dialog, request) == 0;
}

// Ends a request that no dialog list will hold. Callers must not also add the transaction to a
// dialog's list, since parking already hands it over for later release.
void park_and_answer(sipua_dialog *dialog, osip_transaction_t *tr, osip_event_t *evt, int status, const char *reason) {
  sipua_park_transaction(tr);
  sipua_default_answer_send(dialog, tr, evt, status, reason);
}

// Needs a non-null dialog->dialog, which server_match guarantees to the dispatcher. Without a CSeq
// number the stored remote_cseq stays as it was, while the remote target is updated in either
// case.
void take_remote_cseq_and_target(sipua_dialog *dialog, osip_message_t *req) {
  if (req->cseq != nullptr && req->cseq->number != nullptr) dialog->dialog->remote_cseq = osip_atoi(req->cseq->number);
  sipua_dialog_update_remote_target(dialog->dialog, req);
}

// Answers a request without dialog on its transaction, parks it and clears its user data.
void refuse_new_subscribe(osip_transaction_t *tr, osip_message_t *req, int status) {
  osip_message_t *res = nullptr;
  if (sipua_response_build_default(&res, nullptr, status, req) == 0) {
    osip_message_set_content_length(res, "0");
    sipua_transaction_queue(tr, res);
  }
  // Runs even when no response could be built, so the transaction is handed over for release on
  // both paths.
  sipua_park_transaction(tr);
  osip_transaction_set_your_instance(tr, nullptr);
  sipua_worker_wakeup();
}

// State 3 is terminated, 2 is active and other values are pending. State 2 with 120 seconds left
// gives "active;expires=120", and state 3 with reason 3 gives "terminated;reason=timeout". A
// reason outside 0 to 5 falls back to "noresource". The result is the caller's own buffer, so it
// lives only as long as that does.
const char *subscription_state_value(int state, int reason, long left, char *buf, size_t size) {
  static const char *const kReasons[] = {"deactivated", "probation", "rejected", "timeout", "giveup", "noresource"};
  if (state == 3) {
    snprintf(buf, size, "terminated;reason=%s", kReasons[reason >= 0 && reason <= 5 ? reason : 5]);
  } else {
    snprintf(buf, size, "%s;expires=%ld", state == 2 ? "active" : "pending", left);
  }
  return buf;
}

}  // namespace

// The dialog may come back null on success, when the id belongs to the first SUBSCRIBE and no
// dialog has been made.
int sipua_subscription_find_by_tid(int tid, sipua_subscription **sub, sipua_dialog **dialog,
                                   osip_transaction_t **tr) {
  return find_by_tid(sipua_ctx.subscriptions, tid, sub, dialog, tr);
}

// Client transactions are found as well as server ones, so a caller that wants to answer must
// check the transaction's type itself.
int sipua_insubscription_find_by_tid(int tid, sipua_notification **notif, sipua_dialog **dialog,
                                     osip_transaction_t **tr) {
  return find_by_tid(sipua_ctx.insubscriptions, tid, notif, dialog, tr);
}

// ---- Our subscriptions ----

int sipua_subscribe_build_initial(osip_message_t **out, const char *to, const char *from, const char *route,
                                  const char *event, int expires) {
  *out = nullptr;
  // The output is already null here, so a caller that gets an error has no message to free.
  if (to == nullptr || to[0] == '\0' || from == nullptr || from[0] == '\0' || event == nullptr || event[0] == '\0') {
    return SIPUA_BADPARAMETER;
  }
  osip_to_t *parsed = nullptr;
  int i = osip_to_init(&parsed);
  if (i != 0) return i;
  // This parse only checks that the address is well formed. The result is thrown away and the
  // request is built from the original string.
  i = osip_to_parse(parsed, to);
  osip_to_free(parsed);
  if (i != 0) return i;
  i = sipua_request_build_out_of_dialog(out, "SUBSCRIBE", to, sipua_ctx.transport_name, from, route);
  if (i != 0) return i;
  sipua_request_add_contact(*out);
  // Sixteen bytes hold any 32-bit int, the longest being "-2147483648" with 11 characters and the
  // terminator. An expires of 0 becomes exactly "0", the text the release pass compares with to
  // recognise an unsubscribe.
  char value[16];
  snprintf(value, sizeof value, "%i", expires);
  osip_message_set_expires(*out, value);
  osip_message_set_header(*out, "Event", event);
  return SIPUA_OK;
}

// Takes over the request: the error paths after the null check free it, and once queued it belongs
// to the transaction. Success returns the subscription's id, not SIPUA_OK, so callers must not
// test for equality with SIPUA_OK.
int sipua_subscribe_send_initial(osip_message_t *request) {
  if (request == nullptr) return SIPUA_BADPARAMETER;
  sipua_subscription *sub = nullptr;
  int i = sipua_subscription_new(&sub);
  if (i != 0) {
    SIPUA_TRACE(SIPUA_TRACE_ERROR, "sipua: cannot subscribe.");
    osip_message_free(request);
    return i;
  }
  osip_transaction_t *tr = nullptr;
  i = sipua_transaction_init(&tr, NICT, sipua_ctx.engine, request);
  if (i != 0) {
    // The record is not in the context's list yet, so it can be freed without unlinking.
    sipua_subscription_free(sub);
    osip_message_free(request);
    return i;
  }
  // Sets the default before the update reads the request, so 3600 seconds stands unless the update
  // replaces it.
  sub->period = 3600;
  sipua_subscription_period_update(sub, request);
  // No dialog exists yet, so the transaction is kept on the record. The early NOTIFY path reads
  // its CSeq from here, and the release pass measures its 64 seconds from its birth time.
  sub->out_tr = tr;
  sipua_transaction_queue(tr, request);
  osip_transaction_set_your_instance(tr, sipua_link_new(nullptr, nullptr, sub, nullptr));
  sipua_list_add_head(sipua_ctx.subscriptions, sub);
  // Must run before the return below, which hands the record's id to the caller.
  sipua_ids_update(sub);
  sipua_worker_wakeup();
  return sub->id;
}

namespace {

// Our subscription and its dialog by dialog id; logs when there is none.
bool find_our_dialog(int did, sipua_subscription **sub, sipua_dialog **dialog) {
  // A dialog record without a SIP dialog counts as not found, so callers can use dialog->dialog
  // without another check.
  if (sipua_subscription_dialog_find(did, sub, dialog) != 0 || *dialog == nullptr || (*dialog)->dialog == nullptr) {
    SIPUA_TRACE(SIPUA_TRACE_ERROR, "sipua: No subscribe here?\n");
    return false;
  }
  return true;
}

}  // namespace

int sipua_subscribe_build_refresh(int did, osip_message_t **out) {
  *out = nullptr;
  if (did <= 0) return SIPUA_BADPARAMETER;
  sipua_subscription *sub = nullptr;
  sipua_dialog *dialog = nullptr;
  if (!find_our_dialog(did, &sub, &dialog)) return SIPUA_NOTFOUND;
  osip_transaction_t *last = sipua_subscription_last_subscribe(sub, dialog);
  // A refresh may not overlap the SUBSCRIBE before it: until that has a final response, the caller
  // gets SIPUA_WRONG_STATE and has to try again later.
  if (last != nullptr && !nict_finished(last)) return SIPUA_WRONG_STATE;
  // The previous SUBSCRIBE is the model for transport and Supported headers. Without one, the
  // transport falls back to UDP and no header is copied.
  osip_message_t *old = last != nullptr ? last->orig_request : nullptr;
  const char *proto = old != nullptr ? sipua_message_transport_protocol(old) : nullptr;
  int i = sipua_request_build_in_dialog(out, "SUBSCRIBE", dialog->dialog, proto != nullptr ? proto : "UDP");
  if (i != 0) return i;
  osip_header_t *h = nullptr;
  // The search returns the position of the header it found, and ++pos resumes just behind it. With
  // matches at positions 1 and 4, the searches start at 0, 2 and 5, and the last returns a
  // negative value that ends the loop. Appending with -1 keeps their order.
  for (int pos = 0; old != nullptr && (pos = osip_message_header_get_byname(old, "supported", pos, &h)) >= 0; ++pos) {
    osip_header_t *copy = nullptr;
    if (osip_header_clone(h, &copy) != 0) {
      SIPUA_TRACE(SIPUA_TRACE_ERROR, "Error in Supported header\n");
      // A failed copy ends the copying but not the build: the request is still returned with the
      // headers added so far.
      break;
    }
    osip_list_add(&(*out)->headers, copy, -1);
  }
  // A subscription challenged before carries its credentials from the challenge cache.
  sipua_auth_credentials_add(*out, nullptr);
  return SIPUA_OK;
}

int sipua_subscribe_send_refresh(int did, osip_message_t *request) {
  if (did <= 0 || request == nullptr) return SIPUA_BADPARAMETER;
  // From here on an early return frees the request. Ownership passes to the transaction at the
  // release() below.
  SipMessagePtr owned(request);
  sipua_subscription *sub = nullptr;
  sipua_dialog *dialog = nullptr;
  if (!find_our_dialog(did, &sub, &dialog)) return SIPUA_NOTFOUND;
  osip_transaction_t *last = sipua_subscription_last_subscribe(sub, dialog);
  // Checked again although the build did so too, because another SUBSCRIBE may have been sent
  // between building and sending.
  if (last != nullptr && !nict_finished(last)) return SIPUA_WRONG_STATE;
  osip_transaction_t *tr = nullptr;
  int i = sipua_transaction_init(&tr, NICT, sipua_ctx.engine, request);
  if (i != 0) return i;
  sub->period = 3600;
  sipua_subscription_period_update(sub, request);
  // Position 0 keeps the newest transaction first, the order that release_one_old relies on to
  // spare the latest SUBSCRIBE.
  osip_list_add(dialog->out_transactions, tr, 0);
  sipua_transaction_queue(tr, owned.release());
  osip_transaction_set_your_instance(tr, sipua_link_new(nullptr, dialog, sub, nullptr));
  sipua_worker_wakeup();
  return SIPUA_OK;
}

// ---- Incoming subscriptions: answers and requests ----

int sipua_insubscription_build_answer(int tid, int status, osip_message_t **out) {
  *out = nullptr;
  if (tid <= 0) return SIPUA_BADPARAMETER;
  sipua_notification *notif = nullptr;
  sipua_dialog *dialog = nullptr;
  osip_transaction_t *tr = nullptr;
  // The return value is not needed: a miss leaves all outputs null, and a hit can still lack a
  // dialog, so the pointers are what has to be tested.
  sipua_insubscription_find_by_tid(tid, &notif, &dialog, &tr);
  if (notif == nullptr || dialog == nullptr || tr == nullptr || tr->orig_request == nullptr) {
    SIPUA_TRACE(SIPUA_TRACE_ERROR, "sipua: No incoming subscription here?\n");
    return SIPUA_NOTFOUND;
  }
  if (status < 101 || status > 699) {
    SIPUA_TRACE(SIPUA_TRACE_ERROR, "sipua: wrong status code (101<status<699)\n");
    return SIPUA_BADPARAMETER;
  }
  int i = sipua_response_build_default(out, dialog->dialog, status, tr->orig_request);
  if (i != 0) {
    SIPUA_TRACE(SIPUA_TRACE_ERROR, "ERROR: Could not create response for %s\n", tr->orig_request->sip_method);
    return i;
  }
  // Acceptance tells the peer the granted duration, taken from the notification record.
  // Provisional and refusing answers carry none.
  if (status >= 200 && status < 300) sipua_notification_expires_header_add(notif, *out);
  // Answers below 300 can set up a dialog, so they need the dialog data that a refusal does
  // without. If completing fails, the message is freed and the output set back to null, so the
  // caller never receives a half-built answer.
  if (status < 300) {
    i = sipua_response_complete_dialog(*out, tr->orig_request);
    if (i != 0) {
      osip_message_free(*out);
      *out = nullptr;
    }
    return i;
  }
  return SIPUA_OK;
}

int sipua_insubscription_send_answer(int tid, int status, osip_message_t *answer) {
  // Owns the answer from the first line, so each failure below frees it, even a bad tid. The
  // caller must not use it after the call, whatever the result.
  SipMessagePtr owned(answer);
  if (tid <= 0) return SIPUA_BADPARAMETER;
  sipua_notification *notif = nullptr;
  sipua_dialog *dialog = nullptr;
  osip_transaction_t *tr = nullptr;
  sipua_insubscription_find_by_tid(tid, &notif, &dialog, &tr);
  if (dialog == nullptr || tr == nullptr || tr->orig_request == nullptr || tr->orig_request->sip_method == nullptr) {
    SIPUA_TRACE(SIPUA_TRACE_ERROR, "sipua: No incoming subscription here?\n");
    return SIPUA_NOTFOUND;
  }
  bool subscribe = MSG_IS_SUBSCRIBE(tr->orig_request);
  // Accepting a SUBSCRIBE needs a prepared answer. The helpers used for a bare status neither add
  // an Expires header nor confirm the dialog.
  if (answer == nullptr && subscribe && status >= 200 && status < 300) {
    SIPUA_TRACE(SIPUA_TRACE_ERROR, "sipua: Wrong parameter?\n");
    return SIPUA_BADPARAMETER;
  }
  // The search by id also finds client transactions such as our NOTIFYs, which cannot be answered,
  // hence the type check. A transaction with only a provisional answer passes.
  if (tr->ctx_type != NIST || nist_finished(tr)) {
    SIPUA_TRACE(SIPUA_TRACE_ERROR, "sipua: transaction already answered\n");
    return SIPUA_WRONG_STATE;
  }
  if (answer == nullptr) {
    if (!subscribe) {
      SIPUA_TRACE(SIPUA_TRACE_ERROR, "sipua: a response must be given!\n");
      return SIPUA_BADPARAMETER;
    }
    // A bare status: a provisional or refusing answer built here.
    if (status < 101 || status > 699) {
      SIPUA_TRACE(SIPUA_TRACE_ERROR, "sipua: wrong status code (101<status<699)\n");
      return SIPUA_BADPARAMETER;
    }
    // With 2xx turned away above, a bare status of 200 or more is a refusal here. For example 180
    // goes to the provisional helper and 403 to the failure helper.
    int i = status >= 200 ? sipua_insubscription_answer_failure(notif, dialog, status)
                          : sipua_insubscription_answer_provisional(notif, dialog, status);
    if (i != 0) SIPUA_TRACE(SIPUA_TRACE_ERROR, "sipua: cannot send response!\n");
    return i;
  }
  if (subscribe) {
    if (status < 100 || status > 699) {
      SIPUA_TRACE(SIPUA_TRACE_ERROR, "sipua: wrong status code (101<status<699)\n");
      return SIPUA_BADPARAMETER;
    }
    // The status argument decides this, not the status line of the answer, so the two must agree.
    // The dialog is stored and confirmed before the answer is queued, so it is in place when the
    // peer receives the 2xx.
    if (status >= 200 && status < 300) {
      sipua_dialog_store_200ok(dialog, answer);
      if (dialog->dialog != nullptr) osip_dialog_set_state(dialog->dialog, DIALOG_CONFIRMED);
    }
  }
  sipua_transaction_queue(tr, owned.release());
  sipua_ids_update(notif);
  sipua_worker_wakeup();
  return SIPUA_OK;
}

int sipua_insubscription_build_request(int did, const char *method, osip_message_t **out) {
  *out = nullptr;
  if (method == nullptr || method[0] == '\0' || did <= 0) return SIPUA_BADPARAMETER;
  sipua_notification *notif = nullptr;
  sipua_dialog *dialog = nullptr;
  if (sipua_notification_dialog_find(did, &notif, &dialog) != 0 || dialog->dialog == nullptr) {
    SIPUA_TRACE(SIPUA_TRACE_ERROR, "sipua: No incoming subscription here?\n");
    return SIPUA_NOTFOUND;
  }
  osip_transaction_t *last = sipua_notification_last_notify(notif, dialog);
  // Requests to the subscriber go out one at a time: while the last NOTIFY has no final response,
  // none is built.
  if (last != nullptr && !nict_finished(last)) return SIPUA_WRONG_STATE;
  // The transport is taken from the last NOTIFY, then from the SUBSCRIBE that opened the record,
  // and is UDP if neither tells.
  osip_transaction_t *from = last != nullptr ? last : notif->in_tr;
  const char *proto = from != nullptr && from->orig_request != nullptr
                          ? sipua_message_transport_protocol(from->orig_request)
                          : nullptr;
  return sipua_request_build_in_dialog(out, method, dialog->dialog, proto != nullptr ? proto : "UDP");
}

int sipua_insubscription_build_notify(int did, int state, int reason, osip_message_t **out) {
  *out = nullptr;
  if (did <= 0) return SIPUA_BADPARAMETER;
  sipua_notification *notif = nullptr;
  sipua_dialog *dialog = nullptr;
  // The record is looked up here for its expiry time. The build below repeats the lookup and also
  // insists on a SIP dialog.
  if (sipua_notification_dialog_find(did, &notif, &dialog) != 0) {
    SIPUA_TRACE(SIPUA_TRACE_ERROR, "sipua: No incoming subscription here?\n");
    return SIPUA_NOTFOUND;
  }
  int i = sipua_insubscription_build_request(did, "NOTIFY", out);
  if (i != 0) return i;
  char value[50];
  // Seconds left are counted when the NOTIFY is built, not when it is sent: an expiry 600 seconds
  // ahead gives "expires=600". The state passed in goes into the header only, and notif->state is
  // not changed here.
  long left = static_cast<long>(notif->expiry - sipua_now());
  osip_message_set_header(*out, "Subscription-State", subscription_state_value(state, reason, left, value, sizeof value));
  return SIPUA_OK;
}

int sipua_insubscription_send_request(int did, osip_message_t *request) {
  if (request == nullptr) return SIPUA_BADPARAMETER;
  // Owns the request from here, so later failures free it until release() gives it to the
  // transaction.
  SipMessagePtr owned(request);
  if (did <= 0) return SIPUA_BADPARAMETER;
  sipua_notification *notif = nullptr;
  sipua_dialog *dialog = nullptr;
  if (sipua_notification_dialog_find(did, &notif, &dialog) != 0) {
    SIPUA_TRACE(SIPUA_TRACE_ERROR, "sipua: No incoming subscription here?\n");
    return SIPUA_NOTFOUND;
  }
  osip_transaction_t *last = sipua_notification_last_notify(notif, dialog);
  if (last != nullptr && !nict_finished(last)) return SIPUA_WRONG_STATE;
  osip_transaction_t *tr = nullptr;
  int i = sipua_transaction_init(&tr, NICT, sipua_ctx.engine, request);
  if (i != 0) return i;
  // Goes to the front so that the newest NOTIFY comes first, as the release pass expects.
  osip_list_add(dialog->out_transactions, tr, 0);
  sipua_transaction_queue(tr, owned.release());
  osip_transaction_set_your_instance(tr, sipua_link_new(nullptr, dialog, nullptr, notif));
  sipua_worker_wakeup();
  return SIPUA_OK;
}

// ---- Handlers ----

int sipua_notify_match_subscription(sipua_subscription *sub, osip_message_t *notify) {
  // Decides whether a NOTIFY belongs to a SUBSCRIBE that may have no dialog yet. Call-ID and our
  // own tag must agree: the From tag we sent comes back as the To tag of the NOTIFY. If we sent
  // From tag "a1", only a To tag of exactly "a1" matches. The peer's tag plays no part, since it
  // may not be known yet.
  if (sub == nullptr) return SIPUA_BADPARAMETER;
  SIPUA_TRACE(SIPUA_TRACE_INFO1, "Trying to match notify with subscribe\n");
  osip_transaction_t *tr = sipua_subscription_last_subscribe(sub, nullptr);
  if (tr == nullptr || tr->orig_request == nullptr) return SIPUA_NOTFOUND;
  SIPUA_TRACE(SIPUA_TRACE_INFO1, "subscribe transaction found\n");
  if (notify == nullptr) return SIPUA_BADPARAMETER;
  if (notify->cseq == nullptr || notify->cseq->method == nullptr || notify->to == nullptr) return SIPUA_SYNTAXERROR;
  if (osip_call_id_match(tr->callid, notify->call_id) != 0) return SIPUA_UNDEFINED_ERROR;
  osip_generic_param_t *to_tag = nullptr;
  osip_to_get_tag(notify->to, &to_tag);
  // Without this tag nothing ties the NOTIFY to our request, so it is reported as a syntax error
  // and not as a plain mismatch.
  if (to_tag == nullptr || to_tag->gvalue == nullptr || to_tag->gvalue[0] == '\0') {
    SIPUA_TRACE(SIPUA_TRACE_ERROR, "Uncompliant user agent: no tag in to of incoming request\n");
    return SIPUA_SYNTAXERROR;
  }
  osip_generic_param_t *from_tag = nullptr;
  if (tr->from != nullptr) osip_from_get_tag(tr->from, &from_tag);
  if (from_tag == nullptr || from_tag->gvalue == nullptr) {
    SIPUA_TRACE(SIPUA_TRACE_ERROR, "Uncompliant user agent: no tag in from of outgoing request\n");
    return SIPUA_SYNTAXERROR;
  }
  return strcmp(from_tag->gvalue, to_tag->gvalue) == 0 ? SIPUA_OK : SIPUA_UNDEFINED_ERROR;
}

// Answers a NOTIFY and applies its state. A terminated state frees the subscription, so callers
// must not touch sub or dialog after this returns.
void sipua_notify_process(sipua_subscription *sub, sipua_dialog *dialog, osip_transaction_t *tr, osip_event_t *evt) {
  osip_message_t *notify = evt->sip;
  if (dialog == nullptr) {
    park_and_answer(nullptr, tr, evt, 500, "Internal SIP Error");
    return;
  }
  osip_header_t *state = nullptr;
  osip_message_header_get_byname(notify, "subscription-state", 0, &state);
  // The header is what carries the new state, so a NOTIFY without it is refused with 400 and the
  // subscription stays as it was.
  if (state == nullptr || state->hvalue == nullptr) {
    park_and_answer(dialog, tr, evt, 400, nullptr);
    return;
  }
  osip_message_t *ok = nullptr;
  // Built before the state is changed, so a failure here answers 500 and leaves the subscription
  // untouched.
  if (sipua_response_build_default(&ok, dialog->dialog, 200, notify) != 0) {
    park_and_answer(dialog, tr, evt, 500, "Internal SIP Error");
    return;
  }
  osip_message_set_content_length(ok, "0");
  // Compares only the leading word, ignoring case, because parameters may follow:
  // "Active;expires=300" sets state 2. An unknown word keeps the old state and the NOTIFY is still
  // answered with 200.
  if (osip_strncasecmp(state->hvalue, "active", 6) == 0) sub->state = 2;
  else if (osip_strncasecmp(state->hvalue, "pending", 7) == 0) sub->state = 1;
  if (osip_strncasecmp(state->hvalue, "terminated", 10) == 0) {
    sub->state = 3;
    // Made and reported while the subscription and dialog still exist, since both are gone a few
    // lines further down.
    sipua_event *je = sipua_event_new_for_subscription(SIPUA_EVENT_SUBSCRIPTION_NOTIFY, sub, dialog, tr);
    // The event gets its own copy of the NOTIFY, as the original belongs to the transaction. If
    // copying fails, the event is reported without a request.
    if (je != nullptr && je->request == nullptr && osip_message_clone(notify, &je->request) != 0) {
      je->request = nullptr;
      SIPUA_TRACE(SIPUA_TRACE_ERROR, "failed to clone request for event\n");
    }
    sipua_event_report(je);
    sipua_transaction_queue(tr, ok);
    // Parked and kept out of the dialog's lists, because the transaction still has to deliver the
    // 200 after the subscription is freed.
    sipua_park_transaction(tr);
    sipua_list_unlink(sipua_ctx.subscriptions, sub);
    sipua_subscription_free(sub);
  } else {
    // The subscription lives on, so the transaction is tied to it and stored in its dialog, newest
    // first.
    give_link(tr, dialog, sub, nullptr);
    osip_list_add(dialog->in_transactions, tr, 0);
    sipua_transaction_queue(tr, ok);
  }
  sipua_worker_wakeup();
}

void sipua_subscribe_process(sipua_notification *notif, sipua_dialog *dialog, osip_transaction_t *tr,
                             osip_event_t *evt) {
  // Handles a SUBSCRIBE inside an existing dialog. No answer is queued here: the transaction stays
  // open in the dialog's list, where sipua_insubscription_send_answer finds it by id.
  sipua_notification_expires_update(notif, evt->sip);
  give_link(tr, dialog, nullptr, notif);
  // An expiry that is not in the future ends the subscription. Reason 3 is the index that
  // subscription_state_value writes as "timeout".
  if (notif->expiry <= sipua_now()) {
    notif->state = 3;
    notif->reason = 3;
  }
  osip_list_add(dialog->in_transactions, tr, 0);
  sipua_worker_wakeup();
}

void sipua_new_subscribe_process(osip_transaction_t *tr, osip_event_t *evt) {
  osip_message_t *subscribe = evt->sip;
  osip_generic_param_t *tag = nullptr;
  osip_to_get_tag(subscribe->to, &tag);
  // A To tag claims an existing dialog, but the dispatcher found none that matches, so the answer
  // is 481 and no record is made.
  if (tag != nullptr) {
    SIPUA_TRACE(SIPUA_TRACE_ERROR, "ERROR: Existing To-Tag in new SUBSCRIBE -> reject with 481\n");
    refuse_new_subscribe(tr, subscribe, 481);
    return;
  }
  sipua_notification *notif = nullptr;
  if (sipua_notification_new(&notif, subscribe) != 0) {
    SIPUA_TRACE(SIPUA_TRACE_ERROR, "ERROR: missing contact or memory\n");
    refuse_new_subscribe(tr, subscribe, 400);
    return;
  }
  sipua_notification_expires_update(notif, subscribe);
  // Shared exit for failures before the dialog is attached. The record is not in the context's
  // list at that point, so freeing it is enough. The response is freed here because it has not
  // been queued.
  auto fail = [&](osip_message_t *res, const char *line) {
    if (res != nullptr) osip_message_free(res);
    SIPUA_TRACE(SIPUA_TRACE_ERROR, "%s", line);
    sipua_park_transaction(tr);
    osip_transaction_set_your_instance(tr, nullptr);
    sipua_notification_free(notif);
  };
  osip_message_t *res = nullptr;
  // The 101 does double duty: it is sent to the peer, and once completed it supplies our side of
  // the dialog. That is why it must be completed before sipua_dialog_new_as_uas reads it.
  if (sipua_response_build_default(&res, nullptr, 101, subscribe) != 0) {
    fail(nullptr, "ERROR: Could not create response for invite\n");
    return;
  }
  osip_message_set_content_length(res, "0");
  if (sipua_response_complete_dialog(res, subscribe) != 0) {
    fail(res, "sipua: cannot complete answer!\n");
    return;
  }
  sipua_dialog *dialog = nullptr;
  if (sipua_dialog_new_as_uas(&dialog, subscribe, res) != 0) {
    fail(res, "sipua: cannot create dialog!\n");
    return;
  }
  // From here the record holds the dialog and nothing below can fail, so the shared exit is no
  // longer used.
  sipua_list_add_head(notif->dialogs, dialog);
  give_link(tr, dialog, nullptr, notif);
  sipua_transaction_queue(tr, res);
  sipua_list_add_head(sipua_ctx.insubscriptions, notif);
  sipua_worker_wakeup();
  // The first SUBSCRIBE is kept on the record and not in the dialog's list. The search by id
  // checks in_tr first, and the release pass uses it to spot a refused subscription.
  notif->in_tr = tr;
  sipua_ids_update(notif);
  sipua_worker_wakeup();
}

// Tries the dialogs of our subscriptions, then a NOTIFY ahead of its dialog, then the dialogs of
// incoming subscriptions, and last a new SUBSCRIBE. The order matters: a SUBSCRIBE counts as new
// only after no dialog has matched. True means the transaction was dealt with here, false that the
// request is none of these and is left to the caller.
bool sipua_subscriptions_dispatch(osip_transaction_t *tr, osip_event_t *evt) {
  osip_message_t *req = evt->sip;
  // A dialog of one of our subscriptions.
  for (sipua_subscription *s = sipua_ctx.subscriptions; s != nullptr; s = s->next) {
    for (sipua_dialog *d = s->dialogs; d != nullptr; d = d->next) {
      if (!server_match(d, req)) continue;
      if (MSG_IS_NOTIFY(req)) {
        take_remote_cseq_and_target(d, req);
        sipua_notify_process(s, d, tr, evt);
      } else {
        // The dialog is known but the method has no handler here, hence 501.
        park_and_answer(d, tr, evt, 501, nullptr);
      }
      return true;
    }
  }
  // A NOTIFY that precedes the answer to our SUBSCRIBE creates the subscription's dialog.
  if (MSG_IS_NOTIFY(req)) {
    for (sipua_subscription *s = sipua_ctx.subscriptions; s != nullptr; s = s->next) {
      if (sipua_notify_match_subscription(s, req) != 0) continue;
      sipua_dialog *dialog = nullptr;
      if (sipua_dialog_new_as_uac(&dialog, req) != 0) {
        SIPUA_TRACE(SIPUA_TRACE_ERROR, "sipua: cannot establish a dialog\n");
        // Nothing holds the transaction: it still gets a final answer and leaves with the passes.
        park_and_answer(nullptr, tr, evt, 500, "Internal SIP Error");
        return true;
      }
      // A dialog made from a NOTIFY does not know our own numbering, so it is taken from the first
      // SUBSCRIBE. If that had CSeq 20, local_cseq becomes 20 and later requests in the dialog
      // count on from there.
      osip_message_t *first = s->out_tr != nullptr ? s->out_tr->orig_request : nullptr;
      if (first != nullptr && first->cseq != nullptr && first->cseq->number != nullptr) {
        dialog->dialog->local_cseq = osip_atoi(first->cseq->number);
        SIPUA_TRACE(SIPUA_TRACE_INFO2, "sipua: local cseq has been updated\n");
      }
      // Attached and numbered before processing, because the event may need the ids and a
      // terminated state frees the dialog through its subscription.
      sipua_list_add_head(s->dialogs, dialog);
      sipua_ids_update(s);
      sipua_notify_process(s, dialog, tr, evt);
      return true;
    }
    sipua_park_transaction(tr);
    sipua_worker_wakeup();
    return true;
  }
  // A dialog of an incoming subscription.
  for (sipua_notification *n = sipua_ctx.insubscriptions; n != nullptr; n = n->next) {
    for (sipua_dialog *d = n->dialogs; d != nullptr; d = d->next) {
      if (!server_match(d, req)) continue;
      if (MSG_IS_SUBSCRIBE(req)) {
        osip_transaction_t *last = sipua_notification_last_subscribe(n, d);
        // A second SUBSCRIBE while the last one is unanswered is told to retry. This comes before
        // the CSeq and target are taken over, so the turned-away request changes nothing in the
        // dialog.
        if (last != nullptr && !nist_finished(last)) {
          park_and_answer(d, tr, evt, 500, "Retry Later");
          return true;
        }
        take_remote_cseq_and_target(d, req);
        sipua_subscribe_process(n, d, tr, evt);
      } else {
        park_and_answer(d, tr, evt, 501, nullptr);
      }
      return true;
    }
  }
  if (MSG_IS_SUBSCRIBE(req)) {
    sipua_new_subscribe_process(tr, evt);
    return true;
  }
  return false;
}

// ---- Release passes ----

namespace {

// Parks the first terminated transaction of its kind older than 30 s that follows a SUBSCRIBE or
// NOTIFY in the list (the newest of those stays).
bool release_one_old(osip_list_t *list, osip_fsm_type_t kind, int state, const char *line, int did, time_t now) {
  // Set after the check in each round, so the first SUBSCRIBE or NOTIFY in the list survives. With
  // three terminated NOTIFYs of 40 seconds at positions 0 to 2, position 0 sets the flag and
  // position 1 is released. The last one waits for the next pass.
  bool passed = false;
  for (int pos = 0; list != nullptr && pos < osip_list_size(list); ++pos) {
    auto *tr = static_cast<osip_transaction_t *>(osip_list_get(list, pos));
    // The age test is strict: a transaction born at second 100 is released from second 131 on.
    if (passed && tr->ctx_type == kind && tr->state == state && tr->birth_time + 30 < now) {
      SIPUA_TRACE(SIPUA_TRACE_INFO2, line, did);
      // The transaction leaves the engine, the list and its link before it is parked, so nothing
      // of the dialog refers to it afterwards. Removal shifts the later positions, which is why
      // the function returns at once.
      osip_remove_transaction(sipua_ctx.engine, tr);
      osip_list_remove(list, pos);
      sipua_link_free(tr);
      sipua_park_transaction(tr);
      return true;
    }
    if (sipua_transaction_is_method(tr, "SUBSCRIBE") || sipua_transaction_is_method(tr, "NOTIFY")) passed = true;
  }
  return false;
}

}  // namespace

// Releases at most one transaction per call, so repeated passes clear a backlog. Outgoing ones are
// looked at only when no incoming one was due. The result is 0 for a released server transaction
// and -1 otherwise, even if a client transaction was released.
int sipua_subscription_release_old_transactions(sipua_dialog *dialog) {
  time_t now = sipua_now();
  if (release_one_old(dialog->in_transactions, NIST, NIST_TERMINATED,
                      "sipua: releaase non-INVITE server transaction (did=%i)\n", dialog->id, now)) {
    return 0;
  }
  release_one_old(dialog->out_transactions, NICT, NICT_TERMINATED,
                  "sipua: release non INVITE client transaction (did=%i)\n", dialog->id, now);
  return -1;
}

// Frees at most one subscription per call and returns at once, since the loop could not step on
// from a freed record. Others that are due wait for a later pass.
void sipua_release_terminated_subscriptions() {
  time_t now = sipua_now();
  for (sipua_subscription *s = sipua_ctx.subscriptions; s != nullptr; s = s->next) {
    bool release = false;
    // Neither an answer nor a NOTIFY has created a dialog. The subscription is given up once its
    // SUBSCRIBE is more than 64 seconds old.
    if (s->dialogs == nullptr) {
      release = s->out_tr != nullptr && s->out_tr->birth_time + 64 < now;
    } else {
      osip_transaction_t *last = sipua_subscription_last_subscribe(s, s->dialogs);
      // Recognises an ended unsubscribe: the last SUBSCRIBE has terminated, is more than 15
      // seconds old and asked for an Expires of exactly "0". The delay leaves time for the closing
      // NOTIFY to arrive.
      if (last != nullptr && last->orig_request != nullptr && last->state == NICT_TERMINATED &&
          last->birth_time + 15 < now) {
        osip_header_t *expires = nullptr;
        osip_message_get_expires(last->orig_request, 0, &expires);
        release = expires != nullptr && expires->hvalue != nullptr && strcmp(expires->hvalue, "0") == 0;
      }
      for (sipua_dialog *d = s->dialogs; d != nullptr && !release; d = d->next) {
        sipua_subscription_release_old_transactions(d);
        // A dialog that is still early, or has no SIP dialog, more than 64 seconds after the first
        // SUBSCRIBE ends the whole subscription, not just that dialog.
        if ((d->dialog == nullptr || d->dialog->state == DIALOG_EARLY) && s->out_tr != nullptr &&
            s->out_tr->birth_time + 64 < now) {
          release = true;
        }
      }
    }
    if (release) {
      sipua_list_unlink(sipua_ctx.subscriptions, s);
      sipua_subscription_free(s);
      sipua_worker_wakeup();
      return;
    }
  }
}

void sipua_release_terminated_insubscriptions() {
  for (sipua_notification *n = sipua_ctx.insubscriptions, *next = nullptr; n != nullptr; n = next) {
    // Read before the record may be freed below, which lets this pass go on and release several
    // records in one call.
    next = n->next;
    // A first SUBSCRIBE that we refused left only dialogs without a SIP dialog: once its
    // transaction has ended nothing can reach the record any more, so it goes here.
    bool refused = n->in_tr != nullptr && sipua_transaction_terminated(n->in_tr);
    // A single dialog with a SIP dialog keeps the record. An empty dialog list leaves the flag
    // set, so the record goes then too.
    for (sipua_dialog *d = n->dialogs; d != nullptr && refused; d = d->next) refused = d->dialog == nullptr;
    if (refused) {
      SIPUA_TRACE(SIPUA_TRACE_INFO2, "sipua: release a refused incoming subscription\n");
      sipua_list_unlink(sipua_ctx.insubscriptions, n);
      sipua_notification_free(n);
      continue;
    }
    for (sipua_dialog *d = n->dialogs; d != nullptr; d = d->next) sipua_subscription_release_old_transactions(d);
  }
}

namespace {

// Builds the default answer to the last incoming SUBSCRIBE of the subscription and its dialog.
int insubscription_answer(sipua_notification *notif, sipua_dialog *dialog, int status, osip_transaction_t **tr,
                          osip_message_t **out) {
  *tr = sipua_notification_last_subscribe(notif, dialog);
  // The original request is needed to build the response, so a transaction without one cannot be
  // answered.
  if (*tr == nullptr || (*tr)->orig_request == nullptr) {
    SIPUA_TRACE(SIPUA_TRACE_ERROR, "sipua: cannot find transaction to answer");
    return SIPUA_NOTFOUND;
  }
  // The dialog may be null here, for an answer given before one exists.
  int i = sipua_response_build_default(out, dialog != nullptr ? dialog->dialog : nullptr, status, (*tr)->orig_request);
  if (i != 0) SIPUA_TRACE(SIPUA_TRACE_INFO1, "ERROR: Could not create response for subscribe\n");
  return i;
}

}  // namespace

int sipua_insubscription_answer_provisional(sipua_notification *notif, sipua_dialog *dialog, int status) {
  osip_transaction_t *tr = nullptr;
  osip_message_t *res = nullptr;
  int i = insubscription_answer(notif, dialog, status, &tr, &res);
  if (i != 0) return i;
  int result = SIPUA_OK;
  // A 100 sets up no dialog, so it is sent without dialog data. From 101 on the response is
  // completed, and if the caller has no dialog yet, one is created from it and added to the
  // record.
  if (status > 100) {
    result = sipua_response_complete_dialog(res, tr->orig_request);
    if (result == 0 && dialog == nullptr) {
      sipua_dialog *fresh = nullptr;
      result = sipua_dialog_new_as_uas(&fresh, tr->orig_request, res);
      if (result != 0) SIPUA_TRACE(SIPUA_TRACE_ERROR, "sipua: cannot create dialog!\n");
      else sipua_list_add_head(notif->dialogs, fresh);
      sipua_ids_update(notif);
    }
  }
  // Reached even when completing the response or creating the dialog failed: the answer still goes
  // out, and the error is reported through the result.
  osip_message_set_content_length(res, "0");
  sipua_transaction_queue(tr, res);
  sipua_worker_wakeup();
  return result;
}

// Sends a refusal as built, without dialog data, because a final answer of 300 or more sets up no
// dialog. The range is not checked here, so callers must pass a refusing status.
int sipua_insubscription_answer_failure(sipua_notification *notif, sipua_dialog *dialog, int status) {
  osip_transaction_t *tr = nullptr;
  osip_message_t *res = nullptr;
  int i = insubscription_answer(notif, dialog, status, &tr, &res);
  if (i != 0) return i;
  osip_message_set_content_length(res, "0");
  sipua_transaction_queue(tr, res);
  sipua_worker_wakeup();
  return SIPUA_OK;
}
