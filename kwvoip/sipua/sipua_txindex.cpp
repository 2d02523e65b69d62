// Indexes of the transactions, so a received message finds its transaction without walking the
// engine's lists: the client transactions by top-Via branch and CSeq method (the match of RFC 3261
// 17.1.3), the server transactions by top-Via branch, sent-by and method, an ACK taking its
// INVITE's (17.2.3). Kept in step with creation and release; they have their own lock because
// messages are matched before the UA lock is taken.
#include <cstring>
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
  auto it = g_servers.find(key);
  if (it == g_servers.end()) return 0;
  // A finished one may have left the engine: the engine's own match judges such a request.
  if (it->second->state == IST_TERMINATED || it->second->state == NIST_TERMINATED) return -1;
  evt->transactionid = it->second->transactionid;
  osip_transaction_add_event(it->second, evt);
  return 1;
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
  return g_servers.size();
}
