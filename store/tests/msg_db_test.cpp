// The message store and its raw accessor: rows, ordering by time, deletion of attachment files.
#include "store/evdb.h"
#include "store/msg_db.h"
#include "store/queue.h"
#include "store/tests/test_support.h"
#include "platform/clock.h"

#include <atomic>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <optional>

namespace {
using namespace std::chrono;

// Keeps fractions of a second: 1700000000.25 stays a quarter past the second, which lets a test
// compare a stored date exactly.
DbDate at(double secs) { return DbDate(duration_cast<system_clock::duration>(duration<double>(secs))); }

// In these tests type 2 is a sent message and type 1 a received one. Without a date the message
// leaves it to the store to stamp the current time.
DQMsg message(int32_t idx, int32_t type, std::string content, std::optional<DbDate> date = std::nullopt) {
  DQMsg m;
  m.idx = idx;
  m.type = type;
  m.content = std::move(content);
  m.date = date;
  return m;
}

class MsgStoreTest : public StoreTest {
 protected:
  DBManager& db = DBManager::sharedService();
};

TEST_F(MsgStoreTest, ASentMessageIsStoredWithItsColumnsAndDatesDefaultToNow) {
  // A clock that stands still makes the defaulted dates predictable, so they can be compared for
  // equality below.
  auto clock = std::make_shared<platform::ManualClock>();
  clock->setWall(at(1700000000.25));
  platform::Clock::setCurrent(clock);
  DQMsg m = message(42, 2, "hello");
  m.attachment = 2;
  m.attachPath = "pic.jpg";
  m.member_idx = 9;
  m.groupid = 3;
  m.pending = 1;
  m.read = 1;
  int64_t id = db.msgDB_insertDQMsg(m);
  platform::Clock::setCurrent(nullptr);
  ASSERT_GT(id, 0);
  auto rows = db.msgDB_fetchAllWithLimit(42, 0);
  ASSERT_EQ(rows.size(), 1u);
  const auto& r = rows[0];
  EXPECT_EQ(r._id, id);
  EXPECT_EQ(r.content, "hello");
  EXPECT_EQ(r.attachpath, "pic.jpg");
  EXPECT_EQ(r.memberid, 9);
  // The column names differ from the message fields: groupid is kept in r3 and member_idx in
  // memberid. r1 is a second date, which also gets the current time when the message has none.
  EXPECT_EQ(r.r3, 3);
  EXPECT_EQ(r.pending, 1);
  EXPECT_FALSE(r.r2.has_value());
  EXPECT_FALSE(r.remote.has_value());
  EXPECT_EQ(r.date, at(1700000000.25));
  EXPECT_EQ(r.r1, at(1700000000.25));
}

TEST_F(MsgStoreTest, FetchAllIsNewestFirstAndALimitOfZeroOrBelowMeansAll) {
  for (int i = 0; i < 5; ++i) db.msgDB_insertDQMsg(message(7, 2, "m" + std::to_string(i)));
  // A row of another conversation, which neither the fetches nor the count for 7 may include.
  db.msgDB_insertDQMsg(message(8, 2, "other"));
  struct Case { int32_t n; size_t rows; };
  // A limit above the number of rows, 9 against 5, is no error and simply returns what there is.
  for (Case c : {Case{0, 5}, Case{-1, 5}, Case{2, 2}, Case{9, 5}}) {
    auto rows = db.msgDB_fetchAllWithLimit(7, c.n);
    ASSERT_EQ(rows.size(), c.rows) << c.n;
    EXPECT_EQ(rows[0].content, "m4");
  }
  EXPECT_EQ(db.msgDB_fetchCount(7), 5);
}

TEST_F(MsgStoreTest, RecentsAreTheLatestRowOfEachConversationOrderedByTime) {
  db.msgDB_insertDQMsg(message(1, 2, "a-old", at(1000)));
  db.msgDB_insertDQMsg(message(1, 1, "a-new", at(1600000000)));
  db.msgDB_insertDQMsg(message(2, 1, "b", at(1700000000)));
  // A date of fewer digits: ordering by the text would put it first.
  db.msgDB_insertDQMsg(message(3, 1, "c", at(999999999)));
  // Conversation 1 contributes its later row, dated 1600000000, which falls between b at
  // 1700000000 and c at 999999999.
  auto rows = db.msgDB_fetchRecents();
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].content, "b");
  EXPECT_EQ(rows[1].content, "a-new");
  EXPECT_EQ(rows[2].content, "c");
}

TEST_F(MsgStoreTest, ARowCarryingTheOldTextDateDefaultSortsAsOldestNotNewest) {
  db.msgDB_insertDQMsg(message(1, 1, "dated", at(1600000000)));
  db.msgDB_insertDQMsg(message(2, 1, "other", at(1500000000)));
  // A row as an older writer left it: no date given, the column's text default kept.
  rawExec("MsgDB_1.4", "INSERT INTO table_msgrecord (idx, type, content) VALUES (1, 1, 'undated')");
  // The undated row was stored last, yet the dated one wins: this query picks by time, and the
  // text default counts as the oldest.
  auto one = db.msgDB_fetchRecentOne(1);
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(one[0].content, "dated");
  // Here the row for each conversation is chosen by storing order, and the chosen rows are then
  // sorted by time. Conversation 1 is represented by its undated row, which puts it behind the
  // 1500000000 of conversation 2.
  auto recents = db.msgDB_fetchRecents();
  ASSERT_EQ(recents.size(), 2u);
  EXPECT_EQ(recents[0].content, "other");
  EXPECT_EQ(recents[1].content, "undated");  // conversation 1's latest stored row
  EXPECT_EQ(recents[1].date, DbDate{});
  auto stored = rawQuery("MsgDB_1.4", "SELECT date FROM table_msgrecord WHERE content = 'undated'");
  ASSERT_EQ(stored.size(), 1u);
  // Reading gave the epoch as the date, but the text in the file stays as the older writer left
  // it.
  EXPECT_EQ(stored[0]["date"], "1970-01-01 00:00:00 +0000");
}

TEST_F(MsgStoreTest, RecentOneIgnoresSentMessages) {
  db.msgDB_insertDQMsg(message(4, 2, "sent", at(1700000000)));
  EXPECT_TRUE(db.msgDB_fetchRecentOne(4).empty());
  db.msgDB_insertDQMsg(message(4, 1, "got", at(1600000000)));
  db.msgDB_insertDQMsg(message(4, 1, "got-later", at(1650000000)));
  // The sent row is newer than both received ones, at 1700000000, and is still passed over; among
  // the received rows the one at 1650000000 wins.
  auto rows = db.msgDB_fetchRecentOne(4);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].content, "got-later");
}

TEST_F(MsgStoreTest, UpdatesChangeTheirColumnsAndAMissingRowChangesNothingButSucceeds) {
  DQMsg m = message(5, 2, "x");
  m.attachPath = "v.amr";
  m.attachment = 21;
  // The updates find their row by _id, so the number given by the insert has to be put into the
  // message first.
  m._id = static_cast<int32_t>(db.msgDB_insertDQMsg(m));
  m.status = 1;
  m.remote = "srv.amr";
  m.content = "x2";
  EXPECT_TRUE(db.msgDB_updateMsg(m));
  // Changed after msgDB_updateMsg has run, so the 2 found below must have been written by
  // msgDB_updateAttachStatus.
  m.attachment = 2;
  EXPECT_TRUE(db.msgDB_updateAttachStatus(m));
  EXPECT_TRUE(db.msgDB_updateStatusWithValAndDate(m._id, 1, at(1234567890)));
  db.msgDB_increaseMsgPendingFlag(m._id);
  db.msgDB_increaseMsgPendingFlag(m._id);
  db.msgDB_increaseMsgPendingFlag(9999);
  auto r = db.msgDB_fetchAllWithLimit(5, 0).at(0);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.remote, "srv.amr");
  EXPECT_EQ(r.content, "x2");
  EXPECT_EQ(r.attachment, 2);
  // Two increments on a row that started at 0; the increment for 9999 touched nothing.
  EXPECT_EQ(r.pending, 2);
  EXPECT_EQ(r.date, at(1234567890));
  // True means that the statement ran, not that a row was changed, so callers cannot use it to
  // learn whether the message exists.
  EXPECT_TRUE(db.msgDB_updateStatusWithValAndDate(9999, 1, at(1)));
  EXPECT_EQ(db.msgDB_fetchCount(5), 1);
}

TEST_F(MsgStoreTest, PendingAreTheUnacknowledgedSentRowsAndReadMarksAConversation) {
  DQMsg sent = message(6, 2, "s");
  db.msgDB_insertDQMsg(sent);
  sent.status = 1;
  db.msgDB_insertDQMsg(sent);
  db.msgDB_insertDQMsg(message(6, 1, "r"));
  // Of the three rows just one qualifies: the second is sent but has status 1, and the third is a
  // received one.
  auto pending = db.msgDB_getPendingMsg();
  ASSERT_EQ(pending.size(), 1u);
  EXPECT_EQ(pending[0].status, 0);
  // Rows read already, or marked in another way, and another conversation's row.
  DQMsg marked = message(6, 1, "two");
  marked.read = 2;
  db.msgDB_insertDQMsg(marked);
  DQMsg done = message(6, 1, "done");
  done.read = 1;
  db.msgDB_insertDQMsg(done);
  db.msgDB_insertDQMsg(message(7, 1, "other"));
  db.msgDB_setAllMsgRead(6);
  const auto rows = db.msgDB_fetchAllWithLimit(6, 0);
  EXPECT_EQ(rows.size(), 5u);
  // The two sent rows are marked as well, and the read value of 2 is replaced by 1, so marking
  // covers the whole conversation whatever its rows held before.
  for (const auto& r : rows) EXPECT_EQ(r.read, 1);
  EXPECT_EQ(db.msgDB_fetchAllWithLimit(7, 0).at(0).read, 0);
}

// Deleting a message removes its attachment file by kind and direction.
TEST_F(MsgStoreTest, DeletionRemovesAttachmentFilesByKindAndDirection) {
  struct Case { int32_t kind; int32_t type; bool removed; };
  // Kinds 1 and 4 lose their file in both directions, and kind 2 only when sent, since a received
  // one stays in the documents folder. 21, the not-downloaded form of 2, also leaves the file
  // alone, as do 8, 16 and 0.
  const Case cases[] = {{1, 1, true}, {1, 2, true}, {4, 1, true}, {4, 2, true}, {2, 2, true},
                        {2, 1, false}, {8, 2, false}, {8, 1, false}, {16, 1, false}, {21, 1, false},
                        {0, 2, false}};
  auto docs = platform::Paths::documents();
  int n = 0;
  for (const Case& c : cases) {
    // A new name for each case, so a file that an earlier case rightly left behind cannot be
    // mistaken for this one.
    std::string name = "file" + std::to_string(n++) + ".bin";
    { std::ofstream(docs / name) << "data"; }
    DQMsg m = message(11, c.type, "c");
    m.attachment = c.kind;
    m.attachPath = name;
    m._id = static_cast<int32_t>(db.msgDB_insertDQMsg(m));
    db.msgDB_deleteDQMsg(m);
    EXPECT_EQ(!std::filesystem::exists(docs / name), c.removed) << "kind " << c.kind << " type " << c.type;
  }
  // All rows are gone, including those whose file was kept; the kind decides about the file, never
  // about the row.
  EXPECT_EQ(db.msgDB_fetchCount(11), 0);
  // A missing file is no error: the row goes anyway.
  DQMsg gone = message(11, 1, "c");
  gone.attachment = 1;
  gone.attachPath = "never-written.amr";
  gone._id = static_cast<int32_t>(db.msgDB_insertDQMsg(gone));
  db.msgDB_deleteDQMsg(gone);
  EXPECT_EQ(db.msgDB_fetchCount(11), 0);
}

TEST_F(MsgStoreTest, AHostileAttachmentNameDeletesNothing) {
  auto docs = platform::Paths::documents();
  auto outside = root_ / "Library" / "precious";
  std::filesystem::create_directories(root_ / "Library");
  { std::ofstream(outside) << "keep"; }
  std::filesystem::create_directories(docs / "sub");
  { std::ofstream(docs / "sub" / "inner") << "keep"; }
  // These are a step to the parent, an absolute path, a path into a subfolder, the two dot names,
  // an empty name, a name with a zero byte and the name of a folder. The length 3 is given because
  // the literal would otherwise end at the zero byte, leaving a harmless "a".
  const std::string names[] = {"../Library/precious", outside.string(), "sub/inner", "..", ".", "",
                               std::string("a\0b", 3), "sub"};
  for (const auto& name : names) {
    DQMsg m = message(12, 2, "c");
    // Kind 1 on a sent message normally removes the file, so it is the name alone that must stop
    // the deletion. Kind 4 plays the same part for the second round.
    m.attachment = 1;
    m.attachPath = name;
    m._id = static_cast<int32_t>(db.msgDB_insertDQMsg(m));
    db.msgDB_deleteDQMsg(m);
  }
  // The same names arriving through rows deleted by conversation.
  for (const auto& name : names) {
    DQMsg m = message(13, 2, "c");
    m.attachment = 4;
    m.attachPath = name;
    db.msgDB_insertDQMsg(m);
  }
  db.msgDB_deleteAll(13);
  EXPECT_TRUE(std::filesystem::exists(outside));
  EXPECT_TRUE(std::filesystem::exists(docs / "sub" / "inner"));
  // A refused name does not keep the message: the rows are deleted in both ways, and just the file
  // step is skipped.
  EXPECT_EQ(db.msgDB_fetchCount(12) + db.msgDB_fetchCount(13), 0);
}

TEST_F(MsgStoreTest, DeleteAllOfAGroupKeepsOneToOneConversations) {
  auto docs = platform::Paths::documents();
  { std::ofstream(docs / "g.amr") << "v"; }
  DQMsg g = message(100000025, 1, "group");
  g.attachment = 1;
  g.attachPath = "g.amr";
  db.msgDB_insertDQMsg(g);
  db.msgDB_insertDQMsg(message(100000025, 2, "group2"));
  // The person numbered 25 shares digits with group 25, whose conversation is 100000025. Deleting
  // by the bare group id would hit this row instead.
  db.msgDB_insertDQMsg(message(25, 2, "person"));
  db.msgDB_insertDQMsg(message(100000000, 2, "not a group"));
  db.msgDB_deleteAll(100000025);
  EXPECT_EQ(db.msgDB_fetchCount(100000025), 0);
  EXPECT_EQ(db.msgDB_fetchCount(25), 1);
  EXPECT_EQ(db.msgDB_fetchCount(100000000), 1);
  // Deleting a whole conversation also removes the attachment files of its rows, by the same rule
  // as deleting a single message.
  EXPECT_FALSE(std::filesystem::exists(docs / "g.amr"));
}

TEST_F(MsgStoreTest, AReceivedMessageKeepsTheSendersIdAndTheInsertReportsTheRealResult) {
  DQMsg m = message(100000003, 1, "hi");
  // A received message arrives with its own id, which becomes the row id, so the look-up by 0x1a
  // below finds it.
  m._id = 0x1a;
  m.member_idx = 77;
  EXPECT_TRUE(db.msgDB_insertReceivedDQMsg(m));
  auto rows = db.msgDB_fetchQueryRowid(100000003, 0x1a);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].memberid, 77);
  // r3 is 0 although the conversation number is that of group 3, so a reader must take the group
  // from idx and not from this column.
  EXPECT_EQ(rows[0].r3, 0);
  EXPECT_EQ(rows[0].pending, 0);
  ASSERT_TRUE(rows[0].date.has_value());
  // The message had no date, so the store stamped the real time; the bound merely tells that apart
  // from the 1970 default.
  EXPECT_GT(rows[0].date->time_since_epoch(), std::chrono::seconds(1000000000));

  // A message file whose table cannot take the row: the insert says so.
  onQueue([] { RecordStore::close(); });
  // The connection was closed first; otherwise it could go on using the removed file and never
  // meet the narrow table made next.
  std::filesystem::remove(storeFile("MsgDB_1.4"));
  rawExec("MsgDB_1.4", "CREATE TABLE table_msgrecord ( _id INTEGER PRIMARY KEY AUTOINCREMENT, idx INTEGER )");
  EXPECT_FALSE(db.msgDB_insertReceivedDQMsg(m));
  // A failed insert has its own result, so a caller can tell it from a message that was already
  // there.
  EXPECT_EQ(db.msgDB_insertReceivedDQMsgUnlessDuplicate(m), DBManager::ReceivedResult::Failed);
}

TEST_F(MsgStoreTest, AReceivedMessageIntoAFreshFileIsStored) {
  DQMsg m = message(3, 1, "first ever");
  // Nothing has opened the store before this call, so the insert itself has to create the file and
  // its table.
  EXPECT_TRUE(db.msgDB_insertReceivedDQMsg(m));
  EXPECT_EQ(db.msgDB_fetchCount(3), 1);
}

TEST_F(MsgStoreTest, OneMessageByRowIdCarriesOnlyItsConversationAndText) {
  DQMsg m = message(31, 2, "body");
  m.status = 1;
  int64_t id = db.msgDB_insertDQMsg(m);
  DQMsg got = db.msgDB_getMsgFromID(id);
  EXPECT_EQ(got.idx, 31);
  EXPECT_EQ(got.content, "body");
  // The row was stored with status 1, but this look-up fills in just idx and content and leaves
  // the status at its default.
  EXPECT_EQ(got.status, 0);
  // An id without a row gives a blank message and no error; a caller recognises it by the idx of 0
  // and the absent content.
  DQMsg none = db.msgDB_getMsgFromID(id + 100);
  EXPECT_EQ(none.idx, 0);
  EXPECT_FALSE(none.content.has_value());
}

TEST_F(MsgStoreTest, UnreadCountsPerConversationReachTheHandlerOnTheQueue) {
  std::vector<nlohmann::json> seen;
  bool onStoreQueue = false;
  msgDataBase::setUnreadCountsHandler([&](const nlohmann::json& counts) {
    onStoreQueue = dbOnStoreQueue();
    seen.push_back(counts);
  });
  // With no messages stored the handler is still called, with an empty object, so a listener can
  // clear old counts.
  db.msgDB_getUnreadCount();
  db.msgDB_insertReceivedDQMsg(message(5, 1, "a"));
  db.msgDB_insertReceivedDQMsg(message(5, 1, "b"));
  db.msgDB_insertReceivedDQMsg(message(100000002, 1, "c"));
  DQMsg read = message(6, 1, "d");
  read.read = 1;
  db.msgDB_insertReceivedDQMsg(read);
  db.msgDB_getUnreadCount();
  // Checked straight after the call, which works because the handler has run by the time
  // msgDB_getUnreadCount returns.
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_TRUE(onStoreQueue);
  EXPECT_EQ(seen[0], nlohmann::json::object());
  // Both the conversation numbers and the counts are strings. Conversation 6 holds just a read
  // message and has no entry at all, not an entry of "0".
  EXPECT_EQ(seen[1], (nlohmann::json{{"5", "2"}, {"100000002", "1"}}));
}

TEST_F(MsgStoreTest, OpeningTheFriendsFileClosesTheMessageFile) {
  onQueue([&] {
    MsgDB& msgs = MsgDB::getDB();
    ASSERT_GT(msgs.insertDQMsg(message(1, 2, "x")), 0);
    // The two stores share one connection, so asking for the friends store closes the message file
    // under the reference held above.
    EVDB& friends = EVDB::getDB();
    EXPECT_TRUE(friends.isOpen());
    EXPECT_FALSE(msgs.isOpen());
    // With its file closed the store returns 0, an empty list or false. It does not reopen the
    // file by itself; only getDB does that.
    EXPECT_EQ(msgs.insertDQMsg(message(1, 2, "y")), 0);
    EXPECT_TRUE(msgs.fetchAllWithLimit(1, 0).empty());
    EXPECT_EQ(msgs.fetchCount(1), 0);
    EXPECT_FALSE(msgs.updateStatusWithValAndDate(1, 1, DbDate{}));
    // No statement of the message store ran against the friends file.
    EXPECT_TRUE(RecordStore::isOpenOn(EVDB::kFileName));
    MsgDB::getDB();
    EXPECT_TRUE(msgs.isOpen());
    // Just "x" is there: the insert tried while the store was closed was dropped, not kept for
    // later.
    EXPECT_EQ(msgs.fetchCount(1), 1);
  });
  auto tables = rawQuery("EVDB_1.0", "SELECT name FROM sqlite_master WHERE name = 'table_msgrecord'");
  EXPECT_TRUE(tables.empty());
}

TEST_F(MsgStoreTest, AFileOfAnOlderLayoutIsUsedWithoutAlteringItsTable) {
  const std::string old =
      "CREATE TABLE table_msgrecord ( _id INTEGER PRIMARY KEY AUTOINCREMENT, json TEXT DEFAULT '', idx "
      "INTEGER DEFAULT '0', content TEXT DEFAULT '', type INTEGER DEFAULT '0', read INTEGER DEFAULT '0', "
      "status INTEGER DEFAULT '0', date TEXT DEFAULT '1970-01-01 00:00:00 +0000' )";
  rawExec("MsgDB_1.4", old);
  // The date is given as a number, but the column is declared TEXT, so SQLite keeps it as the text
  // 1500000000.
  rawExec("MsgDB_1.4", "INSERT INTO table_msgrecord (idx, content, type, date) VALUES (9, 'old row', 1, 1500000000)");
  DQMsg m = message(9, 2, "new row", at(1600000000));
  m.attachPath = "ignored.jpg";
  // The message has an attachPath and this table has no column for it. The insert must leave the
  // value out and still store the row, not fail.
  EXPECT_GT(db.msgDB_insertDQMsg(m), 0);
  auto rows = db.msgDB_fetchAllWithLimit(9, 0);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].content, "new row");
  EXPECT_FALSE(rows[0].attachpath.has_value());  // the older table has no such column
  // The new row is dated later but was sent, so the received old row is the answer in this layout
  // too.
  EXPECT_EQ(db.msgDB_fetchRecentOne(9).at(0).content, "old row");
  db.msgDB_setAllMsgRead(9);
  auto schema = rawQuery("MsgDB_1.4", "SELECT sql FROM sqlite_master WHERE name = 'table_msgrecord'");
  ASSERT_EQ(schema.size(), 1u);
  // SQLite keeps the text of the CREATE statement and an added column would change it, so equal
  // text proves that the inserts, reads and marking above left the layout alone.
  EXPECT_EQ(schema[0]["sql"], "CREATE TABLE table_msgrecord ( _id INTEGER PRIMARY KEY AUTOINCREMENT, json TEXT "
                              "DEFAULT '', idx INTEGER DEFAULT '0', content TEXT DEFAULT '', type INTEGER "
                              "DEFAULT '0', read INTEGER DEFAULT '0', status INTEGER DEFAULT '0', date TEXT "
                              "DEFAULT '1970-01-01 00:00:00 +0000' )");
}

}  // namespace

namespace {

TEST_F(MsgStoreTest, EveryWriteOfTheMessageFileRaisesItsWriteCountAndReadsLeaveIt) {
  const int64_t sent = db.msgDB_insertDQMsg(message(7, 2, "sent"));
  DQMsg received = message(7, 1, "received");
  // Row 55 is a received one. The last case below uses this id to show that a sent-status change
  // leaves received rows alone.
  received._id = 55;
  ASSERT_TRUE(db.msgDB_insertReceivedDQMsg(received));
  DQMsg changed = message(7, 2, "changed");
  changed._id = static_cast<int32_t>(sent);
  struct Case {
    const char* what;
    std::function<void()> run;
    bool writes;
  };
  // The cases run in this order on one store, so the updates come before the case that deletes
  // their row. Deleting conversation 8, which has no rows, still counts as a write: the count
  // rises with the statement and not with the rows it changed.
  const Case cases[] = {
      {"insert", [&] { db.msgDB_insertDQMsg(message(7, 2, "more")); }, true},
      {"received insert", [&] { db.msgDB_insertReceivedDQMsg(message(7, 1, "in")); }, true},
      {"update", [&] { db.msgDB_updateMsg(changed); }, true},
      {"attachment state", [&] { db.msgDB_updateAttachStatus(changed); }, true},
      {"status", [&] { db.msgDB_updateStatusWithValAndDate(static_cast<int32_t>(sent), 1, at(5)); }, true},
      {"sent status", [&] { db.msgDB_updateSentStatusWithValAndDate(static_cast<int32_t>(sent), 2, at(6)); }, true},
      {"pending counter", [&] { db.msgDB_increaseMsgPendingFlag(static_cast<int32_t>(sent)); }, true},
      {"read marks", [&] { db.msgDB_setAllMsgRead(7); }, true},
      {"delete one", [&] { db.msgDB_deleteDQMsg(changed); }, true},
      {"delete all", [&] { db.msgDB_deleteAll(8); }, true},
      {"newest rows", [&] { db.msgDB_fetchAllWithLimit(7, 20); }, false},
      {"count", [&] { db.msgDB_fetchCount(7); }, false},
      {"recents", [&] { db.msgDB_fetchRecents(); }, false},
      {"pending rows", [&] { db.msgDB_getPendingMsg(); }, false},
      // A sent-status change that finds no sent row of that id writes nothing.
      {"sent status of no sent row", [&] { db.msgDB_updateSentStatusWithValAndDate(55, 1, at(7)); }, false},
  };
  for (const auto& c : cases) {
    const uint64_t before = msgStoreWriteCount();
    c.run();
    // Compared for difference and not for a step of one, so a call may raise the count more than
    // once.
    EXPECT_EQ(msgStoreWriteCount() != before, c.writes) << c.what;
  }
}

TEST_F(MsgStoreTest, LaterJobsReadAndMarkOnTheQueueAndSkipAStoreThatMoved) {
  for (int i = 0; i < 3; ++i) {
    DQMsg m = message(7, 1, "m" + std::to_string(i));
    m._id = 100 + i;
    ASSERT_TRUE(db.msgDB_insertReceivedDQMsg(m));
  }
  // The callback runs on the store queue while the test waits on its own thread, so the result is
  // handed over under a lock.
  std::mutex mu;
  std::condition_variable cv;
  std::optional<std::pair<uint64_t, std::vector<std::string>>> got;
  db.msgDB_fetchAllWithLimitLater(7, 2, [&](uint64_t writes, std::vector<MsgRecord> rows) {
    EXPECT_TRUE(dbOnStoreQueue());
    std::vector<std::string> texts;
    for (const auto& r : rows) texts.push_back(r.content.value_or(""));
    std::lock_guard lock(mu);
    got.emplace(writes, std::move(texts));
    cv.notify_all();
  });
  {
    std::unique_lock lock(mu);
    // The predicate covers a callback that finished before the wait began as well as a wake-up
    // without cause. The time limit turns a lost callback into a failure instead of a test that
    // hangs.
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(30), [&] { return got.has_value(); }));
  }
  // The count handed over with the rows equals the present one because nothing was written since;
  // a caller can compare the two to learn whether its rows are out of date.
  EXPECT_EQ(got->first, msgStoreWriteCount());
  EXPECT_EQ(got->second, (std::vector<std::string>{"m2", "m1"}));
  // The marking is a later job too: a call after it on the facade finds the rows read.
  db.msgDB_setAllMsgReadLater(7);
  for (const auto& r : db.msgDB_fetchAllWithLimit(7, 0)) EXPECT_EQ(r.read, 1);
  // Jobs asked for while the queue is busy, of a store whose sandbox then moves, do nothing.
  DQMsg unread = message(7, 1, "unread");
  unread._id = 200;
  ASSERT_TRUE(db.msgDB_insertReceivedDQMsg(unread));
  const auto moved = root_ / "moved";
  std::filesystem::create_directories(moved);
  std::atomic<bool> fetched{false};
  std::promise<void> release;
  // This job holds the queue until the promise is fulfilled, so the two jobs asked for next are
  // certain to be still waiting when the root is changed. The future is shared because that makes
  // the lambda copyable.
  dbStoreQueue().async([gate = release.get_future().share()] { gate.wait(); });
  db.msgDB_setAllMsgReadLater(7);
  db.msgDB_fetchAllWithLimitLater(7, 20, [&](uint64_t, std::vector<MsgRecord>) { fetched = true; });
  platform::Paths::setRootForTesting(moved);
  release.set_value();
  // Runs behind the two waiting jobs, so once it returns they have had their turn and the checks
  // below cannot come too early. It also drops the connection before the root changes back.
  onQueue([] { RecordStore::closeConnection(); });
  EXPECT_FALSE(fetched);
  // A job that ignored the move would have opened the store under the new root and left a message
  // file there.
  EXPECT_FALSE(std::filesystem::exists(RecordStore::pathFor(MsgDB::kFileName)));
  platform::Paths::setRootForTesting(root_);
  // Back in the first sandbox, the newest row is the one with id 200, and it is still unread, so
  // the marking job was skipped as well.
  EXPECT_EQ(db.msgDB_fetchAllWithLimit(7, 1).at(0).read, 0);
}

}  // namespace
