// Call and dialog records, the link every transaction carries, and the transaction callbacks
// that turn the engine's reports into record changes and events.
#include "kwvoip/sipua/sipua.h"

#include <cstdlib>
#include <cstring>

#include "kwvoip/sipua/sipua_internal.h"
#include "kwvoip/sipua/sipua_rtp_services.h"

namespace {

// A null transaction gives -1, so the trace lines can name a transaction without checking it
// first.
int tid(osip_transaction_t *tr) { return tr != nullptr ? tr->transactionid : -1; }

// The returned text belongs to the message and must not be used after the message is freed. Null
// means there was no To header, no tag, or a tag without a value, so callers test it before
// strcmp.
const char *to_tag(osip_message_t *sip) {
  osip_generic_param_t *tag = nullptr;
  if (sip != nullptr && sip->to != nullptr) osip_to_get_tag(sip->to, &tag);
  return tag != nullptr ? tag->gvalue : nullptr;
}

bool is_response_to(osip_message_t *response, const char *method) {
  return sipua_message_is_method(response, method);
}

// Session-Expires (or its compact form) of a message.
osip_header_t *session_expires(osip_message_t *sip) {
  osip_header_t *h = nullptr;
  osip_message_header_get_byname(sip, "session-expires", 0, &h);
  if (h == nullptr) osip_message_header_get_byname(sip, "x", 0, &h);
  return h;
}

// Takes the session timer from the answer, but only when the request carried the header too. If
// either side lacks it, the dialog keeps its earlier timer values. The dialog itself is not
// checked for null, so callers pass a live one.
void session_timer_update(osip_message_t *request, osip_message_t *answer, sipua_dialog *dialog) {
  osip_header_t *req = session_expires(request);
  osip_header_t *ans = session_expires(answer);
  if (req == nullptr || ans == nullptr || ans->hvalue == nullptr) return;
  osip_content_disposition_t *cd = nullptr;
  if (osip_content_disposition_init(&cd) != 0) return;
  // The Content-Disposition parser is borrowed because the header has the same shape, a value
  // followed by parameters. "1800;refresher=uac" gives the element "1800" and one parameter.
  if (osip_content_disposition_parse(cd, ans->hvalue) == 0 && cd->element != nullptr) {
    osip_generic_param_t *refresher = nullptr;
    osip_generic_param_get_byname(&cd->gen_params, const_cast<char *>("refresher"), &refresher);
    // 0 stands for "uac" and is also the choice when no refresher is named. Another value, such as
    // "uas", or a parameter without a value gives 1. A new record holds -1 until this runs.
    dialog->refresher =
        (refresher == nullptr || (refresher->gvalue != nullptr && osip_strcasecmp(refresher->gvalue, "uac") == 0))
            ? 0
            : 1;
    dialog->session_timer_start = sipua_now();
    int length = atoi(cd->element);
    // The interval never goes below 90. "1800" stays 1800, "60" becomes 90, and text that is not a
    // number reads as 0 and becomes 90 as well.
    dialog->session_timer_length = length <= 90 ? 90 : length;
  }
  osip_content_disposition_free(cd);
}

// Unlinks before freeing, so the list never holds a freed record. A transaction's link points at
// the subscription too, so the callbacks free that link first.
void remove_subscription(sipua_subscription *sub) {
  sipua_list_unlink(sipua_ctx.subscriptions, sub);
  sipua_subscription_free(sub);
}

void remove_notification(sipua_notification *notif) {
  sipua_list_unlink(sipua_ctx.insubscriptions, notif);
  sipua_notification_free(notif);
}

// A dialog that a NOTIFY (or an earlier answer) already made for our SUBSCRIBE: matched by the
// answer's To tag.
void find_subscription_dialog(sipua_link *link, osip_message_t *sip) {
  // Does nothing once the link has a dialog. With no tag or no match the link's dialog stays null,
  // which callers take as the sign to create one.
  if (link->dialog != nullptr || link->subscription == nullptr || link->subscription->dialogs == nullptr) return;
  const char *tag = to_tag(sip);
  for (sipua_dialog *d = link->subscription->dialogs; d != nullptr && tag != nullptr; d = d->next) {
    if (d->dialog != nullptr && d->dialog->remote_tag != nullptr && strcmp(d->dialog->remote_tag, tag) == 0) {
      link->dialog = d;
      SIPUA_TRACE(SIPUA_TRACE_INFO1, "sipua: found established early dialog for this subscribe\n");
      return;
    }
  }
}

// Puts a new dialog under the record that owns the transaction and makes the link point to it. If
// several records are set, the call wins over the subscription, and the subscription over the
// notification.
void insert_dialog_for_link(sipua_link *link, sipua_dialog *dialog) {
  if (link->call != nullptr) sipua_list_add_head(link->call->dialogs, dialog);
  else if (link->subscription != nullptr) sipua_list_add_head(link->subscription->dialogs, dialog);
  else if (link->notification != nullptr) sipua_list_add_head(link->notification->dialogs, dialog);
  link->dialog = dialog;
  sipua_ids_update(dialog);
}

// Installed for the end of all four transaction kinds, not just non-INVITE client ones. Each kind
// is taken out of the engine here, but only NICT transactions go on to be reported or to remove
// records.
void cb_nict_kill_transaction(int, osip_transaction_t *tr) {
  SIPUA_TRACE(SIPUA_TRACE_INFO1, "cb_nict_kill_transaction (id=%i)\r\n", tid(tr));
  // A transaction that the index already counts as retired is not taken out of the engine again.
  // The failure callbacks and cb_rcv2xx ask for that retirement early.
  if (!sipua_txindex_is_retired(tr) && osip_remove_transaction(sipua_ctx.engine, tr) != 0) {
    SIPUA_TRACE(SIPUA_TRACE_BUG,
                "cb_nict_kill_transaction Error: Could not remove transaction from the oSIP stack? (id=%i)\r\n",
                tid(tr));
  }
  // True only when not even a provisional answer arrived. Such requests have no status code, so
  // they are reported through the 4XX events or as a failed registration.
  bool no_answer = tr->last_response == nullptr;
  // A REGISTER is looked up through its registration, not through a link, so it is handled before
  // the link is fetched.
  if (tr->ctx_type == NICT && sipua_transaction_is_method(tr, "REGISTER") && no_answer) {
    sipua_registration_report_failure(tr, nullptr);
    return;
  }
  if (tr->ctx_type != NICT) return;
  sipua_link *link = sipua_transaction_link(tr);
  if (link == nullptr) {
    if (no_answer) sipua_event_report(sipua_event_new(SIPUA_EVENT_OUTCALL_4XX, tr));
    return;
  }
  if (link->subscription == nullptr && link->notification == nullptr) {
    if (no_answer) {
      if (link->call != nullptr) sipua_event_report_call(SIPUA_EVENT_INCALL_4XX, link->call, link->dialog, tr);
      else sipua_event_report(sipua_event_new(SIPUA_EVENT_OUTCALL_4XX, tr));
    }
    return;
  }
  // Subscriptions: a NOTIFY or SUBSCRIBE that ends badly, or that closes the subscription, removes it.
  if (link->notification != nullptr && sipua_transaction_is_method(tr, "NOTIFY")) {
    // The record pointer is copied out because sipua_link_free releases the link that holds it.
    // The event is built first, while link, dialog and record still exist.
    sipua_notification *notif = link->notification;
    if (no_answer) {
      sipua_event_report(sipua_event_new_for_notification(SIPUA_EVENT_NOTIFY_4XX, notif, link->dialog, tr));
      sipua_link_free(tr);
      remove_notification(notif);
      return;
    }
    int status = tr->last_response->status_code;
    // Decides whether the notification survives its NOTIFY. A 481 removes it, a 401 or 407 keeps
    // it so the request can be repeated with credentials, and a 200 removes it only when its state
    // is 3.
    if ((status > 299 && status != 401 && status != 407) || (status < 300 && notif->state == 3)) {
      sipua_link_free(tr);
      remove_notification(notif);
    }
    return;
  }
  if (link->subscription != nullptr && sipua_transaction_is_method(tr, "SUBSCRIBE")) {
    sipua_subscription *sub = link->subscription;
    // Unlike the NOTIFY branch, a SUBSCRIBE that got only a provisional answer, say a 180, also
    // counts as unanswered here: it is reported and its record removed.
    if (no_answer || tr->last_response->status_code <= 199) {
      sipua_event_report(sipua_event_new_for_subscription(SIPUA_EVENT_SUBSCRIBE_4XX, sub, link->dialog, tr));
      sipua_link_free(tr);
      remove_subscription(sub);
      return;
    }
    int status = tr->last_response->status_code;
    // An authentication challenge keeps the subscription, even one being closed, because the same
    // request may be sent again with credentials.
    if (status == 401 || status == 407) return;
    osip_header_t *expires = nullptr;
    osip_message_get_expires(tr->orig_request, 0, &expires);
    // A request with Expires "0" asked to end the subscription, so its record goes once a final
    // answer other than 401 or 407 has come. A SUBSCRIBE with "3600" leaves the record in place.
    if (expires != nullptr && expires->hvalue != nullptr && strcmp(expires->hvalue, "0") == 0) {
      sipua_link_free(tr);
      remove_subscription(sub);
    }
  }
}

// Registered for all transaction kinds, yet it acts only on non-INVITE client transactions that
// belong to a subscription or notification. Those records are dropped without an event; for
// everything else the error is only traced.
void cb_transport_error(int type, osip_transaction_t *tr, int) {
  SIPUA_TRACE(SIPUA_TRACE_INFO1, "cb_transport_error (id=%i)\r\n", tid(tr));
  sipua_link *link = sipua_transaction_link(tr);
  if (link == nullptr || (link->subscription == nullptr && link->notification == nullptr)) return;
  if (type != OSIP_NICT_TRANSPORT_ERROR) return;
  if (link->notification != nullptr && sipua_transaction_is_method(tr, "NOTIFY")) {
    sipua_notification *notif = link->notification;
    sipua_link_free(tr);
    remove_notification(notif);
    return;
  }
  if (link->subscription != nullptr && sipua_transaction_is_method(tr, "SUBSCRIBE")) {
    sipua_subscription *sub = link->subscription;
    sipua_link_free(tr);
    remove_subscription(sub);
  }
}

// Handles the reports that change no record. Retransmissions are traced at INFO1 and first
// sendings or arrivals at INFO3. A type missing from the switch is still traced, as "cb_unknown".
void log_only(int type, osip_transaction_t *tr, osip_message_t *) {
  const char *name = "cb_unknown";
  int level = SIPUA_TRACE_INFO3;
  switch (type) {
    case OSIP_ICT_INVITE_SENT: name = "cb_sndinvite"; break;
    case OSIP_ICT_ACK_SENT: name = "cb_sndack"; break;
    case OSIP_NICT_REGISTER_SENT: name = "cb_sndregister"; break;
    case OSIP_NICT_BYE_SENT: name = "cb_sndbye"; break;
    case OSIP_NICT_OPTIONS_SENT: name = "cb_sndoptions"; break;
    case OSIP_NICT_INFO_SENT: name = "cb_sndinfo"; break;
    case OSIP_NICT_CANCEL_SENT: name = "cb_sndcancel"; break;
    case OSIP_NICT_NOTIFY_SENT: name = "cb_sndnotify"; break;
    case OSIP_NICT_SUBSCRIBE_SENT: name = "cb_sndsubscribe"; break;
    case OSIP_NICT_UNKNOWN_REQUEST_SENT: name = "cb_sndunkrequest"; break;
    case OSIP_IST_INVITE_RECEIVED: name = "cb_rcvinvite"; break;
    case OSIP_IST_ACK_RECEIVED: name = "cb_rcvack"; break;
    case OSIP_IST_ACK_RECEIVED_AGAIN: name = "cb_rcvack2"; break;
    case OSIP_ICT_INVITE_SENT_AGAIN:
    case OSIP_NICT_REQUEST_SENT_AGAIN: name = "cb_sndreq_retransmission"; level = SIPUA_TRACE_INFO1; break;
    case OSIP_ICT_STATUS_2XX_RECEIVED_AGAIN:
    case OSIP_ICT_STATUS_3456XX_RECEIVED_AGAIN:
    case OSIP_NICT_STATUS_2XX_RECEIVED_AGAIN:
    case OSIP_NICT_STATUS_3456XX_RECEIVED_AGAIN: name = "cb_rcvresp_retransmission"; level = SIPUA_TRACE_INFO1; break;
    case OSIP_IST_STATUS_2XX_SENT_AGAIN:
    case OSIP_IST_STATUS_3456XX_SENT_AGAIN:
    case OSIP_NIST_STATUS_2XX_SENT_AGAIN:
    case OSIP_NIST_STATUS_3456XX_SENT_AGAIN: name = "cb_sndresp_retransmission"; level = SIPUA_TRACE_INFO1; break;
    case OSIP_IST_INVITE_RECEIVED_AGAIN:
    case OSIP_NIST_REQUEST_RECEIVED_AGAIN: name = "cb_rcvreq_retransmission"; level = SIPUA_TRACE_INFO1; break;
    default: break;
  }
  SIPUA_TRACE(level, "%s (id=%i)\r\n", name, tid(tr));
}

// Shared by INVITE and non-INVITE client transactions, so the method is read from the answer. Only
// INVITE and SUBSCRIBE answers above 100 create or update a dialog. OPTIONS answers are just
// reported, and other methods are ignored.
void cb_rcv1xx(int, osip_transaction_t *tr, osip_message_t *sip) {
  SIPUA_TRACE(SIPUA_TRACE_INFO3, "cb_rcv1xx (id=%i)\r\n", tid(tr));
  sipua_udp_learn_port_from_via(sip);
  sipua_link *link = sipua_transaction_link(tr);
  if (link == nullptr) return;
  if (is_response_to(sip, "OPTIONS")) {
    if (link->call != nullptr) {
      sipua_event_report_call(SIPUA_EVENT_INCALL_PROCESSING, link->call, link->dialog, tr);
    } else {
      SIPUA_TRACE(SIPUA_TRACE_INFO3, "cb_rcv1xx (id=%i) OPTIONS outside of any call\r\n", tid(tr));
      sipua_event_report(sipua_event_new(SIPUA_EVENT_OUTCALL_PROCESSING, tr));
    }
    return;
  }
  bool invite = is_response_to(sip, "INVITE");
  bool subscribe = is_response_to(sip, "SUBSCRIBE");
  if (invite && sip->status_code == 100) {
    sipua_event_report_call(SIPUA_EVENT_CALL_PROCESSING, link->call, link->dialog, tr);
  }
  // A 100 makes no dialog, but a hangup requested earlier gets its chance here already, without
  // waiting for a later provisional answer.
  if (invite && sip->status_code == 100) sipua_call_pending_hangup(link->call, link->dialog, tr, sip);
  if ((!invite && !subscribe) || sip->status_code == 100) return;
  if (subscribe) find_subscription_dialog(link, sip);
  sipua_dialog *dialog = link->dialog;
  if (dialog != nullptr && dialog->dialog != nullptr) {
    osip_dialog_t *d = dialog->dialog;
    const char *tag = to_tag(sip);
    // The dialog exists but the remote side had not given a tag yet, so this answer supplies both
    // route set and tag. When the tag is known and equal, only the route set is refreshed.
    if (d->remote_tag == nullptr) {
      osip_dialog_update_route_set_as_uac(d, sip);
      osip_dialog_update_tag_as_uac(d, sip);
    } else if (tag != nullptr && strcmp(d->remote_tag, tag) == 0) {
      osip_dialog_update_route_set_as_uac(d, sip);
    } else {
      // A provisional answer from another fork: the dialog follows the newest fork.
      osip_dialog_free(d);
      // Cleared right after the free, so the record does not point at a released dialog while the
      // replacement is being built.
      dialog->dialog = nullptr;
      if (osip_dialog_init_as_uac(&dialog->dialog, sip) != 0) {
        dialog->dialog = nullptr;
        SIPUA_TRACE(SIPUA_TRACE_ERROR, "Cannot replace the dialog.\r\n");
      } else {
        SIPUA_TRACE(SIPUA_TRACE_WARNING, "The dialog has been replaced with the new one from 1xx.\r\n");
      }
    }
  } else if (dialog == nullptr) {
    if (sipua_dialog_new_as_uac(&dialog, sip) != 0) {
      SIPUA_TRACE(SIPUA_TRACE_ERROR, "sipua: cannot establish a dialog\n");
      return;
    }
    insert_dialog_for_link(link, dialog);
  }
  sipua_dialog_set_state(dialog, SIPUA_DIALOG_TRYING);
  if (invite) {
    // 101 to 179 count as processing and 180 upwards as ringing, so a 183 is also reported as
    // ringing.
    sipua_event_report_call(sip->status_code < 180 ? SIPUA_EVENT_CALL_PROCESSING : SIPUA_EVENT_CALL_RINGING,
                            link->call, dialog, tr);
  } else {
    sipua_event_report(
        sipua_event_new_for_subscription(SIPUA_EVENT_SUBSCRIBE_PROCESSING, link->subscription, dialog, tr));
  }
  // Set after the event is reported, so the event is built while the state is still TRYING. A 180
  // ends in RINGING, a 183 in QUEUED, and other codes such as 181 stay in TRYING.
  if (sip->status_code == 180) sipua_dialog_set_state(dialog, SIPUA_DIALOG_RINGING);
  if (sip->status_code == 183) sipua_dialog_set_state(dialog, SIPUA_DIALOG_QUEUED);
  if (invite && link->call != nullptr) sipua_call_set_expiry(link->call);
  // Comes last, so a waiting hangup is handled with the dialog that this answer may just have
  // created.
  if (invite) sipua_call_pending_hangup(link->call, dialog, tr, sip);
}

// Sorts a success by method. PUBLISH and REGISTER find their record through the transaction and
// return before the link is needed; the rest work on the records the link names.
void cb_rcv2xx(int, osip_transaction_t *tr, osip_message_t *sip) {
  SIPUA_TRACE(SIPUA_TRACE_INFO3, "cb_rcv2xx (id=%i)\r\n", tid(tr));
  // Only non-INVITE client transactions are retired here. An INVITE transaction is left to its own
  // course.
  if (tr->ctx_type == NICT) sipua_txindex_retire_later(tr);
  sipua_udp_learn_port_from_via(sip);
  if (is_response_to(sip, "PUBLISH")) {
    sipua_publication *pub = nullptr;
    // The loop does not stop at a match, so if two publications named the same transaction the
    // later one in the list would be used.
    for (sipua_publication *p = sipua_ctx.publications; p != nullptr; p = p->next) {
      if (p->last_transaction == tr) pub = p;
    }
    if (pub == nullptr) {
      SIPUA_TRACE(SIPUA_TRACE_ERROR, "cb_rcv2xx (id=%i) No publication to update\r\n", tid(tr));
    } else {
      osip_header_t *etag = nullptr;
      osip_message_header_get_byname(sip, "sip-etag", 0, &etag);
      if (etag != nullptr && etag->hvalue != nullptr) snprintf(pub->etag, sizeof pub->etag, "%s", etag->hvalue);
      osip_header_t *exp = nullptr;
      osip_message_get_expires(sip, 0, &exp);
      if (exp != nullptr && exp->hvalue != nullptr) {
        int v = atoi(exp->hvalue);
        // Only a clearly shorter lifetime replaces the period. With a period of 3600 the limit is
        // 3585: 1800 is taken, 3590 is ignored, and so is 0 or text that is not a number. This
        // test can never lengthen the period.
        if (v > 0 && v < pub->period - 15) pub->period = v;
      }
      pub->retry_count = 0;
    }
    sipua_event_report(sipua_event_new(SIPUA_EVENT_OUTCALL_2XX, tr));
    return;
  }
  if (is_response_to(sip, "REGISTER")) {
    sipua_registration *reg = nullptr;
    // An answer that matches no registration is dropped without an event.
    if (sipua_registration_find_by_transaction(&reg, tr) != 0) return;
    osip_header_t *exp = nullptr;
    osip_message_get_expires(sip, 0, &exp);
    if (exp != nullptr && exp->hvalue != nullptr) {
      int v = atoi(exp->hvalue);
      if (v > 0 && v < reg->period - 15) reg->period = v;
    }
    // Runs after the Expires header so the contact's own value has the last word. With a period of
    // 3600, Expires 1800 gives 1800; a matching contact with expires=600 then lowers it to 600.
    // The result code is ignored, as a missing contact value just keeps the period.
    sipua_registration_expires_from_contacts(reg, tr, sip);
    sipua_event_report(sipua_event_new_for_registration(SIPUA_EVENT_REG_OK, reg, tr));
    reg->retry_count = 0;
    return;
  }
  sipua_link *link = sipua_transaction_link(tr);
  if (link == nullptr) return;
  // Any success on a linked transaction restarts the retry count of each record it belongs to, so
  // earlier failures do not count against later requests.
  if (link->dialog != nullptr) link->dialog->retry_count = 0;
  if (link->call != nullptr) link->call->retry_count = 0;
  if (link->subscription != nullptr) link->subscription->retry_count = 0;
  if (is_response_to(sip, "INVITE")) {
    sipua_call *call = link->call;
    sipua_invite_2xx_received(tr, sip);
    // The dialog is read from the link again on purpose: sipua_invite_2xx_received may have just
    // created it and stored it there.
    sipua_call_pending_hangup(call, link->dialog, tr, sip);
    return;
  }
  if (is_response_to(sip, "BYE")) {
    // The state is changed before the event is built, so the event sees a terminated dialog. A
    // link without a dialog is fine, since the setter ignores null.
    sipua_dialog_set_state(link->dialog, SIPUA_DIALOG_TERMINATED);
    sipua_event_report_call(SIPUA_EVENT_INCALL_2XX, link->call, link->dialog, tr);
    return;
  }
  if (is_response_to(sip, "SUBSCRIBE")) {
    sipua_subscribe_2xx_received(tr, sip);
    return;
  }
  if (is_response_to(sip, "NOTIFY") && link->notification != nullptr) {
    sipua_notification *notif = link->notification;
    sipua_event_report(sipua_event_new_for_notification(SIPUA_EVENT_NOTIFY_2XX, notif, link->dialog, tr));
    osip_header_t *state = nullptr;
    osip_message_header_get_byname(tr->orig_request, "subscription-state", 0, &state);
    // Looks at the state we sent in our own NOTIFY. Comparing only ten characters lets
    // "terminated;reason=timeout" match as well. The event has been reported by then, so link and
    // record can go.
    if (state != nullptr && state->hvalue != nullptr && osip_strncasecmp(state->hvalue, "terminated", 10) == 0) {
      sipua_link_free(tr);
      remove_notification(notif);
    }
    return;
  }
  if (link->call != nullptr) {
    // An UPDATE inside a call can renegotiate the session timer, just as the answer to an INVITE
    // does.
    if (is_response_to(sip, "UPDATE") && link->dialog != nullptr) {
      session_timer_update(tr->orig_request, sip, link->dialog);
    }
    sipua_event_report_call(SIPUA_EVENT_INCALL_2XX, link->call, link->dialog, tr);
    return;
  }
  // Answers tied to a subscription or notification that reach this point produce no event. Only a
  // link without any record is reported as an out-of-call success.
  if (link->subscription == nullptr && link->notification == nullptr) {
    sipua_event_report(sipua_event_new(SIPUA_EVENT_OUTCALL_2XX, tr));
  }
}

// The shared shape of cb_rcv3xx to cb_rcv6xx; cls is 3 to 6.
void rcv_failure(int cls, osip_transaction_t *tr, osip_message_t *sip) {
  // The tables run in step, indexed by the class minus 3. A 486 arrives with cls 4, so k is 1 and
  // an INVITE yields SIPUA_EVENT_CALL_4XX. A new entry must keep that order in each table.
  static const int kOutcall[] = {SIPUA_EVENT_OUTCALL_3XX, SIPUA_EVENT_OUTCALL_4XX, SIPUA_EVENT_OUTCALL_5XX,
                                 SIPUA_EVENT_OUTCALL_6XX};
  static const int kCall[] = {SIPUA_EVENT_CALL_REDIRECTED, SIPUA_EVENT_CALL_4XX, SIPUA_EVENT_CALL_5XX,
                              SIPUA_EVENT_CALL_6XX};
  static const int kIncall[] = {SIPUA_EVENT_INCALL_3XX, SIPUA_EVENT_INCALL_4XX, SIPUA_EVENT_INCALL_5XX,
                                SIPUA_EVENT_INCALL_6XX};
  static const int kSubscribe[] = {SIPUA_EVENT_SUBSCRIBE_3XX, SIPUA_EVENT_SUBSCRIBE_4XX, SIPUA_EVENT_SUBSCRIBE_5XX,
                                   SIPUA_EVENT_SUBSCRIBE_6XX};
  static const int kNotify[] = {SIPUA_EVENT_NOTIFY_3XX, SIPUA_EVENT_NOTIFY_4XX, SIPUA_EVENT_NOTIFY_5XX,
                                SIPUA_EVENT_NOTIFY_6XX};
  int k = cls - 3;
  SIPUA_TRACE(SIPUA_TRACE_INFO3, "cb_rcv%ixx (id=%i)\r\n", cls, tid(tr));
  if (tr->ctx_type == NICT) sipua_txindex_retire_later(tr);
  sipua_udp_learn_port_from_via(sip);
  if (is_response_to(sip, "PUBLISH")) {
    bool found = false;
    // The search serves only the trace message; the publication is not changed, and the event goes
    // out whether or not it was found.
    for (sipua_publication *p = sipua_ctx.publications; p != nullptr; p = p->next) found = found || p->last_transaction == tr;
    if (!found) SIPUA_TRACE(SIPUA_TRACE_ERROR, "cb_rcv%ixx (id=%i) No publication to update\r\n", cls, tid(tr));
    sipua_event_report(sipua_event_new(kOutcall[k], tr));
    return;
  }
  if (is_response_to(sip, "REGISTER")) {
    sipua_registration_report_failure(tr, sip);
    return;
  }
  sipua_link *link = sipua_transaction_link(tr);
  if (link == nullptr) return;
  bool invite = is_response_to(sip, "INVITE");
  bool subscribe = is_response_to(sip, "SUBSCRIBE");
  if (invite) {
    sipua_event_report_call(kCall[k], link->call, link->dialog, tr);
  } else if (is_response_to(sip, "NOTIFY") && link->notification != nullptr) {
    sipua_event_report(sipua_event_new_for_notification(kNotify[k], link->notification, link->dialog, tr));
  } else if (subscribe) {
    sipua_event_report(sipua_event_new_for_subscription(kSubscribe[k], link->subscription, link->dialog, tr));
  } else {
    if (link->call != nullptr) sipua_event_report_call(kIncall[k], link->call, link->dialog, tr);
    else if (link->subscription == nullptr && link->notification == nullptr)
      sipua_event_report(sipua_event_new(kOutcall[k], tr));
    // Failures of other methods inside a call, such as an INFO, are reported but leave the
    // dialog's state alone.
    return;
  }
  // The event has already been built with the dialog as it was. From here a NOTIFY failure changes
  // nothing; only INVITE and SUBSCRIBE affect the dialog.
  if (link->dialog != nullptr && (invite || subscribe)) {
    // Drops the inner dialog only while it is early. After a refused re-INVITE the confirmed
    // dialog stays. The state set below replaces the TERMINATED that this call may leave.
    sipua_dialog_delete_early(link->dialog);
    int state = SIPUA_DIALOG_REDIRECTED;
    if (cls == 3) {
      // A redirect on a dialog that survived leaves the state as it was. The other classes
      // overwrite the state even when the dialog remains.
      if (link->dialog->dialog != nullptr) return;
    } else if (cls == 4) {
      state = (sip->status_code == 401 || sip->status_code == 407) ? SIPUA_DIALOG_AUTH_REQUIRED
                                                                     : SIPUA_DIALOG_CLIENT_ERROR;
    } else if (cls == 5) {
      state = SIPUA_DIALOG_SERVER_ERROR;
    } else {
      state = SIPUA_DIALOG_GLOBAL_FAILURE;
    }
    sipua_dialog_set_state(link->dialog, state);
  }
}

void cb_rcv3xx(int, osip_transaction_t *tr, osip_message_t *sip) { rcv_failure(3, tr, sip); }
void cb_rcv4xx(int, osip_transaction_t *tr, osip_message_t *sip) { rcv_failure(4, tr, sip); }
void cb_rcv5xx(int, osip_transaction_t *tr, osip_message_t *sip) { rcv_failure(5, tr, sip); }
void cb_rcv6xx(int, osip_transaction_t *tr, osip_message_t *sip) { rcv_failure(6, tr, sip); }

// Mirrors our own answers onto the dialog's state, for both INVITE and non-INVITE server
// transactions. Without a dialog, nothing beyond the retirement happens.
void cb_snd123456xx(int, osip_transaction_t *tr, osip_message_t *sip) {
  SIPUA_TRACE(SIPUA_TRACE_INFO3, "cb_snd123456xx (id=%i)\r\n", tid(tr));
  // A non-INVITE transaction with its final answer sent only waits out timer J from now on.
  if (tr->ctx_type == NIST && sip->status_code >= 200) sipua_txindex_retire_later(tr);
  sipua_link *link = sipua_transaction_link(tr);
  if (link == nullptr || link->dialog == nullptr) return;
  int status = sip->status_code;
  if (status < 200) {
    sipua_dialog_set_state(link->dialog, SIPUA_DIALOG_TRYING);
    return;
  }
  if (status < 300) {
    sipua_dialog_set_state(link->dialog, SIPUA_DIALOG_ESTABLISHED);
    return;
  }
  // The status range picks the state: 302 gives REDIRECTED, 486 CLIENT_ERROR, 503 SERVER_ERROR and
  // 603 GLOBAL_FAILURE.
  sipua_dialog_set_state(link->dialog, status < 400   ? SIPUA_DIALOG_REDIRECTED
                                       : status < 500 ? SIPUA_DIALOG_CLIENT_ERROR
                                       : status < 600 ? SIPUA_DIALOG_SERVER_ERROR
                                                      : SIPUA_DIALOG_GLOBAL_FAILURE);
  bool invite = is_response_to(sip, "INVITE");
  // Here the deletion follows the state change, the reverse of rcv_failure. A refused INVITE whose
  // dialog was still early therefore ends as TERMINATED, not as CLIENT_ERROR.
  if (invite || is_response_to(sip, "SUBSCRIBE")) sipua_dialog_delete_early(link->dialog);
  // Only refusing the INVITE stored as the call's in_invite is reported as the end of the call.
  // Refusing another INVITE on the same call sends no event.
  if (invite && link->call != nullptr && link->call->in_invite == tr) {
    sipua_event_report_call(SIPUA_EVENT_CALL_BYE, link->call, link->dialog, tr);
  }
}

// The ACK to a refused INVITE: the transaction only absorbs repeated ACKs until timer I.
void cb_rcvack(int type, osip_transaction_t *tr, osip_message_t *sip) {
  log_only(type, tr, sip);
  sipua_txindex_retire_later(tr);
}

// Only tells the application, and only when both call and dialog are known. It neither sends an
// answer nor changes a state.
void cb_rcvcancel(int, osip_transaction_t *tr, osip_message_t *) {
  SIPUA_TRACE(SIPUA_TRACE_INFO3, "cb_rcvcancel (id=%i)\r\n", tid(tr));
  sipua_link *link = sipua_transaction_link(tr);
  if (link != nullptr && link->call != nullptr && link->dialog != nullptr) {
    sipua_event_report_call(SIPUA_EVENT_CALL_CANCELLED, link->call, link->dialog, tr);
  }
}

// A request the dispatch refused by itself (its link holds no record but a final answer): the
// application never hears of it.
bool refused_by_agent(osip_transaction_t *tr) {
  sipua_link *link = sipua_transaction_link(tr);
  return link != nullptr && link->final_status != 0 && link->call == nullptr && link->dialog == nullptr &&
         link->subscription == nullptr && link->notification == nullptr;
}

void cb_rcvregister(int, osip_transaction_t *tr, osip_message_t *) {
  SIPUA_TRACE(SIPUA_TRACE_INFO3, "cb_rcvregister (id=%i)\r\n", tid(tr));
  if (refused_by_agent(tr)) return;
  sipua_event_report(sipua_event_new(SIPUA_EVENT_OUTCALL_REQUEST, tr));
}

// Receives BYE, OPTIONS, INFO, NOTIFY and SUBSCRIBE as well as unknown methods. The record on the
// link decides the event: none means an out-of-call request, then call, notification and
// subscription are tried in that order.
void cb_rcvunkrequest(int, osip_transaction_t *tr, osip_message_t *sip) {
  SIPUA_TRACE(SIPUA_TRACE_INFO3, "cb_rcvunkrequest (id=%i)\r\n", tid(tr));
  if (refused_by_agent(tr)) return;
  sipua_link *link = sipua_transaction_link(tr);
  if (link == nullptr || (link->call == nullptr && link->subscription == nullptr && link->notification == nullptr)) {
    sipua_event_report(sipua_event_new(SIPUA_EVENT_OUTCALL_REQUEST, tr));
    return;
  }
  if (link->call != nullptr) {
    SIPUA_TRACE(SIPUA_TRACE_INFO3, "cb_rcv? (id=%i)\r\n", tid(tr));
    // A BYE is kept out of the in-call request events and is only traced here.
    if (!MSG_IS_BYE(sip)) sipua_event_report_call(SIPUA_EVENT_INCALL_REQUEST, link->call, link->dialog, tr);
    return;
  }
  if (link->notification != nullptr) {
    if (MSG_IS_SUBSCRIBE(sip)) {
      sipua_event_report(sipua_event_new_for_notification(SIPUA_EVENT_INSUB_NEW, link->notification, link->dialog, tr));
    }
    return;
  }
  // The earlier tests leave only links with a subscription, so it can be used unchecked. Of the
  // requests arriving on it, just NOTIFY is reported.
  if (MSG_IS_NOTIFY(sip)) {
    sipua_event_report(
        sipua_event_new_for_subscription(SIPUA_EVENT_SUBSCRIPTION_NOTIFY, link->subscription, link->dialog, tr));
  }
}

}  // namespace

// The link only borrows the records passed in; freeing it does not free them. Zeroed memory
// matters, because refused_by_agent takes a nonzero final_status as a refusal. Returns null when
// memory runs out.
sipua_link *sipua_link_new(sipua_call *call, sipua_dialog *dialog, sipua_subscription *sub,
                           sipua_notification *notif) {
  auto *link = static_cast<sipua_link *>(sipua_rtp_mem_alloc_zeroed(sizeof(sipua_link)));
  if (link == nullptr) return nullptr;
  link->call = call;
  link->dialog = dialog;
  link->subscription = sub;
  link->notification = notif;
  return link;
}

// Releases the link but neither the transaction nor the records it names. The transaction's
// instance pointer is cleared so that it does not keep a freed link.
void sipua_link_free(osip_transaction_t *tr) {
  if (tr == nullptr) return;
  sipua_rtp_mem_free(osip_transaction_get_your_instance(tr));
  osip_transaction_set_your_instance(tr, nullptr);
}

namespace {

// Takes ownership of the engine dialog even when it fails: each error path frees it, so callers
// must not free it themselves.
int dialog_record_new(sipua_dialog **out, osip_dialog_t *sip_dialog) {
  auto *d = static_cast<sipua_dialog *>(sipua_rtp_mem_alloc_zeroed(sizeof(sipua_dialog)));
  if (d == nullptr) {
    osip_dialog_free(sip_dialog);
    return SIPUA_NOMEM;
  }
  d->in_transactions = static_cast<osip_list_t *>(osip_malloc(sizeof(osip_list_t)));
  d->out_transactions = static_cast<osip_list_t *>(osip_malloc(sizeof(osip_list_t)));
  if (d->in_transactions == nullptr || d->out_transactions == nullptr) {
    osip_free(d->in_transactions);
    osip_free(d->out_transactions);
    sipua_rtp_mem_free(d);
    osip_dialog_free(sip_dialog);
    return SIPUA_NOMEM;
  }
  osip_list_init(d->in_transactions);
  osip_list_init(d->out_transactions);
  // -1 marks a record without an id. The find functions refuse ids of 0 or less, so such a record
  // cannot be found by mistake.
  d->id = -1;
  d->refresher = -1;
  d->ok_retransmit_time = sipua_now();
  d->dialog = sip_dialog;
  *out = d;
  return SIPUA_OK;
}

}  // namespace

// An answer builds the dialog in the usual way. A request, such as a NOTIFY that overtakes the
// answer to our SUBSCRIBE, needs the variant that reads the remote side from a request. On failure
// the output stays null.
int sipua_dialog_new_as_uac(sipua_dialog **out, osip_message_t *sip) {
  *out = nullptr;
  osip_dialog_t *d = nullptr;
  int i = MSG_IS_RESPONSE(sip) ? osip_dialog_init_as_uac(&d, sip)
                               : osip_dialog_init_as_uac_with_remote_request(&d, sip, -1);
  if (i != 0) return i;
  return dialog_record_new(out, d);
}

int sipua_dialog_new_as_uas(sipua_dialog **out, osip_message_t *request, osip_message_t *answer) {
  *out = nullptr;
  osip_dialog_t *d = nullptr;
  int i = osip_dialog_init_as_uas(&d, request, answer);
  if (i != 0) return i;
  // Gives our side a starting sequence number for the requests it may later send in this dialog.
  d->local_cseq = 1;
  return dialog_record_new(out, d);
}

// The caller must take the record off its owner's list first, since nothing is unlinked here. The
// transactions outlive the dialog: they are parked, not freed.
void sipua_dialog_free(sipua_dialog *dialog) {
  if (dialog == nullptr) return;
  for (osip_list_t *list : {dialog->in_transactions, dialog->out_transactions}) {
    while (!osip_list_eol(list, 0)) {
      auto *tr = static_cast<osip_transaction_t *>(osip_list_get(list, 0));
      osip_list_remove(list, 0);
      // The link goes before the parking because it may still point at this dialog, which is about
      // to be released.
      sipua_link_free(tr);
      sipua_park_transaction(tr);
    }
    osip_free(list);
  }
  if (dialog->stored_200ok != nullptr) osip_message_free(dialog->stored_200ok);
  if (dialog->stored_ack != nullptr) osip_message_free(dialog->stored_ack);
  if (dialog->dialog != nullptr) osip_dialog_free(dialog->dialog);
  sipua_rtp_mem_free(dialog);
}

// Accepts null so that callbacks can pass the link's dialog without a check.
void sipua_dialog_set_state(sipua_dialog *dialog, int state) {
  if (dialog != nullptr) dialog->state = state;
}

// Keeps its own copy of the answer for retransmission, replacing an older one and starting the
// schedule again. The caller still owns the message passed in.
int sipua_dialog_store_200ok(sipua_dialog *dialog, osip_message_t *answer) {
  if (dialog == nullptr) return SIPUA_BADPARAMETER;
  if (dialog->stored_200ok != nullptr) osip_message_free(dialog->stored_200ok);
  // Cleared before cloning, so a failed clone does not leave a pointer to the freed message.
  dialog->stored_200ok = nullptr;
  dialog->ok_retransmit_time = sipua_now() + 1;
  dialog->ok_retransmit_count = 0;
  return osip_message_clone(answer, &dialog->stored_200ok);
}

// Confirmed dialogs are left untouched. For an early one the record itself stays on its list, but
// with a null inner dialog, which is why other functions check both pointers.
void sipua_dialog_delete_early(sipua_dialog *dialog) {
  if (dialog == nullptr || dialog->dialog == nullptr || dialog->dialog->state != DIALOG_EARLY) return;
  osip_dialog_free(dialog->dialog);
  dialog->dialog = nullptr;
  // Called after the pointer is cleared, so the id update sees the record without its inner
  // dialog.
  sipua_ids_update(dialog);
  dialog->state = SIPUA_DIALOG_TERMINATED;
}

// Both outputs are nulled before the first check, so on any failure they hold no old value. The
// pointers returned still belong to the lists.
int sipua_call_dialog_find(int did, sipua_call **call, sipua_dialog **dialog) {
  *call = nullptr;
  *dialog = nullptr;
  if (did <= 0) return SIPUA_BADPARAMETER;
  for (sipua_call *c = sipua_ctx.calls; c != nullptr; c = c->next) {
    for (sipua_dialog *d = c->dialogs; d != nullptr; d = d->next) {
      if (d->id == did) {
        *call = c;
        *dialog = d;
        return SIPUA_OK;
      }
    }
  }
  return SIPUA_NOTFOUND;
}

int sipua_notification_dialog_find(int did, sipua_notification **notif, sipua_dialog **dialog) {
  *notif = nullptr;
  *dialog = nullptr;
  if (did <= 0) return SIPUA_BADPARAMETER;
  for (sipua_notification *n = sipua_ctx.insubscriptions; n != nullptr; n = n->next) {
    for (sipua_dialog *d = n->dialogs; d != nullptr; d = d->next) {
      if (d->id == did) {
        *notif = n;
        *dialog = d;
        return SIPUA_OK;
      }
    }
  }
  return SIPUA_NOTFOUND;
}

// Accepts the id of either a subscription or one of its dialogs. On a match with the
// subscription's own id the result is SIPUA_OK with a null dialog, so callers must test the dialog
// before using it.
int sipua_subscription_dialog_find(int id, sipua_subscription **sub, sipua_dialog **dialog) {
  *sub = nullptr;
  *dialog = nullptr;
  if (id <= 0) return SIPUA_BADPARAMETER;
  for (sipua_subscription *s = sipua_ctx.subscriptions; s != nullptr; s = s->next) {
    if (s->id == id) {
      *sub = s;
      return SIPUA_OK;
    }
    for (sipua_dialog *d = s->dialogs; d != nullptr; d = d->next) {
      if (d->id == id) {
        *sub = s;
        *dialog = d;
        return SIPUA_OK;
      }
    }
  }
  return SIPUA_NOTFOUND;
}

// Fills the engine's callback slots, one function per report type. Several types share a function,
// which then tells the cases apart by the type, the transaction kind or the method.
int sipua_callbacks_install(osip_t *engine) {
  osip_set_cb_send_message(engine, sipua_send_message);
  for (int k : {OSIP_ICT_KILL_TRANSACTION, OSIP_IST_KILL_TRANSACTION, OSIP_NICT_KILL_TRANSACTION,
                OSIP_NIST_KILL_TRANSACTION}) {
    osip_set_kill_transaction_callback(engine, k, cb_nict_kill_transaction);
  }
  for (int k : {OSIP_ICT_TRANSPORT_ERROR, OSIP_IST_TRANSPORT_ERROR, OSIP_NICT_TRANSPORT_ERROR,
                OSIP_NIST_TRANSPORT_ERROR}) {
    osip_set_transport_error_callback(engine, k, cb_transport_error);
  }
  // OSIP_IST_ACK_RECEIVED is not in this list because its slot goes to cb_rcvack below, which
  // calls log_only itself. Repeated ACKs are only logged.
  for (int k : {OSIP_ICT_INVITE_SENT, OSIP_ICT_INVITE_SENT_AGAIN, OSIP_ICT_ACK_SENT, OSIP_ICT_STATUS_2XX_RECEIVED_AGAIN,
                OSIP_ICT_STATUS_3456XX_RECEIVED_AGAIN, OSIP_IST_INVITE_RECEIVED, OSIP_IST_INVITE_RECEIVED_AGAIN,
                OSIP_IST_ACK_RECEIVED_AGAIN, OSIP_IST_STATUS_2XX_SENT_AGAIN,
                OSIP_IST_STATUS_3456XX_SENT_AGAIN, OSIP_NICT_REGISTER_SENT, OSIP_NICT_BYE_SENT, OSIP_NICT_OPTIONS_SENT,
                OSIP_NICT_INFO_SENT, OSIP_NICT_CANCEL_SENT, OSIP_NICT_NOTIFY_SENT, OSIP_NICT_SUBSCRIBE_SENT,
                OSIP_NICT_UNKNOWN_REQUEST_SENT, OSIP_NICT_REQUEST_SENT_AGAIN, OSIP_NICT_STATUS_2XX_RECEIVED_AGAIN,
                OSIP_NICT_STATUS_3456XX_RECEIVED_AGAIN, OSIP_NIST_REQUEST_RECEIVED_AGAIN,
                OSIP_NIST_STATUS_2XX_SENT_AGAIN, OSIP_NIST_STATUS_3456XX_SENT_AGAIN}) {
    osip_set_message_callback(engine, k, log_only);
  }
  osip_set_message_callback(engine, OSIP_ICT_STATUS_1XX_RECEIVED, cb_rcv1xx);
  osip_set_message_callback(engine, OSIP_ICT_STATUS_2XX_RECEIVED, cb_rcv2xx);
  osip_set_message_callback(engine, OSIP_ICT_STATUS_3XX_RECEIVED, cb_rcv3xx);
  osip_set_message_callback(engine, OSIP_ICT_STATUS_4XX_RECEIVED, cb_rcv4xx);
  osip_set_message_callback(engine, OSIP_ICT_STATUS_5XX_RECEIVED, cb_rcv5xx);
  osip_set_message_callback(engine, OSIP_ICT_STATUS_6XX_RECEIVED, cb_rcv6xx);
  osip_set_message_callback(engine, OSIP_NICT_STATUS_1XX_RECEIVED, cb_rcv1xx);
  osip_set_message_callback(engine, OSIP_NICT_STATUS_2XX_RECEIVED, cb_rcv2xx);
  osip_set_message_callback(engine, OSIP_NICT_STATUS_3XX_RECEIVED, cb_rcv3xx);
  osip_set_message_callback(engine, OSIP_NICT_STATUS_4XX_RECEIVED, cb_rcv4xx);
  osip_set_message_callback(engine, OSIP_NICT_STATUS_5XX_RECEIVED, cb_rcv5xx);
  osip_set_message_callback(engine, OSIP_NICT_STATUS_6XX_RECEIVED, cb_rcv6xx);
  for (int k : {OSIP_IST_STATUS_1XX_SENT, OSIP_IST_STATUS_2XX_SENT, OSIP_IST_STATUS_3XX_SENT, OSIP_IST_STATUS_4XX_SENT,
                OSIP_IST_STATUS_5XX_SENT, OSIP_IST_STATUS_6XX_SENT, OSIP_NIST_STATUS_1XX_SENT, OSIP_NIST_STATUS_2XX_SENT,
                OSIP_NIST_STATUS_3XX_SENT, OSIP_NIST_STATUS_4XX_SENT, OSIP_NIST_STATUS_5XX_SENT,
                OSIP_NIST_STATUS_6XX_SENT}) {
    osip_set_message_callback(engine, k, cb_snd123456xx);
  }
  osip_set_message_callback(engine, OSIP_IST_ACK_RECEIVED, cb_rcvack);
  osip_set_message_callback(engine, OSIP_NIST_REGISTER_RECEIVED, cb_rcvregister);
  osip_set_message_callback(engine, OSIP_NIST_CANCEL_RECEIVED, cb_rcvcancel);
  for (int k : {OSIP_NIST_BYE_RECEIVED, OSIP_NIST_OPTIONS_RECEIVED, OSIP_NIST_INFO_RECEIVED,
                OSIP_NIST_NOTIFY_RECEIVED, OSIP_NIST_SUBSCRIBE_RECEIVED, OSIP_NIST_UNKNOWN_REQUEST_RECEIVED}) {
    osip_set_message_callback(engine, k, cb_rcvunkrequest);
  }
  return 0;
}

// The answer is unused: it is null after a timeout and set after a refusal, and both lead to the
// same event. A transaction that matches no registration is ignored.
void sipua_registration_report_failure(osip_transaction_t *tr, osip_message_t *) {
  sipua_registration *reg = nullptr;
  if (sipua_registration_find_by_transaction(&reg, tr) == 0) {
    sipua_event_report(sipua_event_new_for_registration(SIPUA_EVENT_REG_FAILED, reg, tr));
  }
}

// A registrar may return several contacts, so ours is picked by its "line" URI parameter, compared
// without regard to case with the registration's own. If several match, the largest expiry counts.
int sipua_registration_expires_from_contacts(sipua_registration *reg, osip_transaction_t *tr, osip_message_t *ok) {
  if (reg == nullptr || tr == nullptr || tr->orig_request == nullptr) return SIPUA_BADPARAMETER;
  // With no contact or more than one in the request, the period is left alone and the call still
  // succeeds.
  if (osip_list_size(&tr->orig_request->contacts) != 1) return SIPUA_OK;
  int largest = 0;
  for (int pos = 0; pos < osip_list_size(&ok->contacts); ++pos) {
    auto *c = static_cast<osip_contact_t *>(osip_list_get(&ok->contacts, pos));
    if (c == nullptr || c->url == nullptr) continue;
    osip_uri_param_t *line = nullptr;
    osip_uri_uparam_get_byname(c->url, const_cast<char *>("line"), &line);
    if (line == nullptr || line->gvalue == nullptr || osip_strcasecmp(line->gvalue, reg->line) != 0) continue;
    osip_generic_param_t *exp = nullptr;
    osip_contact_param_get_byname(c, const_cast<char *>("expires"), &exp);
    if (exp != nullptr && exp->gvalue != nullptr && atoi(exp->gvalue) > largest) largest = atoi(exp->gvalue);
  }
  if (largest == 0) return SIPUA_NOTFOUND;
  // Small shortfalls are ignored, but unlike the Expires header a contact can also lengthen the
  // period. From 3600, a value of 3590 changes nothing, 3500 gives 3500 and 7200 gives 7200.
  if (largest < reg->period - 15 || largest > reg->period) reg->period = largest;
  return SIPUA_OK;
}

// Confirms, replaces or creates the call's dialog from the final answer, then updates timer and
// state before reporting. cb_rcv2xx handles a pending hangup right after this returns.
void sipua_invite_2xx_received(osip_transaction_t *tr, osip_message_t *ok) {
  sipua_link *link = sipua_transaction_link(tr);
  if (link == nullptr) return;
  sipua_dialog *dialog = link->dialog;
  if (dialog == nullptr) {
    if (sipua_dialog_new_as_uac(&dialog, ok) != 0) {
      SIPUA_TRACE(SIPUA_TRACE_ERROR, "sipua: cannot establish a dialog\n");
      return;
    }
    if (link->call != nullptr) sipua_list_add_head(link->call->dialogs, dialog);
    link->dialog = dialog;
    sipua_ids_update(dialog);
  } else {
    // The inner dialog was deleted earlier, so this answer changes nothing and no event is sent.
    if (dialog->dialog == nullptr) return;
    osip_dialog_t *d = dialog->dialog;
    const char *tag = to_tag(ok);
    // Two missing tags count as equal. If provisional answers had no tag but the 200 has one, this
    // is no match, and the dialog is rebuilt from the 200 like one from another fork.
    bool match = (d->remote_tag == nullptr && tag == nullptr) ||
                 (d->remote_tag != nullptr && tag != nullptr && strcmp(d->remote_tag, tag) == 0);
    if (match) {
      osip_dialog_update_route_set_as_uac(d, ok);
      if (d->remote_tag == nullptr) osip_dialog_update_tag_as_uac(d, ok);
      osip_dialog_set_state(d, DIALOG_CONFIRMED);
    } else {
      osip_dialog_free(d);
      dialog->dialog = nullptr;
      if (osip_dialog_init_as_uac(&dialog->dialog, ok) != 0) {
        dialog->dialog = nullptr;
        SIPUA_TRACE(SIPUA_TRACE_ERROR, "Cannot replace the dialog.\r\n");
      } else {
        SIPUA_TRACE(SIPUA_TRACE_WARNING, "The dialog has been replaced with the new one from 200ok.\r\n");
      }
    }
  }
  session_timer_update(tr->orig_request, ok, dialog);
  sipua_dialog_set_state(dialog, SIPUA_DIALOG_ESTABLISHED);
  // A call hung up before it was answered is ended at once (ACK, BYE): no answer to report.
  if (link->call == nullptr || !link->call->hangup_pending) {
    sipua_event_report_call(SIPUA_EVENT_CALL_ANSWERED, link->call, dialog, tr);
  }
}

// Updates the subscription's period first, then finds or creates the dialog, so the event carries
// the new values.
void sipua_subscribe_2xx_received(osip_transaction_t *tr, osip_message_t *ok) {
  sipua_link *link = sipua_transaction_link(tr);
  if (link == nullptr || link->subscription == nullptr) return;
  sipua_subscription_period_update(link->subscription, ok);
  // A NOTIFY can arrive before this answer and make the dialog; looking it up by tag avoids adding
  // a second one for the same remote side.
  find_subscription_dialog(link, ok);
  sipua_dialog *dialog = link->dialog;
  // There is no tag comparison or replacement as for an INVITE: a dialog already on the link is
  // confirmed as it stands and takes the tag only if it had none.
  if (dialog != nullptr && dialog->dialog != nullptr) {
    osip_dialog_update_route_set_as_uac(dialog->dialog, ok);
    if (dialog->dialog->remote_tag == nullptr) osip_dialog_update_tag_as_uac(dialog->dialog, ok);
    osip_dialog_set_state(dialog->dialog, DIALOG_CONFIRMED);
  } else if (dialog == nullptr) {
    if (sipua_dialog_new_as_uac(&dialog, ok) != 0) {
      SIPUA_TRACE(SIPUA_TRACE_ERROR, "sipua: cannot establish a dialog\n");
      return;
    }
    insert_dialog_for_link(link, dialog);
  }
  sipua_dialog_set_state(dialog, SIPUA_DIALOG_ESTABLISHED);
  sipua_event_report(sipua_event_new_for_subscription(SIPUA_EVENT_SUBSCRIBE_2XX, link->subscription, dialog, tr));
}
