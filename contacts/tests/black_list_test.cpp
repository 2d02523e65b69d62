// The block list: the blocked rows, their cells, and unblocking after the confirmation; the
// friends list's BlackList action that fills it; the status words of the friends list.
#include "contacts/black_list_board.h"
#include "contacts/contact_cells.h"
#include "contacts/friend_status.h"
#include "contacts/friends_controller.h"
#include "platform/notification_center.h"
#include "platform/paths.h"
#include "service/tests/receive_test_support.h"
#include "ui/driver.h"
#include "ui/navigation_controller.h"
#include "ui/shared_alerts.h"
#include "ui/window.h"

#include <fstream>
#include <map>
#include <thread>

namespace {

using namespace std::chrono;

class BlackListTest : public receive_test::ReceiveTest {
 protected:
  void SetUp() override {
    ReceiveTest::SetUp();
    ui::Application::resetForTesting();
    window = std::make_shared<ui::Window>(ui::Rect(0, 0, 375, 667));
    root = std::make_shared<ui::ViewController>();
    nav = std::make_shared<ui::NavigationController>(root);
    window->setRootViewController(nav);
    window->makeKeyAndVisible();
  }
  void TearDown() override {
    GRAlertView::CheckLastAlertView();
    if (DQService::exists()) DQService::sharedService().joinWorkers();
    window.reset();
    platform::RunLoop::main().runPending();
    ReceiveTest::TearDown();
  }
  std::shared_ptr<BlackListBoard> open() {
    auto board = std::make_shared<BlackListBoard>();
    nav->pushViewController(board, false);
    settle();
    return board;
  }
  void settle() {
    DQService::sharedService().joinWorkers();
    driver.settle();
  }
  std::vector<std::string> nicknames(BlackListBoard& b) {
    std::vector<std::string> out;
    for (const auto& u : b.items()) out.push_back(u->nickname());
    return out;
  }
  void block(int32_t idx) {
    FriendsController::blockUser(idx);
    settle();
  }

  std::shared_ptr<ui::Window> window;
  std::shared_ptr<ui::ViewController> root;
  std::shared_ptr<ui::NavigationController> nav;
  ui::Driver driver;
};

TEST_F(BlackListTest, BlockedRowsAreListedLatestContactFirstWithTheirPhotos) {
  clock->setWall(system_clock::time_point(seconds(1700000000)));
  addUser(1101, "Ann");
  clock->setWall(system_clock::time_point(seconds(1700000100)));
  addUser(1102, "Bea");
  addUser(1103, "Cy");  // not blocked
  addGroup(7, "Team", {1101}, 1101);
  block(1101);
  block(1102);
  DBManager::sharedService().evdbm_block(100000007);
  // Ann has a photo on the device, Bea has none.
  std::filesystem::create_directories(platform::Paths::inbox());
  std::ofstream(platform::Paths::inbox() / "photo_1101.jpg") << "x";
  auto board = open();
  ASSERT_EQ(board->items().size(), 3u);
  EXPECT_EQ(nicknames(*board)[2], "Ann");  // the oldest contact last
  EXPECT_EQ(BlackListBoard::instance(), board);
  std::map<std::string, std::string> photos;
  for (const auto& u : board->items()) photos[u->nickname()] = DQBlackListViewCell::photoName(*u);
  EXPECT_EQ(photos["Ann"], (platform::Paths::inbox() / "photo_1101.jpg").string());
  EXPECT_EQ(photos["Bea"], "empty80R.png");
  EXPECT_EQ(photos["Team"], "group_empty.png");  // a group conversation shows the group photo
  // The cells: nickname and mood, the band turned grey.
  auto cell = std::dynamic_pointer_cast<DQBlackListViewCell>(
      board->tableViewCellForRowAtIndexPath(board->tableView(), {0, 0}));
  ASSERT_TRUE(cell);
  EXPECT_EQ(cell->nickname().text(), board->items()[0]->nickname());
  EXPECT_EQ(cell->band().backgroundColor(), ui::Color::gray());
  cell->assignAnimated(nullptr, false);
  EXPECT_EQ(cell->nickname().text(), "");
}

TEST_F(BlackListTest, CancelKeepsTheRowAndYesMakesTheUserAFriendAgainAtTheFront) {
  addUser(1101, "Ann");
  addUser(1102, "Bea");
  block(1101);
  EXPECT_EQ(AllUsers::getUser(1101)->blocked(), 1);
  EXPECT_TRUE(DBManager::sharedService().evdbm_isBlocked(1101));
  auto board = open();
  ASSERT_EQ(nicknames(*board), std::vector<std::string>{"Ann"});
  ASSERT_TRUE(driver.selectRow("blackListTable", {0, 0}));
  auto alert = GRAlertView::current();
  ASSERT_TRUE(alert);
  EXPECT_EQ(alert->title(), "Unblock Ann?");
  EXPECT_EQ(alert->buttonTitles(), (std::vector<std::string>{"Cancel", "Yes"}));
  EXPECT_EQ(alert->style(), 3);
  alert->pressButton(0);
  settle();
  EXPECT_EQ(nicknames(*board), std::vector<std::string>{"Ann"});
  EXPECT_TRUE(DBManager::sharedService().evdbm_isBlocked(1101));

  ASSERT_TRUE(driver.selectRow("blackListTable", {0, 0}));
  GRAlertView::current()->pressButton(1);
  settle();
  // The last row went: an empty table.
  EXPECT_TRUE(board->items().empty());
  EXPECT_EQ(board->tableView().numberOfRowsInSection(0), 0);
  EXPECT_FALSE(DBManager::sharedService().evdbm_isBlocked(1101));
  auto friends = DQLock::withUsers([] { return AllUsers::getList(); });
  ASSERT_FALSE(friends.empty());
  EXPECT_EQ(friends.front()->idx(), 1101);
  EXPECT_EQ(AllUsers::getUser(1101)->blocked(), 0);
  // A new load reads the store again: still empty.
  board->loadBlackListFromDB();
  EXPECT_TRUE(board->items().empty());
}

TEST(FriendStatusWords, EachDigitHasItsWord) {
  struct Case { int32_t digit; const char* word; } cases[] = {
      {0, "Offline"}, {1, "Mobile Network"}, {2, "Mobile Network"}, {3, "WIFI Network"},
      {4, ""},        {5, "PC Online"},      {9, ""},               {-1, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(friendStatusText(c.digit), c.word) << c.digit;
}

class FriendsStatusTest : public BlackListTest {};

TEST_F(FriendsStatusTest, NewStatusDigitsRedrawTheFriendsLines) {
  addUser(1201, "Ann");
  auto page = std::make_shared<FriendsController>();
  nav->pushViewController(page, false);
  settle();
  auto statusOfAnn = [&] {
    for (int s = 0; s < page->tableView()->numberOfSections(); ++s) {
      for (int r = 0; r < page->tableView()->numberOfRowsInSection(s); ++r) {
        auto cell = std::dynamic_pointer_cast<DQUserViewCell>(page->tableView()->cellForRowAtIndexPath({s, r}));
        if (cell && cell->nickname().text() == "Ann") return cell->statusLabel().text();
      }
    }
    return std::string("(no row)");
  };
  EXPECT_EQ(statusOfAnn(), "Offline");
  AllUsers::getUser(1201)->setStatus(2);
  // Posted from the presence queue's thread: the page redraws on the main loop.
  std::thread([] { platform::NotificationCenter::defaultCenter().post("NOTI_RELOADUSERPAGE"); }).join();
  settle();
  EXPECT_EQ(statusOfAnn(), "Mobile Network");
  EXPECT_EQ(page->dataArray()[1].size(), 1u);  // listed among the online friends
}

}  // namespace
