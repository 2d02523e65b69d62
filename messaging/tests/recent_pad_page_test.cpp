// The tablet's left column on a real store and a manual clock: one row per conversation, newest
// first, with names, phrases, badges and ages; the header count; a tap opens the chat on the
// right once per second; a message without content stays stored.
#include "messaging/recent_pad_view_controller.h"

#include "messaging/recent_pad_cells.h"
#include "service/tests/receive_test_support.h"
#include "ui/driver.h"
#include "ui/window.h"

namespace {

using namespace std::chrono;

// The tests fill a real store with messages dated back from this instant, show the page in a
// 320-point column, and read its rows, header and badges. The manual clock starts at the same
// instant and moves only when a test advances it, which makes the ages and the one-second tap
// limit exact. Opening a chat goes through a service hook that the fixture replaces, so a tap
// leaves an idx in a list instead of a page on screen.
const system_clock::time_point kPadNow = system_clock::time_point(seconds(1700000000));

class RecentPadPage : public receive_test::ReceiveTest {
 protected:
  void SetUp() override {
    ReceiveTest::SetUp();
    clock->setWall(kPadNow);
    ui::Application::resetForTesting();
    auto hooks = recordingHooks();
    // Each chat the page asks for is noted here in order, so a test can count openings and see
    // whose they were.
    hooks.openChatPage = [this](int32_t idx) { opened.push_back(idx); };
    DQService::setHooks(hooks);
    window = std::make_shared<ui::Window>(ui::Rect(0, 0, 320, 768));
  }
  void TearDown() override {
    // Workers are joined before the page is released, and the main loop is emptied before the base
    // teardown.
    if (DQService::exists()) DQService::sharedService().joinWorkers();
    window.reset();
    page.reset();
    platform::RunLoop::main().runPending();
    ReceiveTest::TearDown();
  }
  void show() {
    page = std::make_shared<RecentPadViewController>();
    window->setRootViewController(page);
    window->makeKeyAndVisible();
    // The page's first reload asks the service to read its users again; its workers post a
    // second reload of the page when done, which lands before anything is tapped.
    if (DQService::exists()) DQService::sharedService().joinWorkers();
    driver.settle();
  }
  // The messages are stored as read, so a badge in these tests can only come from the unread count
  // set on the user.
  int64_t store(int32_t idx, std::optional<std::string> content, seconds ago, int type, int kind = 0) {
    DQMsg m;
    m.idx = idx;
    m.content = std::move(content);
    m.type = type;
    m.read = 1;
    m.attachment = kind;
    m.date = kPadNow - ago;
    return DBManager::sharedService().msgDB_insertDQMsg(m);
  }
  std::shared_ptr<RecentCell> row(int r) {
    return std::dynamic_pointer_cast<RecentCell>(page->recentTable()->cellForRowAtIndexPath({0, r}));
  }
  // Asks the page for a header view directly and reads the label that is its first subview; ""
  // when there is no header or it is empty.
  std::string header() {
    auto v = page->tableViewViewForHeaderInSection(*page->recentTable(), 0);
    return v && !v->subviews().empty() ? std::dynamic_pointer_cast<ui::Label>(v->subviews()[0])->text() : "";
  }

  std::shared_ptr<ui::Window> window;
  std::shared_ptr<RecentPadViewController> page;
  std::vector<int32_t> opened;
  ui::Driver driver;
};

TEST_F(RecentPadPage, AnEmptyStoreCountsNoActivity) {
  show();
  EXPECT_EQ(page->recentTable()->numberOfRowsInSection(0), 0);
  EXPECT_EQ(header(), "Recent Activity (0)");
  EXPECT_EQ(page->tableViewHeightForHeaderInSection(*page->recentTable(), 0), 30);
}

TEST_F(RecentPadPage, RowsNewestFirstWithNamePhraseBadgeAndAge) {
  addUser(1101, "Ann");
  addUser(1102, "Bob");
  // The users are changed inside withUsers, which guards a list the service's workers also use.
  DQLock::withUsers([] { AllUsers::getUser(1101)->setUnread(3); });
  store(1101, "(ICc)Missed call at 10:02", minutes(3), 1);
  store(1102, "older", hours(2), 1);
  store(1102, "(COt)", minutes(1), 2);
  store(1103, "picture", hours(1), 1, 2);  // not a listed user
  // Five seconds old, this would be the top row if idx 0 were not skipped.
  store(0, "nobody", seconds(5), 1);       // no conversation: skipped
  show();
  // Bob comes first by his message of a minute ago, and his two-hour-old one folds into the same
  // row. Idx 1103 has no user, so its name is empty but the row stays.
  struct Want {
    const char* name;
    const char* message;
    const char* age;
    bool badge;
  } want[] = {
      {"Bob", "You make a call", "A minute ago", false},
      {"Ann", "Missed call at 10:02", "3 minutes ago", true},
      {"", "Send you a Image", "An hour ago", false},
  };
  ASSERT_EQ(page->recentTable()->numberOfRowsInSection(0), 3);
  EXPECT_EQ(header(), "Recent Activity (3)");
  for (int r = 0; r < 3; ++r) {
    SCOPED_TRACE(r);
    auto cell = row(r);
    ASSERT_TRUE(cell);
    EXPECT_EQ(cell->Name().text(), want[r].name);
    EXPECT_EQ(cell->Message().text(), want[r].message);
    EXPECT_EQ(cell->Date().text(), want[r].age);
    EXPECT_EQ(!cell->Badge().hidden(), want[r].badge);
    EXPECT_EQ(page->tableViewHeightForRowAtIndexPath(*page->recentTable(), {0, r}), 60);
  }
  EXPECT_EQ(row(1)->Badge().text(), "3");
  EXPECT_EQ(row(1)->Badge().backgroundColor(), ui::Color::rgb(0.075, 0.561, 0.804));
}

TEST_F(RecentPadPage, AMessageWithoutContentStaysStoredAndShowsAnEmptyLine) {
  addUser(1101, "Ann");
  const int64_t id = store(1101, std::nullopt, minutes(1), 1);
  ASSERT_GT(id, 0);
  show();
  ASSERT_EQ(page->recents().size(), 1u);
  EXPECT_EQ(row(0)->Message().text(), "");
  // Showing the page must not delete the message: the store still holds it afterwards.
  EXPECT_EQ(rowsOf(1101).size(), 1u);
}

TEST_F(RecentPadPage, TwoTapsWithinASecondOpenOneChatAndBothClearTheirBadges) {
  addUser(1101, "Ann");
  addUser(1102, "Bob");
  DQLock::withUsers([] {
    AllUsers::getUser(1101)->setUnread(1);
    AllUsers::getUser(1102)->setUnread(2);
  });
  store(1101, "a", minutes(2), 1);
  store(1102, "b", minutes(1), 1);
  show();
  // Bob's message is the newer, so row 0 is 1102 and row 1 is 1101. The second tap comes with no
  // time passed: it opens nothing, yet it still clears its row's badge.
  ASSERT_TRUE(page->recentTable()->tapRowAtIndexPath({0, 0}));
  ASSERT_TRUE(page->recentTable()->tapRowAtIndexPath({0, 1}));
  driver.settle();
  EXPECT_EQ(opened, std::vector<int32_t>{1102});
  EXPECT_TRUE(row(0)->Badge().hidden());
  EXPECT_TRUE(row(1)->Badge().hidden());
  // The tap at 999 ms is refused and the one at 1000 ms opens 1101. The limit therefore runs from
  // the last chat that opened; if a refused tap restarted it, the last tap would fail too.
  platform::RunLoop::main().advance(milliseconds(999));
  ASSERT_TRUE(page->recentTable()->tapRowAtIndexPath({0, 1}));
  driver.settle();
  EXPECT_EQ(opened.size(), 1u);
  platform::RunLoop::main().advance(milliseconds(1));
  ASSERT_TRUE(page->recentTable()->tapRowAtIndexPath({0, 1}));
  driver.settle();
  EXPECT_EQ(opened, (std::vector<int32_t>{1102, 1101}));
}

TEST_F(RecentPadPage, ReloadReadsNewMessages) {
  show();
  EXPECT_EQ(page->recentTable()->numberOfRowsInSection(0), 0);
  addUser(1101, "Ann");
  store(1101, "(g.f012)", seconds(10), 2);
  // Nothing announces the new message, so the page is told to reload. The rows are read straight
  // after, with no settling between, so the reload must be complete when the call returns.
  page->reloadRecent();
  ASSERT_EQ(page->recentTable()->numberOfRowsInSection(0), 1);
  EXPECT_EQ(row(0)->Message().text(), "You send out a Gif");
  EXPECT_EQ(header(), "Recent Activity (1)");
}

}  // namespace
