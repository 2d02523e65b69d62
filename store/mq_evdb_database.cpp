/*
 * Runs fixed SELECT statements on the friends table and turns each row into an MQuser. Both public
 * queries go through read, which opens the connection, collects the rows, closes again and only
 * then reports what it dropped. The single connection is shared by all calls, so they must stay on
 * the store queue, which openDB and closeDB assert.
 */
#include "store/mq_evdb_database.h"

#include "store/evdb.h"
#include "store/queue.h"
#include "store/record.h"
#include "store/records.h"
#include "store/sqlite.h"
#include "platform/log.h"

#include <cassert>
#include <limits>

namespace {
constexpr const char* kMQevdbTag = "MQevdbDataBase";

DbConnection& mqevdbSlot() {
  // Allocated on first use and never deleted, so no destructor runs for it at process exit.
  static DbConnection* conn = new DbConnection();
  return *conn;
}

// A text column as the model keeps it: absent for NULL (numbers read as their text).
std::optional<std::string> textOrNone(const DbCursor& c, int i) {
  // Integer 42 reads as "42" and real 1.5 as "1.500000", because std::to_string prints six
  // decimals.
  switch (c.type(i)) {
    case DbCursor::Type::Null: return std::nullopt;
    case DbCursor::Type::Text: return std::string(c.text(i));
    case DbCursor::Type::Integer: return std::to_string(c.integer(i));
    case DbCursor::Type::Real: return std::to_string(c.real(i));
  }
  return std::nullopt;
}
}  // namespace

MQevdbDataBase& MQevdbDataBase::sharedService() {
  static MQevdbDataBase* instance = new MQevdbDataBase();
  return *instance;
}

bool MQevdbDataBase::openDB() {
  assert(dbOnStoreQueue());
  if (mqevdbSlot().isOpen()) return true;
  if (!RecordStore::openRaw(mqevdbSlot(), EVDB::kFileName, records::zunaUserRecord())) {
    ZLOGE(kMQevdbTag) << "error open db";
    return false;
  }
  return true;
}

bool MQevdbDataBase::closeDB() {
  assert(dbOnStoreQueue());
  mqevdbSlot().park();
  return true;
}

std::vector<MQuser> MQevdbDataBase::read(const char* sql, const std::vector<int32_t>& params) {
  std::vector<MQuser> users;
  if (!openDB()) return users;
  size_t dropped = 0;
  std::vector<DbValue> bound(params.begin(), params.end());
  bool ok = mqevdbSlot().query(sql, bound, [&](const DbCursor& c) {
    // The key column is an integer on every row SQLite keeps; its range is not ours to trust.
    int64_t idx = c.integer(0);
    // The range is checked before the cast, which would otherwise turn a large key into another
    // user's number: 2147483647 is kept, 2147483648 is dropped.
    if (c.type(0) != DbCursor::Type::Integer || idx < std::numeric_limits<int32_t>::min() ||
        idx > std::numeric_limits<int32_t>::max()) {
      ++dropped;
      return;
    }
    MQuser& u = users.emplace_back();
    u.setIdx(static_cast<int32_t>(idx));
    u.setAddress(textOrNone(c, 1));
    u.setNickname(textOrNone(c, 2));
  });
  closeDB();
  if (dropped > 0) ZLOGW(kMQevdbTag) << "rows with an index out of range left out: " << dropped;
  // A query that fails midway discards the rows already collected, so a partial list is not taken
  // for the whole table.
  if (!ok) return {};
  return users;
}

std::vector<MQuser> MQevdbDataBase::getAllUsers() {
  return read("SELECT idx, address, nickname FROM table_zunauserrecord ORDER BY idx", {});
}

std::optional<MQuser> MQevdbDataBase::getUser(int32_t idx) {
  auto rows = read("SELECT idx, address, nickname FROM table_zunauserrecord WHERE idx = ?", {idx});
  // None also covers a file that did not open, a failed query and a row dropped for its index.
  if (rows.empty()) return std::nullopt;
  return std::move(rows.front());
}
