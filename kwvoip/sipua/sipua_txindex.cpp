// An index of the client transactions by top-Via branch and CSeq method (the match of RFC 3261
// 17.1.3), so a received answer finds its transaction without walking the engine's lists. Kept in
// step with creation and release; it has its own lock because answers are matched before the UA
// lock is taken.
#include <mutex>
#include <string>
#include <unordered_map>

#include "kwvoip/sipua/sipua.h"
#include "kwvoip/sipua/sipua_internal.h"

namespace {

std::mutex g_mutex;
std::unordered_map<std::string, osip_transaction_t *> g_clients;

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

}  // namespace

void sipua_txindex_add(osip_transaction_t *tr) {
  std::string key;
  if (tr == nullptr || !client(tr) || tr->cseq == nullptr || !key_of(tr->topvia, tr->cseq->method, &key)) return;
  std::lock_guard<std::mutex> lock(g_mutex);
  g_clients[key] = tr;
}

void sipua_txindex_remove(osip_transaction_t *tr) {
  std::string key;
  if (tr == nullptr || !client(tr) || tr->cseq == nullptr || !key_of(tr->topvia, tr->cseq->method, &key)) return;
  std::lock_guard<std::mutex> lock(g_mutex);
  auto it = g_clients.find(key);
  if (it != g_clients.end() && it->second == tr) g_clients.erase(it);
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
