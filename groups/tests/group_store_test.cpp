// The group member store through the facade: counts across groups, removal of one group, the
// rank of a row inserted without one, and the store's answers while another file is open.
#include "store/group_db.h"
#include "store/tests/test_support.h"

#include <gtest/gtest.h>

namespace {

class GroupStoreTest : public StoreTest {
 protected:
  DBManager& db = DBManager::sharedService();
};

TEST_F(GroupStoreTest, TwoGroupsOfThreeCountSixAndRemovingOneKeepsTheOther) {
  for (int32_t g : {3, 4}) {
    for (int32_t idx : {101, 102, 103}) {
      ASSERT_GT(db.groupDB_insertIdxWithNameRankUsername(g, idx, "n" + std::to_string(idx), idx == 101 ? 0 : 1, "a"), 0);
    }
  }
  EXPECT_EQ(db.groupDB_getGroupCount(), 6);
  EXPECT_TRUE(db.groupDB_deleteGroup(3));
  EXPECT_TRUE(db.groupDB_fetchMembers(3).empty());
  EXPECT_EQ(db.groupDB_fetchMembers(4), (std::vector<int32_t>{101, 102, 103}));
  EXPECT_EQ(db.groupDB_getGroupCount(), 3);
  auto lead = db.groupDB_getLeadForGroupID(4);
  ASSERT_TRUE(lead);
  EXPECT_EQ(lead->idx, 101);
  EXPECT_EQ(lead->leader, std::optional<int64_t>(0));
  EXPECT_EQ(lead->address, std::optional<std::string>("a"));
}

TEST_F(GroupStoreTest, ARowWithoutRankLeadsSoTwoSuchRowsLeaveNoLeader) {
  struct Case {
    const char* name;
    bool rankedLeader;  // a ranked leader row besides the three-field one
    std::optional<int32_t> lead;
  } cases[] = {{"three-field row alone", false, 201}, {"besides a ranked leader", true, std::nullopt}};
  int32_t group = 10;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ++group;
    if (c.rankedLeader) db.groupDB_insertIdxWithNameRankUsername(group, 200, "Lead", 0, "lead");
    db.groupDB_insertIdxWithNameRankUsername(group, 202, "Member", 1, "m");
    db.groupDB_insertIdxWithName(group, 201, "Plain");
    auto lead = db.groupDB_getLeadForGroupID(group);
    EXPECT_EQ(lead ? std::optional<int32_t>(lead->idx) : std::nullopt, c.lead);
  }
}

TEST_F(GroupStoreTest, StoreAnswersNothingWhileAnotherFileIsOpen) {
  db.groupDB_insertIdxWithName(5, 300, "Ann");
  db.runStoreCycle([] {
    // No store file is open in this cycle: every operation gives its empty result.
    GroupDB::close();
    GroupDB& g = GroupDB::getDB();
    GroupDB::close();
    EXPECT_EQ(g.insertIdxWithName(5, 301, "Bob"), -1);
    EXPECT_TRUE(g.fetchMembers(5).empty());
    EXPECT_FALSE(g.getUserByIdxGroupId(300, 5));
    EXPECT_FALSE(g.getLeadForGroupId(5));
    EXPECT_EQ(g.getGroupCount(), 0);
    EXPECT_FALSE(g.removeGroup(5));
  });
  EXPECT_EQ(db.groupDB_fetchMembers(5), (std::vector<int32_t>{300}));
}

}  // namespace
