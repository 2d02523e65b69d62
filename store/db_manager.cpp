/*
 * Gives the rest of the program one place to call for stored friends, group members and messages,
 * and runs that work on a single store queue. Most methods go through record, which opens a store,
 * runs one operation and closes it inside one job while the caller waits. Others reach a shared
 * service through onQueue, and the two methods ending in Later queue the job and return at once.
 * Because callers wait, code already on the queue must not call the waiting methods. A check that
 * a write depends on shares that write's job.
 */
#include "store/db_manager.h"

#include "store/evdb.h"
#include "store/friends_database.h"
#include "store/msg_database.h"
#include "store/msg_db.h"
#include "store/queue.h"
#include "store/record.h"
#include "platform/log.h"

#include <algorithm>
#include <cassert>
#include <type_traits>

namespace {
constexpr const char* kTag = "DBManager";

// Runs |work| as one job of the store queue and hands its result back.
template <class F>
std::invoke_result_t<F&> onQueue(F&& work) {
  // sync waits for the job to end, so a job that called back in would wait for itself. A thread
  // that holds the user-list lock could likewise wait on a job that needs that lock. Both checks
  // are asserts, so they are gone in builds with NDEBUG.
  assert(!dbOnStoreQueue() && "work on the store queue never calls the facade");
  assert(!DQLock::lockUsers().heldByCurrentThread() &&
         "a thread holding the user-list lock never calls the facade");
  using R = std::invoke_result_t<F&>;
  if constexpr (std::is_void_v<R>) {
    dbStoreQueue().sync(work);
  } else {
    // The optional lets R be a type without a default constructor. The job fills it by reference,
    // which works because sync returns only after the job has run; the value is then moved out.
    std::optional<R> result;
    dbStoreQueue().sync([&] { result.emplace(work()); });
    return std::move(*result);
  }
}

// A record route: open the store, run one operation, close the store.
template <class Store, class F>
auto record(F&& op) {
  // Getting the store, the operation and the close form one job, so no other job can run between
  // them and find or leave another store open.
  return onQueue([&]() {
    Store& db = Store::getDB();
    if constexpr (std::is_void_v<std::invoke_result_t<F&, Store&>>) {
      op(db);
      Store::close();
    } else {
      // The result is taken before the close, so op must return values of its own and nothing that
      // points into the open store.
      auto r = op(db);
      Store::close();
      return r;
    }
  });
}

// A record route as a later job of the queue; skipped when the store's file is no longer the one
// it was asked for (a test's sandbox was replaced before the job ran).
template <class Store, class F>
void recordLater(F&& op) {
  // The path is taken now, on the calling thread, and compared again when the job runs. On a
  // mismatch op isn't called at all, so a callback held inside it doesn't fire.
  auto path = RecordStore::pathFor(Store::kFileName);
  // The caller doesn't wait, so the job owns op and path. An op passed here must capture by value:
  // references to the caller's locals could be dead by the time it runs.
  dbStoreQueue().async([path = std::move(path), op = std::forward<F>(op)]() mutable {
    if (RecordStore::pathFor(Store::kFileName) != path) return;
    op(Store::getDB());
    Store::close();
  });
}

int64_t insertMemberUnlessPresent(int32_t groupId, int32_t idx,
                                  const std::function<int64_t(GroupDB&)>& insert) {
  // The search and the insert share one job, so two callers adding the same member can't both find
  // it absent. With members {5, 9}, adding 9 returns 0 and inserts nothing; adding 7 returns what
  // insert gives.
  return record<GroupDB>([&](GroupDB& db) -> int64_t {
    auto members = db.fetchMembers(groupId);
    if (std::find(members.begin(), members.end(), idx) != members.end()) return 0;
    return insert(db);
  });
}
}  // namespace

DBManager& DBManager::sharedService() {
  // The facade is never deleted, so it stays usable while other static objects are destroyed at
  // exit. The static initialiser runs once even if several threads arrive together.
  static DBManager* instance = [] {
    dbStoreQueue();  // the queue is made with the facade
    return new DBManager();
  }();
  return *instance;
}

// cycle does its own getDB and close; what this adds is that its steps run as one job. Being on
// the queue, it must use the stores directly and not these methods.
void DBManager::runStoreCycle(const std::function<void()>& cycle) { onQueue([&] { cycle(); }); }

void DBManager::sealStores() { onQueue([] { RecordStore::seal(); }); }

// ---- Friends table ----

void DBManager::evdbm_addSupport() { record<EVDB>([](EVDB& db) { db.addSupport(); }); }

bool DBManager::evdbm_insertAddressNickname(int32_t idx, const std::string& address, const std::string& nickname) {
  return record<EVDB>([&](EVDB& db) { return db.insertAddressNickname(idx, address, nickname); });
}

bool DBManager::evdbm_insertPossibleAddressNicknameJoint(int32_t idx, const std::string& address,
                                                         const std::string& nickname, int32_t joint) {
  return record<EVDB>(
      [&](EVDB& db) { return db.insertPossibleAddressNicknameJoint(idx, address, nickname, joint); });
}

bool DBManager::evdbm_insertGroupNickname(int32_t groupId, const std::string& name) {
  return record<EVDB>([&](EVDB& db) { return db.insertGroupNickname(groupId, name); });
}

bool DBManager::evdbm_groupExists(int32_t groupId) {
  return record<EVDB>([&](EVDB& db) { return db.checkGroup(groupId); });
}

void DBManager::evdbm_deleteGroup(int32_t groupId) {
  record<EVDB>([&](EVDB& db) { db.deleteGroup(groupId); });
}

void DBManager::evdbm_updateGroupNicknameWithVal(int32_t groupId, const std::string& name) {
  record<EVDB>([&](EVDB& db) { db.updateGroupNicknameWithVal(groupId, name); });
}

void DBManager::evdbm_updateNicknameWithVal(int32_t idx, const std::string& nickname) {
  record<EVDB>([&](EVDB& db) { db.updateNicknameWithVal(idx, nickname); });
}

void DBManager::evdbm_updateAddressWithVal(int32_t idx, const std::string& address) {
  record<EVDB>([&](EVDB& db) { db.updateAddressWithVal(idx, address); });
}

bool DBManager::evdbm_updateMoodWithMood(int32_t idx, const std::string& mood) {
  return record<EVDB>([&](EVDB& db) { return db.updateMoodWithMood(idx, mood); });
}

int32_t DBManager::evdbm_profile(int32_t idx) {
  return record<EVDB>([&](EVDB& db) { return db.profile(idx); });
}

void DBManager::evdbm_updateProfileWithVal(int32_t idx, int32_t version) {
  record<EVDB>([&](EVDB& db) { db.updateProfileWithVal(idx, version); });
}

void DBManager::evdbm_updateSecurityWithVal(int32_t idx, int32_t flag) {
  record<EVDB>([&](EVDB& db) { db.updateSecurityWithVal(idx, flag); });
}

void DBManager::evdbm_block(int32_t idx) { record<EVDB>([&](EVDB& db) { db.block(idx); }); }

bool DBManager::evdbm_isBlocked(int32_t idx) {
  return record<EVDB>([&](EVDB& db) { return db.isBlocked(idx); });
}

bool DBManager::evdbm_isDeleted(int32_t idx) {
  return record<EVDB>([&](EVDB& db) { return db.isDeleted(idx); });
}

std::optional<ZunaUserRecord> DBManager::evdbm_getUser(int32_t idx) {
  return record<EVDB>([&](EVDB& db) { return db.getUserByIdx(idx); });
}

bool DBManager::evdbm_isFriend(int32_t idx) {
  return record<EVDB>([&](EVDB& db) { return db.isFriend(idx); });
}

std::vector<int32_t> DBManager::evdbm_friendsAmong(std::span<const int32_t> idxs) {
  // idxs is a view of the caller's memory and isn't copied here; the caller waits, so that memory
  // stays valid while the query runs.
  return record<EVDB>([&](EVDB& db) { return db.friendsAmong(idxs); });
}

std::shared_ptr<ZunaUser> DBManager::evdbm_getZunaUser(int32_t idx) {
  // Only the read is a store job. The user object is built afterwards on the calling thread, and a
  // missing row gives nullptr.
  auto row = evdbm_getUser(idx);
  return row ? AllUsers::initFromDictionary(*row) : nullptr;
}

std::vector<ZunaUserRecord> DBManager::evdbm_fetchBlockedUsers() {
  return record<EVDB>([](EVDB& db) { return db.fetchBlocked(); });
}

std::vector<ZunaUserRecord> DBManager::evdbm_fetchFriend() {
  // Uses the shared friends service rather than an EVDB opened here, so record's getDB and close
  // don't surround the call.
  return onQueue([] { return FriendsDataBase::sharedService().user_getFriendList(); });
}

std::vector<ZunaUserRecord> DBManager::evdbm_fetchAllByTime() {
  return onQueue([] { return FriendsDataBase::sharedService().user_getFriendListByTime(); });
}

int64_t DBManager::evdbm_friendCount() {
  return onQueue([] { return FriendsDataBase::sharedService().user_getFriendCount(); });
}

void DBManager::evdbm_updateTime(int32_t idx) {
  onQueue([&] { FriendsDataBase::sharedService().user_updateTime(idx); });
}

void DBManager::evdbm_deleteUser(int32_t idx) {
  onQueue([&] { FriendsDataBase::sharedService().deleteOneUserByIdx(idx); });
}

// ---- Group members ----

std::vector<int32_t> DBManager::groupDB_fetchMembers(int32_t groupId) {
  return record<GroupDB>([&](GroupDB& db) { return db.fetchMembers(groupId); });
}

int64_t DBManager::groupDB_insertIdxWithName(int32_t groupId, int32_t idx, const std::string& name) {
  return insertMemberUnlessPresent(groupId, idx,
                                   [&](GroupDB& db) { return db.insertIdxWithName(groupId, idx, name); });
}

int64_t DBManager::groupDB_insertIdxWithNameRankUsername(int32_t groupId, int32_t idx, const std::string& name,
                                                         std::optional<int64_t> rank,
                                                         const std::optional<std::string>& username) {
  return insertMemberUnlessPresent(groupId, idx, [&](GroupDB& db) {
    return db.insertIdxWithNameRankUsername(groupId, idx, name, rank, username);
  });
}

bool DBManager::groupDB_deleteGroup(int32_t groupId) {
  return record<GroupDB>([&](GroupDB& db) { return db.removeGroup(groupId); });
}

std::shared_ptr<GroupUser> DBManager::groupDB_getZunaUserGroupID(int32_t idx, int32_t groupId) {
  auto user = GroupUser::initFromDictionary(
      record<GroupDB>([&](GroupDB& db) { return db.getUserByIdxGroupId(idx, groupId); }));
  if (user) {
    ZLOGI(kTag) << "group user leader " << (user->leader ? std::to_string(*user->leader) : std::string("(null)"))
                << " " << groupId << " " << idx;
  }
  return user;
}

std::shared_ptr<GroupUser> DBManager::groupDB_getLeadForGroupID(int32_t groupId) {
  return GroupUser::initFromDictionary(
      record<GroupDB>([&](GroupDB& db) { return db.getLeadForGroupId(groupId); }));
}

int64_t DBManager::groupDB_getGroupCount() {
  return record<GroupDB>([](GroupDB& db) { return db.getGroupCount(); });
}

void DBManager::groupDB_removeMemberIdx(int32_t groupId, int32_t idx) {
  record<GroupDB>([&](GroupDB& db) { db.removeMemberIdx(groupId, idx); });
}

// ---- Messages ----

int64_t DBManager::msgDB_insertDQMsg(const DQMsg& m) {
  return record<MsgDB>([&](MsgDB& db) { return db.insertDQMsg(m); });
}

bool DBManager::msgDB_insertReceivedDQMsg(const DQMsg& m) {
  return onQueue([&] { return msgDataBase::sharedService().insertMsgQueue(m); });
}

DBManager::ReceivedResult DBManager::msgDB_insertReceivedDQMsgUnlessDuplicate(const DQMsg& m) {
  // The search and the insert are one job, so two copies of a message arriving together can't both
  // pass the check before either is stored.
  return onQueue([&] {
    // An _id of 0 skips the duplicate check, so such a message goes straight to the insert.
    if (m._id != 0) {
      MsgDB& db = MsgDB::getDB();
      auto rows = db.fetchQueryRowid(m.idx, m._id);
      MsgDB::close();
      const std::string content = m.content.value_or("");
      for (const auto& row : rows) {
        // The id alone doesn't decide: the text must match too, and missing content counts as
        // empty. If idx 7 has a stored id 42 with "Hi", a second 42 with "Hi" is dropped, but 42
        // with "Hello" goes on to the insert.
        if (row.content.value_or("") == content) {
          ZLOGI(kTag) << "duplicate of a stored message dropped";
          return ReceivedResult::Duplicate;
        }
      }
    }
    return msgDataBase::sharedService().insertMsgQueue(m) ? ReceivedResult::Stored : ReceivedResult::Failed;
  });
}

bool DBManager::msgDB_updateMsg(const DQMsg& m) {
  return record<MsgDB>([&](MsgDB& db) { return db.updateMsg(m); });
}

bool DBManager::msgDB_updateAttachStatus(const DQMsg& m) {
  return record<MsgDB>([&](MsgDB& db) { return db.updateAttachStatus(m); });
}

bool DBManager::msgDB_updateStatusWithValAndDate(int32_t rowid, int32_t status, DbDate date) {
  return record<MsgDB>([&](MsgDB& db) { return db.updateStatusWithValAndDate(rowid, status, date); });
}

bool DBManager::msgDB_updateSentStatusWithValAndDate(int32_t rowid, int32_t status, DbDate date) {
  return record<MsgDB>([&](MsgDB& db) { return db.updateSentStatusWithValAndDate(rowid, status, date); });
}

void DBManager::msgDB_increaseMsgPendingFlag(int32_t rowid) {
  record<MsgDB>([&](MsgDB& db) { db.increaseMsgPendingFlag(rowid); });
}

void DBManager::msgDB_setAllMsgRead(int32_t idx) {
  record<MsgDB>([&](MsgDB& db) { db.setAllMsgRead(idx); });
}

void DBManager::msgDB_setAllMsgReadLater(int32_t idx) {
  recordLater<MsgDB>([idx](MsgDB& db) { db.setAllMsgRead(idx); });
}

std::vector<MsgRecord> DBManager::msgDB_getPendingMsg() {
  return record<MsgDB>([](MsgDB& db) { return db.getPendingMsg(); });
}

std::vector<MsgRecord> DBManager::msgDB_fetchAllWithLimit(int32_t idx, int32_t n) {
  return record<MsgDB>([&](MsgDB& db) { return db.fetchAllWithLimit(idx, n); });
}

void DBManager::msgDB_fetchAllWithLimitLater(int32_t idx, int32_t n, FetchedRows done) {
  recordLater<MsgDB>([idx, n, done = std::move(done)](MsgDB& db) {
    auto rows = db.fetchAllWithLimit(idx, n);
    // done runs on the store queue with the store still open, so it must not call DBManager's
    // waiting methods. The write count is read in the same job as the rows, so no other job's
    // write can fall between them.
    done(msgStoreWriteCount(), std::move(rows));
  });
}

std::vector<MsgRecord> DBManager::msgDB_fetchQueryRowid(int32_t idx, int32_t senderRowId) {
  return record<MsgDB>([&](MsgDB& db) { return db.fetchQueryRowid(idx, senderRowId); });
}

int64_t DBManager::msgDB_fetchCount(int32_t idx) {
  return record<MsgDB>([&](MsgDB& db) { return db.fetchCount(idx); });
}

std::vector<MsgRecord> DBManager::msgDB_fetchRecents() {
  return record<MsgDB>([](MsgDB& db) { return db.fetchRecents(); });
}

std::vector<MsgRecord> DBManager::msgDB_fetchRecentOne(int32_t idx) {
  return record<MsgDB>([&](MsgDB& db) { return db.fetchRecentOne(idx); });
}

void DBManager::msgDB_deleteDQMsg(const DQMsg& m) {
  record<MsgDB>([&](MsgDB& db) { db.deleteDQMsg(m); });
}

void DBManager::msgDB_deleteAll(int32_t idx) {
  record<MsgDB>([&](MsgDB& db) { db.deleteAll(idx); });
}

DQMsg DBManager::msgDB_getMsgFromID(int64_t rowid) {
  return onQueue([&] { return msgDataBase::sharedService().getMsgFromID(rowid); });
}

void DBManager::msgDB_getUnreadCount() {
  onQueue([] { msgDataBase::sharedService().getUnreadMsgCount(); });
}
