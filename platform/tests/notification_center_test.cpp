// Delivery rules of named notifications.
#include "platform/notification_center.h"

#include <gtest/gtest.h>

namespace platform {
namespace {

// The two ints serve as sender addresses. An observer added without a sender hears both posts, the
// one tied to a hears the second alone, and within a post the calls follow the order of
// registration.
TEST(NotificationCenter, DeliversByNameAndSenderWithUserInfo) {
  NotificationCenter nc;
  int a = 0, b = 0;
  std::vector<std::string> got;
  nc.addObserver("Login", [&](const Notification& n) { got.push_back("any:" + n.userInfo.value("user", "")); });
  nc.addObserver("Login", [&](const Notification&) { got.push_back("fromA"); }, &a);
  nc.addObserver("Logout", [&](const Notification&) { got.push_back("logout"); });
  nc.post("Login", &b, {{"user", "u1"}});
  nc.post("Login", &a, {{"user", "u2"}});
  EXPECT_EQ(got, (std::vector<std::string>{"any:u1", "any:u2", "fromA"}));
}

// The first observer removes the second before its turn in the same post, so delivery has to
// notice removals while it is under way. The second post then finds nobody.
TEST(NotificationCenter, ObserverMayRemoveItselfAndOthersDuringDelivery) {
  NotificationCenter nc;
  int first = 0, second = 0;
  NotificationCenter::Token t1 = 0, t2 = 0;
  t1 = nc.addObserver("X", [&](const Notification&) {
    ++first;
    nc.removeObserver(t1);
    nc.removeObserver(t2);
  });
  t2 = nc.addObserver("X", [&](const Notification&) { ++second; });
  nc.post("X");
  nc.post("X");
  EXPECT_EQ(first, 1);
  EXPECT_EQ(second, 0);
  EXPECT_EQ(nc.observerCount("X"), 0u);
}

TEST(NotificationCenter, ScopedObserverRemovesOnDestruction) {
  NotificationCenter nc;
  int calls = 0;
  {
    ScopedObserver obs(nc, nc.addObserver("Y", [&](const Notification&) { ++calls; }));
    // Shows that the observer was really registered; the post after the block must leave the count
    // at 1.
    nc.post("Y");
  }
  nc.post("Y");
  EXPECT_EQ(calls, 1);
}

}  // namespace
}  // namespace platform
