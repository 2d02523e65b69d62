// The in-memory users: ZunaUser, the shared list AllUsers and its lock DQLock.
#pragma once

#include "store/row_records.h"
#include "store/value.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

// One known user or group conversation. Shared by the list and the copies taken of it, so every
// field is safe to read and write from any thread (numbers are atomic, texts are guarded).
class ZunaUser {
 public:
  ZunaUser() = default;
  // A user read from a reply: its number, account name, nickname and friends in common.
  ZunaUser(int32_t idx, std::string address, std::string nickname, int32_t joint)
      : idx_(idx), joint_(joint), nickname_(std::move(nickname)), address_(std::move(address)) {}
  // The same with the texts copied once, straight into the user.
  struct FromTexts {};
  ZunaUser(FromTexts, int32_t idx, std::string_view address, std::string_view nickname, int32_t joint)
      : idx_(idx), joint_(joint), nickname_(nickname), address_(address) {}
  ZunaUser(const ZunaUser&) = delete;
  ZunaUser& operator=(const ZunaUser&) = delete;

#define ZUNA_USER_INT(name, setter)                                  \
  int32_t name() const { return name##_.load(std::memory_order_relaxed); } \
  void setter(int32_t v) { name##_.store(v, std::memory_order_relaxed); }
  ZUNA_USER_INT(idx, setIdx)
  ZUNA_USER_INT(type, setType)          // 0 friend, 1 possible friend
  ZUNA_USER_INT(status, setStatus)      // online state from the presence service
  ZUNA_USER_INT(joint, setJoint)
  ZUNA_USER_INT(unread, setUnread)
  ZUNA_USER_INT(groupId, setGroupId)
  ZUNA_USER_INT(rwtstatus, setRwtstatus)
  ZUNA_USER_INT(r1, setR1)              // 1: the user's device works as a home guard
  ZUNA_USER_INT(blocked, setBlocked)
  ZUNA_USER_INT(deleted, setDeleted)
  ZUNA_USER_INT(possible, setPossible)
#undef ZUNA_USER_INT

#define ZUNA_USER_TEXT(name, setter)                        \
  std::string name() const {                                \
    std::lock_guard lock(mu_);                              \
    return name##_;                                         \
  }                                                         \
  void setter(std::string v) {                              \
    std::lock_guard lock(mu_);                              \
    name##_ = std::move(v);                                 \
  }
  ZUNA_USER_TEXT(nickname, setNickname)
  ZUNA_USER_TEXT(address, setAddress)  // account name; "[<GROUP>]<idx>" for a group
  ZUNA_USER_TEXT(mood, setMood)
  ZUNA_USER_TEXT(sipServer, setSipServer)
  ZUNA_USER_TEXT(realname, setRealname)
#undef ZUNA_USER_TEXT

 private:
  std::atomic<int32_t> idx_{0}, type_{0}, status_{0}, joint_{0}, unread_{0}, groupId_{0},
      rwtstatus_{0}, r1_{0}, blocked_{0}, deleted_{0}, possible_{0};
  mutable std::mutex mu_;
  std::string nickname_, address_, mood_, sipServer_, realname_;
};

using ZunaUserList = std::vector<std::shared_ptr<ZunaUser>>;

// The condition lock that guards the user list. Not re-entrant. Lock order: the store queue
// first, then this lock — a thread holding it never calls the database facade.
class DQLock {
 public:
  void lock();
  void unlock();
  // Called with the lock held: releases it until signalled, then holds it again.
  void wait();
  void signal();
  bool heldByCurrentThread() const;

  // The lock of the user list, created on first call.
  static DQLock& lockUsers();
  // Runs |fn| with the user-list lock held: taken for the call unless this thread holds it.
  template <class F>
  static auto withUsers(F&& fn) {
    DQLock& lock = lockUsers();
    const bool held = lock.heldByCurrentThread();
    if (!held) lock.lock();
    struct Unlock {
      DQLock& l;
      bool held;
      ~Unlock() {
        if (!held) l.unlock();
      }
    } unlock{lock, held};
    return fn();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::atomic<std::thread::id> owner_{};
};

// The ordered list of known users. The operations take no lock: callers hold
// DQLock::lockUsers() for their whole pass (read in a loop, change), or take a copy under it.
class AllUsers {
 public:
  // The list, created empty on the first call.
  static ZunaUserList& getList();
  static std::shared_ptr<ZunaUser> getUser(int32_t idx);
  static std::shared_ptr<ZunaUser> getUserByAddress(const std::string& address);
  static bool isFriend(int32_t idx);
  static int32_t numOfTrueFriends();
  static void moveToFront(int32_t idx);
  static void removeUser(int32_t idx);
  // A new user with idx, nickname, address, groupId (groupid) and r1 from a friends row; a NULL
  // column leaves the field at its initial value.
  static std::shared_ptr<ZunaUser> initFromDictionary(const ZunaUserRecord& row);

  // Forgets the list, so that it does not exist again until getList (tests).
  static void resetForTesting();
};
