// The direct friends-file reader that gives MQuser values.
#include "store/mq_evdb_database.h"
#include "store/tests/test_support.h"

namespace {

class MQevdbReaderTest : public StoreTest {
 protected:
  DBManager& db = DBManager::sharedService();

  std::vector<MQuser> all() {
    std::vector<MQuser> users;
    onQueue([&] { users = MQevdbDataBase::sharedService().getAllUsers(); });
    return users;
  }
  std::optional<MQuser> one(int32_t idx) {
    std::optional<MQuser> user;
    onQueue([&] { user = MQevdbDataBase::sharedService().getUser(idx); });
    return user;
  }
};

// What a reader fills: the index, the account name and the nickname; nothing else.
struct Expected {
  int32_t idx;
  std::optional<std::string> address;
  std::optional<std::string> nickname;
};

void expectUser(const MQuser& u, const Expected& e) {
  SCOPED_TRACE(e.idx);
  EXPECT_EQ(u.idx(), e.idx);
  EXPECT_EQ(u.address(), e.address);
  EXPECT_EQ(u.nickname(), e.nickname);
  EXPECT_FALSE(u.profile() || u.mood() || u.deleted() || u.blocked() || u.possible() || u.joint() ||
               u.groupid() || u.r1());
}

TEST_F(MQevdbReaderTest, EveryRowOfEveryKindIsReadByIndex) {
  db.evdbm_insertAddressNickname(30, "carol", "Carol");
  db.evdbm_insertPossibleAddressNicknameJoint(7, "pat", "Pat", 3);
  db.evdbm_insertAddressNickname(12, "bob", "Bob");
  db.evdbm_block(12);
  db.evdbm_insertGroupNickname(5, "Hikers");
  db.evdbm_addSupport();
  db.evdbm_updateMoodWithMood(30, "sunny");
  // An older writer's row with neither account name nor nickname, and one with a number for a name.
  rawExec("EVDB_1.0", "INSERT INTO table_zunauserrecord (idx, address, nickname) VALUES (9, NULL, NULL)");
  rawExec("EVDB_1.0", "INSERT INTO table_zunauserrecord (idx, address, nickname) VALUES (-3, 'neg', 42)");

  const std::vector<Expected> expected = {
      {-3, "neg", "42"},
      {2, "support", "Support"},
      {4, "news_service", "Hot News"},
      {7, "pat", "Pat"},
      {9, std::nullopt, std::nullopt},
      {12, "bob", "Bob"},
      {30, "carol", "Carol"},
      {100000005, "[<GROUP>]100000005", "Hikers"},
  };
  auto users = all();
  ASSERT_EQ(users.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) expectUser(users[i], expected[i]);

  for (const Expected& e : expected) {
    auto u = one(e.idx);
    ASSERT_TRUE(u) << e.idx;
    expectUser(*u, e);
  }
  EXPECT_FALSE(one(8));
  EXPECT_FALSE(one(0));
}

TEST_F(MQevdbReaderTest, AnEmptyTableGivesNoUsers) {
  EXPECT_TRUE(all().empty());
  EXPECT_FALSE(one(1));
  // The reader made the table it found missing, as the record layer would.
  EXPECT_EQ(rawQuery("EVDB_1.0", "SELECT name FROM sqlite_master WHERE name = 'table_zunauserrecord'").size(), 1u);
}

TEST_F(MQevdbReaderTest, IndexesOutsideTheUserRangeAreLeftOut) {
  db.evdbm_insertAddressNickname(1, "a", "A");
  rawExec("EVDB_1.0", "INSERT INTO table_zunauserrecord (idx, address, nickname) VALUES (5000000000, 'big', 'Big')");
  rawExec("EVDB_1.0", "INSERT INTO table_zunauserrecord (idx, address, nickname) VALUES (-2147483649, 'low', 'Low')");
  rawExec("EVDB_1.0", "INSERT INTO table_zunauserrecord (idx, address, nickname) VALUES (2147483647, 'top', 'Top')");
  std::string log;
  platform::Log::setCaptureForTesting(&log);
  auto users = all();
  platform::Log::setCaptureForTesting(nullptr);
  ASSERT_EQ(users.size(), 2u);
  expectUser(users[0], {1, "a", "A"});
  expectUser(users[1], {2147483647, "top", "Top"});
  EXPECT_NE(log.find("left out: 2"), std::string::npos) << log;
  // A look-up by a user index can never reach those rows: 5000000000 wraps to 705032704.
  EXPECT_FALSE(one(705032704));
}

TEST_F(MQevdbReaderTest, AFileThatCannotBeOpenedGivesNothing) {
  // A folder where the friends file should be: no connection can be made to it.
  std::filesystem::create_directories(storeFile("EVDB_1.0"));
  std::string log;
  platform::Log::setCaptureForTesting(&log);
  onQueue([] {
    MQevdbDataBase& r = MQevdbDataBase::sharedService();
    EXPECT_FALSE(r.openDB());
    EXPECT_TRUE(r.getAllUsers().empty());
    EXPECT_FALSE(r.getUser(1));
    EXPECT_TRUE(r.closeDB());
  });
  platform::Log::setCaptureForTesting(nullptr);
  EXPECT_NE(log.find("error open db"), std::string::npos);
}

TEST_F(MQevdbReaderTest, ReadsWhatTheRecordLayerWroteSinceTheLastRead) {
  db.evdbm_insertAddressNickname(3, "ann", "Ann");
  ASSERT_EQ(all().size(), 1u);
  db.evdbm_updateNicknameWithVal(3, "Annie");
  db.evdbm_deleteUser(3);
  db.evdbm_insertAddressNickname(4, "dan", "Dan");
  auto users = all();
  ASSERT_EQ(users.size(), 1u);
  expectUser(users[0], {4, "dan", "Dan"});
}

}  // namespace
