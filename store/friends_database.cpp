/*
 * Runs fixed SQL on the friends table, one statement per operation. Each operation passes through
 * runOne, which opens the connection, runs the statement and parks the connection again; users()
 * adds the collecting of rows on top. All operations share a single connection slot, which is why
 * opening and closing assert the store queue.
 */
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

// Allocated once and never destroyed, so a queue job still running at process exit does not meet a
// dead connection.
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
  // An open slot is reused, not counted. A caller that opens it and then runs an operation finds
  // it parked afterwards, because runOne closes it regardless of who opened it.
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

bool FriendsDataBase::runOne(const char* sql, const std::vector<DbValue>& params,
                             const std::function<void(const DbCursor&)>& onRow) {
  if (!openDB()) return false;
  bool ok = slot().query(sql, params, onRow);
  // Closes after a failed statement too. Rows must be copied out inside onRow, as the cursor is
  // not available after this.
  closeDB();
  return ok;
}

std::vector<ZunaUserRecord> FriendsDataBase::users(const char* sql, const std::vector<DbValue>& params) {
  std::vector<ZunaUserRecord> rows;
  // Rows collected before a failure are dropped with it.
  if (!runOne(sql, params, DbRecordReader<ZunaUserRecord>(rows))) return {};
  return rows;
}

// Compared as text, "999.5" would rank above "1000.5"; the cast puts 1000.5 first.
std::vector<ZunaUserRecord> FriendsDataBase::user_getFriendListByTime() {
  // Times are numbers kept as text: ordered by their value.
  return users("SELECT * FROM table_zunauserrecord WHERE blocked = 0 AND  deleted = 0 AND possible = 0 "
               "ORDER BY CAST(time AS REAL) DESC",
               {});
}

std::vector<ZunaUserRecord> FriendsDataBase::user_getFriendList() {
  return users("SELECT * FROM table_zunauserrecord WHERE blocked = 0 AND  deleted = 0 AND possible = 0 "
               "ORDER BY nickname DESC",
               {});
}

// No filter on state: blocked, deleted and possible rows are returned as well.
std::optional<ZunaUserRecord> FriendsDataBase::user_getFriendFromIDX(int32_t idx) {
  auto rows = users("SELECT * FROM table_zunauserrecord WHERE idx = ?", {idx});
  if (rows.empty()) return std::nullopt;
  return std::move(rows.back());
}

// 0 means either no friends or a failed read.
int64_t FriendsDataBase::user_getFriendCount() {
  int64_t n = 0;
  if (!runOne("SELECT COUNT(idx) as count FROM table_zunauserrecord WHERE blocked = 0 AND  deleted = 0 "
              "AND possible = 0",
              {}, [&](const DbCursor& c) { n = c.integer(0); })) {
    return 0;
  }
  return n;
}

bool FriendsDataBase::user_updateTime(int32_t idx) {
  return runOne("UPDATE table_zunauserrecord SET time = ? WHERE idx = ?",
                {dbDateValue(platform::Clock::current().now()), idx}, {});
}

// Removes the row instead of setting its deleted flag, so EVDB::isDeleted answers NO afterwards.
// The logged 1 tells that the statement ran, not that a row matched.
void FriendsDataBase::deleteOneUserByIdx(int32_t idx) {
  bool ok = runOne("DELETE FROM table_zunauserrecord WHERE idx = ?", {idx}, {});
  ZLOGI(kTag) << "success at delteing " << (ok ? 1 : 0);
}
