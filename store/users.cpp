/*
 * Keeps one process-wide list of users behind an atomic pointer, together with the lock that
 * callers hold around their passes over it. Only getList creates the list; the look-ups log and
 * return an empty result while there is none, and the two changing operations do nothing. Searches
 * are linear and stop at the first match, so list order decides between duplicates.
 */
#include "store/users.h"

#include "platform/log.h"

#include <algorithm>
#include <cassert>

namespace {
constexpr const char* kTag = "AllUsers";
// Null until the first getList. Guarded by DQLock::lockUsers(), which the callers hold.
// The pointer is atomic so that two first calls of getList cannot make two lists.
std::atomic<ZunaUserList*> g_listPtr{nullptr};

ZunaUserList* list() { return g_listPtr.load(std::memory_order_acquire); }

ZunaUserList::iterator findIdx(ZunaUserList& l, int32_t idx) {
  return std::find_if(l.begin(), l.end(), [&](const auto& u) { return u->idx() == idx; });
}
}  // namespace

// ---- DQLock ----

void DQLock::lock() {
  // Checked before touching the mutex, because locking a std::mutex twice from one thread is
  // undefined behaviour.
  assert(!heldByCurrentThread() && "the user-list lock is not re-entrant");
  mu_.lock();
  owner_.store(std::this_thread::get_id());
}

void DQLock::unlock() {
  // Cleared while the mutex is still held; done afterwards, it could wipe out the id just stored
  // by the next holder.
  owner_.store(std::thread::id{});
  mu_.unlock();
}

void DQLock::wait() {
  // Adopts the mutex the caller already holds, as the condition variable needs a unique_lock. The
  // release() at the end stops its destructor from unlocking, so the caller still owns the lock on
  // return.
  std::unique_lock lk(mu_, std::adopt_lock);
  owner_.store(std::thread::id{});
  cv_.wait(lk);
  owner_.store(std::this_thread::get_id());
  lk.release();
}

void DQLock::signal() { cv_.notify_one(); }

// Reliable without the mutex: a thread's own id is stored only by that thread, so others can't
// make this true for it.
bool DQLock::heldByCurrentThread() const { return owner_.load() == std::this_thread::get_id(); }

DQLock& DQLock::lockUsers() {
  // Never deleted, so threads still running during program exit can go on using it.
  static DQLock* lock = new DQLock();
  return *lock;
}

// ---- AllUsers ----

ZunaUserList& AllUsers::getList() {
  ZunaUserList* l = list();
  if (l) return *l;
  auto* fresh = new ZunaUserList();
  // If another thread published its list first, the exchange fails and loads that pointer into l;
  // the spare list is then dropped.
  if (g_listPtr.compare_exchange_strong(l, fresh, std::memory_order_acq_rel)) return *fresh;
  delete fresh;
  return *l;
}

std::shared_ptr<ZunaUser> AllUsers::getUser(int32_t idx) {
  ZunaUserList* l = list();
  if (!l) {
    ZLOGI(kTag) << "ALLUSER ALL IS NIL 1";
    return nullptr;
  }
  auto it = findIdx(*l, idx);
  return it == l->end() ? nullptr : *it;
}

std::shared_ptr<ZunaUser> AllUsers::getUserByAddress(const std::string& address) {
  ZunaUserList* l = list();
  if (!l) {
    ZLOGI(kTag) << "ALLUSER ALL IS NIL 2";
    return nullptr;
  }
  for (const auto& u : *l) {
    if (u->address() == address) return u;
  }
  return nullptr;
}

bool AllUsers::isFriend(int32_t idx) {
  ZunaUserList* l = list();
  if (!l) {
    ZLOGI(kTag) << "ALLUSER ALL IS NIL 3";
    return false;
  }
  auto it = findIdx(*l, idx);
  if (it != l->end() && (*it)->type() == 0 && (*it)->blocked() == 0) return true;
  ZLOGI(kTag) << "ALLUSER isFriend " << idx << " no";
  return false;
}

int32_t AllUsers::numOfTrueFriends() {
  ZunaUserList* l = list();
  if (!l) {
    ZLOGI(kTag) << "ALLUSER ALL IS NIL 4";
    return 0;
  }
  return static_cast<int32_t>(
      std::count_if(l->begin(), l->end(), [](const auto& u) { return u->type() == 0; }));
}

void AllUsers::moveToFront(int32_t idx) {
  ZunaUserList* l = list();
  if (!l) return;
  auto it = findIdx(*l, idx);
  if (it == l->end()) return;
  // Rotates just the range up to the match, so the others keep their order: 1, 2, 3 becomes 3, 1,
  // 2.
  std::rotate(l->begin(), it, it + 1);
}

void AllUsers::removeUser(int32_t idx) {
  ZunaUserList* l = list();
  if (!l) return;
  auto it = findIdx(*l, idx);
  if (it != l->end()) l->erase(it);
}

std::shared_ptr<ZunaUser> AllUsers::initFromDictionary(const ZunaUserRecord& row) {
  auto u = std::make_shared<ZunaUser>();
  if (row.idx) u->setIdx(static_cast<int32_t>(*row.idx));
  if (row.nickname) u->setNickname(*row.nickname);
  if (row.address) u->setAddress(*row.address);
  if (row.groupid) u->setGroupId(static_cast<int32_t>(*row.groupid));
  if (row.r1) u->setR1(static_cast<int32_t>(*row.r1));
  return u;
}

// Invalidates references obtained from getList; users held elsewhere by shared_ptr live on.
void AllUsers::resetForTesting() { delete g_listPtr.exchange(nullptr); }
