// FriendsDataBase: raw statements on the friends file "EVDB_1.0" (friend lists, count, contact
// time, removal of a row), beside the record layer's EVDB.
#pragma once

#include "store/row_records.h"
#include "store/value.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

// One instance for the process; used only on the store queue (asserted). A connection exists
// only between the openDB and closeDB of one operation. "Friends" are the rows with blocked,
// deleted and possible all 0.
class FriendsDataBase {
 public:
  static FriendsDataBase& sharedService();

  bool openDB();
  bool closeDB();

  // Friends by nickname, descending.
  std::vector<ZunaUserRecord> user_getFriendList();
  // Friends by last contact, latest first.
  std::vector<ZunaUserRecord> user_getFriendListByTime();
  std::optional<ZunaUserRecord> user_getFriendFromIDX(int32_t idx);
  int64_t user_getFriendCount();
  // Sets the row's time to now; YES when the statement ran (also when no row matched).
  bool user_updateTime(int32_t idx);
  // Deletes the row for good; logs "success at delteing %d".
  void deleteOneUserByIdx(int32_t idx);

 private:
  FriendsDataBase() = default;
  bool runOne(const char* sql, const std::vector<DbValue>& params,
              const std::function<void(const DbCursor&)>& onRow);
  std::vector<ZunaUserRecord> users(const char* sql, const std::vector<DbValue>& params);
};
