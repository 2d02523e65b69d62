/*
 * Walks the incoming subscriptions and, for each finished one that accepted() confirms, reports
 * the end event before unlinking and freeing the record, since the event is built from it.
 */
#include "kwvoip/sipua/sipua_insub_ended.h"

#include "kwvoip/sipua/sipua.h"
#include "kwvoip/sipua/sipua_internal.h"

namespace {

// The subscription was accepted: its last SUBSCRIBE got a 2xx answer in a dialog.
bool accepted(sipua_notification *notif, sipua_dialog **dialog_out, osip_transaction_t **tr_out) {
  for (sipua_dialog *d = notif->dialogs; d != nullptr; d = d->next) {
    if (d->dialog == nullptr || d->id < 1) continue;
    osip_transaction_t *tr = sipua_notification_last_subscribe(notif, d);
    // Without a SUBSCRIBE found for this dialog, the transaction that created the subscription is
    // judged instead.
    if (tr == nullptr) tr = notif->in_tr;
    if (tr == nullptr || tr->last_response == nullptr || !MSG_IS_STATUS_2XX(tr->last_response)) continue;
    *dialog_out = d;
    *tr_out = tr;
    return true;
  }
  return false;
}

}  // namespace

int sipua_insubscriptions_end_expired() {
  int ended = 0;
  time_t now = sipua_now();
  sipua_notification *next = nullptr;
  for (sipua_notification *n = sipua_ctx.insubscriptions; n != nullptr; n = next) {
    // Read before n can be freed below.
    next = n->next;
    // State 3 ends it whatever the expiry; otherwise, at now = 1000, an expiry of 1000 has run out
    // and 1001 has not.
    if (n->expiry > now && n->state != 3) continue;
    sipua_dialog *dialog = nullptr;
    osip_transaction_t *tr = nullptr;
    if (!accepted(n, &dialog, &tr)) continue;
    sipua_event_report(sipua_event_new_for_notification(SIPUA_EVENT_INSUB_ENDED, n, dialog, tr));
    sipua_list_unlink(sipua_ctx.insubscriptions, n);
    sipua_notification_free(n);
    ++ended;
  }
  if (ended > 0) sipua_worker_wakeup();
  return ended;
}
