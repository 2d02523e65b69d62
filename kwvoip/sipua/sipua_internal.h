// Helpers shared by the user agent's files only: the trace bridge, libosip2 ownership and
// small list and time utilities. Not for use outside kwvoip/sipua.
#pragma once

#include <sys/socket.h>

#include <memory>
#include <string>
#include <vector>

#include "kwvoip/sipua/sipua.h"

// Trace levels of the user agent (libosip2's numbering); 8 is debug.
enum {
  SIPUA_TRACE_FATAL = 0,
  SIPUA_TRACE_BUG = 1,
  SIPUA_TRACE_ERROR = 2,
  SIPUA_TRACE_WARNING = 3,
  SIPUA_TRACE_INFO1 = 4,
  SIPUA_TRACE_INFO2 = 5,
  SIPUA_TRACE_INFO3 = 6,
  SIPUA_TRACE_INFO4 = 7,
  SIPUA_TRACE_DEBUG = 8,
};

// Writes one trace line (source file, line, level, printf text) to the library log handler,
// mapping 0 to fatal, 1 and 2 to error, 3 to warning, 4 to 7 to message and 8 to debug.
void sipua_trace(const char *file, int line, int level, const char *fmt, ...) __attribute__((format(printf, 4, 5)));
// Installs the bridge as libosip2's trace function, so the engine's own lines arrive too.
void sipua_trace_bridge_install();
// The mapping above, for tests.
int sipua_trace_level_to_log_level(int level);
// True when a trace line of this level is written (the log mask lets it through): costly
// arguments of a line are made only then.
bool sipua_trace_enabled(int level);
// A SIP message text fit for the log: values of Authorization and Proxy-Authorization headers
// and of a=ice-pwd lines are replaced by "<redacted>".
std::string sipua_redact_message(const char *text, size_t len);

#define SIPUA_TRACE(level, ...) sipua_trace(__FILE__, __LINE__, (level), __VA_ARGS__)

// Ownership of libosip2 objects.
struct SipMessageDeleter {
  void operator()(osip_message_t *m) const { osip_message_free(m); }
};
using SipMessagePtr = std::unique_ptr<osip_message_t, SipMessageDeleter>;

struct SipDialogDeleter {
  void operator()(osip_dialog_t *d) const { osip_dialog_free(d); }
};
using SipDialogPtr = std::unique_ptr<osip_dialog_t, SipDialogDeleter>;

struct OsipTextDeleter {
  void operator()(char *p) const { osip_free(p); }
};
using OsipTextPtr = std::unique_ptr<char, OsipTextDeleter>;

struct AddrinfoDeleter {
  void operator()(struct addrinfo *a) const;
};
using AddrinfoPtr = std::unique_ptr<struct addrinfo, AddrinfoDeleter>;

// Now in whole seconds (the clock the transactions' birth and completion times use).
time_t sipua_now();

// Puts a transaction at the head of the context's list of unrelated transactions.
void sipua_park_transaction(osip_transaction_t *tr);
// A call's non-INVITE server transaction (not a REFER) whose answer went out: it leaves its
// dialog and is parked, a BYE noted on its dialog (bye_answered_tid). False, changing nothing,
// for any other.
bool sipua_call_let_go_answered(osip_transaction_t *tr);
// Removes a transaction from an osip list; true when it was there.
bool sipua_transaction_list_remove(osip_list_t *list, osip_transaction_t *tr);
// Frees a transaction that no record holds any more: link, DNS answer, engine removal.
void sipua_transaction_release(osip_transaction_t *tr);
// The DNS answer attached to a transaction.
sipua_naptr_record *sipua_transaction_naptr(osip_transaction_t *tr);
void sipua_transaction_set_naptr(osip_transaction_t *tr, sipua_naptr_record *rec);
sipua_link *sipua_transaction_link(osip_transaction_t *tr);

// Wraps a message as an outgoing event for a transaction and adds it (ownership passes). A final
// answer queued to a server transaction is noted in its link (final_status).
void sipua_transaction_queue(osip_transaction_t *tr, osip_message_t *sip);
// Runs the events waiting on one transaction, as the engine's pass does for all of them.
void sipua_transaction_run(osip_transaction_t *tr);
// True when a server transaction has its final answer: sent (Completed, Confirmed, Terminated) or
// queued and not yet sent.
bool sipua_server_transaction_answered(osip_transaction_t *tr);

// True for a transaction in a Terminated state of its kind.
bool sipua_transaction_terminated(osip_transaction_t *tr);
// True when the request of the transaction has this CSeq method (any case).
bool sipua_transaction_is_method(osip_transaction_t *tr, const char *method);
bool sipua_message_is_method(osip_message_t *sip, const char *method);

// A SIP URI user part: letters, digits and "-_.!~*'()&=+$,;?/" stay, other bytes become %xx.
std::string sipua_escape_user(const char *user);

// Copies at most size - 1 characters; false (and an empty buffer) when the text does not fit.
bool sipua_copy_text(char *dst, size_t size, const char *src);

// Cancelling a CANCEL's INVITE, running state machines, etc. are in the dispatch and handlers.
void sipua_request_dispatch(osip_event_t *evt, int sock);
void sipua_response_out_of_transaction(osip_event_t *evt);
void sipua_default_answer_send(sipua_dialog *dialog, osip_transaction_t *tr, osip_event_t *evt, int status,
                               const char *reason);

// Answers a request outside calls by its transaction identifier (OPTIONS, MESSAGE and the others):
// a bare status builds the default answer; 300 without an answer is refused.
int sipua_unrelated_answer_send(int tid, int status, osip_message_t *answer, const char *not_found_log);

// A hang-up asked for before any provisional answer: CANCEL on the first 1xx, ACK and BYE on a 2xx.
void sipua_call_pending_hangup(sipua_call *call, sipua_dialog *dialog, osip_transaction_t *tr,
                               osip_message_t *response);

// Release passes.
void sipua_release_terminated_calls();
void sipua_release_terminated_registrations();
void sipua_release_terminated_publications();
void sipua_release_terminated_subscriptions();
void sipua_release_terminated_insubscriptions();
// Parks one finished transaction of a subscription dialog; 0 when one of its incoming list went.
int sipua_subscription_release_old_transactions(sipua_dialog *dialog);

// True when the credentials list answers every challenge of a 401 or 407 to the request.
bool sipua_auth_can_answer(osip_message_t *request, osip_message_t *answer);
// True for a transaction in a Completed or Terminated state of its kind.
bool sipua_transaction_finished(osip_transaction_t *tr);

// Freed blocks of a transaction's size, and of the first buffer a message is written in, kept
// for the next ones (sipua_blocks.cpp): the allocators of libosip2 are set once, at the first
// context start; the kept blocks are freed at the context's end.
void sipua_blocks_install();
void sipua_blocks_release();
size_t sipua_blocks_kept();
size_t sipua_blocks_kept_texts();

// The index of client transactions by branch and method (sipua_txindex.cpp).
void sipua_txindex_add(osip_transaction_t *tr);
void sipua_txindex_remove(osip_transaction_t *tr);
// Hands a received answer to its client transaction; false when the index has none live.
bool sipua_txindex_deliver_answer(osip_event_t *evt);
size_t sipua_txindex_size();
// Hands a received request to its server transaction: 1 delivered, 2 its transaction is retired
// (below), 3 only its answer is kept (below), 0 no such transaction (a new request), -1 not indexable (no RFC 3261 branch): the
// engine's own match decides.
int sipua_txindex_deliver_request(osip_event_t *evt);
size_t sipua_txindex_server_count();
// Answered transactions out of the engine's lists (sipua_txindex.cpp): a server one whose final
// answer went out (non-INVITE) or whose ACK came (refused INVITE), and a REGISTER whose final
// answer came, is noted by the callbacks, taken out after the engine's pass, and made Terminated
// when its last timer (J, I or K) runs out. A retransmission of a server's request is delivered
// with 2 and run through sipua_txindex_run_retired under the UA lock; a repeated answer to a
// REGISTER is absorbed by sipua_txindex_deliver_answer.
void sipua_txindex_retire_later(osip_transaction_t *tr);
void sipua_txindex_retire_pending();
void sipua_txindex_expire_retired();
// Lowers *lower to the time left until the first retired deadline.
void sipua_txindex_retired_timeout(struct timeval *lower);
void sipua_txindex_run_retired(osip_event_t *evt);
bool sipua_txindex_is_retired(osip_transaction_t *tr);
size_t sipua_txindex_retired_count();
std::vector<osip_transaction_t *> sipua_txindex_retired();
// The final answer a non-INVITE server transaction sent over UDP (the bytes and where they went).
// Once such a transaction retires while parked, only that answer is kept until timer J: the
// transaction ends at once, a retransmission is delivered with 3 and answered with the same
// bytes (sipua_txindex_answer_again).
void sipua_txindex_note_answer(osip_transaction_t *tr, const char *bytes, size_t length, const void *to,
                               unsigned to_len);
bool sipua_txindex_answer_again(osip_event_t *evt, std::string *bytes, struct sockaddr_storage *to,
                                unsigned *to_len);
// Whether a kept answer is for a request with the Call-ID, From tag and CSeq of req but another
// branch than |branch| (a merged request).
bool sipua_txindex_answered_by_other_branch(osip_message_t *req, const char *branch);
// Whether the transaction |tid| ended with its answer kept.
bool sipua_txindex_was_answered(int tid);
// Whether the final answer of |tr| went out over UDP (its kept answer can stand for it).
bool sipua_txindex_answer_sent(osip_transaction_t *tr);
// The deadlines of the kept answers (the tests' clock moves them); UA lock held.
std::vector<struct timeval *> sipua_txindex_answered_deadlines();
void sipua_txindex_forget_answers();
// Sends |bytes| again from the agent's UDP socket (sipua_udp.cpp).
void sipua_udp_send_again(const std::string &bytes, const struct sockaddr_storage &to, unsigned to_len);
// The calls by the Call-ID of the INVITE that made them (sipua_txindex.cpp), kept in step with the
// context's list of calls (a freed call leaves it); the candidates of a request's dialog, newest
// first. UA lock held.
void sipua_callindex_add(sipua_call *call, osip_call_id_t *call_id);
void sipua_callindex_remove(sipua_call *call);
std::vector<sipua_call *> sipua_callindex_find(osip_call_id_t *call_id);
// The parked transactions by identifier: noted when parked, forgotten when freed.
void sipua_txindex_park(osip_transaction_t *tr);
osip_transaction_t *sipua_txindex_parked(int tid);
// The server transactions whose request has the Call-ID, From tag and CSeq of req.
std::vector<osip_transaction_t *> sipua_txindex_same_request(osip_message_t *req);
