// The in-memory user list: look-ups, order, the "ALLUSER" logs, and its lock.
#include "store/users.h"
#include "platform/log.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

// Builds a detached user, which joins the shared list only when a test puts it there. The defaults
// give type 0 and blocked 0, the pair that isFriend accepts.
std::shared_ptr<ZunaUser> user(int32_t idx, int32_t type = 0, int32_t blocked = 0, std::string address = "") {
  auto u = std::make_shared<ZunaUser>();
  u->setIdx(idx);
  u->setType(type);
  u->setBlocked(blocked);
  u->setAddress(std::move(address));
  return u;
}

// The list and the log capture are process-wide, so both ends of a test reset the list. TearDown
// must unhook the capture while the member string it points to is still alive.
class UsersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    AllUsers::resetForTesting();
    platform::Log::setCaptureForTesting(&log);
  }
  void TearDown() override {
    platform::Log::setCaptureForTesting(nullptr);
    AllUsers::resetForTesting();
  }
  std::vector<int32_t> order() {
    std::vector<int32_t> out;
    for (const auto& u : AllUsers::getList()) out.push_back(u->idx());
    return out;
  }
  bool logged(const std::string& text) const { return log.find(text) != std::string::npos; }
  std::string log;
};

TEST_F(UsersTest, LookUpsBeforeTheListExistsLogAndReturnNothing) {
  // Building a user must not bring the list into being, or the nil branches below would not be
  // reached.
  auto made = user(5);  // users may exist; the list does not
  EXPECT_FALSE(AllUsers::getUser(5));
  EXPECT_FALSE(AllUsers::getUserByAddress("x"));
  EXPECT_FALSE(AllUsers::isFriend(5));
  EXPECT_EQ(AllUsers::numOfTrueFriends(), 0);
  // These two return quietly on a missing list; the four numbered log lines come from the look-ups
  // above.
  AllUsers::moveToFront(5);
  AllUsers::removeUser(5);
  for (const char* line : {"ALLUSER ALL IS NIL 1", "ALLUSER ALL IS NIL 2", "ALLUSER ALL IS NIL 3",
                           "ALLUSER ALL IS NIL 4"}) {
    EXPECT_TRUE(logged(line)) << line;
  }
  // Has to stay last: getList creates the list, after which no look-up would log it as nil.
  EXPECT_TRUE(AllUsers::getList().empty());
}

TEST_F(UsersTest, TheFirstMatchWins) {
  auto first = user(3, 0, 0, "acc");
  AllUsers::getList() = {user(1), first, user(3, 1, 0, "acc")};
  EXPECT_EQ(AllUsers::getUser(3), first);
  EXPECT_EQ(AllUsers::getUserByAddress("acc"), first);
  // Addresses are compared byte for byte, so case matters.
  EXPECT_FALSE(AllUsers::getUserByAddress("ACC"));
  EXPECT_FALSE(AllUsers::getUser(4));
}

TEST_F(UsersTest, OnlyAnUnblockedFriendIsAFriend) {
  // One entry for each outcome: 1 is a plain friend, 2 is blocked, 3 has type 1, and 100000004 is
  // a large idx that gets no special treatment. Idx 9, asked for below, is absent.
  AllUsers::getList() = {user(1), user(2, 0, 1), user(3, 1), user(100000004)};
  struct Case { int32_t idx; bool friendly; };
  for (Case c : {Case{1, true}, Case{2, false}, Case{3, false}, Case{9, false}, Case{100000004, true}}) {
    EXPECT_EQ(AllUsers::isFriend(c.idx), c.friendly) << c.idx;
  }
  EXPECT_TRUE(logged("ALLUSER isFriend 2 no"));
  EXPECT_TRUE(logged("ALLUSER isFriend 3 no"));
  // Kind 0 entries count, a group conversation and a blocked friend included.
  EXPECT_EQ(AllUsers::numOfTrueFriends(), 3);
}

TEST_F(UsersTest, MovingAndRemovingKeepTheSameObjects) {
  auto three = user(3);
  AllUsers::getList() = {user(1), user(2), three};
  AllUsers::moveToFront(3);
  EXPECT_EQ(order(), (std::vector<int32_t>{3, 1, 2}));
  EXPECT_EQ(AllUsers::getList().front(), three);
  // Moving the entry already in front changes nothing, and neither does an idx that isn't in the
  // list.
  AllUsers::moveToFront(3);
  AllUsers::moveToFront(42);
  EXPECT_EQ(order(), (std::vector<int32_t>{3, 1, 2}));
  AllUsers::removeUser(1);
  AllUsers::removeUser(42);
  EXPECT_EQ(order(), (std::vector<int32_t>{3, 2}));
}

TEST_F(UsersTest, AUserFromAFriendsRowTakesItsFiveFieldsAndSkipsNulls) {
  ZunaUserRecord row;
  row.idx = 100000025;
  row.nickname = "G";
  row.address = "[<GROUP>]100000025";
  row.groupid = 25;
  row.r1 = 1;
  // Mood, possible and joint are set here to show that they are not carried over: the user keeps
  // its initial values for them.
  row.mood = "m";
  row.possible = 1;
  row.joint = 4;
  auto u = AllUsers::initFromDictionary(row);
  EXPECT_EQ(u->idx(), 100000025);
  EXPECT_EQ(u->nickname(), "G");
  EXPECT_EQ(u->address(), "[<GROUP>]100000025");
  EXPECT_EQ(u->groupId(), 25);
  EXPECT_EQ(u->r1(), 1);
  EXPECT_EQ(u->mood(), "");
  EXPECT_EQ(u->joint(), 0);
  EXPECT_EQ(u->type(), 0);
  ZunaUserRecord withNulls;
  withNulls.idx = 7;
  auto nulls = AllUsers::initFromDictionary(withNulls);
  EXPECT_EQ(nulls->idx(), 7);
  EXPECT_EQ(nulls->nickname(), "");
  EXPECT_EQ(nulls->groupId(), 0);
}

TEST_F(UsersTest, TheLockKeepsPassesWholeAndKnowsItsHolder) {
  DQLock& lock = DQLock::lockUsers();
  EXPECT_EQ(&lock, &DQLock::lockUsers());
  EXPECT_FALSE(lock.heldByCurrentThread());
  lock.lock();
  // Works with the lock held because getList takes no lock itself.
  AllUsers::getList();
  EXPECT_TRUE(lock.heldByCurrentThread());
  lock.unlock();
  std::atomic<int> inside{0};
  std::atomic<bool> overlapped{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) {
        lock.lock();
        // fetch_add returns the earlier count, so anything but 0 means another thread was inside
        // the locked section at the same time.
        if (inside.fetch_add(1) != 0) overlapped = true;
        AllUsers::getList().push_back(user(t * 1000 + i));
        // i / 2 is never above i, so the entry sought was already pushed by this same thread: at t
        // = 2, i = 7 it moves 2003.
        AllUsers::moveToFront(t * 1000 + i / 2);
        inside.fetch_sub(1);
        lock.unlock();
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_FALSE(overlapped.load());
  // 4 threads times 200 pushes; moving entries neither drops nor doubles one.
  EXPECT_EQ(AllUsers::getList().size(), 800u);
}

TEST_F(UsersTest, WaitReleasesTheLockUntilSignalled) {
  DQLock& lock = DQLock::lockUsers();
  std::atomic<bool> ready{false};
  bool heldAfterWait = false;
  std::thread waiter([&] {
    lock.lock();
    // Set with the lock held, so once the main thread sees it, its own lock() has to wait until
    // wait() lets go of the mutex.
    ready = true;
    while (ready) lock.wait();  // woken by the signal below
    heldAfterWait = lock.heldByCurrentThread();
    lock.unlock();
  });
  while (!ready) std::this_thread::yield();
  lock.lock();  // only possible while the waiter waits
  // Changed under the lock, so the waiter can't miss it between testing the flag and going to
  // sleep. The loop around wait() also covers wake-ups without a signal.
  ready = false;
  lock.signal();
  lock.unlock();
  waiter.join();
  EXPECT_TRUE(heldAfterWait);
}

}  // namespace
