// The recent-conversations page on a real store and a manual clock: rows and their summaries,
// heights, ages, the Messages badge, Delete, the network banner, pull-to-refresh and taps.
#include "messaging/recent_call_controller.h"

#include <fstream>

#include "messaging/msg_page_board.h"
#include "messaging/recent_msg_cell.h"
#include "platform/reachability_monitor.h"
#include "service/tests/receive_test_support.h"
#include "ui/driver.h"
#include "ui/navigation_controller.h"
#include "ui/tab_bar_controller.h"
#include "ui/window.h"

namespace {

using namespace std::chrono;

// The tests store messages dated back from this one instant, show the page in a tab bar, and read
// its rows, badge, title and banner. The fixture sets the manual clock to the same instant, so
// each age text is exact. Messages go straight into the database, which tells the page nothing: a
// test must show the page, pull it or post a notification for them to appear. After each such step
// settle() lets the service's workers and then the main loop finish before anything is read.
const system_clock::time_point kNow = system_clock::time_point(seconds(1700000000));

// The cases mostly sit in pairs on both sides of a change of wording. From a day on they are
// written in minutes: 1440 is one day, 10080 seven days, 44640 thirty-one days, 87840 sixty-one
// days, 525960 a year of 365.25 days and 1052640 is 731 days. So 1439 minutes still reads "23
// hours ago" and one more reads "Yesterday".
TEST(RecentAge, EachBoundaryOfTheAgeText) {
  struct Case {
    long long seconds;
    const char* text;
  } cases[] = {
      {0, "Just now"},           {4, "Just now"},          {5, "5 seconds ago"},
      {59, "59 seconds ago"},    {60, "A minute ago"},     {119, "A minute ago"},
      {120, "2 minutes ago"},    {3599, "59 minutes ago"}, {3600, "An hour ago"},
      {7199, "An hour ago"},     {7200, "2 hours ago"},    {1439 * 60, "23 hours ago"},
      {1440 * 60, "Yesterday"},  {2879 * 60, "Yesterday"}, {2880 * 60, "2 days ago"},
      {10079 * 60, "6 days ago"}, {10080 * 60, "Last week"}, {20159 * 60, "Last week"},
      {20160 * 60, "2 weeks ago"}, {44639 * 60, "4 weeks ago"}, {44640 * 60, "Last month"},
      {87839 * 60, "Last month"}, {87840 * 60, "2 months ago"}, {525959 * 60, "12 months ago"},
      {525960 * 60, "Last year"}, {1052639 * 60, "Last year"}, {1052640 * 60, "2 years ago"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(relativeAgeText(kNow - seconds(c.seconds), kNow), c.text) << c.seconds;
    // A date in the future reads the same.
    EXPECT_EQ(relativeAgeText(kNow + seconds(c.seconds), kNow), c.text) << c.seconds;
  }
}

// The count is of pieces between percent signs, not of the signs: "a%b%c" has three pieces and is
// left alone, "a%b%c%d" has four. "%%%" counts too, as its four pieces are all empty. The repair
// cuts the name at "<Z>", and a name without that mark comes back unchanged even when it is said
// to need repair.
TEST(RecentRepair, OnlyNicknamesOfMoreThanThreePercentPiecesAreRepaired) {
  struct Case {
    const char* nickname;
    bool repair;
    const char* stored;
  } cases[] = {
      {"a%b%c", false, "a%b%c"},
      {"a%b%c%d<Z>x", true, "a%b%c%d"},
      {"a%b%c%d", true, "a%b%c%d"},
      {"%%%", true, "%%%"},
      {"Ann", false, "Ann"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(RecentCallController::nicknameNeedsRepair(c.nickname), c.repair) << c.nickname;
    EXPECT_EQ(RecentCallController::repairedNickname(c.nickname), c.stored) << c.nickname;
  }
}

class RecentsPage : public receive_test::ReceiveTest {
 protected:
  void SetUp() override {
    ReceiveTest::SetUp();
    clock->setWall(kNow);
    // The application and the page keep static state, which is cleared so that no test sees what
    // an earlier one left.
    ui::Application::resetForTesting();
    RecentCallController::resetForTesting();
    // Starting from a reachable network means the page opens without the banner.
    platform::ReachabilityMonitor::setStatus(platform::NetworkStatus::ReachableViaWiFi);
    window = std::make_shared<ui::Window>(ui::Rect(0, 0, 375, 667));
  }
  void TearDown() override {
    // The workers are finished before the page and window go, so none is still running while they
    // are torn down.
    if (DQService::exists()) DQService::sharedService().joinWorkers();
    window.reset();
    tabs.reset();
    page.reset();
    // Work still queued on the main loop is run here, before the base fixture takes its own state
    // down.
    platform::RunLoop::main().runPending();
    ReceiveTest::TearDown();
  }
  // The page as the first tab of a shown tab bar, the second tab a plain page.
  void show() {
    page = std::make_shared<RecentCallController>();
    auto nav = std::make_shared<ui::NavigationController>(page);
    nav->setTabBarItem(ui::TabBarItem("Messages", {}, 101));
    other = std::make_shared<ui::ViewController>();
    auto otherNav = std::make_shared<ui::NavigationController>(other);
    otherNav->setTabBarItem(ui::TabBarItem("Friends", {}, 102));
    tabs = std::make_shared<ui::TabBarController>();
    tabs->setViewControllers({nav, otherNav});
    window->setRootViewController(tabs);
    window->makeKeyAndVisible();
    settle();
  }
  // The order matters: once the workers are joined, whatever they handed to the main loop is
  // already queued, and the driver then runs it. Settling first could miss a result that arrives
  // later.
  void settle() {
    DQService::sharedService().joinWorkers();
    driver.settle();
  }
  // A larger |ago| makes an older message. The defaults give a read message of type 2 without an
  // attachment path.
  int64_t store(int32_t idx, std::optional<std::string> content, seconds ago, int type = 2, int read = 1,
                std::optional<std::string> path = std::nullopt) {
    DQMsg m;
    m.idx = idx;
    m.content = std::move(content);
    m.type = type;
    m.read = read;
    m.attachPath = std::move(path);
    m.date = kNow - ago;
    return DBManager::sharedService().msgDB_insertDQMsg(m);
  }
  // Null when the table has no cell for the row or the cell is of another class, so check it
  // before use.
  std::shared_ptr<DQRecentMsgCell> cellAt(int row) {
    return std::dynamic_pointer_cast<DQRecentMsgCell>(page->tableView()->cellForRowAtIndexPath({0, row}));
  }
  // Reads the first tab's item, the one holding the page; empty when there is no badge at all,
  // which is not the same as "0".
  std::optional<std::string> badge() { return tabs->viewControllers()[0]->tabBarItem().badgeValue(); }

  std::shared_ptr<ui::Window> window;
  std::shared_ptr<ui::TabBarController> tabs;
  std::shared_ptr<RecentCallController> page;
  std::shared_ptr<ui::ViewController> other;
  ui::Driver driver;
};

TEST_F(RecentsPage, AnEmptyStoreGivesNoRowsAndNoBadge) {
  show();
  EXPECT_TRUE(page->recents().empty());
  EXPECT_EQ(page->tableView()->numberOfRowsInSection(0), 0);
  EXPECT_FALSE(badge());
  EXPECT_EQ(page->navigationItem().title(), "Recents");
}

TEST_F(RecentsPage, EachConversationShowsItsNewestMessageSummarisedByKind) {
  // A picture 160 x 80 fits 80 x 40 at a longest side of 80: 40 + 38.
  std::filesystem::create_directories(platform::Paths::documents());
  {
    // The stream is a temporary that closes at the end of the statement, so the file is complete
    // before the page looks for it.
    std::ofstream(platform::Paths::documents() / "pic.png", std::ios::binary)
        << *DQImage::filled(160, 80, 0xff0000ff).pngData();
  }
  addUser(1101, "Ann");
  addUser(1102, "Bob");
  addUser(1103, "Cid");
  addUser(1104, "Dee");
  addUser(1105, "Eve");
  addUser(1106, "Fay");
  addUser(1107, "Gus");
  store(1101, "older", seconds(500));
  store(1101, std::nullopt, seconds(10));          // newest of Ann: null content
  store(1102, "(g.f012)", seconds(20));
  store(1103, "(iMG)gone.jpg", seconds(30), 2, 1, "gone.jpg");
  store(1104, "here I am (1.5, 2.5)", seconds(40));
  store(1105, "(Vm)5", seconds(50));
  store(1106, "(iMG)pic.png", seconds(60), 2, 1, "pic.png");
  // Stored last yet expected first, while Gus's neighbour Fay, stored just before, comes last: the
  // dates order the list, not the order of insertion.
  store(1107, "hello there", seconds(3));
  show();
  // The height follows what the row shows: 65 for a line of text, 60 for an empty message, 100 for
  // a sticker and 78 for the fitted picture. The missing picture falls back to 65. The digits of
  // "(g.f012)" name the image em012.gif, and a text ending in bracketed coordinates is shown as
  // "Location".
  struct Row {
    int32_t idx;
    double height;
    const char* nickname;
    const char* summary;  // shown text, or "" when the summary is hidden
    const char* picture;  // the thumbnail's image, or "" when hidden
    const char* age;
  } rows[] = {
      {1107, 65, "Gus", "hello there", "", "Just now"},
      {1101, 60, "Ann", "", "", "10 seconds ago"},
      {1102, 100, "Bob", "", "em012.gif", "20 seconds ago"},
      {1103, 65, "Cid", "", "", "30 seconds ago"},
      {1104, 65, "Dee", "Location", "", "40 seconds ago"},
      {1105, 65, "Eve", "(Vm)5", "", "50 seconds ago"},
      {1106, 78, "Fay", "", "pic.png", "A minute ago"},
  };
  ASSERT_EQ(page->recents().size(), std::size(rows));
  // The seven rows add up to 498 points; a table 2000 high has room for all of them, so each has a
  // cell to inspect.
  page->tableView()->setFrame(ui::Rect(0, 0, 375, 2000));
  driver.settle();
  for (size_t i = 0; i < std::size(rows); ++i) {
    const auto& r = rows[i];
    SCOPED_TRACE(r.idx);
    EXPECT_EQ(page->recents()[i].idx, r.idx);
    EXPECT_EQ(page->tableView()->rectForRowAtIndexPath({0, int(i)}).height(), r.height);
    auto cell = cellAt(int(i));
    ASSERT_TRUE(cell);
    EXPECT_EQ(cell->nickname().text(), r.nickname);
    // A hidden label or picture counts as "", whatever text or image it may still hold.
    EXPECT_EQ(cell->content().hidden() ? "" : cell->content().text(), r.summary);
    EXPECT_EQ(cell->gifAndImg().hidden() ? "" : cell->gifAndImg().image().name, r.picture);
    EXPECT_EQ(cell->time().text(), r.age);
  }
  // The missing picture: an empty 32 x 32 thumbnail under the nickname.
  auto missing = cellAt(3);
  EXPECT_FALSE(missing->gifAndImg().hidden());
  EXPECT_TRUE(missing->gifAndImg().image().empty());
  EXPECT_EQ(missing->gifAndImg().frame(), ui::Rect(60, 34, 32, 32));
  // The null content reads as empty on the message itself.
  EXPECT_EQ(page->recents()[1].content, std::optional<std::string>(""));
}

TEST_F(RecentsPage, TheBadgeLeavesOutBlockedUsersAndCountsMessagesWhileHidden) {
  addUser(1201, "Friend");
  addUser(1202, "Blocked");
  // Type 1 with read 0 makes these unread, and the user's own count is set to the same 3 below.
  for (int i = 0; i < 3; ++i) store(1201, "hi " + std::to_string(i), seconds(100 - i), 1, 0);
  {
    auto friendUser = AllUsers::getUser(1201);
    auto blocked = AllUsers::getUser(1202);
    friendUser->setUnread(3);
    // If blocked users counted, the badge would be 3 + 10 = 13. Loading the page also sets this
    // user's count to 0, while the friend keeps 3.
    blocked->setUnread(10);
    blocked->setBlocked(1);
  }
  show();
  EXPECT_EQ(badge(), std::optional<std::string>("3"));
  EXPECT_EQ(AllUsers::getUser(1202)->unread(), 0);
  EXPECT_EQ(AllUsers::getUser(1201)->unread(), 3);
  // Hidden: each "messageCount" adds one.
  tabs->tapTab(1);
  // Only the notification is posted; no message is stored and no user's count changes. The badge
  // goes 3 + 2 = 5, and falls back to 3 when it is worked out again from the users.
  for (int i = 0; i < 2; ++i) platform::NotificationCenter::defaultCenter().post("messageCount");
  settle();
  EXPECT_EQ(badge(), std::optional<std::string>("5"));
  // Shown again: recomputed from the users.
  tabs->tapTab(0);
  settle();
  EXPECT_EQ(badge(), std::optional<std::string>("3"));
}

TEST_F(RecentsPage, DeleteRemovesTheWholeConversationOfAGroup) {
  addGroup(7, "Team", {1301, 1302}, 1301);
  // A group shares the idx space of users, placed above kGroupBase.
  const int32_t group = dqmsg::kGroupBase + 7;
  store(group, "one", seconds(30));
  store(group, "two", seconds(20));
  addUser(1303, "Hal");
  store(1303, "keep", seconds(10));
  show();
  // Three messages make two rows, as both of the group's fold into one. Hal's message is 10
  // seconds old and the group's newest 20, so the group is row 1.
  ASSERT_EQ(page->recents().size(), 2u);
  EXPECT_EQ(page->tableView()->swipeActionTitlesForRowAtIndexPath({0, 1}), std::vector<std::string>{"Delete"});
  ASSERT_TRUE(page->tableView()->swipeRowActionAtIndexPath({0, 1}, "Delete"));
  settle();
  // Both group messages must be gone from the store, not just the newest one that the row
  // displayed; the other conversation keeps its row.
  EXPECT_TRUE(rowsOf(group).empty());
  EXPECT_EQ(rowsOf(1303).size(), 1u);
  ASSERT_EQ(page->recents().size(), 1u);
  EXPECT_EQ(page->recents()[0].idx, 1303);
  EXPECT_EQ(page->tableView()->numberOfRowsInSection(0), 1);
}

TEST_F(RecentsPage, TheBannerFollowsTheNetwork) {
  show();
  EXPECT_EQ(page->networkView(), nullptr);
  platform::ReachabilityMonitor::setStatus(platform::NetworkStatus::NotReachable);
  settle();
  EXPECT_EQ(page->navigationItem().title(), "Recents(disconnected)");
  ASSERT_NE(page->networkView(), nullptr);
  EXPECT_EQ(page->networkView()->frame().height(), 40);
  // The banner is the table's header view itself, so taking it away must clear the header as well.
  EXPECT_EQ(page->tableView()->tableHeaderView().get(), page->networkView());
  EXPECT_TRUE(driver.exists("Network unavailable, check the network"));
  // The network returns as WWAN rather than the WiFi of the setup, so the banner must go for
  // either kind.
  platform::ReachabilityMonitor::setStatus(platform::NetworkStatus::ReachableViaWWAN);
  settle();
  EXPECT_EQ(page->navigationItem().title(), "Recents");
  EXPECT_EQ(page->networkView(), nullptr);
  EXPECT_EQ(page->tableView()->tableHeaderView(), nullptr);
}

TEST_F(RecentsPage, APullReloadsOneSecondLater) {
  show();
  addUser(1401, "Ivy");
  // Stored after the page was shown, so the list stays empty until the pull reloads it.
  store(1401, "new", seconds(1));
  ASSERT_TRUE(ui::pullDown(*page->tableView(), 100));
  auto* refresh = ui::refreshControlOf(*page->tableView());
  ASSERT_TRUE(refresh);
  EXPECT_TRUE(refresh->isRefreshing());
  // At 999 ms nothing has been read yet; the next millisecond completes the second and the reload
  // starts. The manual clock makes the boundary exact.
  platform::RunLoop::main().advance(milliseconds(999));
  EXPECT_TRUE(page->recents().empty());
  platform::RunLoop::main().advance(milliseconds(1));
  settle();
  EXPECT_EQ(page->recents().size(), 1u);
  EXPECT_FALSE(refresh->isRefreshing());
}

TEST_F(RecentsPage, ATapOpensTheChatPageOfTheRow) {
  addUser(1501, "Jo");
  store(1501, "hey", seconds(5));
  show();
  ASSERT_TRUE(page->tableView()->tapRowAtIndexPath({0, 0}));
  settle();
  auto chat = std::dynamic_pointer_cast<MsgPageBoard>(page->navigationController()->topViewController());
  ASSERT_TRUE(chat);
  EXPECT_EQ(chat->currentUserIdx(), 1501);
  // The row is deselected once its chat is open.
  EXPECT_FALSE(page->tableView()->indexPathForSelectedRow());
}

TEST_F(RecentsPage, ANewMessageReloadsTheListWhileItShows) {
  show();
  addUser(1601, "Kim");
  store(1601, "ping", seconds(2));
  // The message is already in the store, so the reload this starts can find it.
  platform::NotificationCenter::defaultCenter().post("NOTI_MSGRECVED");
  settle();
  ASSERT_EQ(page->recents().size(), 1u);
  EXPECT_EQ(page->recents()[0].idx, 1601);
}

}  // namespace
