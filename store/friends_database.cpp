#include "store/friends_database.h"

#include "store/evdb.h"
#include "store/queue.h"
#include "store/record.h"
#include "store/records.h"
#include "store/sqlite.h"
#include "platform/clock.h"
#include "platform/log.h"

#include <cassert>

namespace {
constexpr const char* kTag = "FriendsDataBase";

DbConnection& slot() {
  static DbConnection* conn = new DbConnection();
  return *conn;
}
}  // namespace

FriendsDataBase& FriendsDataBase::sharedService() {
  static FriendsDataBase* instance = new FriendsDataBase();
  return *instance;
}

bool FriendsDataBase::openDB() {
  assert(dbOnStoreQueue());
  if (slot().isOpen()) {
    ZLOGD(kTag) << "DB already open";
    return true;
  }
  if (!RecordStore::openRaw(slot(), EVDB::kFileName, records::zunaUserRecord())) {
    ZLOGE(kTag) << "error open db";
    return false;
  }
  return true;
}

bool FriendsDataBase::closeDB() {
  assert(dbOnStoreQueue());
  if (!slot().isOpen()) ZLOGD(kTag) << "user database closed";
  slot().park();
  return true;
}

bool FriendsDataBase::runOne(const char* sql, const std::vector<DbValue>& params, DbRows* rows) {
  if (!openDB()) return false;
  bool ok = slot().run(sql, params, rows);
  closeDB();
  return ok;
}

DbRows FriendsDataBase::user_getFriendListByTime() {
  DbRows rows;
  // Times are numbers kept as text: ordered by their value.
  if (!runOne("SELECT * FROM table_zunauserrecord WHERE blocked = 0 AND  deleted = 0 AND possible = 0 "
              "ORDER BY CAST(time AS REAL) DESC",
              {}, &rows)) {
    return {};
  }
  return rows;
}

DbRows FriendsDataBase::user_getFriendList() {
  DbRows rows;
  if (!runOne("SELECT * FROM table_zunauserrecord WHERE blocked = 0 AND  deleted = 0 AND possible = 0 "
              "ORDER BY nickname DESC",
              {}, &rows)) {
    return {};
  }
  return rows;
}

std::optional<DbRow> FriendsDataBase::user_getFriendFromIDX(int32_t idx) {
  DbRows rows;
  if (!runOne("SELECT * FROM table_zunauserrecord WHERE idx = ?", {idx}, &rows) || rows.empty()) {
    return std::nullopt;
  }
  return rows.back();
}

int64_t FriendsDataBase::user_getFriendCount() {
  DbRows rows;
  if (!runOne("SELECT COUNT(idx) as count FROM table_zunauserrecord WHERE blocked = 0 AND  deleted = 0 "
              "AND possible = 0",
              {}, &rows) ||
      rows.empty()) {
    return 0;
  }
  return dbRowInt(rows.back(), "count");
}

bool FriendsDataBase::user_updateTime(int32_t idx) {
  return runOne("UPDATE table_zunauserrecord SET time = ? WHERE idx = ?",
                {dbDateValue(platform::Clock::current().now()), idx}, nullptr);
}

void FriendsDataBase::deleteOneUserByIdx(int32_t idx) {
  bool ok = runOne("DELETE FROM table_zunauserrecord WHERE idx = ?", {idx}, nullptr);
  ZLOGI(kTag) << "success at delteing " << (ok ? 1 : 0);
}
