// The block list: the blocked rows, their cells, and unblocking after the confirmation; the
// friends list's BlackList action that fills it; the status words of the friends list.
#include "contacts/black_list_board.h"
#include "contacts/contact_cells.h"
#include "contacts/dq_photo_alert_view.h"
#include "contacts/viewer_board.h"
#include "contacts/friend_status.h"
#include "contacts/friends_controller.h"
#include "platform/notification_center.h"
#include "platform/paths.h"
#include "platform/threads.h"
#include "service/tests/page_test_support.h"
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

// Fixture for the block list tests and the base of the status and card fixtures below. Its helpers
// settle after each action, so an assertion that follows sees the finished state and not work
// still queued.
class BlackListTest : public page_test::PageTest<receive_test::ReceiveTest> {
 protected:
  void TearDown() override {
    GRAlertView::CheckLastAlertView();
    PageTest::TearDown();
  }
  void waitForWork() override {
    // The base wait comes first because the work it finishes may itself start downloads; the join
    // afterwards then covers those threads too.
    PageTest::waitForWork();
    platform::TrackedThreads::joinAll();  // the card's and the viewer's photo downloads
  }
  std::shared_ptr<BlackListBoard> open() {
    auto board = std::make_shared<BlackListBoard>();
    nav->pushViewController(board, false);
    settle();
    return board;
  }
  // Keeps the order of items(), so an index into the result is also the row number.
  std::vector<std::string> nicknames(BlackListBoard& b) {
    std::vector<std::string> out;
    for (const auto& u : b.items()) out.push_back(u->nickname());
    return out;
  }
  // Takes the friends list's own route to blocking, not a direct write to the store, so the tests
  // cover that action as well.
  void block(int32_t idx) {
    FriendsController::blockUser(idx);
    settle();
  }

};

TEST_F(BlackListTest, BlockedRowsAreListedLatestContactFirstWithTheirPhotos) {
  // The wall clock is moved between the adds so that Ann's contact time is 100 seconds older than
  // the others'. Without the gap, her last place in the list would not be determined.
  clock->setWall(system_clock::time_point(seconds(1700000000)));
  addUser(1101, "Ann");
  clock->setWall(system_clock::time_point(seconds(1700000100)));
  addUser(1102, "Bea");
  addUser(1103, "Cy");  // not blocked
  addGroup(7, "Team", {1101}, 1101);
  block(1101);
  block(1102);
  // The group is blocked through its conversation index, 100000000 + 7 for group 7, and straight
  // in the store.
  DBManager::sharedService().evdbm_block(100000007);
  // Ann has a photo on the device, Bea has none.
  std::filesystem::create_directories(platform::Paths::inbox());
  // The temporary stream closes at the end of this statement, so the photo is on disk before the
  // board opens.
  std::ofstream(platform::Paths::inbox() / "photo_1101.jpg") << "x";
  auto board = open();
  // A fatal check, since the next line indexes row 2. Only Ann's place is checked because Bea and
  // Team were added at the same clock time.
  ASSERT_EQ(board->items().size(), 3u);
  EXPECT_EQ(nicknames(*board)[2], "Ann");  // the oldest contact last
  EXPECT_EQ(BlackListBoard::instance(), board);
  std::map<std::string, std::string> photos;
  // Keyed by nickname so the photo checks do not depend on row order. A missing name reads as an
  // empty string and fails its comparison.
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
  // Assigning no user must clear the cell, or a reused cell would go on showing the previous
  // nickname.
  cell->assignAnimated(nullptr, false);
  EXPECT_EQ(cell->nickname().text(), "");
}

TEST_F(BlackListTest, CancelKeepsTheRowAndYesMakesTheUserAFriendAgainAtTheFront) {
  addUser(1101, "Ann");
  addUser(1102, "Bea");
  block(1101);
  // Blocking is recorded twice, as a flag on the user in memory and as an entry in the store; both
  // are checked before and after unblocking.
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

  // The row is selected again because the first alert was used up by Cancel; button 1 is Yes.
  ASSERT_TRUE(driver.selectRow("blackListTable", {0, 0}));
  GRAlertView::current()->pressButton(1);
  settle();
  // The last row went: an empty table.
  EXPECT_TRUE(board->items().empty());
  EXPECT_EQ(board->tableView().numberOfRowsInSection(0), 0);
  EXPECT_FALSE(DBManager::sharedService().evdbm_isBlocked(1101));
  auto friends = DQLock::withUsers([] { return AllUsers::getList(); });
  ASSERT_FALSE(friends.empty());
  // Ann was added before Bea, so finding her at the front shows where unblocking puts a user.
  EXPECT_EQ(friends.front()->idx(), 1101);
  EXPECT_EQ(AllUsers::getUser(1101)->blocked(), 0);
  // A new load reads the store again: still empty.
  board->loadBlackListFromDB();
  EXPECT_TRUE(board->items().empty());
}

// Digits 1 and 2 share one word, while the gap at 4 and values outside the range, such as 9 and
// -1, give an empty string.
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
  // Searches every section, because a status change can move the row to another one. The "(no
  // row)" result keeps a missing row distinct from a blank status.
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
  // The join above only guarantees that the notification was posted; the redraw still has to run
  // on the main loop.
  settle();
  EXPECT_EQ(statusOfAnn(), "Mobile Network");
  EXPECT_EQ(page->dataArray()[1].size(), 1u);  // listed among the online friends
}


class CardTest : public BlackListTest {
 protected:
  std::shared_ptr<DQPhotoAlertView> card(int kind, int32_t idx) {
    auto u = std::make_shared<ZunaUser>();
    u->setIdx(idx);
    u->setNickname("N" + std::to_string(idx));
    auto c = std::make_shared<DQPhotoAlertView>(ui::Rect(15, 120, 290, 240));
    // Each outcome is recorded as the user's index, a space and the function code, so user 73 with
    // code 1 becomes "73 1".
    c->setDelegate([this](DQStrangerCard*, std::shared_ptr<ZunaUser> who, int func) {
      outcomes.push_back(std::to_string(who->idx()) + " " + std::to_string(func));
    });
    c->setUserType(kind);
    c->setUser(u);
    c->show();
    window->addSubview(c);
    settle();
    return c;
  }
  std::vector<int64_t> pending() {
    std::vector<int64_t> out;
    // A preference that was never written reads as an empty array, giving an empty list.
    for (const auto& v : Preference::readArray("PendingFriendArray").value_or(nlohmann::json::array()))
      out.push_back(v.get<int64_t>());
    return out;
  }
  std::vector<std::string> outcomes;
};

// Four requests start out pending and each case uses a different one. Ignore, add and chat remove
// 72, 73 and 74, leaving 71. The add button reports 1 for kind 2, but for kind 3 it reports 0 and
// opens the chat.
TEST_F(CardTest, IgnoreAndAddDropTheRequestCloseKeepsItAndChatOpensTheChat) {
  Preference::writeArrayWithVal("PendingFriendArray", nlohmann::json::array({71, 72, 73, 74}));
  struct Case { const char* button; int kind; int32_t idx; const char* outcome; } cases[] = {
      {"photoAlert.close", 2, 71, "71 0"},
      {"photoAlert.ignore", 2, 72, "72 0"},
      {"photoAlert.add", 2, 73, "73 1"},
      {"photoAlert.add", 3, 74, "74 0"},  // Chat
  };
  std::vector<int32_t> opened;
  auto hooks = recordingHooks();
  hooks.openChatPage = [&](int32_t idx) { opened.push_back(idx); };
  DQService::setHooks(hooks);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.button);
    card(c.kind, c.idx);
    ASSERT_TRUE(driver.tap(c.button));
    settle();
    // Outcomes pile up across the cases; since each has its own index, a card that reported
    // nothing would leave the previous entry last and fail here.
    EXPECT_EQ(outcomes.back(), c.outcome);
  }
  EXPECT_EQ(pending(), std::vector<int64_t>{71});  // only the closed card's request stays
  EXPECT_EQ(opened, std::vector<int32_t>{74});
  EXPECT_EQ(DQStrangerCard::getNumAlertInstance(), 0);
}

TEST_F(CardTest, ThePhotoOpensTheViewerOnTheSmallPhotoAndDismissesTheCard) {
  std::filesystem::create_directories(platform::Paths::inbox());
  std::ofstream(platform::Paths::inbox() / "photo_81.jpg") << "small";
  // The card is kept so that its superview can be checked once it has left the window.
  auto c = card(2, 81);
  ASSERT_TRUE(driver.tap("photoAlert.photo"));
  settle();
  auto viewer = std::dynamic_pointer_cast<ViewerBoard>(nav->topViewController());
  ASSERT_TRUE(viewer);
  EXPECT_EQ(viewer->filePath(), platform::Paths::inbox() / "photo_81.jpg");
  EXPECT_EQ(viewer->currentUserIdx, 81);
  EXPECT_TRUE(viewer->noToolbar);
  EXPECT_EQ(viewer->openerTitle(), "N81");
  // Opening the photo reports code 0, the same as closing the card.
  EXPECT_EQ(outcomes, std::vector<std::string>{"81 0"});
  EXPECT_FALSE(c->superview());
}

}  // namespace
