// Handlers of dispatched requests: CANCEL, re-INVITE, BYE, ACK, other in-dialog requests, new
// INVITEs, and the answers to stray 2xx.
#include "kwvoip/sipua/sipua_handlers.h"

#include <cstring>

#include "kwvoip/sipua/sipua_internal.h"

namespace {

// Points the transaction at this call and dialog. The link it already carries is released first,
// because setting the instance pointer merely overwrites the old value.
void give_link(osip_transaction_t *tr, sipua_call *call, sipua_dialog *dialog) {
  sipua_link_free(tr);
  osip_transaction_set_your_instance(tr, sipua_link_new(call, dialog, nullptr, nullptr));
}

// Answers a request on its transaction with a bare status; false when it cannot be built.
bool answer(osip_transaction_t *tr, osip_message_t *request, sipua_dialog *dialog, int status) {
  osip_message_t *res = nullptr;
  // With a dialog the response is built inside it; a null dialog gives a response that depends on
  // the request alone.
  if (sipua_response_build_default(&res, dialog != nullptr ? dialog->dialog : nullptr, status, request) != 0) {
    SIPUA_TRACE(SIPUA_TRACE_ERROR, "sipua: cannot cancel transaction.\n");
    return false;
  }
  osip_message_set_content_length(res, "0");
  // Ownership of the response passes to the transaction here, so there is nothing to free
  // afterwards.
  sipua_transaction_queue(tr, res);
  return true;
}

}  // namespace

void sipua_dialog_update_remote_target(osip_dialog_t *dialog, osip_message_t *request) {
  auto *contact = static_cast<osip_contact_t *>(osip_list_get(&request->contacts, 0));
  // A request without a usable Contact leaves the present remote target as it is.
  if (dialog == nullptr || contact == nullptr || contact->url == nullptr) return;
  osip_contact_t *copy = nullptr;
  if (osip_contact_clone(contact, &copy) != 0) return;
  // The old Contact is freed only after the clone has succeeded, so a failed copy still leaves the
  // dialog with a target to send to.
  osip_contact_free(dialog->remote_contact_uri);
  dialog->remote_contact_uri = copy;
}

// tr is the CANCEL's own server transaction; the INVITE it aims at has to be searched for. There
// are three main outcomes: 481 when no INVITE matches, 481 when the INVITE already has its final
// answer, otherwise 487 on the INVITE and 200 on the CANCEL. In each of them tr ends up in a
// dialog's list or parked, so that some list holds it.
void sipua_cancel_process(osip_transaction_t *tr, osip_event_t *evt) {
  osip_message_t *cancel = evt->sip;
  sipua_call *call = nullptr;
  sipua_dialog *dialog = nullptr;
  osip_transaction_t *invite = nullptr;
  for (sipua_call *c = sipua_ctx.calls; c != nullptr && invite == nullptr; c = c->next) {
    // The INVITE that created the call is held in in_invite and is tried before the dialogs'
    // lists. Its dialog is taken to be the first of the call, which may be null.
    if (c->in_invite != nullptr && sipua_cancel_matches_invite(c->in_invite, cancel) == 0) {
      call = c;
      dialog = c->dialogs;
      invite = c->in_invite;
      break;
    }
    for (sipua_dialog *d = c->dialogs; d != nullptr && invite == nullptr; d = d->next) {
      for (int pos = 0; pos < osip_list_size(d->in_transactions); ++pos) {
        auto *t = static_cast<osip_transaction_t *>(osip_list_get(d->in_transactions, pos));
        // The list also holds BYEs and other requests, so the type check limits the match to
        // INVITE server transactions, here re-INVITEs. The break leaves just this loop; the invite
        // == nullptr conditions then stop the two outer ones.
        if (t->ctx_type == IST && sipua_cancel_matches_invite(t, cancel) == 0) {
          call = c;
          dialog = d;
          invite = t;
          break;
        }
      }
    }
  }
  if (invite == nullptr) {
    answer(tr, cancel, nullptr, 481);
    sipua_park_transaction(tr);
    osip_transaction_set_your_instance(tr, nullptr);
    sipua_worker_wakeup();
    return;
  }
  auto place = [&]() {
    if (dialog != nullptr) osip_list_add(dialog->in_transactions, tr, 0);
    else sipua_park_transaction(tr);
  };
  // An INVITE whose final answer is decided (sent, or queued by the application and not sent
  // yet) is not cancelled any more: the peer gets that answer and the call goes on as it says.
  if (sipua_server_transaction_answered(invite)) {
    answer(tr, cancel, dialog, 481);
    place();
    osip_transaction_set_your_instance(tr, nullptr);
    sipua_worker_wakeup();
    return;
  }
  // The 487 is queued to the INVITE first: from then on no other final answer can be queued to
  // it, and only a CANCEL whose INVITE really ends with 487 is reported as a cancelled call.
  osip_message_t *terminated = nullptr;
  // Built from the INVITE's own request, not from the CANCEL: the two are separate transactions
  // and each gets its own response.
  if (sipua_response_build_default(&terminated, dialog != nullptr ? dialog->dialog : nullptr, 487,
                                   invite->orig_request) != 0) {
    SIPUA_TRACE(SIPUA_TRACE_ERROR, "sipua: cannot cancel transaction.\n");
    answer(tr, cancel, dialog, 200);
    place();
    osip_transaction_set_your_instance(tr, nullptr);
    sipua_worker_wakeup();
    return;
  }
  osip_message_set_content_length(terminated, "0");
  sipua_transaction_queue(invite, terminated);
  answer(tr, cancel, dialog, 200);
  place();
  // Of all the exits, this one alone ties the CANCEL to its call and dialog; the others set a null
  // instance.
  give_link(tr, call, dialog);
  sipua_worker_wakeup();
}

void sipua_reinvite_process(sipua_call *call, sipua_dialog *dialog, osip_transaction_t *tr, osip_event_t *) {
  give_link(tr, call, dialog);
  osip_list_add(dialog->in_transactions, tr, 0);
  // Running the transaction lets the engine take in the INVITE and set orig_request, so the event
  // reported next can refer to the request.
  sipua_transaction_run(tr);
  sipua_event_report_call(SIPUA_EVENT_CALL_INVITE_IN_CALL, call, dialog, tr);
}

// Answers the BYE with 200 and ends the SIP dialog at once, while the sipua_dialog record stays to
// hold the transaction and to be named in the two events. evt is read only before the transaction
// runs.
void sipua_bye_process(sipua_call *call, sipua_dialog *dialog, osip_transaction_t *tr, osip_event_t *evt) {
  give_link(tr, call, nullptr);
  osip_message_t *ok = nullptr;
  // Has to come before the dialog is freed, since the response is built from it. If it fails, the
  // transaction is parked and the dialog stays untouched.
  if (sipua_response_build_default(&ok, dialog->dialog, 200, evt->sip) != 0) {
    sipua_park_transaction(tr);
    return;
  }
  osip_message_set_content_length(ok, "0");
  osip_list_add(dialog->in_transactions, tr, 0);
  osip_dialog_free(dialog->dialog);
  // A null inner dialog marks the record as ended; code that walks the dialogs can test for it.
  dialog->dialog = nullptr;
  sipua_transaction_queue(tr, ok);
  sipua_transaction_run(tr);
  // The application gets two events for one BYE: first the general in-call request, then the
  // hang-up itself.
  sipua_event_report_call(SIPUA_EVENT_INCALL_REQUEST, call, dialog, tr);
  sipua_event_report_call(SIPUA_EVENT_CALL_BYE, call, dialog, tr);
  sipua_ids_update(call);
  sipua_worker_wakeup();
}

// An ACK for a 2xx has no server transaction, so none is passed in and this handler owns the
// event, which it frees at the end. The messages put in the report are therefore clones.
void sipua_ack_process(sipua_call *call, sipua_dialog *dialog, osip_event_t *evt) {
  sipua_event *je = sipua_event_new_for_call(SIPUA_EVENT_CALL_ACK, call, dialog, nullptr);
  if (je != nullptr) {
    osip_transaction_t *invite = sipua_find_last_in_invite(call, dialog);
    if (invite != nullptr) {
      je->tr_id = invite->transactionid;
      // A failed clone costs the event that one message; the event is still reported with the
      // field null.
      if (invite->orig_request != nullptr && osip_message_clone(invite->orig_request, &je->request) != 0) {
        je->request = nullptr;
        SIPUA_TRACE(SIPUA_TRACE_ERROR, "failed to clone request for event\n");
      }
      if (invite->last_response != nullptr && osip_message_clone(invite->last_response, &je->response) != 0) {
        je->response = nullptr;
        SIPUA_TRACE(SIPUA_TRACE_ERROR, "failed to clone response for event\n");
      }
    }
    if (osip_message_clone(evt->sip, &je->ack) != 0) {
      je->ack = nullptr;
      SIPUA_TRACE(SIPUA_TRACE_ERROR, "failed to clone ACK for event\n");
    }
  }
  // The ACK shows that the peer has the 200, so the copy kept for retransmission is dropped and
  // its counter reset. This happens even when no event could be allocated.
  dialog->ok_retransmit_count = 0;
  if (dialog->stored_200ok != nullptr) osip_message_free(dialog->stored_200ok);
  dialog->stored_200ok = nullptr;
  sipua_event_report(je);
  osip_event_free(evt);
}

// Files the request under its dialog and wakes the worker; unlike the BYE handler it neither
// queues an answer nor runs the transaction here.
void sipua_dialog_request_process(sipua_call *call, sipua_dialog *dialog, osip_transaction_t *tr, osip_event_t *) {
  osip_list_add(dialog->in_transactions, tr, 0);
  give_link(tr, call, dialog);
  sipua_worker_wakeup();
}

void sipua_new_invite_process(osip_transaction_t *tr, osip_event_t *evt) {
  osip_message_t *invite = evt->sip;
  osip_generic_param_t *tag = nullptr;
  osip_to_get_tag(invite->to, &tag);
  // A To tag means the sender believes a dialog exists, yet the request arrived here as a new
  // INVITE, so it cannot start a call.
  if (tag != nullptr) {
    SIPUA_TRACE(SIPUA_TRACE_ERROR, "ERROR: Existing To-Tag in new INVITE -> reject with 481\n");
    osip_message_t *res = nullptr;
    if (sipua_response_build_default(&res, nullptr, 481, invite) == 0) {
      osip_message_set_content_length(res, "0");
      sipua_transaction_queue(tr, res);
    }
    // Parked in both cases, so the release pass frees the transaction once it ends.
    sipua_park_transaction(tr);
    osip_transaction_set_your_instance(tr, nullptr);
    sipua_worker_wakeup();
    return;
  }
  sipua_call *call = nullptr;
  if (sipua_call_init(&call) != 0) {
    sipua_park_transaction(tr);
    return;
  }
  sipua_list_add_head(sipua_ctx.calls, call);
  sipua_callindex_add(call, invite->call_id);
  // Shared exit for failures after the call was listed: it settles the response and the
  // transaction, and leaves the call itself in the list. A response may be passed only while it
  // has not been queued.
  auto fail = [&](osip_message_t *res) {
    if (res != nullptr) osip_message_free(res);
    sipua_park_transaction(tr);
    osip_transaction_set_your_instance(tr, nullptr);
  };
  osip_message_t *res = nullptr;
  if (sipua_response_build_default(&res, nullptr, 101, invite) != 0) {
    SIPUA_TRACE(SIPUA_TRACE_ERROR, "sipua: cannot create dialog.");
    SIPUA_TRACE(SIPUA_TRACE_ERROR, "ERROR: Could not create response for invite\n");
    fail(nullptr);
    return;
  }
  osip_message_set_content_length(res, "0");
  // The dialog below is made from the INVITE and this response together, so the response must be
  // completed first.
  if (sipua_response_complete_dialog(res, invite) != 0) {
    SIPUA_TRACE(SIPUA_TRACE_ERROR, "sipua: cannot complete answer!\n");
    fail(res);
    return;
  }
  sipua_dialog *dialog = nullptr;
  if (sipua_dialog_new_as_uas(&dialog, invite, res) != 0) {
    SIPUA_TRACE(SIPUA_TRACE_ERROR, "sipua: cannot create dialog!\n");
    fail(res);
    return;
  }
  sipua_list_add_head(call->dialogs, dialog);
  give_link(tr, call, dialog);
  sipua_ids_update(call);
  // sipua_cancel_process looks here first; this transaction is not added to the dialog's
  // in_transactions.
  call->in_invite = tr;
  sipua_transaction_queue(tr, res);
  // The INVITE's event was waiting before the 101 was queued. After the run orig_request is set,
  // which the check below requires before the new call is reported.
  sipua_transaction_run(tr);
  if (tr->orig_request != nullptr) sipua_event_report_call(SIPUA_EVENT_CALL_NEW, call, dialog, tr);
  sipua_worker_wakeup();
}

// Builds a throwaway dialog from the 2xx, just long enough to address an ACK and a BYE; the call's
// own dialogs are left alone.
void sipua_stray_2xx_hangup(sipua_call *call, osip_message_t *ok) {
  osip_dialog_t *raw = nullptr;
  if (osip_dialog_init_as_uac(&raw, ok) != 0) {
    SIPUA_TRACE(SIPUA_TRACE_ERROR, "Cannot build dialog for 200ok.\r\n");
    return;
  }
  // Owns the dialog on all later exits; raw remains a borrowed pointer to it.
  SipDialogPtr temp(raw);
  SIPUA_TRACE(SIPUA_TRACE_INFO1, "sending ACK for 2xx out of transaction.\r\n");
  const char *proto = sipua_message_transport_protocol(ok);
  if (proto == nullptr) proto = "UDP";
  osip_message_t *ack = nullptr;
  if (sipua_request_build_in_dialog(&ack, "ACK", raw, proto) != 0) return;
  SipMessagePtr ack_owner(ack);
  // The ACK carries the CSeq number of the INVITE it acknowledges.
  if (ok->cseq != nullptr && ok->cseq->number != nullptr) {
    osip_free(ack->cseq->number);
    ack->cseq->number = osip_strdup(ok->cseq->number);
  }
  osip_message_t *invite = call->out_invite != nullptr ? call->out_invite->orig_request : nullptr;
  // The ACK of a 2xx has to carry the same credentials as the INVITE, or a proxy that asked for
  // them may refuse it. Appending at -1 keeps their order. If a clone fails, the ACK goes out with
  // those copied so far.
  for (int pos = 0; invite != nullptr && pos < osip_list_size(&invite->proxy_authorizations); ++pos) {
    osip_proxy_authorization_t *copy = nullptr;
    if (osip_proxy_authorization_clone(
            static_cast<osip_proxy_authorization_t *>(osip_list_get(&invite->proxy_authorizations, pos)), &copy) != 0) {
      SIPUA_TRACE(SIPUA_TRACE_ERROR, "Error in credential from INVITE\n");
      break;
    }
    osip_list_add(&ack->proxy_authorizations, copy, -1);
  }
  // Sent without a transaction, so the message stays with ack_owner, which frees it on return.
  sipua_send_message(nullptr, ack, nullptr, 0, -1);
  // Moves the counter on, for example from 20 to 24, so that the BYE built from it is numbered
  // above the INVITE.
  raw->local_cseq += 4;
  osip_message_t *bye = nullptr;
  if (sipua_request_build_bye(&bye, raw, proto) == 0) {
    SipMessagePtr bye_owner(bye);
    sipua_send_message(nullptr, bye, nullptr, 0, -1);
  }
}
