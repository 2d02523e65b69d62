/*
 * Runs hand-written SQL on the message file for three jobs: storing a received message, reading
 * one message by row id, and counting unread messages. The lookup uses the connection behind
 * openDB and closeDB, while the insert and the count share a second one that they park before
 * finishing. Counts leave through a handler installed from outside, the only state here that other
 * threads may touch, hence its mutex.
 */
#include "store/msg_database.h"

#include "store/queue.h"
#include "store/record.h"
#include "store/records.h"
#include "store/sqlite.h"
#include "store/msg_db.h"
#include "platform/clock.h"
#include "platform/log.h"

#include <cassert>
#include <mutex>

namespace {
constexpr const char* kTag = "msgDataBase";

std::mutex g_handlerMu;
msgDataBase::UnreadCountsHandler g_handler;

// The shared connection of openDB/closeDB; touched only on the store queue. closeDB parks it
// for the next openDB of the same file.
DbConnection& shared() {
  static DbConnection* conn = new DbConnection();
  return *conn;
}

// The connection of the one-statement members (received-message insert, unread counts), parked
// between calls likewise.
DbConnection& oneShot() {
  static DbConnection* conn = new DbConnection();
  return *conn;
}

// An absent date becomes the current time. The clock is read on each call, so two absent dates in
// one insert can differ slightly.
DbValue dateOrNow(const std::optional<DbDate>& d) {
  return dbDateValue(d.value_or(platform::Clock::current().now()));
}
}  // namespace

msgDataBase& msgDataBase::sharedService() {
  static msgDataBase* instance = new msgDataBase();
  return *instance;
}

std::string msgDataBase::dbPath() const {
  std::string path = RecordStore::pathFor(MsgDB::kFileName).string();
  ZLOGD(kTag) << path;
  return path;
}

bool msgDataBase::openDB() {
  assert(dbOnStoreQueue());
  // Opens are not counted: after two openDB calls, one closeDB parks the connection for both.
  if (shared().isOpen()) {
    ZLOGD(kTag) << "DB already open";
    return true;
  }
  if (!RecordStore::openRaw(shared(), MsgDB::kFileName, records::msgRecord())) {
    ZLOGE(kTag) << "error open db";
    return false;
  }
  ZLOGD(kTag) << "msgDatabase open";
  return true;
}

bool msgDataBase::closeDB() {
  assert(dbOnStoreQueue());
  if (!shared().isOpen()) ZLOGD(kTag) << "DB already closed";
  shared().park();
  return true;
}

bool msgDataBase::insertMsgQueue(const DQMsg& m) {
  // Raised before the file is even opened, so rows cached under the old count are given up even if
  // the insert then fails.
  msgStoreWillWrite();
  DbConnection& conn = oneShot();
  // Parks the connection on every way out, including the return after a failed open.
  struct Park {
    DbConnection& c;
    ~Park() { c.park(); }
  } park{conn};
  if (!RecordStore::openRaw(conn, MsgDB::kFileName, records::msgRecord())) {
    ZLOGE(kTag) << "error open db";
    return false;
  }
  // Thirteen columns, placeholders and values match by position, so a change to one list needs the
  // same change in the others. The last value puts the message's own _id into r2, where
  // MsgDB::fetchQueryRowid looks for it as the sender's row id.
  bool ok = conn.run(
      "INSERT INTO table_msgrecord(idx, type, attachment, status, read, attachpath, content, remote, "
      "memberid, url, date, r1, r2) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
      {m.idx, m.type, m.attachment, m.status, m.read, dbText(m.attachPath), dbText(m.content),
       dbText(m.remote), m.member_idx, dbText(m.url), dateOrNow(m.date), dateOrNow(m.localDate), m._id});
  if (!ok) ZLOGW(kTag) << "received message not stored";
  return ok;
}

DQMsg msgDataBase::getMsgFromID(int64_t rowid) {
  ZLOGD(kTag) << "getMsgFromID " << rowid;
  DQMsg msg;
  if (!openDB()) return msg;
  // Only the two columns the message carries are read out of the row.
  bool found = false;
  DbIntField idx;
  DbTextField content;
  bool ok = shared().query("SELECT * FROM table_msgrecord WHERE _id = ?", {rowid}, [&](const DbCursor& c) {
    found = true;
    // Fields are found by column name because SELECT * follows the table's column order, which
    // this code does not rely on.
    for (int i = 0; i < c.columnCount(); ++i) {
      std::string_view name = c.columnName(i);
      if (name == "idx") dbReadField(c, i, idx);
      if (name == "content") dbReadField(c, i, content);
    }
  });
  if (ok && found) {
    // A row with NULL columns yields idx 0 and empty content, so a present row always has its
    // content set.
    msg.idx = static_cast<int32_t>(idx.value_or(0));
    msg.content = content.value_or("");
  }
  closeDB();
  return msg;
}

void msgDataBase::getUnreadMsgCount() {
  // Starts as an object so that no unread rows gives {} and not a JSON null.
  nlohmann::json counts = nlohmann::json::object();
  DbConnection& conn = oneShot();
  if (RecordStore::openRaw(conn, MsgDB::kFileName, records::msgRecord())) {
    // Three unread rows of conversation 7 become {"7": "3"}. A conversation with none has no
    // entry, and a row whose read is NULL does not match 0.
    const bool read = conn.query("SELECT idx, count(*) as count FROM table_msgrecord where read = ? GROUP BY idx", {0},
                                 [&](const DbCursor& c) {
                                   DbIntField idx, count;
                                   dbReadField(c, 0, idx);
                                   dbReadField(c, 1, count);
                                   counts[std::to_string(idx.value_or(0))] = std::to_string(count.value_or(0));
                                 });
    if (!read) counts = nlohmann::json::object();
  } else {
    ZLOGE(kTag) << "error open db";
  }
  conn.park();
  // The handler is copied under the lock and called after its release, so it may install another
  // handler without deadlock. It also runs after a failed open or query, then with an empty
  // object.
  UnreadCountsHandler handler;
  {
    std::lock_guard lock(g_handlerMu);
    handler = g_handler;
  }
  if (handler) handler(counts);
}

void msgDataBase::setUnreadCountsHandler(UnreadCountsHandler handler) {
  std::lock_guard lock(g_handlerMu);
  g_handler = std::move(handler);
}
