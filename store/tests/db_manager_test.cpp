// The facade: group members, one store at a time, concurrent callers, duplicate-safe receive.
#include "store/annouce_db.h"
#include "store/calling_history_db.h"
#include "store/evdb.h"
#include "store/msg_db.h"
#include "store/mq_evdb_database.h"
#include "store/friends_database.h"
#include "store/tests/test_support.h"

#include <atomic>
#include <thread>

namespace {

class FacadeTest : public StoreTest {
 protected:
  // The tests share one facade object, so what they put into it has to be cleared between them by
  // the fixture; each test uses fixed indexes and counts that assume empty stores.
  DBManager& db = DBManager::sharedService();
};

// The pair of group and member decides what is a duplicate, not the name, rank or username: the
// second insert method gets 0 for 7/100 although it brings new fields, while 100 is accepted again
// in group 8.
TEST_F(FacadeTest, AddingAMemberTwiceLeavesOneRowAndReturnsZero) {
  int64_t first = db.groupDB_insertIdxWithName(7, 100, "Ann");
  EXPECT_GT(first, 0);
  EXPECT_EQ(db.groupDB_insertIdxWithName(7, 100, "Ann"), 0);
  EXPECT_EQ(db.groupDB_insertIdxWithNameRankUsername(7, 100, "Ann", 1, "ann"), 0);
  EXPECT_GT(db.groupDB_insertIdxWithNameRankUsername(8, 100, "Ann", 1, "ann"), 0);
  EXPECT_EQ(db.groupDB_fetchMembers(7), (std::vector<int32_t>{100}));
  // Two rows in two groups, so this count alone does not tell whether rows or groups are counted.
  EXPECT_EQ(db.groupDB_getGroupCount(), 2);
}

TEST_F(FacadeTest, GroupMembersAndTheirLeader) {
  db.groupDB_insertIdxWithNameRankUsername(3, 1, "Lead", 0, "lead");
  db.groupDB_insertIdxWithNameRankUsername(3, 2, "Member", 1, "member");
  db.groupDB_insertIdxWithNameRankUsername(4, 5, "Other", 0, "other");
  // Group 4 has a rank 0 member as well, so this also shows that the look-up stays inside the
  // asked group.
  auto lead = db.groupDB_getLeadForGroupID(3);
  ASSERT_TRUE(lead);
  EXPECT_EQ(lead->idx, 1);
  // The look-up takes the member first and the group second, the reverse of the inserts. With both
  // as plain integers, a swapped call still compiles.
  auto member = db.groupDB_getZunaUserGroupID(2, 3);
  ASSERT_TRUE(member);
  EXPECT_EQ(member->name, "Member");
  // The rank given to the insert comes back as leader, so 0 marks the leader and 1 an ordinary
  // member; the username comes back as address.
  EXPECT_EQ(member->leader, 1);
  EXPECT_EQ(member->address, "member");
  EXPECT_EQ(member->groupid, 3);
  EXPECT_FALSE(db.groupDB_getZunaUserGroupID(9, 3));
  // A three-field insert has rank 0 too: two leaders give none.
  db.groupDB_insertIdxWithName(3, 6, "Second");
  EXPECT_FALSE(db.groupDB_getLeadForGroupID(3));
  // A member listed twice (written around the facade) gives none.
  onQueue([] {
    // The store's own insert accepts the second 3/2 row that the facade would answer with 0. It
    // runs on the store queue and closes the store afterwards, so that the next facade call starts
    // its own cycle.
    GroupDB::getDB().insertIdxWithName(3, 2, "Again");
    GroupDB::close();
  });
  EXPECT_FALSE(db.groupDB_getZunaUserGroupID(2, 3));
  EXPECT_TRUE(db.groupDB_deleteGroup(3));
  EXPECT_TRUE(db.groupDB_fetchMembers(3).empty());
  EXPECT_EQ(db.groupDB_fetchMembers(4), (std::vector<int32_t>{5}));
  db.groupDB_removeMemberIdx(4, 5);
  EXPECT_EQ(db.groupDB_getGroupCount(), 0);
}

// Closed here means that the opening has ended. The connection may still keep its handle on the
// file, which isOpen() does not report.
TEST_F(FacadeTest, NoStoreIsLeftOpenBetweenMembers) {
  db.evdbm_insertAddressNickname(1, "a", "b");
  EXPECT_FALSE(RecordStore::isOpen());
  db.msgDB_fetchCount(1);
  EXPECT_FALSE(RecordStore::isOpen());
  db.groupDB_fetchMembers(1);
  EXPECT_FALSE(RecordStore::isOpen());
}

TEST_F(FacadeTest, StoresOpenedByOtherPartsRunTheirCyclesOnTheQueue) {
  bool onQueueSeen = false;
  std::optional<int64_t> inserted;
  bool before = false, after = false, closed = false;
  // The cycle has finished when runStoreCycle returns, which is why the lambda may fill locals by
  // reference and the checks can follow directly.
  db.runStoreCycle([&] {
    onQueueSeen = dbOnStoreQueue();
    AnnouceDB& a = AnnouceDB::getDB();
    before = a.existsAlreadyFrom(7, 4);
    inserted = a.insertFrom(7, 4);
    after = a.existsAlreadyFrom(7, 4) && !a.existsAlreadyFrom(7, 5);
    AnnouceDB::close();
    // On a closed store the look-up answers true even for a pair that was never inserted, and the
    // insert gives no value. A caller that inserts only what does not exist yet therefore does
    // nothing.
    closed = a.existsAlreadyFrom(99, 99) && !a.insertFrom(99, 99);
  });
  EXPECT_TRUE(onQueueSeen);
  EXPECT_FALSE(before);
  // The insert answers the first argument, 7, when it succeeds.
  EXPECT_EQ(inserted, 7);
  EXPECT_TRUE(after);
  EXPECT_TRUE(closed);

  // closedUpdate starts as true, so the later check for false passes only if the update after
  // close really ran and was refused.
  bool costUpdated = false, closedUpdate = true;
  std::vector<CallingHistoryRecord> calls;
  db.runStoreCycle([&] {
    CallingHistoryDB& h = CallingHistoryDB::getDB();
    int64_t row = h.insert("+4930123");
    costUpdated = h.updateCostRowid(1.25, static_cast<int32_t>(row));
    calls = h.fetchHistory();
    CallingHistoryDB::close();
    closedUpdate = h.updateCostRowid(2.0, static_cast<int32_t>(row));
  });
  EXPECT_TRUE(costUpdated);
  EXPECT_FALSE(closedUpdate);
  ASSERT_EQ(calls.size(), 1u);
  // 1.25 has an exact binary form, so comparing the doubles for equality is sound here.
  EXPECT_EQ(calls[0].cost, 1.25);
  EXPECT_EQ(calls[0].name, "+4930123");
}

// Eight threads, each with its own users and conversation, get their own results back.
TEST_F(FacadeTest, ConcurrentCallersEachGetTheirOwnResults) {
  constexpr int kThreads = 8;
  constexpr int kCalls = 1000;
  // Threads only count mismatches, and the count is checked once after all have joined.
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      const int32_t conversation = 500 + t;
      int stored = 0;
      for (int i = 0; i < kCalls; ++i) {
        // Each round of five calls checks its own earlier writes. For t = 2, i = 10 stores "2:10",
        // i = 11 counts 3 messages, i = 12 adds user 30012, i = 13 reads that user back, and i =
        // 14 expects "2:10" as the newest message.
        switch (i % 5) {
          case 0: {
            DQMsg m;
            m.idx = conversation;
            m.type = 2;
            m.content = std::to_string(t) + ":" + std::to_string(i);
            if (db.msgDB_insertDQMsg(m) <= 0) ++wrong;
            ++stored;
            break;
          }
          case 1:
            if (db.msgDB_fetchCount(conversation) != stored) ++wrong;
            break;
          case 2: {
            // With i below 1000 the ranges of the threads never meet: thread 0 uses 10000 to
            // 10999, thread 1 uses 20000 to 20999.
            const int32_t user = 10000 * (t + 1) + i;
            if (!db.evdbm_insertAddressNickname(user, "a" + std::to_string(user), "n")) ++wrong;
            break;
          }
          case 3: {
            const int32_t user = 10000 * (t + 1) + i - 1;
            auto row = db.evdbm_getUser(user);
            if (!row || row->address != "a" + std::to_string(user)) ++wrong;
            break;
          }
          case 4: {
            auto rows = db.msgDB_fetchAllWithLimit(conversation, 1);
            if (rows.size() != 1 || rows[0].content != std::to_string(t) + ":" + std::to_string(i - 4)) ++wrong;
            break;
          }
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(wrong.load(), 0);
  // One call in five inserts, so each conversation ends with 1000 / 5 = 200 messages. kCalls
  // should stay a multiple of 5 for this division to hold.
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(db.msgDB_fetchCount(500 + t), kCalls / 5);
}

TEST_F(FacadeTest, ConcurrentDeliveriesOfOneMessageStoreOneRow) {
  DQMsg m;
  m.idx = 77;
  m.type = 1;
  m.status = 1;
  m._id = 0x2b;
  m.content = "same text";
  std::atomic<int> stored{0}, duplicates{0}, failed{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 25; ++i) {
        // The duplicate check and the insert must happen as one step on the queue. If they were
        // separate, two threads could both find no row and both store one. Of the 8 * 25 = 200
        // deliveries one is stored and 199 are duplicates.
        switch (db.msgDB_insertReceivedDQMsgUnlessDuplicate(m)) {
          case DBManager::ReceivedResult::Stored: ++stored; break;
          case DBManager::ReceivedResult::Duplicate: ++duplicates; break;
          case DBManager::ReceivedResult::Failed: ++failed; break;
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(stored.load(), 1);
  EXPECT_EQ(duplicates.load(), 199);
  EXPECT_EQ(failed.load(), 0);
  EXPECT_EQ(db.msgDB_fetchQueryRowid(77, 0x2b).size(), 1u);
}

TEST_F(FacadeTest, OnlyTheSameIdAndTextMakeADuplicate) {
  DQMsg m;
  m.idx = 5;
  m.type = 1;
  m._id = 9;
  m.content = "a";
  EXPECT_EQ(db.msgDB_insertReceivedDQMsgUnlessDuplicate(m), DBManager::ReceivedResult::Stored);
  EXPECT_EQ(db.msgDB_insertReceivedDQMsgUnlessDuplicate(m), DBManager::ReceivedResult::Duplicate);
  DQMsg otherText = m;
  otherText.content = "b";
  EXPECT_EQ(db.msgDB_insertReceivedDQMsgUnlessDuplicate(otherText), DBManager::ReceivedResult::Stored);
  DQMsg otherConversation = m;
  otherConversation.idx = 6;
  EXPECT_EQ(db.msgDB_insertReceivedDQMsgUnlessDuplicate(otherConversation), DBManager::ReceivedResult::Stored);
  DQMsg noId = m;
  // An id of 0 identifies nothing, so two messages with equal text and no id are both kept.
  noId._id = 0;
  EXPECT_EQ(db.msgDB_insertReceivedDQMsgUnlessDuplicate(noId), DBManager::ReceivedResult::Stored);
  EXPECT_EQ(db.msgDB_insertReceivedDQMsgUnlessDuplicate(noId), DBManager::ReceivedResult::Stored);
  // The four are the first message, the one with other text and the two without an id; the fifth
  // stored row belongs to conversation 6.
  EXPECT_EQ(db.msgDB_fetchCount(5), 4);
}

// The unread-count work takes the user-list lock on the queue: queue first, then the lock.
TEST_F(FacadeTest, UnreadCountsAreAppliedUnderTheUserLockWhileOtherThreadsUseBoth) {
  {
    DQLock& lock = DQLock::lockUsers();
    lock.lock();
    for (int32_t idx : {5, 6}) {
      auto u = std::make_shared<ZunaUser>();
      u->setIdx(idx);
      AllUsers::getList().push_back(u);
    }
    lock.unlock();
  }
  // The handler captures nothing, so it stays valid if it is called after this test has ended. It
  // takes the lock itself, while the queue is already running the job.
  msgDataBase::setUnreadCountsHandler([](const nlohmann::json& counts) {
    DQLock& lock = DQLock::lockUsers();
    lock.lock();
    for (auto& [key, value] : counts.items()) {
      if (auto u = AllUsers::getUser(std::stoi(key)); u && u->type() == 0) u->setUnread(std::stoi(value.get<std::string>()));
    }
    lock.unlock();
  });
  DQMsg m;
  m.idx = 5;
  m.type = 1;
  m.content = "x";
  db.msgDB_insertReceivedDQMsg(m);
  std::atomic<bool> stop{false};
  std::thread reader([&] {
    while (!stop) {
      DQLock& lock = DQLock::lockUsers();
      lock.lock();
      // The copy lets the lock go before the facade call. Holding it there could deadlock: this
      // thread would wait for the queue while the queue's job waits for the lock.
      ZunaUserList copy = AllUsers::getList();
      lock.unlock();
      for (const auto& u : copy) (void)u->unread();
      db.msgDB_fetchCount(5);  // after the lock is released
    }
  });
  for (int i = 0; i < 50; ++i) db.msgDB_getUnreadCount();
  stop = true;
  reader.join();
  DQLock::lockUsers().lock();
  // Still 1 after fifty recounts, because the handler sets the count and does not add to it.
  EXPECT_EQ(AllUsers::getUser(5)->unread(), 1);
  EXPECT_EQ(AllUsers::getUser(6)->unread(), 0);
  DQLock::lockUsers().unlock();
}

#ifndef NDEBUG
// No sandbox: the child process dies at the check, before any store work.
// After a logout has sealed the stores and emptied their folder, no late access of any kind
// (record route, the friends and message accessors with their own kept handles, a store opened
// by another part) makes a store file again.
TEST_F(FacadeTest, SealedStoresNeverOpenAgainThroughAnyAccessor) {
  // Every accessor has a handle on its file before the logout.
  ASSERT_TRUE(db.evdbm_insertAddressNickname(5, "five", "Five"));
  ASSERT_EQ(db.evdbm_fetchFriend().size(), 1u);
  DQMsg m;
  m.idx = 5;
  m.type = 1;
  m.content = "hi";
  m._id = 77;
  ASSERT_TRUE(db.msgDB_insertReceivedDQMsg(m));
  db.msgDB_getUnreadCount();
  // This accessor is used directly and not through the facade, so the test has to bring it onto
  // the store queue itself.
  onQueue([] { ASSERT_EQ(MQevdbDataBase::sharedService().getAllUsers().size(), 1u); });

  // Sealing comes before the removal; in the other order, an access between the two could create
  // the folder again.
  db.sealStores();
  std::filesystem::remove_all(root_ / "Library" / "AppDatabase");

  struct Late {
    const char* what;
    std::function<void()> run;
  };
  const std::vector<Late> late = {
      {"friend list", [&] { EXPECT_TRUE(db.evdbm_fetchFriend().empty()); }},
      {"friends by time", [&] { EXPECT_TRUE(db.evdbm_fetchAllByTime().empty()); }},
      {"friend count", [&] { EXPECT_EQ(db.evdbm_friendCount(), 0); }},
      {"record route", [&] { EXPECT_FALSE(db.evdbm_insertAddressNickname(6, "six", "Six")); }},
      {"record read", [&] { EXPECT_FALSE(db.evdbm_getUser(5)); }},
      {"received message", [&] { EXPECT_FALSE(db.msgDB_insertReceivedDQMsg(m)); }},
      {"unread counts", [&] { db.msgDB_getUnreadCount(); }},
      {"message by row", [&] { EXPECT_FALSE(db.msgDB_getMsgFromID(1).content); }},
      {"recents", [&] { EXPECT_TRUE(db.msgDB_fetchRecents().empty()); }},
      {"group members", [&] { EXPECT_TRUE(db.groupDB_fetchMembers(7).empty()); }},
      {"user pages", [&] { onQueue([] { EXPECT_TRUE(MQevdbDataBase::sharedService().getAllUsers().empty()); }); }},
      {"another part's store", [&] { onQueue([] { EXPECT_FALSE(AnnouceDB::getDB().isOpen()); AnnouceDB::close(); }); }},
  };
  // The folder is checked after each access, so a failure names the one that made it again. The
  // lambdas also check that a sealed store answers with empty or failed results.
  for (const auto& l : late) {
    SCOPED_TRACE(l.what);
    l.run();
    EXPECT_FALSE(std::filesystem::exists(root_ / "Library" / "AppDatabase")) << l.what;
  }
}

// Google Test runs suites whose names end in DeathTest before the others, so the suffix matters.
// The plain base class sets up no store folder.
class FacadeDeathTest : public ::testing::Test {};

TEST_F(FacadeDeathTest, CallingTheFacadeWhileHoldingTheUserLockIsABug) {
  // This style starts the test program anew for the child instead of continuing from a bare fork,
  // which matters in a process that may already have threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The lock is taken in the child only, so this process does not keep it. The text must match
  // what the check prints, so rewording that message breaks the test.
  EXPECT_DEATH(
      {
        DQLock::lockUsers().lock();
        DBManager::sharedService().msgDB_fetchCount(1);
      },
      "user-list lock");
}

TEST_F(FacadeDeathTest, CallingTheFacadeFromTheQueueIsABug) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The inner call would wait for a queue that is busy running the very job that makes it, so the
  // check stops the process instead of letting it hang.
  EXPECT_DEATH(DBManager::sharedService().runStoreCycle([] { DBManager::sharedService().msgDB_fetchCount(1); }),
               "never calls the facade");
}
#endif

}  // namespace
