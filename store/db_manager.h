// DBManager: the single entry to the local stores; every member runs on the serial queue
// "evdbmQueue" while its caller waits.
#pragma once

#include "store/dqmsg.h"
#include "store/group_db.h"
#include "store/row_records.h"
#include "store/value.h"
#include "store/users.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

// One facade for the process, created on first use and never destroyed. Callable from any
// thread. Each record-route member opens its store, runs one store operation and closes it, all
// in one queue job, so two callers never interleave inside a store and each gets its own result.
// Lock order: the queue first, then the user-list lock. Code running on the queue never calls
// the facade, and a thread holding DQLock::lockUsers() never calls it (both asserted).
class DBManager {
 public:
  static DBManager& sharedService();

  // Runs one open-operations-close cycle of a store that another part opens itself (the
  // announcement, payment and paid-call stores, single friends-row reads of pages) on the queue.
  void runStoreCycle(const std::function<void()>& cycle);
  // Waits for the store work before it, then seals the stores (logout): every later member
  // finds its store closed and returns its empty result.
  void sealStores();

  // ---- Friends table ----
  void evdbm_addSupport();
  bool evdbm_insertAddressNickname(int32_t idx, const std::string& address, const std::string& nickname);
  bool evdbm_insertPossibleAddressNicknameJoint(int32_t idx, const std::string& address,
                                                const std::string& nickname, int32_t joint);
  bool evdbm_insertGroupNickname(int32_t groupId, const std::string& name);
  bool evdbm_groupExists(int32_t groupId);
  void evdbm_deleteGroup(int32_t groupId);
  void evdbm_updateGroupNicknameWithVal(int32_t groupId, const std::string& name);
  void evdbm_updateNicknameWithVal(int32_t idx, const std::string& nickname);
  void evdbm_updateAddressWithVal(int32_t idx, const std::string& address);
  bool evdbm_updateMoodWithMood(int32_t idx, const std::string& mood);
  int32_t evdbm_profile(int32_t idx);
  void evdbm_updateProfileWithVal(int32_t idx, int32_t version);
  void evdbm_updateSecurityWithVal(int32_t idx, int32_t flag);
  void evdbm_block(int32_t idx);
  bool evdbm_isBlocked(int32_t idx);
  bool evdbm_isDeleted(int32_t idx);
  std::optional<ZunaUserRecord> evdbm_getUser(int32_t idx);
  // Whether the friends table has a row for |idx| in any state (friend, possible, blocked,
  // deleted): asked without reading the row.
  bool evdbm_isFriend(int32_t idx);
  // evdbm_isFriend for several numbers in one store read: those that have a row, in the order
  // given. A screen of result rows asks this once instead of once a row.
  std::vector<int32_t> evdbm_friendsAmong(std::span<const int32_t> idxs);
  std::shared_ptr<ZunaUser> evdbm_getZunaUser(int32_t idx);
  std::vector<ZunaUserRecord> evdbm_fetchBlockedUsers();
  std::vector<ZunaUserRecord> evdbm_fetchFriend();
  std::vector<ZunaUserRecord> evdbm_fetchAllByTime();
  int64_t evdbm_friendCount();
  void evdbm_updateTime(int32_t idx);
  void evdbm_deleteUser(int32_t idx);

  // ---- Group members ----
  std::vector<int32_t> groupDB_fetchMembers(int32_t groupId);
  // The new row id; 0 when the user is a member already; -1 when the insert fails. The check
  // and the insert share one queue job, so two callers adding the same member leave one row.
  int64_t groupDB_insertIdxWithName(int32_t groupId, int32_t idx, const std::string& name);
  int64_t groupDB_insertIdxWithNameRankUsername(int32_t groupId, int32_t idx, const std::string& name,
                                                std::optional<int64_t> rank,
                                                const std::optional<std::string>& username);
  bool groupDB_deleteGroup(int32_t groupId);
  std::shared_ptr<GroupUser> groupDB_getZunaUserGroupID(int32_t idx, int32_t groupId);
  std::shared_ptr<GroupUser> groupDB_getLeadForGroupID(int32_t groupId);
  int64_t groupDB_getGroupCount();
  void groupDB_removeMemberIdx(int32_t groupId, int32_t idx);

  // ---- Messages ----
  int64_t msgDB_insertDQMsg(const DQMsg& m);
  // Stores a received message; YES only when the row was written.
  bool msgDB_insertReceivedDQMsg(const DQMsg& m);
  enum class ReceivedResult { Stored, Duplicate, Failed };
  // The receive path's check and store in one queue job: a message whose sender's row id
  // (m._id, when not 0) is stored already in the conversation with the same content is a
  // duplicate and is not stored again, however close together two deliveries arrive.
  ReceivedResult msgDB_insertReceivedDQMsgUnlessDuplicate(const DQMsg& m);
  bool msgDB_updateMsg(const DQMsg& m);
  bool msgDB_updateAttachStatus(const DQMsg& m);
  bool msgDB_updateStatusWithValAndDate(int32_t rowid, int32_t status, DbDate date);
  // Acknowledgements of the server: marks only a message this device sent (type 2).
  bool msgDB_updateSentStatusWithValAndDate(int32_t rowid, int32_t status, DbDate date);
  void msgDB_increaseMsgPendingFlag(int32_t rowid);
  void msgDB_setAllMsgRead(int32_t idx);
  // The same as a later job of the store queue, for a caller that must not wait for it. A job
  // finds the store it was asked for, or does nothing (the sandbox moved meanwhile).
  void msgDB_setAllMsgReadLater(int32_t idx);
  std::vector<MsgRecord> msgDB_getPendingMsg();
  std::vector<MsgRecord> msgDB_fetchAllWithLimit(int32_t idx, int32_t n);
  // The same read as a later job of the store queue: |done| gets the rows there, with the
  // message file's write count (msgStoreWriteCount) they go with, unless the sandbox moved.
  using FetchedRows = std::function<void(uint64_t writes, std::vector<MsgRecord> rows)>;
  void msgDB_fetchAllWithLimitLater(int32_t idx, int32_t n, FetchedRows done);
  std::vector<MsgRecord> msgDB_fetchQueryRowid(int32_t idx, int32_t senderRowId);
  int64_t msgDB_fetchCount(int32_t idx);
  std::vector<MsgRecord> msgDB_fetchRecents();
  std::vector<MsgRecord> msgDB_fetchRecentOne(int32_t idx);
  void msgDB_deleteDQMsg(const DQMsg& m);
  void msgDB_deleteAll(int32_t idx);
  DQMsg msgDB_getMsgFromID(int64_t rowid);
  // Hands the unread counts to the msgDataBase handler on the queue before returning.
  void msgDB_getUnreadCount();

 private:
  DBManager() = default;
};
