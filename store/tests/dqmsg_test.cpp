// The message model: conversations, kinds, markers, time flags and the stored row as a message.
#include "store/annouce_db.h"
#include "store/dqmsg.h"
#include "store/msg_db.h"
#include "store/records.h"
#include "store/tests/test_support.h"

namespace {
using namespace std::chrono;

// A duration of double seconds does not turn into the clock's whole ticks by itself, so the cast
// is spelled out; parts finer than one tick are dropped.
DbDate secondsAt(double secs) { return DbDate(duration_cast<system_clock::duration>(duration<double>(secs))); }

TEST(DQMsgModel, GroupConversationsStartAboveOneHundredMillion) {
  // 100000000 itself is still a one-to-one number and the first group is 100000001. The group id
  // is what lies above that base, so 100000012 gives 12, and a number that is not a group gives 0.
  struct Case { int32_t idx; bool group; int32_t groupId; } cases[] = {
      {1, false, 0}, {99999999, false, 0}, {100000000, false, 0}, {100000001, true, 1},
      {100000012, true, 12}, {0, false, 0}};
  for (const auto& c : cases) {
    EXPECT_EQ(dqmsg::isGroup(c.idx), c.group) << c.idx;
    EXPECT_EQ(dqmsg::groupIdOf(c.idx), c.groupId) << c.idx;
  }
}

TEST(DQMsgModel, KindsAndTheirNotDownloadedForms) {
  // A pending value of 0 means that the kind has no not-downloaded form, as for 3 and 32.
  struct Case { int32_t kind, pending, back; } cases[] = {
      {0, 0, 0}, {1, 20, 1}, {2, 21, 2}, {4, 22, 4}, {8, 23, 8}, {16, 24, 16}, {3, 0, 3}, {32, 0, 32}};
  for (const auto& c : cases) {
    EXPECT_EQ(dqmsg::notDownloadedKind(c.kind), c.pending) << c.kind;
    // Where there is no pending form the kind itself is passed in, so 3 must come back as 3;
    // passing the 0 would test nothing about 3.
    EXPECT_EQ(dqmsg::downloadedKind(c.pending == 0 ? c.kind : c.pending), c.back) << c.kind;
  }
  // Values that are not downloading forms stay as they are.
  EXPECT_EQ(dqmsg::downloadedKind(25), 25);
  // 19 and 25 are the neighbours of the range 20 to 24, so a bound that is off by one at either
  // end shows here.
  EXPECT_EQ(dqmsg::downloadedKind(19), 19);
}

TEST(DQMsgModel, MarkersAreReadByPrefix) {
  using M = dqmsg::Marker;
  // Most markers match as a prefix, so "(Vm)12" is Voice, but the sticker form must be the whole
  // text: "(g.f001) hi" is None. Sticker numbers run from 001 to 100, with 000 and 101 as the
  // failing neighbours. A leading space defeats the match.
  struct Case { const char* content; M marker; } cases[] = {
      {"(Vm)12", M::Voice}, {"(Vm)", M::Voice}, {"(iMG)", M::Picture},
      {"(fl) 1.00KB ", M::File}, {"(fl)3KB", M::File}, {"(fl)1.00KB\nreport.txt", M::File},
      {"(PDF) 2.00KB  ", M::Pdf}, {"(MP3) 0.00KB ", M::Mp3}, {"(WORD) 1.00KB ", M::Word},
      {"(PPT) 9.00KB ", M::Ppt}, {"here I am (1.000000, 2.000000)", M::Location},
      {"here I am", M::Location}, {"(iPh)", M::WalkieTalkie}, {"(g.f001)", M::Sticker},
      {"(g.f100)", M::Sticker}, {"(g.f000)", M::None}, {"(g.f101)", M::None},
      {"(g.f001) hi", M::None}, {"(COt)", M::CallOut}, {"(ICc) Duration  1:05", M::CallIn},
      {"(MdC) MissedCall", M::MissedCall}, {"hello", M::None}, {"", M::None}, {" (iMG)", M::None}};
  for (const auto& c : cases) EXPECT_EQ(dqmsg::markerOf(c.content), c.marker) << c.content;
  // The suffix is the row id in lower-case hex without padding: 255 gives ff and 1 gives a single
  // digit.
  EXPECT_EQ(dqmsg::rowIdSuffix(255), "/`ff");
  EXPECT_EQ(dqmsg::rowIdSuffix(1), "/`1");
}

TEST(DQMsgModel, TimeFlagsFollowTheReference) {
  // Each case: the gap of the second message after the first (the first always gets 1).
  struct Case { double gap; int flag; } cases[] = {
      {0, -1}, {59, -1}, {60, 0}, {86399, 0}, {86400, 0}, {86401, 1}};
  for (const auto& c : cases) {
    std::vector<DQMsg> ms(2);
    ms[0].date = secondsAt(1700000000);
    ms[1].date = secondsAt(1700000000 + c.gap);
    dqmsg::computeTimeFlags(ms);
    EXPECT_EQ(ms[0].timeFlag, 1);
    EXPECT_EQ(ms[1].timeFlag, c.flag) << c.gap;
  }
  // A 0 moves the reference, a -1 does not: 0, +30 (-1), +70 (0: 70 s after the first),
  // +100 (-1: 30 s after the reference at +70), +140 (0).
  std::vector<DQMsg> ms(5);
  const double offsets[] = {0, 30, 70, 100, 140};
  for (size_t i = 0; i < ms.size(); ++i) ms[i].date = secondsAt(1700000000 + offsets[i]);
  dqmsg::computeTimeFlags(ms);
  std::vector<int> flags;
  for (auto& m : ms) flags.push_back(m.timeFlag);
  // If the -1 at +30 had moved the reference, the message at +70 would be 40 seconds away and get
  // -1 instead of 0.
  EXPECT_EQ(flags, (std::vector<int>{1, -1, 0, -1, 0}));
}

class DQMsgRowTest : public StoreTest {};

TEST_F(DQMsgRowTest, AStoredRowReadsBackAsTheMessage) {
  DBManager& db = DBManager::sharedService();
  DQMsg m;
  m.idx = 100000007;
  m.type = 2;
  m.status = 1;
  m.read = 1;
  m.attachment = 8;
  m.attachPath = "IMG_0000002A.mp4";
  m.content = "(fl)3KB";
  m.remote = "srv.mp4";
  m.url = "http://h/onair/ulfiles/srv.mp4";
  m.member_idx = 77;
  m.groupid = 7;
  m.pending = 1;
  // The two dates differ by one second, so a mix-up of their columns would fail the comparisons
  // below.
  m.date = secondsAt(1700000005);
  m.localDate = secondsAt(1700000006);
  const auto id = int32_t(db.msgDB_insertDQMsg(m));
  ASSERT_GT(id, 0);
  DQMsg nullContent;
  nullContent.idx = 100000007;
  nullContent.type = 1;
  db.msgDB_insertDQMsg(nullContent);
  // A limit of 0 returns all rows, newest first: rows[0] is the nearly empty message stored second
  // and rows[1] is the full one.
  auto rows = db.msgDB_fetchAllWithLimit(100000007, 0);
  ASSERT_EQ(rows.size(), 2u);
  const DQMsg got = dqmsg::fromRecord(rows[1]);
  EXPECT_EQ(got._id, id);
  EXPECT_EQ(got.idx, 100000007);
  EXPECT_EQ(got.type, 2);
  EXPECT_EQ(got.status, 1);
  EXPECT_EQ(got.read, 1);
  EXPECT_EQ(got.attachment, 8);
  EXPECT_EQ(got.attachPath, "IMG_0000002A.mp4");
  EXPECT_EQ(got.content, "(fl)3KB");
  EXPECT_EQ(got.remote, "srv.mp4");
  EXPECT_EQ(got.url, "http://h/onair/ulfiles/srv.mp4");
  EXPECT_EQ(got.member_idx, 77);
  EXPECT_EQ(got.groupid, 7);
  EXPECT_EQ(got.pending, 1);
  EXPECT_EQ(got.date, secondsAt(1700000005));
  EXPECT_EQ(got.localDate, secondsAt(1700000006));
  // A content that was never set reads back as empty text, while an attachPath or remote that was
  // never set stays absent.
  const DQMsg empty = dqmsg::fromRecord(rows[0]);
  EXPECT_EQ(empty.content, "");
  EXPECT_FALSE(empty.attachPath.has_value());
  EXPECT_FALSE(empty.remote.has_value());
}

TEST_F(DQMsgRowTest, OneLeadingSlashNamesTheSameDocumentsFile) {
  const auto docs = platform::Paths::documents();
  // A single leading slash is dropped, so both spellings give the same path directly inside the
  // documents folder.
  EXPECT_EQ(msgAttachmentFile("/IMG_0000002A.mp4"), docs / "IMG_0000002A.mp4");
  EXPECT_EQ(msgAttachmentFile("IMG_0000002A.mp4"), docs / "IMG_0000002A.mp4");
  for (const char* bad : {"//IMG.mp4", "/", "/../x", "/a/b"}) EXPECT_FALSE(msgAttachmentFile(bad)) << bad;
}

}  // namespace

namespace {

class AnnouncementStoreTest : public StoreTest {
 protected:
  // Runs one open-operation-close cycle of the announcement job.
  template <class Fn>
  auto cycle(Fn fn) {
    // The decltype operand is not evaluated, so the store is not opened here. The result starts as
    // a default value and is filled inside the cycle, which must have finished by the time out is
    // returned.
    decltype(fn(AnnouceDB::getDB())) out{};
    DBManager::sharedService().runStoreCycle([&] {
      out = fn(AnnouceDB::getDB());
      AnnouceDB::close();
    });
    return out;
  }
  bool exists(int32_t id, int32_t sender) {
    return cycle([&](AnnouceDB& a) { return a.existsAlreadyFrom(id, sender); });
  }
  // Yields a positive number when the pair is recorded, -1 when it was there already, and no value
  // when the store is closed.
  std::optional<int64_t> insert(int32_t id, int32_t sender) {
    return cycle([&](AnnouceDB& a) { return a.insertFrom(id, sender); });
  }
};

TEST_F(AnnouncementStoreTest, EachIdAndSenderIsRecordedOnceEvenWhenAnotherSenderReusesTheId) {
  // A fresh install knows nothing.
  for (auto [id, sender] : {std::pair{7, 4}, {7, 5}, {1, 1}}) EXPECT_FALSE(exists(id, sender));
  EXPECT_EQ(insert(7, 4), 7);
  EXPECT_TRUE(exists(7, 4));
  EXPECT_FALSE(exists(7, 5));
  // The same id from another sender is recorded beside it, and the first stays as it was.
  EXPECT_GT(insert(7, 5).value_or(-1), 0);
  EXPECT_TRUE(exists(7, 5));
  EXPECT_TRUE(exists(7, 4));
  EXPECT_FALSE(exists(7, 6));
  // Run twice: nothing new is recorded.
  EXPECT_EQ(insert(7, 4), -1);
  EXPECT_EQ(insert(7, 5), -1);
  EXPECT_TRUE(exists(7, 4));
  EXPECT_TRUE(exists(7, 5));
  // Sender 5 added no row to this table although exists(7, 5) is true, so the first sender's row
  // is alone here and keeps its idx of 4.
  DbRows rows = rawQuery(AnnouceDB::kFileName, "SELECT _id, idx FROM table_annoucerecord");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(dbRowInt(rows[0], "idx"), 4);
  // A closed store answers YES and records nothing.
  bool closedAnswer = false;
  // Starts with a value, and closedAnswer starts as false, so the results checked below can only
  // come from the calls on the closed store.
  std::optional<int64_t> closedInsert = 1;
  DBManager::sharedService().runStoreCycle([&] {
    AnnouceDB& a = AnnouceDB::getDB();
    AnnouceDB::close();
    closedAnswer = a.existsAlreadyFrom(8, 8);
    closedInsert = a.insertFrom(8, 8);
  });
  EXPECT_TRUE(closedAnswer);
  EXPECT_FALSE(closedInsert.has_value());
  // Once reopened, the store does not know the pair: the YES given while closed was no recorded
  // fact, and the insert left nothing behind.
  EXPECT_FALSE(exists(8, 8));
}

}  // namespace
