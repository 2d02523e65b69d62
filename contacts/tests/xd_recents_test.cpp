// The newer recents list: its badge, rows, delete, banner and the page its rows open.
#include "contacts/xd_recent_call_view_controller.h"
#include "messaging/msg_page_openers.h"
#include "messaging/recent_pad_cells.h"
#include "platform/reachability_monitor.h"
#include "service/tests/receive_test_support.h"
#include "ui/driver.h"
#include "ui/navigation_controller.h"
#include "ui/tab_bar_controller.h"
#include "ui/window.h"

namespace {

using namespace std::chrono;

// Drives the recents page inside a real window, tab bar and navigation controller, over users and
// messages the tests store themselves. The fixture pins the clock to a fixed instant and resets
// the process-wide application, recents and network state, so tests do not depend on each other. A
// test stores its data, calls show(), then calls settle() after each change, because the page's
// results arrive through worker threads and the main loop.
const platform::WallTime kNow = system_clock::time_point(seconds(1700000000));

class XDRecentsTest : public receive_test::ReceiveTest {
 protected:
  void SetUp() override {
    ReceiveTest::SetUp();
    clock->setWall(kNow);
    ui::Application::resetForTesting();
    RecentCallController::resetForTesting();
    platform::ReachabilityMonitor::setStatus(platform::NetworkStatus::ReachableViaWiFi);
    window = std::make_shared<ui::Window>(ui::Rect(0, 0, 375, 667));
  }
  // Workers are joined before the page is released, so none is still running while it goes. The
  // run loop is drained while the base fixture is still up; callbacks left queued would otherwise
  // run after its services are gone.
  void TearDown() override {
    if (DQService::exists()) DQService::sharedService().joinWorkers();
    window.reset();
    tabs.reset();
    page.reset();
    platform::RunLoop::main().runPending();
    ReceiveTest::TearDown();
  }
  // The tab bar item belongs to the navigation controller, not to the page, which is why badge()
  // reads it from the first tab.
  void show() {
    page = std::make_shared<XDRecentCallViewController>();
    auto nav = std::make_shared<ui::NavigationController>(page);
    nav->setTabBarItem(ui::TabBarItem("Recents", {}, 101));
    tabs = std::make_shared<ui::TabBarController>();
    tabs->setViewControllers({nav});
    window->setRootViewController(tabs);
    window->makeKeyAndVisible();
    settle();
  }
  // Joining comes first, so that what the workers posted is already queued when the driver runs
  // the main loop.
  void settle() {
    DQService::sharedService().joinWorkers();
    driver.settle();
  }
  // |ago| counts back from kNow, so a smaller value is a newer message.
  void store(int32_t idx, const std::string& text, seconds ago) {
    DQMsg m;
    m.idx = idx;
    m.content = text;
    m.type = 2;
    m.read = 1;
    m.date = kNow - ago;
    DBManager::sharedService().msgDB_insertDQMsg(m);
  }
  // The user must have been added before, as the result of getUser is used unchecked. The lock is
  // needed because worker threads share the user list.
  void unread(int32_t idx, int n) {
    DQLock::withUsers([&] { AllUsers::getUser(idx)->setUnread(n); });
  }
  std::optional<std::string> badge() { return tabs->viewControllers()[0]->tabBarItem().badgeValue(); }

  std::shared_ptr<ui::Window> window;
  std::shared_ptr<ui::TabBarController> tabs;
  std::shared_ptr<XDRecentCallViewController> page;
  ui::Driver driver;
};

// Of the unread counts 2, 0, 5 and 4, the last belongs to the blocked user, which leaves 2 + 0 + 5
// = 7.
TEST_F(XDRecentsTest, TheBadgeSumsUnreadMessagesAndBlockedUsersCountNothing) {
  struct Case {
    int32_t idx;
    int unread;
    bool blocked;
  } cases[] = {{1101, 2, false}, {1102, 0, false}, {1103, 5, false}, {1104, 4, true}};
  for (const auto& c : cases) {
    addUser(c.idx, "U" + std::to_string(c.idx));
    // The ages run from 1 to 4 seconds, so 1101 is the newest of the four users and is expected in
    // row 0.
    store(c.idx, "hi", seconds(c.idx - 1100));
  }
  store(0, "to nobody", seconds(1));  // a row with index 0 is not listed
  show();
  for (const auto& c : cases) {
    unread(c.idx, c.unread);
    if (c.blocked) DQLock::withUsers([&] { AllUsers::getUser(c.idx)->setBlocked(1); });
  }
  // The counts and the block were changed behind the page's back after show(); appearing again
  // makes it count anew.
  page->viewWillAppear(false);
  settle();
  EXPECT_EQ(badge(), std::optional<std::string>("7"));
  EXPECT_EQ(AllUsers::getUser(1104)->unread(), 0);
  // Blocking takes away the unread count but not the row: all four users stay listed.
  ASSERT_EQ(page->recents().size(), 4u);
  for (const auto& m : page->recents()) EXPECT_NE(m.idx, 0);
  EXPECT_EQ(page->UnreadMessageCount(), 7);
  // The rows are the newer cells.
  auto cell = std::dynamic_pointer_cast<XDRecentTableViewCell>(page->tableView()->cellForRowAtIndexPath({0, 0}));
  ASSERT_TRUE(cell);
  EXPECT_EQ(cell->nameLabel().text(), "U1101");
}

TEST_F(XDRecentsTest, DeletingAConversationRemovesItsRowAndMessages) {
  addUser(1101, "Ann");
  addUser(1102, "Bea");
  store(1101, "one", seconds(2));
  store(1102, "two", seconds(1));
  show();
  unread(1101, 3);
  ASSERT_EQ(page->recents().size(), 2u);
  // The row is looked up, so the test does not hang on the sort order.
  const int row = page->recents()[0].idx == 1101 ? 0 : 1;
  ASSERT_TRUE(page->tableView()->swipeRowActionAtIndexPath({0, row}, "Delete"));
  settle();
  ASSERT_EQ(page->recents().size(), 1u);
  EXPECT_EQ(page->recents()[0].idx, 1102);
  EXPECT_TRUE(rowsOf(1101).empty());
  EXPECT_EQ(AllUsers::getUser(1101)->unread(), 0);
}

TEST_F(XDRecentsTest, OfflineShowsTheBannerAndOnlineRemovesIt) {
  show();
  struct Step {
    platform::NetworkStatus status;
    const char* title;
    bool banner;
  } steps[] = {
      {platform::NetworkStatus::NotReachable, "Recents(disconnected)", true},
      {platform::NetworkStatus::ReachableViaWWAN, "Recents", false},
      {platform::NetworkStatus::NotReachable, "Recents(disconnected)", true},
      {platform::NetworkStatus::ReachableViaWiFi, "Recents", false},
  };
  // Going offline a second time shows that the banner comes back after it was removed.
  for (const auto& s : steps) {
    platform::ReachabilityMonitor::setStatus(s.status);
    settle();
    EXPECT_EQ(page->navigationItem().title(), s.title);
    EXPECT_EQ(page->networkView() != nullptr, s.banner);
  }
}

TEST_F(XDRecentsTest, ARowOpensTheNewerChatPage) {
  std::vector<std::string> opened;
  auto saved = MsgPageOpeners::get();
  auto openers = saved;
  // Only makePage is replaced; the other openers stay as saved. It records the page name and index
  // and returns a plain controller, so no chat page is built.
  openers.makePage = [&](const std::string& name, int32_t idx, int32_t, const std::vector<std::string>&) {
    opened.push_back(name + " " + std::to_string(idx));
    return std::make_shared<ui::ViewController>();
  };
  MsgPageOpeners::set(openers);
  addUser(1101, "Ann");
  store(1101, "one", seconds(2));
  show();
  page->tableViewDidSelectRowAtIndexPath(*page->tableView(), {0, 0});
  settle();
  EXPECT_EQ(opened, std::vector<std::string>{"XDMsgPageViewController 1101"});
  // The openers are process-wide and would leak into later tests. A failed EXPECT does not end the
  // test, so this line is still reached.
  MsgPageOpeners::set(saved);
}

}  // namespace
