// Indexes of the transactions, so a received message finds its transaction without walking the
// engine's lists: the client transactions by top-Via branch and CSeq method (the match of RFC 3261
// 17.1.3), the server transactions by top-Via branch, sent-by and method, an ACK taking its
// INVITE's (17.2.3). Kept in step with creation and release; they have their own lock because
// messages are matched before the UA lock is taken.
//
// Answered server transactions only wait out their last timer (J after a final answer to a
// non-INVITE, I after the ACK to a refused INVITE), absorbing retransmissions meanwhile. They
// leave the engine's lists for queues of our own in the order of their deadlines, so the engine's
// passes, which walk every transaction of those lists, see only the live ones; a retransmission
// still reaches its transaction through the index and gets the same answer again.
//
// An answered request outside any record (parked: OPTIONS, MESSAGE and the like) keeps even less:
// its final answer as sent over UDP, where it went and its deadline. Its transaction ends at once
// and is freed by the next release pass, so a busy agent reuses the same memory for the next
// request instead of holding every transaction for its 32 s; a retransmission gets the same bytes.
#include <sys/socket.h>
#include <sys/time.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "kwvoip/sipua/sipua.h"
#include "kwvoip/sipua/sipua_internal.h"

namespace {

std::mutex g_mutex;
std::unordered_map<std::string, osip_transaction_t *> g_clients;
std::unordered_map<std::string, osip_transaction_t *> g_servers;
// Server transactions by Call-ID, From tag and CSeq: the candidates of a merged request.
std::unordered_multimap<std::string, osip_transaction_t *> g_requests;
// The parked transactions (the context's list of transactions outside calls) by identifier.
std::unordered_map<int, osip_transaction_t *> g_parked;

// The retired transactions by identifier (answered servers, and REGISTER clients with their
// final answer), their queues (one per last timer, so each is in deadline order) and the
// transactions to look at after the engine's next pass.
std::unordered_map<int, osip_transaction_t *> g_retired;
std::deque<int> g_retired_nist;
std::deque<int> g_retired_ist;
std::deque<int> g_retired_nict;
std::vector<osip_transaction_t *> g_retire_next;

// The final answers sent over UDP by server transactions, by identifier, until they retire.
struct SentAnswer {
  std::string bytes;
  sockaddr_storage to;
  socklen_t to_len;
};
std::unordered_map<int, SentAnswer> g_sent;

// Answered requests whose transaction is gone: by server key, with their request key (merged
// requests) and identifier (a late second answer), in deadline order in their queue.
struct Answered {
  int id;
  std::string request;
  std::string branch;
  struct timeval deadline;
  SentAnswer answer;
};
std::unordered_map<std::string, Answered> g_answered;
std::unordered_multimap<std::string, std::string> g_answered_requests;  // request key -> server key
std::unordered_map<int, std::string> g_answered_ids;                    // identifier -> server key
std::deque<std::string> g_answered_queue;

constexpr const char kMagicCookie[] = "z9hG4bK";

bool key_of(osip_via_t *via, const char *method, std::string *key) {
  if (via == nullptr || method == nullptr) return false;
  osip_generic_param_t *branch = nullptr;
  osip_via_param_get_byname(via, const_cast<char *>("branch"), &branch);
  if (branch == nullptr || branch->gvalue == nullptr) return false;
  *key = branch->gvalue;
  key->push_back('\n');
  key->append(method);
  return true;
}

bool client(osip_transaction_t *tr) { return tr->ctx_type == ICT || tr->ctx_type == NICT; }
bool server(osip_transaction_t *tr) { return tr->ctx_type == IST || tr->ctx_type == NIST; }

// The server key: branch, sent-by and method. Only for branches of RFC 3261 (the magic cookie);
// older requests are matched by the engine's own walk.
bool server_key_of(osip_via_t *via, const char *method, std::string *key) {
  if (via == nullptr || method == nullptr || !key_of(via, method, key)) return false;
  if (key->compare(0, sizeof kMagicCookie - 1, kMagicCookie) != 0) return false;
  key->push_back('\n');
  if (via->host != nullptr) key->append(via->host);
  key->push_back(':');
  if (via->port != nullptr) key->append(via->port);
  return true;
}

bool key_of_transaction(osip_transaction_t *tr, std::string *key) {
  if (tr == nullptr || tr->cseq == nullptr) return false;
  if (client(tr)) return key_of(tr->topvia, tr->cseq->method, key);
  if (server(tr)) return server_key_of(tr->topvia, tr->cseq->method, key);
  return false;
}

// Call-ID (number and host), From tag, CSeq number and method; false when one is missing.
bool request_key_of(osip_call_id_t *call_id, osip_from_t *from, osip_cseq_t *cseq, std::string *key) {
  if (call_id == nullptr || call_id->number == nullptr || from == nullptr || cseq == nullptr ||
      cseq->number == nullptr || cseq->method == nullptr) {
    return false;
  }
  osip_generic_param_t *tag = nullptr;
  osip_from_get_tag(from, &tag);
  if (tag == nullptr || tag->gvalue == nullptr) return false;
  *key = call_id->number;
  key->push_back('\n');
  if (call_id->host != nullptr) {
    key->push_back('@');
    key->append(call_id->host);
  }
  key->push_back('\n');
  key->append(tag->gvalue);
  key->push_back('\n');
  key->append(cseq->number);
  key->push_back('\n');
  key->append(cseq->method);
  return true;
}

std::unordered_map<std::string, osip_transaction_t *> &table_of(osip_transaction_t *tr) {
  return client(tr) ? g_clients : g_servers;
}

}  // namespace

void sipua_txindex_add(osip_transaction_t *tr) {
  if (tr == nullptr) return;
  // A server transaction is found by its request whatever its branch (merged requests of older
  // agents too); by the branch only when the branch is of RFC 3261.
  std::string key;
  bool by_branch = key_of_transaction(tr, &key);
  std::string request;
  bool by_request = server(tr) && request_key_of(tr->callid, tr->from, tr->cseq, &request);
  std::lock_guard<std::mutex> lock(g_mutex);
  if (by_branch) table_of(tr)[key] = tr;
  if (by_request) g_requests.emplace(std::move(request), tr);
}

void sipua_txindex_remove(osip_transaction_t *tr) {
  if (tr == nullptr) return;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    auto parked = g_parked.find(tr->transactionid);
    if (parked != g_parked.end() && parked->second == tr) g_parked.erase(parked);
    // Its place in a retired queue is skipped once it is out of the map.
    auto retired = g_retired.find(tr->transactionid);
    if (retired != g_retired.end() && retired->second == tr) g_retired.erase(retired);
    std::erase(g_retire_next, tr);
    g_sent.erase(tr->transactionid);
  }
  std::string key;
  bool by_branch = key_of_transaction(tr, &key);
  std::string request;
  bool by_request = server(tr) && request_key_of(tr->callid, tr->from, tr->cseq, &request);
  std::lock_guard<std::mutex> lock(g_mutex);
  auto &table = table_of(tr);
  auto it = by_branch ? table.find(key) : table.end();
  if (it != table.end() && it->second == tr) table.erase(it);
  if (by_request) {
    auto [first, last] = g_requests.equal_range(request);
    for (auto r = first; r != last; ++r) {
      if (r->second == tr) {
        g_requests.erase(r);
        break;
      }
    }
  }
}

void sipua_txindex_park(osip_transaction_t *tr) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_parked[tr->transactionid] = tr;
}

osip_transaction_t *sipua_txindex_parked(int tid) {
  std::lock_guard<std::mutex> lock(g_mutex);
  auto it = g_parked.find(tid);
  return it != g_parked.end() ? it->second : nullptr;
}

std::vector<osip_transaction_t *> sipua_txindex_same_request(osip_message_t *req) {
  std::vector<osip_transaction_t *> out;
  std::string key;
  if (req == nullptr || !request_key_of(req->call_id, req->from, req->cseq, &key)) return out;
  std::lock_guard<std::mutex> lock(g_mutex);
  auto [first, last] = g_requests.equal_range(key);
  for (auto r = first; r != last; ++r) out.push_back(r->second);
  return out;
}

int sipua_txindex_deliver_request(osip_event_t *evt) {
  osip_message_t *sip = evt->sip;
  if (sip == nullptr || !MSG_IS_REQUEST(sip) || sip->cseq == nullptr || sip->cseq->method == nullptr) return -1;
  // An ACK to a final answer other than 2xx belongs to the INVITE's transaction.
  const char *method = MSG_IS_ACK(sip) ? "INVITE" : sip->cseq->method;
  std::string key;
  if (!server_key_of(static_cast<osip_via_t *>(osip_list_get(&sip->vias, 0)), method, &key)) return -1;
  std::lock_guard<std::mutex> lock(g_mutex);
  auto answered = g_answered.find(key);
  if (answered != g_answered.end()) {
    evt->transactionid = answered->second.id;
    return 3;
  }
  auto it = g_servers.find(key);
  if (it == g_servers.end()) return 0;
  osip_transaction_t *tr = it->second;
  // A finished one may have left the engine: the engine's own match judges such a request.
  if (tr->state == IST_TERMINATED || tr->state == NIST_TERMINATED) return -1;
  evt->transactionid = tr->transactionid;
  if ((tr->state == NIST_COMPLETED || tr->state == IST_CONFIRMED) && g_retired.count(tr->transactionid) != 0) {
    return 2;
  }
  osip_transaction_add_event(tr, evt);
  return 1;
}

void sipua_txindex_run_retired(osip_event_t *evt) {
  osip_transaction_t *tr = nullptr;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    auto it = g_retired.find(evt->transactionid);
    if (it != g_retired.end()) tr = it->second;
  }
  // Released meanwhile (the UA lock, held here, keeps it from going now): the request is dropped
  // as a late retransmission.
  if (tr == nullptr) {
    osip_event_free(evt);
    return;
  }
  osip_transaction_execute(tr, evt);
}

void sipua_txindex_note_answer(osip_transaction_t *tr, const char *bytes, size_t length, const void *to,
                               unsigned to_len) {
  if (tr == nullptr || tr->ctx_type != NIST || to_len > sizeof(sockaddr_storage)) return;
  SentAnswer sent{std::string(bytes, length), {}, static_cast<socklen_t>(to_len)};
  std::memcpy(&sent.to, to, to_len);
  std::lock_guard<std::mutex> lock(g_mutex);
  g_sent[tr->transactionid] = std::move(sent);
}

bool sipua_txindex_answer_again(osip_event_t *evt, std::string *bytes, sockaddr_storage *to, unsigned *to_len) {
  std::string key;
  osip_message_t *sip = evt->sip;
  if (sip == nullptr || sip->cseq == nullptr ||
      !server_key_of(static_cast<osip_via_t *>(osip_list_get(&sip->vias, 0)), sip->cseq->method, &key)) {
    return false;
  }
  std::lock_guard<std::mutex> lock(g_mutex);
  auto it = g_answered.find(key);
  if (it == g_answered.end()) return false;
  *bytes = it->second.answer.bytes;
  *to = it->second.answer.to;
  *to_len = it->second.answer.to_len;
  return true;
}

bool sipua_txindex_answered_by_other_branch(osip_message_t *req, const char *branch) {
  std::string request;
  if (req == nullptr || branch == nullptr || !request_key_of(req->call_id, req->from, req->cseq, &request)) {
    return false;
  }
  std::lock_guard<std::mutex> lock(g_mutex);
  auto [first, last] = g_answered_requests.equal_range(request);
  for (auto r = first; r != last; ++r) {
    auto it = g_answered.find(r->second);
    if (it != g_answered.end() && osip_strcasecmp(it->second.branch.c_str(), branch) != 0) return true;
  }
  return false;
}

bool sipua_txindex_was_answered(int tid) {
  std::lock_guard<std::mutex> lock(g_mutex);
  return g_answered_ids.count(tid) != 0;
}

bool sipua_txindex_answer_sent(osip_transaction_t *tr) {
  std::lock_guard<std::mutex> lock(g_mutex);
  return tr != nullptr && g_sent.count(tr->transactionid) != 0;
}

std::vector<struct timeval *> sipua_txindex_answered_deadlines() {
  std::lock_guard<std::mutex> lock(g_mutex);
  std::vector<struct timeval *> out;
  for (auto &[key, a] : g_answered) out.push_back(&a.deadline);
  return out;
}

void sipua_txindex_retire_later(osip_transaction_t *tr) {
  std::string key;
  if (tr == nullptr || tr->cseq == nullptr) return;
  // A REGISTER that got its final answer only absorbs repeats of it until timer K; its kill
  // does nothing more than take it out of the engine. Other clients end through the engine.
  bool register_client = tr->ctx_type == NICT && sipua_transaction_is_method(tr, "REGISTER");
  if (!register_client && (!server(tr) || !server_key_of(tr->topvia, tr->cseq->method, &key))) return;
  std::lock_guard<std::mutex> lock(g_mutex);
  g_retire_next.push_back(tr);
}

namespace {

// The deadline of a retired transaction's last timer; nullptr when none runs (a reliable
// transport ends the transaction at once).
struct timeval *last_timer(osip_transaction_t *tr) {
  struct timeval *t = nullptr;
  if (tr->state == NIST_COMPLETED && tr->nist_context != nullptr) t = &tr->nist_context->timer_j_start;
  if (tr->state == IST_CONFIRMED && tr->ist_context != nullptr) t = &tr->ist_context->timer_i_start;
  if (tr->state == NICT_COMPLETED && tr->nict_context != nullptr) t = &tr->nict_context->timer_k_start;
  return t != nullptr && t->tv_sec != -1 ? t : nullptr;
}

// A parked non-INVITE server transaction whose final answer went out over UDP: its answer, where
// it went and its deadline become an Answered entry, and the transaction ends now (the release
// pass frees it). False, changing nothing, for any other.
bool keep_answer_only(osip_transaction_t *tr) {
  if (tr->ctx_type != NIST) return false;
  std::string key;
  if (!server_key_of(tr->topvia, tr->cseq->method, &key)) return false;
  std::string request;
  if (!request_key_of(tr->callid, tr->from, tr->cseq, &request)) request.clear();
  osip_generic_param_t *branch = nullptr;
  osip_via_param_get_byname(tr->topvia, const_cast<char *>("branch"), &branch);
  std::lock_guard<std::mutex> lock(g_mutex);
  auto parked = g_parked.find(tr->transactionid);
  auto sent = g_sent.find(tr->transactionid);
  if (parked == g_parked.end() || parked->second != tr || sent == g_sent.end()) {
    // Not needed any more: the transaction itself answers its retransmissions.
    if (sent != g_sent.end()) g_sent.erase(sent);
    return false;
  }
  Answered a{tr->transactionid, request, branch != nullptr && branch->gvalue != nullptr ? branch->gvalue : "",
             *last_timer(tr), std::move(sent->second)};
  g_sent.erase(sent);
  // From here on the entry answers for it: the index forgets the transaction now.
  auto server = g_servers.find(key);
  if (server != g_servers.end() && server->second == tr) g_servers.erase(server);
  auto [first, last] = g_requests.equal_range(request);
  for (auto r = first; r != last; ++r) {
    if (r->second == tr) {
      g_requests.erase(r);
      break;
    }
  }
  auto old = g_answered.find(key);
  if (old != g_answered.end()) g_answered_ids.erase(old->second.id);
  if (!request.empty()) g_answered_requests.emplace(request, key);
  g_answered_ids[a.id] = key;
  g_answered[key] = std::move(a);
  g_answered_queue.push_back(key);
  tr->state = NIST_TERMINATED;
  return true;
}

// Drops the Answered entries whose deadline passed (all of them with |all|).
void expire_answered(const struct timeval &now, bool all) {
  while (!g_answered_queue.empty()) {
    auto it = g_answered.find(g_answered_queue.front());
    if (it != g_answered.end()) {
      if (!all && !osip_timercmp(&now, &it->second.deadline, >)) break;
      auto [first, last] = g_answered_requests.equal_range(it->second.request);
      for (auto r = first; r != last; ++r) {
        if (r->second == it->first) {
          g_answered_requests.erase(r);
          break;
        }
      }
      g_answered_ids.erase(it->second.id);
      g_answered.erase(it);
    }
    g_answered_queue.pop_front();
  }
}

}  // namespace

void sipua_txindex_forget_answers() {
  std::lock_guard<std::mutex> lock(g_mutex);
  expire_answered({0, 0}, true);
  g_sent.clear();
}

void sipua_txindex_retire_pending() {
  std::vector<osip_transaction_t *> next;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    next.swap(g_retire_next);
  }
  for (osip_transaction_t *tr : next) {
    if (last_timer(tr) == nullptr) continue;
    // Out of the engine's list: its pass no longer walks it; the queue ends it at the deadline.
    osip_remove_transaction(sipua_ctx.engine, tr);
    // A call's answered request leaves its dialog first: then only its answer is kept too.
    if (sipua_txindex_answer_sent(tr)) sipua_call_let_go_answered(tr);
    if (keep_answer_only(tr)) continue;
    std::lock_guard<std::mutex> lock(g_mutex);
    if (!g_retired.emplace(tr->transactionid, tr).second) continue;
    (tr->ctx_type == NIST ? g_retired_nist : tr->ctx_type == NICT ? g_retired_nict : g_retired_ist)
        .push_back(tr->transactionid);
  }
}

void sipua_txindex_expire_retired() {
  struct timeval now;
  osip_gettimeofday(&now, nullptr);  // the clock of the engine's timers
  std::vector<osip_transaction_t *> due;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    expire_answered(now, false);
    for (std::deque<int> *queue : {&g_retired_nist, &g_retired_ist, &g_retired_nict}) {
      while (!queue->empty()) {
        auto it = g_retired.find(queue->front());
        if (it == g_retired.end()) {
          queue->pop_front();
          continue;
        }
        // Each queue holds one timer length, so it is in deadline order; the walk stops at the
        // first that runs on.
        struct timeval *deadline = last_timer(it->second);
        if (deadline != nullptr && !osip_timercmp(&now, deadline, >)) break;
        due.push_back(it->second);
        g_retired.erase(it);
        queue->pop_front();
      }
    }
  }
  // As the engine's timer does: the transaction is Terminated; its record releases it.
  for (osip_transaction_t *tr : due) {
    tr->state = tr->ctx_type == NIST ? NIST_TERMINATED : tr->ctx_type == NICT ? NICT_TERMINATED : IST_TERMINATED;
  }
}

void sipua_txindex_retired_timeout(struct timeval *lower) {
  struct timeval now;
  osip_gettimeofday(&now, nullptr);
  std::lock_guard<std::mutex> lock(g_mutex);
  auto lower_to = [&](const struct timeval *deadline) {
    struct timeval left = {0, 0};
    if (osip_timercmp(deadline, &now, >)) timersub(deadline, &now, &left);
    if (osip_timercmp(&left, lower, <)) *lower = left;
  };
  auto first = g_answered_queue.empty() ? g_answered.end() : g_answered.find(g_answered_queue.front());
  if (first != g_answered.end()) lower_to(&first->second.deadline);
  for (std::deque<int> *queue : {&g_retired_nist, &g_retired_ist, &g_retired_nict}) {
    auto it = queue->empty() ? g_retired.end() : g_retired.find(queue->front());
    struct timeval *deadline = it != g_retired.end() ? last_timer(it->second) : nullptr;
    if (deadline != nullptr) lower_to(deadline);
  }
}

bool sipua_txindex_is_retired(osip_transaction_t *tr) {
  std::lock_guard<std::mutex> lock(g_mutex);
  auto it = g_retired.find(tr->transactionid);
  return it != g_retired.end() && it->second == tr;
}

size_t sipua_txindex_retired_count() {
  std::lock_guard<std::mutex> lock(g_mutex);
  return g_retired.size() + g_answered.size();
}

std::vector<osip_transaction_t *> sipua_txindex_retired() {
  std::lock_guard<std::mutex> lock(g_mutex);
  std::vector<osip_transaction_t *> out;
  out.reserve(g_retired.size());
  for (auto &[id, tr] : g_retired) out.push_back(tr);
  return out;
}

bool sipua_txindex_deliver_answer(osip_event_t *evt) {
  osip_message_t *sip = evt->sip;
  std::string key;
  if (sip == nullptr || !MSG_IS_RESPONSE(sip) || sip->cseq == nullptr ||
      !key_of(static_cast<osip_via_t *>(osip_list_get(&sip->vias, 0)), sip->cseq->method, &key)) {
    return false;
  }
  std::lock_guard<std::mutex> lock(g_mutex);
  auto it = g_clients.find(key);
  if (it == g_clients.end()) return false;
  osip_transaction_t *tr = it->second;
  // A finished and removed transaction is no longer the engine's: its late answers (a resent 2xx
  // to INVITE above all) take the path of answers outside transactions.
  if (tr->state == ICT_TERMINATED || tr->state == NICT_TERMINATED) return false;
  auto retired = g_retired.find(tr->transactionid);
  if (retired != g_retired.end() && retired->second == tr) {
    // Out of the engine, it waits out timer K: a repeated final answer is absorbed here.
    osip_event_free(evt);
    return true;
  }
  evt->transactionid = tr->transactionid;
  osip_transaction_add_event(tr, evt);
  return true;
}

size_t sipua_txindex_size() {
  std::lock_guard<std::mutex> lock(g_mutex);
  return g_clients.size();
}

size_t sipua_txindex_server_count() {
  std::lock_guard<std::mutex> lock(g_mutex);
  return g_servers.size() + g_answered.size();
}

// ---- Calls by Call-ID ----
// Every dialog of a call comes from the call's INVITE and so carries its Call-ID, and a request
// matches a dialog only with the dialog's Call-ID: a request looks at the calls of its Call-ID
// only, not at every call (a busy agent holds thousands for their BYE's 32 s). UA lock held.

namespace {

std::unordered_multimap<std::string, sipua_call *> g_calls_by_id;
std::unordered_map<sipua_call *, std::string> g_call_keys;

// "number@host", the form a dialog keeps; false without a number.
bool call_id_key(osip_call_id_t *call_id, std::string *key) {
  if (call_id == nullptr || call_id->number == nullptr) return false;
  *key = call_id->number;
  if (call_id->host != nullptr) {
    key->push_back('@');
    key->append(call_id->host);
  }
  return true;
}

}  // namespace

void sipua_callindex_add(sipua_call *call, osip_call_id_t *call_id) {
  std::string key;
  if (call == nullptr || !call_id_key(call_id, &key)) return;
  sipua_callindex_remove(call);
  g_calls_by_id.emplace(key, call);
  g_call_keys.emplace(call, std::move(key));
}

void sipua_callindex_remove(sipua_call *call) {
  auto it = g_call_keys.find(call);
  if (it == g_call_keys.end()) return;
  auto [first, last] = g_calls_by_id.equal_range(it->second);
  for (auto c = first; c != last; ++c) {
    if (c->second == call) {
      g_calls_by_id.erase(c);
      break;
    }
  }
  g_call_keys.erase(it);
}

std::vector<sipua_call *> sipua_callindex_find(osip_call_id_t *call_id) {
  std::vector<sipua_call *> out;
  std::string key;
  if (!call_id_key(call_id, &key)) return out;
  auto [first, last] = g_calls_by_id.equal_range(key);
  for (auto c = first; c != last; ++c) out.push_back(c->second);
  // The list's order, newest first, as a walk of the calls would meet them.
  if (out.size() > 1) {
    std::vector<sipua_call *> ordered;
    for (sipua_call *c = sipua_ctx.calls; c != nullptr; c = c->next)
      if (std::find(out.begin(), out.end(), c) != out.end()) ordered.push_back(c);
    out.swap(ordered);
  }
  return out;
}
