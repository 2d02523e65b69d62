// Events of the user agent: the record, its constructors, the queue and the non-blocking wait.
#include "kwvoip/sipua/sipua.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "kwvoip/sipua/sipua_internal.h"

// Builds event records for a SIP user agent, queues them and hands them to a waiting application.
// Each constructor starts from a zeroed record, fills in the ids of the object concerned and
// clones the transaction's messages into it, so the event does not depend on the transaction's
// lifetime. Reporting puts the record on the shared queue in sipua_ctx and then writes a wake-up,
// while the wait function takes records off and uses the event pipe only to sleep. Whoever
// receives an event releases it with sipua_event_free. Type texts are string literals, with an
// empty string for a type not in the switch.
const char *sipua_event_text(int type) {
  switch (type) {
    case SIPUA_EVENT_REG_OK: return "User is successfully registred!";
    case SIPUA_EVENT_REG_FAILED: return "Registration failed!";
    case SIPUA_EVENT_CALL_NEW: return "New call received!";
    case SIPUA_EVENT_CALL_INVITE_IN_CALL: return "INVITE within call received!";
    case SIPUA_EVENT_CALL_NO_ANSWER: return "No answer for this Call!";
    case SIPUA_EVENT_CALL_PROCESSING: return "Call is being processed!";
    case SIPUA_EVENT_CALL_RINGING: return "Remote phone is ringing!";
    case SIPUA_EVENT_CALL_ANSWERED: return "Remote phone has answered!";
    case SIPUA_EVENT_CALL_REDIRECTED: return "Call is redirected!";
    case SIPUA_EVENT_CALL_4XX: return "4xx received for Call!";
    case SIPUA_EVENT_CALL_5XX: return "5xx received for Call!";
    case SIPUA_EVENT_CALL_6XX: return "6xx received for Call!";
    case SIPUA_EVENT_CALL_ACK: return "ACK received!";
    case SIPUA_EVENT_CALL_CANCELLED: return "Call has been cancelled!";
    case SIPUA_EVENT_CALL_GAVE_UP: return "Timeout. Gave up!";
    case SIPUA_EVENT_INCALL_REQUEST: return "New request received!";
    case SIPUA_EVENT_INCALL_PROCESSING: return "request is being processed!";
    case SIPUA_EVENT_INCALL_2XX: return "2xx received for request!";
    case SIPUA_EVENT_INCALL_3XX: return "3xx received for request!";
    case SIPUA_EVENT_INCALL_4XX: return "4xx received for request!";
    case SIPUA_EVENT_INCALL_5XX: return "5xx received for request!";
    case SIPUA_EVENT_INCALL_6XX: return "6xx received for request!";
    case SIPUA_EVENT_CALL_BYE: return "Bye Received!";
    case SIPUA_EVENT_CALL_RELEASED: return "Call Context is released!";
    case SIPUA_EVENT_OUTCALL_REQUEST: return "New request outside call received!";
    case SIPUA_EVENT_OUTCALL_PROCESSING: return "request outside call is being processed!";
    case SIPUA_EVENT_OUTCALL_2XX: return "2xx received for request outside call!";
    case SIPUA_EVENT_OUTCALL_3XX: return "3xx received for request outside call!";
    case SIPUA_EVENT_OUTCALL_4XX: return "4xx received for request outside call!";
    case SIPUA_EVENT_OUTCALL_5XX: return "5xx received for request outside call!";
    case SIPUA_EVENT_OUTCALL_6XX: return "6xx received for request outside call!";
    case SIPUA_EVENT_SUBSCRIBE_NO_ANSWER: return "No answer for this SUBSCRIBE!";
    case SIPUA_EVENT_SUBSCRIBE_PROCESSING: return "SUBSCRIBE is being processed!";
    case SIPUA_EVENT_SUBSCRIBE_2XX: return "2xx received for SUBSCRIBE!";
    case SIPUA_EVENT_SUBSCRIBE_3XX: return "3xx received for SUBSCRIBE!";
    case SIPUA_EVENT_SUBSCRIBE_4XX: return "4xx received for SUBSCRIBE!";
    case SIPUA_EVENT_SUBSCRIBE_5XX: return "5xx received for SUBSCRIBE!";
    case SIPUA_EVENT_SUBSCRIBE_6XX: return "6xx received for SUBSCRIBE!";
    case SIPUA_EVENT_SUBSCRIPTION_NOTIFY: return "NOTIFY request for subscription!";
    case SIPUA_EVENT_SUBSCRIPTION_ENDED: return "Subscription has terminate!";
    case SIPUA_EVENT_INSUB_NEW: return "New incoming SUBSCRIBE!";
    case SIPUA_EVENT_INSUB_ENDED: return "Incoming Subscription has terminate!";
    default: return "";
  }
}

// On failure *out is null and nothing needs freeing; on success the caller owns the record.
int sipua_event_init(sipua_event **out, int type) {
  *out = static_cast<sipua_event *>(osip_malloc(sizeof(sipua_event)));
  if (*out == nullptr) return SIPUA_NOMEM;
  // Zeroing leaves the ids at 0 and the message pointers null. Constructors fill in just the
  // fields that apply, and sipua_event_free relies on null to skip messages that were never
  // cloned.
  memset(*out, 0, sizeof(sipua_event));
  (*out)->type = type;
  // snprintf cuts a text longer than the array and still terminates it.
  snprintf((*out)->text, sizeof((*out)->text), "%s", sipua_event_text(type));
  return SIPUA_OK;
}

// Copies are best effort: a message that cannot be cloned is logged and left null, and the result
// is still SIPUA_OK. The event is therefore delivered even when memory is short, so readers must
// check each message pointer before use.
int sipua_event_copy_messages(sipua_event *je, osip_transaction_t *tr) {
  if (tr == nullptr) return SIPUA_OK;
  if (tr->orig_request != nullptr && osip_message_clone(tr->orig_request, &je->request) != 0) {
    // Resetting the pointer after a failed clone keeps sipua_event_free from releasing whatever
    // the clone may have left there.
    je->request = nullptr;
    SIPUA_TRACE(SIPUA_TRACE_ERROR, "failed to clone request for event\n");
  }
  if (tr->last_response != nullptr && osip_message_clone(tr->last_response, &je->response) != 0) {
    je->response = nullptr;
    SIPUA_TRACE(SIPUA_TRACE_ERROR, "failed to clone response for event\n");
  }
  if (tr->ack != nullptr && osip_message_clone(tr->ack, &je->ack) != 0) {
    je->ack = nullptr;
    SIPUA_TRACE(SIPUA_TRACE_ERROR, "failed to clone ACK for event\n");
  }
  return SIPUA_OK;
}

// Only the call is required. Without a dialog or transaction, did and tr_id stay 0. Null is
// returned for a missing call or a failed allocation, which sipua_event_report accepts.
sipua_event *sipua_event_new_for_call(int type, sipua_call *call, sipua_dialog *dialog, osip_transaction_t *tr) {
  if (call == nullptr) return nullptr;
  sipua_event *je = nullptr;
  if (sipua_event_init(&je, type) != 0) return nullptr;
  je->cid = call->id;
  if (dialog != nullptr) je->did = dialog->id;
  if (tr != nullptr) je->tr_id = tr->transactionid;
  // This is a plain assignment, and sipua_event_free does not touch app_ref, so the event never
  // owns it.
  je->app_ref = call->app_ref;
  sipua_event_copy_messages(je, tr);
  return je;
}

sipua_event *sipua_event_new_for_subscription(int type, sipua_subscription *sub, sipua_dialog *dialog,
                                              osip_transaction_t *tr) {
  if (sub == nullptr) return nullptr;
  sipua_event *je = nullptr;
  if (sipua_event_init(&je, type) != 0) return nullptr;
  je->sub_id = sub->id;
  if (dialog != nullptr) je->did = dialog->id;
  if (tr != nullptr) je->tr_id = tr->transactionid;
  // State and reason are captured now, so the event keeps the values from this moment even if the
  // subscription changes before the application reads it.
  je->sub_state = sub->state;
  je->sub_reason = sub->reason;
  sipua_event_copy_messages(je, tr);
  return je;
}

sipua_event *sipua_event_new_for_notification(int type, sipua_notification *notif, sipua_dialog *dialog,
                                              osip_transaction_t *tr) {
  if (notif == nullptr) return nullptr;
  sipua_event *je = nullptr;
  if (sipua_event_init(&je, type) != 0) return nullptr;
  je->insub_id = notif->id;
  if (dialog != nullptr) je->did = dialog->id;
  if (tr != nullptr) je->tr_id = tr->transactionid;
  je->sub_state = notif->state;
  je->sub_reason = notif->reason;
  sipua_event_copy_messages(je, tr);
  return je;
}

sipua_event *sipua_event_new_for_registration(int type, sipua_registration *reg, osip_transaction_t *tr) {
  if (reg == nullptr) return nullptr;
  sipua_event *je = nullptr;
  if (sipua_event_init(&je, type) != 0) return nullptr;
  je->reg_id = reg->id;
  sipua_event_copy_messages(je, tr);
  return je;
}

sipua_event *sipua_event_new(int type, osip_transaction_t *tr) {
  sipua_event *je = nullptr;
  if (sipua_event_init(&je, type) != 0) return nullptr;
  if (tr != nullptr) je->tr_id = tr->transactionid;
  sipua_event_copy_messages(je, tr);
  return je;
}

// Accepts the null of a failed constructor, so callers can nest the two calls; such an event is
// dropped without notice.
void sipua_event_report(sipua_event *je) {
  if (je != nullptr) sipua_event_enqueue(je);
}

int sipua_event_enqueue(sipua_event *je) {
  // The event must be in the queue before either signal below, otherwise a woken reader could
  // look, find nothing and go back to sleep.
  int i = osip_fifo_add(sipua_ctx.events, je);
  if (sipua_ctx.condition != nullptr) pthread_cond_signal(sipua_ctx.condition);
  sipua_event_wakeup();
  return i;
}

void sipua_event_report_call(int type, sipua_call *call, sipua_dialog *dialog, osip_transaction_t *tr) {
  sipua_event_report(sipua_event_new_for_call(type, call, dialog, tr));
}

namespace {

// Call this only once select has reported the descriptor readable, since a read on an empty
// blocking pipe would hang. One read can swallow several pending wake-ups, so the bytes do not
// count events; the queue alone tells what is left.
void drain(int fd) {
  char scratch[500];
  if (read(fd, scratch, 499) < 0) {
    // Nothing to drain (non-readable or closed): the next wait starts afresh.
  }
}

}  // namespace

// Returns at most one event, or null on timeout, select failure, stop or an empty queue. With both
// times 0 it polls without sleeping.
sipua_event *sipua_event_wait(int seconds, int milliseconds) {
  if (sipua_ctx.events == nullptr || sipua_ctx.event_pipe == nullptr) return nullptr;
  int fd = sipua_pipe_read_fd(sipua_ctx.event_pipe);
  fd_set set;
  FD_ZERO(&set);
  FD_SET(fd, &set);
  auto *je = static_cast<sipua_event *>(osip_fifo_tryget(sipua_ctx.events));
  // This early return leaves the event's wake-up in the pipe. A later call that finds the queue
  // empty clears it with the zero-timeout select below, instead of having its real wait end at
  // once.
  if (je != nullptr) return je;
  struct timeval tv = {0, 0};
  if (sipua_select(fd + 1, &set, nullptr, nullptr, &tv) > 0 && FD_ISSET(fd, &set)) {
    drain(fd);
    // An event queued between the first look and the drain took its wake-up with it: look again
    // rather than wait for a wake-up that already came.
    je = static_cast<sipua_event *>(osip_fifo_tryget(sipua_ctx.events));
    if (je != nullptr) return je;
  }
  // Uses the idle moment to run the 200 OK retransmissions. With trylock, a context held elsewhere
  // just skips this round rather than delaying the caller.
  if (sipua_context_trylock() == 0) {
    sipua_lost_200ok_retransmit();
    sipua_context_unlock();
  }
  if (seconds == 0 && milliseconds == 0) return nullptr;
  // select overwrites the set with its result, so it must be filled again before the second call.
  FD_ZERO(&set);
  FD_SET(fd, &set);
  tv.tv_sec = seconds;
  // Milliseconds become microseconds: 250 gives 250000.
  tv.tv_usec = milliseconds * 1000;
  if (sipua_select(fd + 1, &set, nullptr, nullptr, &tv) <= 0) return nullptr;
  // A wake-up can also mean shutdown; events still queued are then not handed out here.
  if (sipua_ctx.stop != 0) return nullptr;
  if (FD_ISSET(fd, &set)) drain(fd);
  // May still be null, for instance when another thread took the event first.
  return static_cast<sipua_event *>(osip_fifo_tryget(sipua_ctx.events));
}

void sipua_event_free(sipua_event *je) {
  if (je == nullptr) return;
  if (je->request != nullptr) osip_message_free(je->request);
  if (je->response != nullptr) osip_message_free(je->response);
  if (je->ack != nullptr) osip_message_free(je->ack);
  osip_free(je);
}
