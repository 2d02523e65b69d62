// The presence service: batches of 80, one query out at a time, answers written into the users.
#include "store/status_message.h"
#include "store/users.h"
#include "platform/clock.h"
#include "platform/log.h"
#include "platform/notification_center.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <utility>

namespace {

class PresenceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    AllUsers::resetForTesting();
    StatusMessage::sharedService().resetPending();
    StatusMessage::setHooks({[this] { return logged.load(); },
                             [this](const std::vector<int32_t>& batch) {
                               std::lock_guard lock(mu);
                               sent.push_back(batch);
                               senders.push_back(std::this_thread::get_id());
                               return owed;
                             },
                             [this] { return active.load(); },
                             [this](platform::Duration d) {
                               std::unique_lock lock(mu);
                               pauses.push_back({d, std::this_thread::get_id()});
                               gateCv.notify_all();
                               gateCv.wait(lock, [this] { return gateOpen; });
                             }});
    observer = platform::ScopedObserver(
        platform::NotificationCenter::defaultCenter(),
        platform::NotificationCenter::defaultCenter().addObserver("NOTI_RELOADUSERPAGE",
                                                                  [this](const auto&) { ++reloads; }));
  }
  void TearDown() override {
    observer.reset();
    StatusMessage::setHooks({});
    StatusMessage::sharedService().resetPending();
    StatusMessage::sharedService().flushForTesting();
    AllUsers::resetForTesting();
  }
  void addUser(int32_t idx, int32_t type = 0, int32_t groupId = 0) {
    auto u = std::make_shared<ZunaUser>();
    u->setIdx(idx);
    u->setType(type);
    u->setGroupId(groupId);
    DQLock::lockUsers().lock();
    AllUsers::getList().push_back(u);
    DQLock::lockUsers().unlock();
  }
  int32_t statusOf(int32_t idx) {
    DQLock::lockUsers().lock();
    auto u = AllUsers::getUser(idx);
    DQLock::lockUsers().unlock();
    return u ? u->status() : -1;
  }
  std::vector<std::vector<int32_t>> sentBatches() {
    StatusMessage::sharedService().flushForTesting();
    std::lock_guard lock(mu);
    return sent;
  }
  void answer(const std::string& digits) {
    StatusMessage::sharedService().statusMessageReturn(digits);
    StatusMessage::sharedService().flushForTesting();
  }

  StatusMessage& presence = StatusMessage::sharedService();
  std::atomic<bool> logged{true};
  std::atomic<bool> active{true};
  std::atomic<int> reloads{0};
  std::mutex mu;
  std::vector<std::vector<int32_t>> sent;
  std::vector<std::thread::id> senders;
  platform::Duration owed{};  // what each query answers it owes
  // The pauses asked for, and the thread that waits each out; each waits until the gate opens.
  std::vector<std::pair<platform::Duration, std::thread::id>> pauses;
  std::condition_variable gateCv;
  bool gateOpen = true;
  platform::ScopedObserver observer;
};

TEST_F(PresenceTest, EligibleUsersAreSentInBatchesOfEightyOneAfterAnother) {
  struct Case { int users; std::vector<size_t> batches; };
  for (const Case& c : {Case{0, {}}, Case{80, {80}}, Case{81, {80, 1}}, Case{161, {80, 80, 1}}}) {
    SCOPED_TRACE(c.users);
    AllUsers::resetForTesting();
    presence.resetPending();
    { std::lock_guard lock(mu); sent.clear(); }
    for (int i = 0; i < c.users; ++i) addUser(1000 + i);
    presence.createList();
    std::vector<size_t> sizes;
    for (size_t b = 0; b < c.batches.size(); ++b) {
      auto now = sentBatches();
      ASSERT_EQ(now.size(), b + 1) << "the next batch waits for the answer";
      sizes.push_back(now.back().size());
      answer(std::string(now.back().size(), '1'));
    }
    EXPECT_EQ(sizes, c.batches);
    EXPECT_EQ(sentBatches().size(), c.batches.size());
  }
}

TEST_F(PresenceTest, FriendsBelowTheGroupRangeAndGroupConversationsAreQueried) {
  addUser(5);                      // friend
  addUser(6, 1);                   // possible friend: left out
  addUser(100000007, 0, 7);        // group conversation
  addUser(100000008, 0, 0);        // kind 0 in the group range without a group id: left out
  addUser(100000009, 1, 9);        // a group entry of another kind still has a group id
  presence.createList();
  auto batches = sentBatches();
  ASSERT_EQ(batches.size(), 1u);
  EXPECT_EQ(batches[0], (std::vector<int32_t>{5, 100000007, 100000009}));
}

TEST_F(PresenceTest, AnAnswerSetsEachStatusAndALetterGivesZero) {
  addUser(1);
  addUser(2);
  addUser(3);
  presence.createList();
  sentBatches();
  answer("3x5");
  EXPECT_EQ(statusOf(1), 3);
  EXPECT_EQ(statusOf(2), 0);
  EXPECT_EQ(statusOf(3), 5);
  EXPECT_EQ(reloads.load(), 1);
}

TEST_F(PresenceTest, AnAnswerReachesTheUsersTheListHoldsWhenItComes) {
  // Asked in list order 10, 11, 12, 13; meanwhile 12 left the list, 13 moved to the front, a
  // second entry for 11 came in behind the first, and 20 (never asked) was added.
  for (int32_t idx : {10, 11, 12, 13}) addUser(idx);
  presence.createList();
  ASSERT_EQ(sentBatches(), (std::vector<std::vector<int32_t>>{{10, 11, 12, 13}}));
  DQLock::lockUsers().lock();
  AllUsers::removeUser(12);
  AllUsers::moveToFront(13);
  auto second11 = std::make_shared<ZunaUser>();
  second11->setIdx(11);
  second11->setStatus(7);
  AllUsers::getList().push_back(second11);
  auto late = std::make_shared<ZunaUser>();
  late->setIdx(20);
  late->setStatus(9);
  AllUsers::getList().push_back(late);
  DQLock::lockUsers().unlock();
  answer("1235");
  EXPECT_EQ(statusOf(10), 1);
  EXPECT_EQ(statusOf(11), 2);  // the first entry, as a look-up by index finds it
  EXPECT_EQ(second11->status(), 7);
  EXPECT_EQ(statusOf(12), -1);
  EXPECT_EQ(statusOf(13), 5);
  EXPECT_EQ(late->status(), 9);
  EXPECT_EQ(presence.pendingBatchCount(), 0u);
}

TEST_F(PresenceTest, AnIndexAskedTwiceTakesItsLastDigitOnItsFirstUserOnly) {
  // Two entries for 7 ask for 7 twice, out of order with the others: "9" then "4" came for it.
  for (int32_t idx : {30, 7, 2, 7, 15}) addUser(idx);
  presence.createList();
  ASSERT_EQ(sentBatches(), (std::vector<std::vector<int32_t>>{{30, 7, 2, 7, 15}}));
  std::shared_ptr<ZunaUser> second7;
  DQLock::lockUsers().lock();
  second7 = AllUsers::getList()[3];
  DQLock::lockUsers().unlock();
  answer("19348");
  EXPECT_EQ(statusOf(30), 1);
  EXPECT_EQ(statusOf(7), 4);
  EXPECT_EQ(statusOf(2), 3);
  EXPECT_EQ(statusOf(15), 8);
  EXPECT_EQ(second7->status(), 0);  // never given a digit: as a new user starts
  EXPECT_EQ(presence.pendingBatchCount(), 0u);
}

TEST_F(PresenceTest, AnAnswerOfTheWrongLengthDropsEveryBatchAndPostsNothing) {
  for (int i = 0; i < 91; ++i) addUser(1 + i);
  std::string log;
  platform::Log::setCaptureForTesting(&log);
  presence.createList();
  sentBatches();
  EXPECT_FALSE(presence.statusBack460(std::string(79, '1')));
  platform::Log::setCaptureForTesting(nullptr);
  EXPECT_NE(log.find("resp and length are not equal"), std::string::npos);
  EXPECT_EQ(presence.pendingBatchCount(), 0u);
  EXPECT_EQ(reloads.load(), 0);
  EXPECT_EQ(statusOf(1), 0);
}

TEST_F(PresenceTest, InTheBackgroundStatusesAreWrittenWithoutANotification) {
  active = false;
  addUser(1);
  presence.createList();
  sentBatches();
  answer("2");
  EXPECT_EQ(statusOf(1), 2);
  EXPECT_EQ(reloads.load(), 0);
}

TEST_F(PresenceTest, NothingIsQueuedWhileTheChannelIsNotLoggedIn) {
  logged = false;
  addUser(1);
  presence.createList();
  presence.checkFriendStatusByIdx(1);
  EXPECT_TRUE(sentBatches().empty());
  EXPECT_EQ(presence.pendingBatchCount(), 0u);
}

TEST_F(PresenceTest, ASecondRefreshAppendsCopiesAndASingleUserRefreshQueuesOne) {
  addUser(1);
  addUser(2);
  presence.createList();
  presence.createList();
  presence.checkFriendStatusByIdx(42);
  EXPECT_EQ(presence.pendingBatchCount(), 3u);
  EXPECT_EQ(sentBatches().size(), 1u);
  answer("11");
  answer("11");
  auto batches = sentBatches();
  ASSERT_EQ(batches.size(), 3u);
  EXPECT_EQ(batches[2], (std::vector<int32_t>{42}));
  answer("1");  // user 42 is not in the list: skipped
  EXPECT_EQ(presence.pendingBatchCount(), 0u);
}

TEST_F(PresenceTest, AQueryUnansweredForTwentySecondsNoLongerHoldsTheQueue) {
  auto clock = std::make_shared<platform::ManualClock>();
  platform::Clock::setCurrent(clock);
  addUser(1);
  addUser(2);
  presence.createList();
  presence.createList();  // waits behind the first
  ASSERT_EQ(sentBatches().size(), 1u);
  // Just short of the limit the outstanding query still holds: the request only queues.
  clock->advance(std::chrono::milliseconds(19999));
  presence.checkFriendStatusByIdx(2);
  EXPECT_EQ(sentBatches().size(), 1u);
  EXPECT_EQ(presence.pendingBatchCount(), 3u);
  // At the limit the old batches go and the new request is sent at once.
  clock->advance(std::chrono::milliseconds(1));
  presence.checkFriendStatusByIdx(1);
  auto batches = sentBatches();
  platform::Clock::setCurrent(nullptr);
  ASSERT_EQ(batches.size(), 2u);
  EXPECT_EQ(batches[1], (std::vector<int32_t>{1}));
  EXPECT_EQ(presence.pendingBatchCount(), 1u);
  answer("1");
  EXPECT_EQ(statusOf(1), 1);
  EXPECT_EQ(presence.pendingBatchCount(), 0u);
}

TEST_F(PresenceTest, AResetBeforeARefreshSendsAtOnceThoughAQueryWasOut) {
  addUser(1);
  presence.createList();
  presence.checkFriendStatusByIdx(1);
  ASSERT_EQ(sentBatches().size(), 1u);
  // A new login: the answer of the old connection never comes.
  presence.resetPending();
  presence.createList();
  ASSERT_EQ(sentBatches().size(), 2u);
  EXPECT_EQ(presence.pendingBatchCount(), 1u);
}

TEST_F(PresenceTest, AnAnswerToAnIdleQueueSendsTheNextBatchOnTheAnsweringThread) {
  for (int i = 0; i < 81; ++i) addUser(1000 + i);
  presence.createList();
  ASSERT_EQ(sentBatches().size(), 1u);
  // No flush: the answer itself writes the statuses and sends the second batch before it returns.
  presence.statusMessageReturn(std::string(80, '1'));
  {
    std::lock_guard lock(mu);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[1], (std::vector<int32_t>{1080}));
    EXPECT_EQ(senders[1], std::this_thread::get_id());
  }
  EXPECT_EQ(statusOf(1079), 1);
  EXPECT_EQ(reloads.load(), 1);
}

TEST_F(PresenceTest, TheOwedPauseHoldsTheQueueButNeverTheAnsweringThread) {
  owed = std::chrono::seconds(1);
  for (int i = 0; i < 161; ++i) addUser(1000 + i);
  {
    std::lock_guard lock(mu);
    gateOpen = false;
  }
  presence.createList();
  // The first batch went from the queue's own thread, which now waits out its pause.
  std::thread::id queueThread;
  {
    std::unique_lock lock(mu);
    ASSERT_TRUE(
        gateCv.wait_for(lock, std::chrono::seconds(10), [this] { return pauses.size() == 1; }));
    queueThread = pauses[0].second;
    EXPECT_EQ(senders[0], queueThread);
  }
  // An answer during the pause returns at once and waits its turn: nothing more is sent yet.
  presence.statusMessageReturn(std::string(80, '1'));
  {
    std::lock_guard lock(mu);
    EXPECT_EQ(sent.size(), 1u);
    gateOpen = true;
  }
  gateCv.notify_all();
  // After the pause the queue takes the answer, sends the second batch and pauses again.
  auto batches = sentBatches();
  ASSERT_EQ(batches.size(), 2u);
  {
    std::lock_guard lock(mu);
    ASSERT_EQ(pauses.size(), 2u);
    EXPECT_EQ(pauses[1].second, queueThread);
  }
  // The second answer finds the queue idle: it sends the third batch here, and the pause that
  // batch owes (every batch owes one here) goes to the queue's thread.
  presence.statusMessageReturn(std::string(80, '1'));
  presence.flushForTesting();
  std::lock_guard lock(mu);
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(senders[2], std::this_thread::get_id());
  ASSERT_EQ(pauses.size(), 3u);
  EXPECT_EQ(pauses[2], std::make_pair(platform::Duration(std::chrono::seconds(1)), queueThread));
}

}  // namespace
