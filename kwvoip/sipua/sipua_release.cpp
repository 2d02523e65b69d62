// Release passes: finished calls, dialogs, parked transactions, registrations, publications and
// subscriptions leave after their time limits. Worker thread, UA lock held.
#include "kwvoip/sipua/sipua.h"

#include <cstring>

#include "kwvoip/sipua/sipua_internal.h"

namespace {

// Forces a transaction out of the engine and parks it (a BYE or REFER that never ended).
void force_out(sipua_call *call, osip_transaction_t *tr) {
  // Taken out of the engine first, so that it is no longer run there once the call has let go of
  // it and it is parked.
  osip_remove_transaction(sipua_ctx.engine, tr);
  sipua_call_remove_transaction(tr, call);
  sipua_link_free(tr);
  sipua_park_transaction(tr);
}

// 0 when the transaction still holds the dialog (younger than the limit).
bool holds(sipua_call *call, osip_transaction_t *tr, time_t now, int limit) {
  // True means that the transaction still holds the dialog. False covers three cases: there is
  // none, it has terminated, or it was too old and has just been forced out.
  if (tr == nullptr || sipua_transaction_terminated(tr)) return false;
  // The limit itself still counts as held: created at 1000 with a limit of 180, it holds at 1180
  // and is forced out at 1181.
  if (tr->birth_time + limit >= now) return true;
  force_out(call, tr);
  return false;
}

// The links of the call's first INVITEs have to be cleared before the dialog's memory goes, as
// those transactions stay with the call.
void dialog_remove(sipua_call *call, sipua_dialog *dialog) {
  sipua_call_forget_dialog(call, dialog);
  sipua_list_unlink(call->dialogs, dialog);
  sipua_dialog_free(dialog);
}

// Parks the first finished transaction (not the newest, not the last INVITE) older than 30 s.
bool release_old_in_list(osip_list_t *list, osip_transaction_t *last_invite, time_t now, bool server, int did) {
  // Starts at 1 because position 0 is the newest transaction, which is kept whatever its state.
  for (int pos = 1; pos < osip_list_size(list); ++pos) {
    auto *tr = static_cast<osip_transaction_t *>(osip_list_get(list, pos));
    bool invite = tr->ctx_type == IST || tr->ctx_type == ICT;
    // Created at 1000, a terminated transaction may leave from 1031 on.
    if (!sipua_transaction_terminated(tr) || tr->birth_time + 30 >= now) continue;
    if (invite && tr == last_invite) continue;
    if (server) {
      SIPUA_TRACE(SIPUA_TRACE_INFO2, invite ? "sipua: release INVITE server transaction (did=%i)\n"
                                            : "sipua: release non-INVITE server transaction (did=%i)\n",
                  did);
    } else {
      SIPUA_TRACE(SIPUA_TRACE_INFO2, invite ? "sipua: release INVITE client transaction (did=%i)\n"
                                            : "sipua: release non INVITE client transaction (did=%i)\n",
                  did);
    }
    osip_remove_transaction(sipua_ctx.engine, tr);
    osip_list_remove(list, pos);
    sipua_link_free(tr);
    sipua_park_transaction(tr);
    // Stops after one, so the positions shifted by the removal do not matter. The others wait for
    // later passes.
    return true;
  }
  return false;
}

// Returns 0 while something still needs the dialog and -1 when nothing does. It is more than a
// test: through holds it throws out BYE and REFER transactions older than 180 seconds.
int dialog_pending_transaction(sipua_call *call, sipua_dialog *dialog, time_t now) {
  if (holds(call, sipua_find_last_in_transaction(call, dialog, "BYE"), now, 180)) return 0;
  // Only the answer to the peer's BYE is kept: the dialog stands until it goes (timer J).
  if (dialog->bye_answered_tid != 0 && sipua_txindex_was_answered(dialog->bye_answered_tid)) return 0;
  if (holds(call, sipua_find_last_out_transaction(call, dialog, "BYE"), now, 180)) return 0;
  osip_transaction_t *in = sipua_find_last_in_invite(call, dialog);
  // An unfinished incoming INVITE stops holding the dialog after 180 seconds but is not forced out
  // here, unlike a BYE or REFER.
  if (in != nullptr && !sipua_transaction_terminated(in) && in->birth_time + 180 >= now) return 0;
  osip_transaction_t *out = sipua_find_last_out_invite(call, dialog);
  // The outgoing INVITE is measured by the call's expiry and not by its own age, so
  // sipua_call_set_expiry can prolong the wait.
  if (out != nullptr && !sipua_transaction_terminated(out) && call->expiry >= now) return 0;
  if (holds(call, sipua_find_last_in_transaction(call, dialog, "REFER"), now, 180)) return 0;
  if (holds(call, sipua_find_last_out_transaction(call, dialog, "REFER"), now, 180)) return 0;
  return -1;
}

// Removes a dialog that a BYE from either side has ended. After a return of 0 the dialog is freed
// and must not be touched; -1 leaves it as it was.
int release_finished_calls(sipua_call *call, sipua_dialog *dialog) {
  osip_transaction_t *bye = sipua_find_last_in_transaction(call, dialog, "BYE");
  if (bye == nullptr) bye = sipua_find_last_out_transaction(call, dialog, "BYE");
  // The peer's BYE may have left the list early through sipua_call_let_go_answered. The noted id
  // then stands in for it, and the check for its kept answer has already been made in
  // dialog_pending_transaction.
  bool answered_bye_gone = bye == nullptr && dialog->bye_answered_tid != 0;
  if (!answered_bye_gone && (bye == nullptr || !sipua_transaction_terminated(bye))) return -1;
  SIPUA_TRACE(SIPUA_TRACE_INFO2, "sipua: sipua_release_finished_calls remove a dialog (cid=%i did=%i)\n", call->id,
              dialog->id);
  dialog_remove(call, dialog);
  return 0;
}

// The event is reported while the call and its dialog still exist, and the memory is released
// afterwards. The dialog may be null for a call that has none.
void call_remove(sipua_call *call, sipua_dialog *dialog) {
  sipua_list_unlink(sipua_ctx.calls, call);
  sipua_event_report_call(SIPUA_EVENT_CALL_RELEASED, call, dialog, nullptr);
  sipua_call_free(call);
  sipua_worker_wakeup();
}

// Meant for final answers from 300 up, which both callers make sure of: 399 gives 3xx, 486 gives
// 4xx and 603 gives 6xx.
const char *class_name(int status) {
  return status < 400 ? "3xx" : status < 500 ? "4xx" : status < 600 ? "5xx" : "6xx";
}

// Handles dialogs whose INVITE failed or was never completed. A return of 0 means that the dialog,
// and in some branches the whole call, has been freed; -1 means that nothing was removed.
int release_aborted_calls(sipua_call *call, sipua_dialog *dialog, time_t now) {
  osip_transaction_t *tr = call->in_invite != nullptr ? call->in_invite : call->out_invite;
  // With neither first INVITE left on the call, an existing dialog is just a shell and is removed,
  // while the call stays for the second loop of the release pass.
  if (tr == nullptr) {
    if (dialog == nullptr) return -1;
    SIPUA_TRACE(SIPUA_TRACE_INFO2, "sipua: sipua_release_aborted_calls remove an empty dialog\n");
    dialog_remove(call, dialog);
    return 0;
  }
  if (!sipua_transaction_terminated(tr)) {
    // After more than 180 seconds without an end the dialog alone is given up. The call stays and
    // is dealt with once it has no dialogs.
    if (tr->birth_time + 180 < now && dialog != nullptr) {
      SIPUA_TRACE(SIPUA_TRACE_INFO2, "sipua: sipua_release_aborted_calls remove a dialog for an unfinished transaction\n");
      sipua_call_forget_dialog(call, dialog);
      // The steps of dialog_remove are spelled out here because the event has to come between the
      // unlinking and the freeing.
      sipua_list_unlink(call->dialogs, dialog);
      sipua_event_report_call(SIPUA_EVENT_CALL_NO_ANSWER, call, dialog, nullptr);
      sipua_dialog_free(dialog);
      sipua_worker_wakeup();
      return 0;
    }
    return -1;
  }
  int status = tr->last_response != nullptr ? tr->last_response->status_code : 0;
  if (tr == call->in_invite) {
    // An incoming call answered with 2xx lives on after its INVITE has terminated. A status of 0,
    // meaning no answer was recorded, is kept as well.
    if (status < 300) return -1;
    SIPUA_TRACE(SIPUA_TRACE_INFO2, "sipua: sipua_release_aborted_calls answered with a %s\n", class_name(status));
    call_remove(call, dialog);
    return 0;
  }
  // For an outgoing INVITE no answer at all also ends the call, whereas a last answer between 100
  // and 299 keeps it.
  if (status == 0) {
    SIPUA_TRACE(SIPUA_TRACE_INFO2, "sipua: sipua_release_aborted_calls completed with no answer\n");
  } else if (status >= 300) {
    SIPUA_TRACE(SIPUA_TRACE_INFO2, "sipua: sipua_release_aborted_calls completed answered with %s\n",
                class_name(status));
  } else {
    return -1;
  }
  call_remove(call, dialog);
  return 0;
}

}  // namespace

// Works in three steps: it clears the dialogs of each call, then removes calls without dialogs,
// then empties the list of unrelated transactions. The order lets a call whose last dialog goes in
// the first step leave in the same pass.
void sipua_release_terminated_calls() {
  time_t now = sipua_now();
  for (sipua_call *call = sipua_ctx.calls, *next_call = nullptr; call != nullptr; call = next_call) {
    // Both loops save the successor first, since the current call or dialog may be freed in the
    // round.
    next_call = call->next;
    for (sipua_dialog *dialog = call->dialogs, *next = nullptr; dialog != nullptr; dialog = next) {
      next = dialog->next;
      if (dialog_pending_transaction(call, dialog, now) == 0) continue;
      bool released = release_old_in_list(dialog->in_transactions, sipua_find_last_in_invite(call, dialog), now, true,
                                          dialog->id);
      // The second call stands before the ||, so the outgoing list is handled even when the
      // incoming one has already given something up.
      released = release_old_in_list(dialog->out_transactions, sipua_find_last_out_invite(call, dialog), now, false,
                                     dialog->id) ||
                 released;
      // A dialog that still had an old transaction to shed is looked at again in the next pass.
      if (released) continue;
      if (release_finished_calls(call, dialog) == 0) continue;
      // The whole call may be gone together with its other dialogs, so the saved next dialog may
      // be dangling and the inner loop has to end.
      if (release_aborted_calls(call, dialog, now) == 0) break;
      if (dialog->id == -1) {
        SIPUA_TRACE(SIPUA_TRACE_INFO2, "sipua: sipua_release_terminated_calls delete a removed dialog (cid=%i did=%i)\n",
                    call->id, dialog->id);
        dialog_remove(call, dialog);
      }
    }
  }
  for (sipua_call *call = sipua_ctx.calls, *next = nullptr; call != nullptr; call = next) {
    next = call->next;
    // A call with at least one dialog left is not judged by its INVITEs here.
    if (call->dialogs != nullptr) continue;
    osip_transaction_t *in = call->in_invite;
    osip_transaction_t *out = call->out_invite;
    if (in != nullptr && !sipua_transaction_terminated(in) && in->birth_time + 180 < now) {
      SIPUA_TRACE(SIPUA_TRACE_INFO1, "sipua: remove an incoming call with no final answer\n");
      call_remove(call, nullptr);
    } else if (out != nullptr && !sipua_transaction_terminated(out) && out->birth_time + 180 < now) {
      SIPUA_TRACE(SIPUA_TRACE_INFO1, "sipua: remove an outgoing call with no final answer\n");
      call_remove(call, nullptr);
    } else if ((in != nullptr && !sipua_transaction_terminated(in)) ||
               (out != nullptr && !sipua_transaction_terminated(out)) ||
               (out != nullptr && out->completed_time + 10 >= now)) {
      // still held
    } else {
      SIPUA_TRACE(SIPUA_TRACE_INFO1, "sipua: remove a call\n");
      call_remove(call, nullptr);
    }
  }
  osip_list_iterator_t it;
  auto *tr = static_cast<osip_transaction_t *>(osip_list_get_first(&sipua_ctx.unrelated, &it));
  while (osip_list_iterator_has_elem(it)) {
    bool terminated = sipua_transaction_terminated(tr);
    // A client request that got an answer stays for 5 more seconds after its completion. The other
    // terminated ones leave at once, and unfinished ones after more than 180 seconds.
    if (tr->ctx_type == NICT && terminated && tr->last_response != nullptr && tr->completed_time + 5 >= now) {
      tr = static_cast<osip_transaction_t *>(osip_list_get_next(&it));
    } else if (terminated || tr->birth_time + 180 < now) {
      osip_transaction_t *done = tr;
      // Removing through the iterator yields the next element, so the current one is remembered
      // first and released when it is off the list.
      tr = static_cast<osip_transaction_t *>(osip_list_iterator_remove(&it));
      sipua_transaction_release(done);
    } else {
      tr = static_cast<osip_transaction_t *>(osip_list_get_next(&it));
    }
  }
}

// Frees registrations that are ending: either the last REGISTER was answered with 2xx, or 75
// seconds have passed since it was created, whatever became of it.
void sipua_release_terminated_registrations() {
  time_t now = sipua_now();
  for (sipua_registration *reg = sipua_ctx.registrations, *next = nullptr; reg != nullptr; reg = next) {
    next = reg->next;
    // A pending unregistration must still be sent. Without this check, the 2xx to the earlier
    // REGISTER would be taken for the end of the registration and the binding would stay at the
    // registrar.
    if (reg->period != 0 || reg->last_transaction == nullptr || reg->unregister_pending) continue;
    osip_transaction_t *tr = reg->last_transaction;
    // Created at 1000, the transaction is given up from 1076 on, even without an answer.
    if (now - tr->birth_time > 75) {
      SIPUA_TRACE(SIPUA_TRACE_INFO1, "Release a terminated registration\n");
    } else if (tr->last_response != nullptr && MSG_IS_STATUS_2XX(tr->last_response)) {
      SIPUA_TRACE(SIPUA_TRACE_INFO1, "Release a terminated registration with 2xx\n");
    } else {
      continue;
    }
    sipua_list_unlink(sipua_ctx.registrations, reg);
    sipua_registration_free(reg);
  }
}

// Follows the rule for registrations, with a period of 0 marking a publication that is ending, but
// there is no pending flag to wait for.
void sipua_release_terminated_publications() {
  time_t now = sipua_now();
  for (sipua_publication *pub = sipua_ctx.publications, *next = nullptr; pub != nullptr; pub = next) {
    next = pub->next;
    if (pub->period != 0 || pub->last_transaction == nullptr) continue;
    osip_transaction_t *tr = pub->last_transaction;
    if (now - tr->birth_time > 75) {
      SIPUA_TRACE(SIPUA_TRACE_INFO1, "Release a terminated publication\n");
    } else if (tr->last_response != nullptr && MSG_IS_STATUS_2XX(tr->last_response)) {
      SIPUA_TRACE(SIPUA_TRACE_INFO1, "Release a terminated publication with 2xx\n");
    } else {
      continue;
    }
    // Unlinked before it is freed, as sipua_publication_free leaves the list alone.
    sipua_list_unlink(sipua_ctx.publications, pub);
    sipua_publication_free(pub);
  }
}

// The passes of subscriptions live with them in sipua_subscriptions.cpp.
