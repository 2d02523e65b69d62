// The friends store: row kinds and their transitions, groups, built-in contacts, raw queries.
#include "store/evdb.h"
#include "store/friends_database.h"
#include "store/mq_user.h"
#include "store/tests/test_support.h"
#include "platform/clock.h"

namespace {
using namespace std::chrono;

// makeKind puts a row into a given state and kindOf reads the state back from the flags, so a test
// can name states instead of columns.
class FriendsStoreTest : public StoreTest {
 protected:
  DBManager& db = DBManager::sharedService();

  enum Kind { NoRow, Friend, Possible, Blocked, Deleted };
  // Deleted needs a raw UPDATE because evdbm_deleteUser removes the row instead of marking it.
  // Blocked starts from a friend row, since blocking a number without a row creates none.
  void makeKind(int32_t idx, Kind k) {
    switch (k) {
      case NoRow: return;
      case Friend: db.evdbm_insertAddressNickname(idx, "a", "n"); return;
      case Possible: db.evdbm_insertPossibleAddressNicknameJoint(idx, "a", "n", 5); return;
      case Blocked:
        db.evdbm_insertAddressNickname(idx, "a", "n");
        db.evdbm_block(idx);
        return;
      case Deleted:
        db.evdbm_insertAddressNickname(idx, "a", "n");
        rawExec("EVDB_1.0", "UPDATE table_zunauserrecord SET deleted = 1 WHERE idx = " + std::to_string(idx));
        return;
    }
  }
  // The first flag that is set decides, in the order blocked, deleted, possible. A row that is
  // both blocked and possible therefore counts as Blocked, and a row with none of the three is a
  // Friend.
  Kind kindOf(int32_t idx) {
    auto row = db.evdbm_getUser(idx);
    if (!row) return NoRow;
    if (dbRowInt(*row, "blocked") == 1) return Blocked;
    if (dbRowInt(*row, "deleted") == 1) return Deleted;
    return dbRowInt(*row, "possible") == 1 ? Possible : Friend;
  }
};

TEST_F(FriendsStoreTest, RowKindsMoveAsTheTransitionTableSays) {
  enum Op { Insert, InsertPossible, Block, Remove };
  struct Case { Kind from; Op op; Kind to; };
  // Both inserts override whatever state was there, so a blocked or deleted row comes back, and a
  // Friend inserted as possible turns into Possible. Block on a missing row leaves it missing.
  const Case cases[] = {
      {NoRow, Insert, Friend},         {NoRow, InsertPossible, Possible},
      {Possible, Insert, Friend},      {Blocked, Insert, Friend},
      {Deleted, Insert, Friend},       {Friend, InsertPossible, Possible},
      {Blocked, InsertPossible, Possible}, {Deleted, InsertPossible, Possible},
      {NoRow, Block, NoRow},           {Friend, Block, Blocked},
      {Possible, Block, Blocked},      {Deleted, Block, Blocked},
      {Friend, Remove, NoRow},         {Blocked, Remove, NoRow},
      {Possible, Remove, NoRow},
  };
  int32_t idx = 1000;
  for (const Case& c : cases) {
    // Each case works on its own number, from 1001 upwards, because the rows of earlier cases stay
    // in the same store.
    ++idx;
    makeKind(idx, c.from);
    // Checks the starting state first; without it a case could pass although makeKind had not
    // built the row it is about.
    ASSERT_EQ(kindOf(idx), c.from) << idx;
    switch (c.op) {
      case Insert: EXPECT_TRUE(db.evdbm_insertAddressNickname(idx, "acc", "nick")); break;
      case InsertPossible: EXPECT_TRUE(db.evdbm_insertPossibleAddressNicknameJoint(idx, "acc", "nick", 3)); break;
      case Block: db.evdbm_block(idx); break;
      case Remove: db.evdbm_deleteUser(idx); break;
    }
    EXPECT_EQ(kindOf(idx), c.to) << "case from " << c.from << " op " << c.op;
    auto row = db.evdbm_getUser(idx);
    // Only the inserts write names, and after Remove there is no row to look at. makeKind stored
    // "a" and "n", so finding "acc" and "nick" proves that an insert also overwrites the names of
    // an existing row.
    if (row && (c.op == Insert || c.op == InsertPossible)) {
      // Every flag but the one of the new kind is cleared.
      EXPECT_EQ(dbRowInt(*row, "blocked") + dbRowInt(*row, "deleted"), 0);
      EXPECT_EQ(row->address, "acc");
      EXPECT_EQ(row->nickname, "nick");
    }
  }
}

TEST_F(FriendsStoreTest, InsertPossibleKeepsJointOnAnExistingRow) {
  EXPECT_TRUE(db.evdbm_insertPossibleAddressNicknameJoint(5, "a", "n", 4));
  EXPECT_EQ(dbRowInt(*db.evdbm_getUser(5), "joint"), 4);
  // The second call succeeds but its 9 is dropped: joint is written when the row is created and is
  // left alone afterwards.
  EXPECT_TRUE(db.evdbm_insertPossibleAddressNicknameJoint(5, "a", "n", 9));
  EXPECT_EQ(dbRowInt(*db.evdbm_getUser(5), "joint"), 4);
  // A friend row has a joint of 0, and turning it into a possible friend keeps that 0 instead of
  // taking the 9.
  db.evdbm_insertAddressNickname(6, "a", "n");
  db.evdbm_insertPossibleAddressNicknameJoint(6, "a", "n", 9);
  EXPECT_EQ(dbRowInt(*db.evdbm_getUser(6), "joint"), 0);
}

TEST_F(FriendsStoreTest, InsertingStampsTheTimeWithNow) {
  auto clock = std::make_shared<platform::ManualClock>();
  clock->setWall(DbDate(seconds(1700000000)));
  platform::Clock::setCurrent(clock);
  db.evdbm_insertAddressNickname(8, "a", "n");
  clock->setWall(DbDate(seconds(1700000100)));
  db.evdbm_insertAddressNickname(8, "a", "n2");
  // The manual clock is taken out before the check, so that a failure there cannot leave later
  // tests with a stopped clock.
  platform::Clock::setCurrent(nullptr);
  // The later of the two times is expected: inserting over an existing row stamps it again.
  EXPECT_EQ(db.evdbm_getUser(8)->time, DbDate(seconds(1700000100)));
}

TEST_F(FriendsStoreTest, AGroupRowIsKeyedByItsConversationNumber) {
  EXPECT_TRUE(db.evdbm_insertGroupNickname(25, "Climbers"));
  // The row is looked up by conversation number, 100000000 + 25, while the group calls take the
  // bare group id 25.
  auto row = db.evdbm_getUser(100000025);
  ASSERT_TRUE(row);
  EXPECT_EQ(row->address, "[<GROUP>]100000025");
  EXPECT_EQ(row->groupid, 25);
  EXPECT_EQ(row->nickname, "Climbers");
  EXPECT_TRUE(db.evdbm_groupExists(25));
  // A second call renames and keeps one row, clearing a deleted mark.
  rawExec("EVDB_1.0", "UPDATE table_zunauserrecord SET deleted = 1 WHERE idx = 100000025");
  EXPECT_TRUE(db.evdbm_insertGroupNickname(25, "Hikers"));
  EXPECT_EQ(db.evdbm_getUser(100000025)->nickname, "Hikers");
  EXPECT_FALSE(db.evdbm_isDeleted(100000025));
  EXPECT_EQ(rawQuery("EVDB_1.0", "SELECT idx FROM table_zunauserrecord").size(), 1u);
  db.evdbm_updateGroupNicknameWithVal(25, "Walkers");
  EXPECT_EQ(db.evdbm_getUser(100000025)->nickname, "Walkers");
  db.evdbm_deleteGroup(25);
  EXPECT_FALSE(db.evdbm_getUser(100000025));
  EXPECT_FALSE(db.evdbm_groupExists(25));
  // A group id whose conversation number does not fit 32 bits is refused.
  EXPECT_FALSE(db.evdbm_insertGroupNickname(2100000000, "too big"));
}

TEST_F(FriendsStoreTest, CheckGroupIsNoForNoRowOrMoreThanOne) {
  EXPECT_FALSE(db.evdbm_groupExists(3));
  db.evdbm_insertGroupNickname(3, "g");
  EXPECT_TRUE(db.evdbm_groupExists(3));
  // This row has another idx but the same groupid, which makes two matches for group 3. The answer
  // turns to no, so the check goes by the groupid column and wants exactly one row.
  rawExec("EVDB_1.0", "INSERT INTO table_zunauserrecord (idx, groupid) VALUES (77, 3)");
  EXPECT_FALSE(db.evdbm_groupExists(3));
}

TEST_F(FriendsStoreTest, BuiltInContactsAreInsertedOnceAndKeepTheirRows) {
  db.evdbm_addSupport();
  db.evdbm_updateNicknameWithVal(2, "Helpdesk");
  // The second call must find the existing rows and leave them alone; otherwise the new nickname
  // "Helpdesk" would be lost.
  db.evdbm_addSupport();
  auto support = db.evdbm_getUser(2);
  auto news = db.evdbm_getUser(4);
  ASSERT_TRUE(support && news);
  EXPECT_EQ(support->address, "support");
  EXPECT_EQ(support->nickname, "Helpdesk");
  EXPECT_EQ(news->address, "news_service");
  EXPECT_EQ(news->nickname, "Hot News");
  EXPECT_EQ(db.evdbm_friendCount(), 2);
}

TEST_F(FriendsStoreTest, FlagsAndLookUps) {
  db.evdbm_insertAddressNickname(10, "ten", "Ten");
  EXPECT_EQ(db.evdbm_profile(10), 0);
  db.evdbm_updateProfileWithVal(10, 7);
  EXPECT_EQ(db.evdbm_profile(10), 7);
  // A missing row also gives 0, so a profile of 0 does not tell whether the user exists.
  EXPECT_EQ(db.evdbm_profile(11), 0);
  EXPECT_TRUE(db.evdbm_updateMoodWithMood(10, "sunny"));
  db.evdbm_updateSecurityWithVal(10, 1);
  db.evdbm_updateAddressWithVal(10, "tenner");
  auto user = db.evdbm_getZunaUser(10);
  ASSERT_TRUE(user);
  EXPECT_EQ(user->address(), "tenner");
  // The value set through evdbm_updateSecurityWithVal comes out as r1 of the user object.
  EXPECT_EQ(user->r1(), 1);
  EXPECT_EQ(user->mood(), "");  // not taken from the row
  EXPECT_FALSE(db.evdbm_getZunaUser(11));
  EXPECT_FALSE(db.evdbm_isBlocked(10));
  db.evdbm_block(10);
  EXPECT_TRUE(db.evdbm_isBlocked(10));
  EXPECT_EQ(db.evdbm_fetchBlockedUsers().size(), 1u);
  // This part uses EVDB directly, so it runs as a job on the store queue. The reference stays
  // usable after close, and its look-ups then answer no instead of opening the file again.
  onQueue([] {
    EVDB& evdb = EVDB::getDB();
    EXPECT_TRUE(evdb.isFriend(10));  // a blocked row still exists
    EXPECT_FALSE(evdb.isFriend(11));
    EVDB::close();
    EXPECT_FALSE(evdb.isFriend(10));  // store not open
  });
}

TEST_F(FriendsStoreTest, FriendsAmongAnswersAsIsFriendDoesForEachNumberInOneRead) {
  // Every kind of row counts; numbers without a row do not.
  const struct { int32_t idx; Kind kind; bool hasRow; } rows[] = {
      {21, Friend, true}, {22, Possible, true}, {23, Blocked, true}, {24, Deleted, true}, {25, NoRow, false},
  };
  // All five numbers are asked for, but 25 has no row and must be missing from the answer; the
  // others are expected in the order asked.
  std::vector<int32_t> asked, expected;
  for (const auto& r : rows) {
    makeKind(r.idx, r.kind);
    asked.push_back(r.idx);
    if (r.hasRow) expected.push_back(r.idx);
  }
  EXPECT_EQ(db.evdbm_friendsAmong(asked), expected);
  EXPECT_TRUE(db.evdbm_friendsAmong({}).empty());
  // Past one statement's numbers, asked in any order and twice: the answer keeps the order
  // asked and names each number once. 100..139 without rows, 121 and 135 given rows here.
  db.evdbm_insertAddressNickname(135, "a", "n");
  db.evdbm_insertPossibleAddressNicknameJoint(121, "a", "n", 1);
  std::vector<int32_t> many;
  for (int32_t i = 139; i >= 100; --i) many.push_back(i);
  many.push_back(135);
  many.push_back(22);
  // Counting down from 139, the number 135 is met before 121, and 22 comes last. The second 135
  // adds nothing.
  EXPECT_EQ(db.evdbm_friendsAmong(many), (std::vector<int32_t>{135, 121, 22}));
  // Another connection's writes (as another process makes them) show at the next read.
  rawExec("EVDB_1.0", "DELETE FROM table_zunauserrecord WHERE idx = 21");
  rawExec("EVDB_1.0", "INSERT INTO table_zunauserrecord (idx, address, nickname) VALUES (25, 'x', 'X')");
  // 21 has gone and 25 has appeared, so the answer comes from the file at each read and not from
  // rows remembered earlier.
  EXPECT_EQ(db.evdbm_friendsAmong(asked), (std::vector<int32_t>{22, 23, 24, 25}));
  onQueue([] {
    EVDB& evdb = EVDB::getDB();
    EVDB::close();
    const int32_t one[] = {22};
    EXPECT_TRUE(evdb.friendsAmong(one).empty());  // store not open
  });
}

TEST_F(FriendsStoreTest, RemovingAUserDeletesTheRowItself) {
  db.evdbm_insertAddressNickname(12, "a", "n");
  platform::Log::setCaptureForTesting(nullptr);
  std::string log;
  // Capture begins after the insert, so the text holds what the two deletions log. The second
  // deletion finds no row and must pass quietly.
  platform::Log::setCaptureForTesting(&log);
  db.evdbm_deleteUser(12);
  db.evdbm_deleteUser(12);
  platform::Log::setCaptureForTesting(nullptr);
  EXPECT_FALSE(db.evdbm_getUser(12));
  EXPECT_FALSE(db.evdbm_isDeleted(12));
  // The log text is matched letter for letter, so changing its wording in the store breaks this
  // check.
  EXPECT_NE(log.find("success at delteing 1"), std::string::npos);
}

TEST_F(FriendsStoreTest, FriendListsLeaveOutBlockedDeletedAndPossibleRows) {
  EXPECT_TRUE(db.evdbm_fetchFriend().empty());
  EXPECT_EQ(db.evdbm_friendCount(), 0);
  auto clock = std::make_shared<platform::ManualClock>();
  platform::Clock::setCurrent(clock);
  clock->setWall(DbDate(seconds(1600000000)));
  db.evdbm_insertAddressNickname(1, "a", "Anna");
  clock->setWall(DbDate(seconds(1700000000)));
  db.evdbm_insertAddressNickname(2, "z", "Zoe");
  clock->setWall(DbDate(seconds(1710000000)));
  // The possible and blocked rows below get this same newest time, so they would show up near the
  // top of the list by time if they were not filtered out.
  db.evdbm_insertGroupNickname(4, "Group");
  db.evdbm_insertPossibleAddressNicknameJoint(3, "p", "Possible", 1);
  db.evdbm_insertAddressNickname(5, "b", "Blocked");
  db.evdbm_block(5);
  // Moves Anna from 1600000000 to 1650000000, which is still older than Zoe at 1700000000.
  clock->setWall(DbDate(seconds(1650000000)));
  db.evdbm_updateTime(1);
  db.evdbm_updateTime(999);  // no row: nothing changes
  platform::Clock::setCurrent(nullptr);
  // An undated row from an older writer sorts last by time.
  rawExec("EVDB_1.0", "INSERT INTO table_zunauserrecord (idx, nickname) VALUES (6, 'Old')");

  auto names = [](const std::vector<ZunaUserRecord>& rows) {
    std::vector<std::string> out;
    for (const auto& r : rows) out.push_back(r.nickname.value_or("(null)"));
    return out;
  };
  // Friends come in descending order of nickname. By time the order is Group at 1710000000, Zoe,
  // Anna, and then the row without a date.
  EXPECT_EQ(names(db.evdbm_fetchFriend()), (std::vector<std::string>{"Zoe", "Old", "Group", "Anna"}));
  EXPECT_EQ(names(db.evdbm_fetchAllByTime()), (std::vector<std::string>{"Group", "Zoe", "Anna", "Old"}));
  EXPECT_EQ(db.evdbm_friendCount(), 4);
  // The file holds all six rows, so the possible and blocked ones are left out by the queries and
  // were not removed.
  EXPECT_EQ(rawQuery("EVDB_1.0", "SELECT idx FROM table_zunauserrecord").size(), 6u);
}

TEST_F(FriendsStoreTest, AFileThatCannotBeOpenedGivesEveryQueryItsEmptyResult) {
  // A folder where the friends file should be: no connection can be made to it.
  std::filesystem::create_directories(storeFile("EVDB_1.0"));
  std::string log;
  platform::Log::setCaptureForTesting(&log);
  onQueue([] {
    FriendsDataBase& f = FriendsDataBase::sharedService();
    EXPECT_FALSE(f.openDB());
    EXPECT_TRUE(f.user_getFriendList().empty());
    EXPECT_TRUE(f.user_getFriendListByTime().empty());
    EXPECT_FALSE(f.user_getFriendFromIDX(1).has_value());
    EXPECT_EQ(f.user_getFriendCount(), 0);
    EXPECT_FALSE(f.user_updateTime(1));
    // The deletion returns nothing to check; its outcome is seen in the log line ending in 0 that
    // is looked for below.
    f.deleteOneUserByIdx(1);
    // Closing succeeds even though no connection was ever made, so callers need not track whether
    // the open worked.
    EXPECT_TRUE(f.closeDB());
  });
  platform::Log::setCaptureForTesting(nullptr);
  EXPECT_NE(log.find("error open db"), std::string::npos);
  EXPECT_NE(log.find("success at delteing 0"), std::string::npos);
}

TEST(MQuserModel, FieldsStartAbsentAndKeepWhatIsSet) {
  MQuser u;
  // The getters return optionals, so this tests for presence and not for value; a field that
  // started as 0 would already fail here.
  EXPECT_FALSE(u.idx() || u.address() || u.nickname() || u.profile() || u.mood() || u.deleted() ||
               u.blocked() || u.possible() || u.joint() || u.groupid() || u.r1());
  u.setIdx(7);
  u.setAddress("ann");
  u.setNickname("Ann");
  u.setProfile(2);
  u.setMood("hi");
  u.setDeleted(0);
  u.setBlocked(1);
  u.setPossible(0);
  u.setJoint(3);
  u.setGroupid(0);
  u.setR1(9);
  EXPECT_EQ(*u.idx(), 7);
  EXPECT_EQ(*u.address(), "ann");
  EXPECT_EQ(*u.nickname(), "Ann");
  EXPECT_EQ(*u.profile(), 2);
  EXPECT_EQ(*u.mood(), "hi");
  // A stored 0 is present and differs from a field that was never set, so code that reads these
  // must test presence before value.
  EXPECT_EQ(*u.deleted(), 0);
  EXPECT_EQ(*u.blocked(), 1);
  EXPECT_EQ(*u.possible(), 0);
  EXPECT_EQ(*u.joint(), 3);
  EXPECT_EQ(*u.groupid(), 0);
  EXPECT_EQ(*u.r1(), 9);
  u.setNickname(std::nullopt);
  EXPECT_FALSE(u.nickname());
}

}  // namespace
