// The find-friends board: the keyword rule, the tiles of a reply (my own left out, at most 200),
// the photo loader (fields paired with tiles, stopped by a new query) and the relationship value.
#include <fstream>
#include <functional>
#include <thread>

#include "contacts/qr_pages.h"
#include "contacts/search_page_board.h"
#include "contacts/share_board.h"
#include "platform/device.h"
#include "platform/paths.h"
#include "platform/threads.h"
#include "contacts/tests/phone_page_test_support.h"
#include "ui/driver.h"
#include "ui/navigation_controller.h"
#include "ui/shared_alerts.h"
#include "ui/window.h"

namespace {

// Makes n users with consecutive ids and nicknames taken from the ids: users(2000, 4) gives 2000
// to 2003, named "U2000" to "U2003". With n 0 the list is empty, which stands for a reply that
// found nobody.
ZunaUserList users(int32_t from, int n) {
  ZunaUserList out;
  for (int i = 0; i < n; ++i) {
    auto u = std::make_shared<ZunaUser>();
    u->setIdx(from + i);
    u->setNickname("U" + std::to_string(from + i));
    out.push_back(u);
  }
  return out;
}

class FindFriendsTest : public contacts_test::PhonePageTest {
 protected:
  void SetUp() override {
    PhonePageTest::SetUp();
    board = std::make_shared<SearchPageBoard>();
    nav->pushViewController(board, false);
    driver.settle();
  }
  void TearDown() override {
    // The fixture's own reference goes before the base class tears down, so it cannot keep the
    // board alive beyond that point.
    board.reset();
    PhonePageTest::TearDown();
  }
  // Puts a one-byte photo_<idx>.jpg in the inbox. The folder is made first because an output
  // stream does not create it. The content is no real picture; the tests ask merely whether a tile
  // still has its placeholder.
  void photoOnDevice(int32_t idx) {
    std::filesystem::create_directories(platform::Paths::inbox());
    std::ofstream(platform::Paths::inbox() / ("photo_" + std::to_string(idx) + ".jpg")) << "x";
  }
  // Waits for the photo loader to end by itself (joinAll would stop it first).
  void loaderDone() {
    // The limit is real time on a steady clock, because the loader runs on its own thread and does
    // not follow the run loop that the tests advance by hand.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (platform::TrackedThreads::liveCount() > 0) {
      // A failed ASSERT returns from this helper alone; the test that called it goes on and is
      // still marked as failed.
      ASSERT_LT(std::chrono::steady_clock::now(), end) << "the photo loader never ended";
      std::this_thread::yield();
    }
  }
  // A tile counts as having a photo once its button shows something other than the placeholder
  // image. The index must lie within the current tiles.
  bool hasPhoto(size_t tile) { return board->tiles()[tile]->photobutton()->image() != ui::Image::named("empty80R.png"); }

  std::shared_ptr<SearchPageBoard> board;
};

TEST_F(FindFriendsTest, ShortAsciiKeywordsAreRefused) {
  struct Case {
    const char* keyword;
    // Two ASCII characters are refused and three are sent. The third keyword holds no ASCII byte
    // and is sent as well. The empty one has to stay last, see the comparison with lastKeyword
    // below.
    bool sent;
  } cases[] = {{"ab", false}, {"abc", true}, {"\xe5\xbc\xa0", true}, {"", false}};
  for (const auto& c : cases) {
    // Clears the alert of an earlier case, so that one found below comes from this submit.
    GRAlertView::CheckLastAlertView();
    board->keywordField()->setText(c.keyword);
    board->submit();
    // A refused keyword must not become the last one. For the empty keyword this works because the
    // keyword accepted just before is still stored; tried first, "" could equal a last keyword
    // that was not yet set.
    EXPECT_EQ(board->lastKeyword() == c.keyword, c.sent) << c.keyword;
    auto alert = GRAlertView::current();
    if (!c.sent) {
      ASSERT_TRUE(alert) << c.keyword;
      EXPECT_NE(alert->message().find('3'), std::string::npos) << alert->message();
      EXPECT_TRUE(board->queryButtonsEnabled());
    } else {
      EXPECT_FALSE(board->queryButtonsEnabled());  // until the reply or 5 s
      // No reply comes in this test, so it is the time limit that enables the buttons again, and
      // the next case starts with them enabled. Advancing the loop saves a real wait of five
      // seconds.
      platform::RunLoop::main().advance(std::chrono::seconds(5));
      EXPECT_TRUE(board->queryButtonsEnabled());
    }
  }
}

TEST_F(FindFriendsTest, AReplyShowsAtMostTwoHundredTilesWithoutMine) {
  struct Case {
    int listed;
    bool withMe;
    // 250 users are cut to 200 tiles, five with me among them leave four, and an empty reply also
    // removes the tiles of the case before.
    size_t tiles;
  } cases[] = {{250, false, 200}, {5, true, 4}, {0, false, 0}};
  for (const auto& c : cases) {
    auto list = users(2000, c.listed);
    // The user at position 1, id 2001, becomes me. The tiles left are 2000, 2002, 2003 and 2004,
    // so tile 1 must be 2002.
    if (c.withMe) list[1]->setIdx(kMe);
    board->listArrived(list);
    ASSERT_EQ(board->tiles().size(), c.tiles) << c.listed;
    for (size_t i = 0; i < board->tiles().size(); ++i) EXPECT_EQ(board->tiles()[i]->tag(), 100 + static_cast<int>(i));
    if (c.withMe) {
      // Positions close up: the second tile sits in the second cell (phone: 10 + 80).
      EXPECT_EQ(board->tiles()[1]->user()->idx(), 2002);
      EXPECT_EQ(board->tiles()[1]->frame(), ui::Rect(90, 10, 60, 60));
    }
  }
}

TEST_F(FindFriendsTest, PhotoFieldsPairWithTilesAndANewQueryStopsTheLoader) {
  // All four users have a file on the device, so a tile without a photo below is due to the flags
  // and not to a missing file.
  for (int32_t idx : {2000, 2001, 2002, 2003}) photoOnDevice(idx);
  board->listArrived(users(2000, 4));
  // Fewer fields than tiles; a zero field has no photo.
  board->displayPhotos("Done=1+0+1");
  loaderDone();
  // The loader's end is not enough: its photos reach the tiles through the main loop, so the
  // pending work has to run before the tiles are looked at.
  platform::RunLoop::main().runPending();
  EXPECT_TRUE(hasPhoto(0));
  EXPECT_FALSE(hasPhoto(1));
  EXPECT_TRUE(hasPhoto(2));
  EXPECT_FALSE(hasPhoto(3));
  EXPECT_EQ(board->loadedPhotos(), 2);
  // A reply that is not the flags is ignored.
  board->listArrived(users(2000, 2));
  board->displayPhotos("oops");
  platform::TrackedThreads::joinAll();
  platform::RunLoop::main().runPending();
  // The two photos counted for the first reply are gone: the count belongs to the tiles now on the
  // board.
  EXPECT_EQ(board->loadedPhotos(), 0);
  // The loader runs, then a new query comes before its photos reach the tiles.
  board->displayPhotos("Done=1+1");
  loaderDone();
  // The order makes the race repeatable. The loader has finished, but its photos still wait for
  // the main loop when the tiles are replaced; the late delivery must then leave the new tiles and
  // the count alone.
  board->listArrived(users(3000, 2));
  platform::RunLoop::main().runPending();
  EXPECT_EQ(board->loadedPhotos(), 0);
  EXPECT_FALSE(hasPhoto(0));
  EXPECT_FALSE(hasPhoto(1));
}

TEST_F(FindFriendsTest, RelationshipGrowsWithFriends) {
  struct Case {
    // The values fit 2 plus one for every full six friends: 5 / 6 is 0 and gives 2, 6 / 6 is 1 and
    // gives 3, 12 / 6 is 2 and gives 4.
    int friends, relationship;
  } cases[] = {{0, 2}, {5, 2}, {6, 3}, {12, 4}};
  for (const auto& c : cases) EXPECT_EQ(SearchPageBoard::relationshipFor(c.friends), c.relationship) << c.friends;
}

TEST_F(FindFriendsTest, AStrangersTileOffersTheCardAndAFriendsSaysSo) {
  addUser(1101, "Ann");
  // This user exists just as an object and was not added to the friends, unlike 1101, so the board
  // has to treat it as a stranger.
  auto stranger = users(2000, 1)[0];
  EXPECT_TRUE(board->onClick(stranger));
  EXPECT_FALSE(board->onClick(AllUsers::getUser(1101)));
  auto alert = GRAlertView::current();
  ASSERT_TRUE(alert);
  EXPECT_EQ(alert->style(), 4);
}

TEST_F(FindFriendsTest, ClosingTheBoardForgetsIt) {
  EXPECT_EQ(SearchPageBoard::instance(), board);
  board->quitBoard();
  driver.settle();
  // The fixture still holds the board here, so instance() becomes null because the board was
  // closed, not because it was destroyed.
  EXPECT_EQ(SearchPageBoard::instance(), nullptr);
  EXPECT_EQ(nav->topViewController(), root);
}

// Keeps what the service asks of the Facebook agent.
struct FacebookAsked : DQFacebookAgentLink {
  // Calls in the order they came, so that a test can compare the whole sequence at once.
  std::vector<std::string> asked;
  void setRegisterDelegate(DQService*) override { asked.push_back("setRegisterDelegate"); }
  void readFriendList() override { asked.push_back("readFriendList"); }
  void loginFB(DQService*, int type) override { asked.push_back("loginFB " + std::to_string(type)); }
};

TEST_F(FindFriendsTest, TheShortcutsOpenTheInvitationListMyCodeAndTheFacebookSignIn) {
  struct Case {
    const char* button;
    std::function<bool(const ui::ViewControllerPtr&)> opens;
  } cases[] = {
      {"findContacts", [](const ui::ViewControllerPtr& vc) { return !!std::dynamic_pointer_cast<AddAddressBookFriend>(vc); }},
      {"findMyQR", [](const ui::ViewControllerPtr& vc) { return !!std::dynamic_pointer_cast<QRCodeViewController>(vc); }},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(driver.tap(c.button)) << driver.lastError();
    driver.settle();
    EXPECT_TRUE(c.opens(nav->topViewController())) << c.button << " opened " << nav->topViewController()->kind();
    // Back to the board, so that the next button is on screen to be tapped.
    nav->popToViewController(board.get(), false);
    driver.settle();
  }
  // Facebook: the sign-in, after which the agent reads the friends for the service.
  FacebookAsked agent;
  // The service gets the address of a local object, so the agent is taken out again right after
  // the tap.
  DQService::setFacebookAgent(&agent);
  ASSERT_TRUE(driver.tap("findFacebook"));
  DQService::setFacebookAgent(nullptr);
  // The sign-in is asked for before the delegate is set. The recorder does no more than note the
  // calls, so no sign-in completes and readFriendList is not asked for.
  EXPECT_EQ(agent.asked, (std::vector<std::string>{"loginFB 0", "setRegisterDelegate"}));
  EXPECT_EQ(nav->topViewController(), board);
}

TEST_F(FindFriendsTest, InChinaThereIsNoFacebookButton) {
  for (const char* iso : {"cn", "us"}) {
    // Written before the board is made, so that the board finds the country however early it reads
    // it.
    Preference::writeStringWithVal("iso", std::string(iso));
    auto other = std::make_shared<SearchPageBoard>();
    nav->pushViewController(other, false);
    driver.settle();
    EXPECT_EQ(driver.exists("findFacebook"), std::string(iso) != "cn") << iso;
    nav->popViewController(false);
    driver.settle();
  }
}

}  // namespace
