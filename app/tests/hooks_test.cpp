// Start-up hooks that startServices() connects: the no-network alert as the shared popup (one
// per 59 s), the channel's application state, and the message store's unread counts reaching
// the in-memory users through the service object.
#include <gtest/gtest.h>

#include "app_delegate_test_support.h"
#include "app/app_services.h"
#include "calls/calling_board.h"
#include "calls/sound_manager.h"
#include "calls/testing/recording_voip.h"
#include "calls/tovo_manager.h"
#include "contacts/user_page_pad_controller.h"
#include "channel/dq_socket.h"
#include "service/dq_service.h"
#include "store/db_manager.h"
#include "store/preference.h"
#include "store/users.h"
#include "ui/shared_alerts.h"

namespace {

using app_test::AppTest;
using app_test::quietServices;
using namespace std::chrono_literals;

TEST_F(AppTest, NoNetworkAlertIsTheSharedPopupAtMostOncePer59Seconds) {
  startServices(quietServices());
  launch();
  ui::Application::shared().becomeActive();
  auto& channel = DQSocket::getTCPScoket();
  channel.popupErrorMsg();
  auto first = GRAlertView::current();
  ASSERT_TRUE(first);
  EXPECT_TRUE(first->showing());
  EXPECT_EQ(first->message(), ui::localizedText("NoNetwork"));
  EXPECT_EQ(first->title(), ui::localizedText("Zuna3S"));
  EXPECT_EQ(first->buttonTitles(), std::vector<std::string>{ui::localizedText("Dismiss")});
  clock->advance(58s);
  channel.popupErrorMsg();
  EXPECT_EQ(GRAlertView::current(), first);  // within 59 s: no second alert
  clock->advance(2s);
  channel.popupErrorMsg();
  ASSERT_TRUE(GRAlertView::current());
  EXPECT_NE(GRAlertView::current(), first);
  EXPECT_FALSE(first->showing());  // the old one was closed first
  // An inactive application shows none.
  auto second = GRAlertView::current();
  ui::Application::shared().enterBackground();
  clock->advance(120s);
  channel.popupErrorMsg();
  EXPECT_EQ(GRAlertView::current(), second);
  stopServices();
  platform::RunLoop::main().runPending();
}

// The call screen's voice mail reaches the voice memo engine, and its monitoring rule asks the
// channel which user this device guards.
TEST_F(AppTest, TheCallScreenRecordsWithTheVoiceMemoEngineAndAsksTheChannelWhomItGuards) {
  startServices(quietServices());
  const auto& h = DQCallingBoard::hooks();
  ASSERT_TRUE(h.openMicrophone && h.startAudioWriter && h.closeAudioWriter && h.closeMicrophone);
  ASSERT_TRUE(h.guardedUser);
  EXPECT_EQ(h.guardedUser(), 0);
  auto& channel = DQSocket::getTCPScoket();
  channel.setLogged(true);
  ASSERT_TRUE(channel.sendMsg200WithContent(1002, "I am your GUARD/`1"));
  EXPECT_EQ(h.guardedUser(), 1002);
  EXPECT_EQ(Preference::readInt(std::string(DQSocket::kGuardedUserKey)), 1002);
  // Nothing recorded: closing the writer names no file.
  EXPECT_EQ(h.closeAudioWriter(), "");
  stopServices();
  platform::RunLoop::main().runPending();
}

// Every test runs on a main loop of its own; the process-wide channel built in an earlier test
// must not keep running on (and reading the clock of) a loop that is gone.
TEST_F(AppTest, TheChannelBuiltInOneTestLeavesWithItsMainLoop) {
  EXPECT_EQ(&DQSocket::getTCPScoket().loopForTesting(), &platform::RunLoop::main());
}

TEST_F(AppTest, TheChannelOfALaterTestRunsOnThatTestsMainLoop) {
  // The test before this one built the channel on its own main loop.
  EXPECT_EQ(&DQSocket::getTCPScoket().loopForTesting(), &platform::RunLoop::main());
}

TEST_F(AppTest, DeletingAGroupOnTheFriendsGridLeavesItThroughTheGroupService) {
  // Before the services start the grid only logs the leave; after, the group service stores my
  // "left" notice in the group's conversation (100000000 + the group id) before telling the server.
  FriendGridPage::setGroupLeaver(nullptr);  // an earlier test's services set it
  FriendGridPage::leaveGroup(9, "1001");
  EXPECT_EQ(DBManager::sharedService().msgDB_fetchCount(100000009), 0);
  startServices(quietServices());
  FriendGridPage::leaveGroup(9, "1001");
  const auto rows = DBManager::sharedService().msgDB_fetchAllWithLimit(100000009, 10);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].idx, 100000009);
  stopServices();
  FriendGridPage::setGroupLeaver(nullptr);
  DQService::resetForTesting();
}

TEST_F(AppTest, UnreadRowsReachTheInMemoryFriends) {
  startServices(quietServices());
  auto user = std::make_shared<ZunaUser>();
  user->setIdx(51);
  AllUsers::getList() = {user};
  for (int i = 0; i < 3; ++i) {
    DQMsg m;
    m.idx = 51;
    m.type = 1;
    m.read = 0;
    m.content = "hi " + std::to_string(i);
    m._id = 100 + i;
    ASSERT_TRUE(DBManager::sharedService().msgDB_insertReceivedDQMsg(m));
  }
  DQService::sharedService().getUnreadCounts();
  EXPECT_EQ(user->unread(), 3);
  stopServices();
  DQService::resetForTesting();
}

TEST_F(AppTest, AHangUpOfACallThatRangInTheBackgroundLeavesOnlyAMissedCallNotice) {
  auto options = quietServices();
  options.hooks.isFriend = [](int32_t caller) { return caller == 5; };
  options.hooks.sipRegistered = [] { return true; };
  options.hooks.startVoipService = [] {};
  startServices(options);
  auto bob = std::make_shared<ZunaUser>();
  bob->setIdx(5);
  bob->setNickname("Bob");
  AllUsers::getList() = {bob};
  launch();
  auto& app = ui::Application::shared();
  app.enterBackground();
  auto& channel = DQSocket::getTCPScoket();
  channel.parseSignal("710/5/3e9");
  ASSERT_EQ(app.presentedLocalNotifications().size(), 1u);
  EXPECT_EQ(app.presentedLocalNotifications()[0]["userInfo"],
            (nlohmann::json{{"idx", 5}, {"type", "1"}}));
  channel.parseSignal("750/5");
  ASSERT_EQ(app.presentedLocalNotifications().size(), 1u);  // the ringing notice is gone
  EXPECT_EQ(app.presentedLocalNotifications()[0],
            (nlohmann::json{{"alertBody", "You missed a call from Bob"},
                            {"alertAction", "View"},
                            {"soundName", "default"},
                            {"userInfo", {{"idx", 5}, {"type", "0"}}}}));
  EXPECT_FALSE(channel.isBackgroundCall());
  stopServices();
  platform::RunLoop::main().runPending();
}

// In the foreground a friend's call request only starts the engine and answers ready: the call
// screen comes, ringing, when the engine reports the caller's call, and shows the caller the
// user list names.
TEST_F(AppTest, TheCalleesScreenComesWithTheEnginesIncomingCallNotWithTheRequest) {
  calltest::RecordingVoip voip;
  auto options = quietServices();
  options.hooks.isFriend = [](int32_t caller) { return caller == 5; };
  options.hooks.sipRegistered = [] { return true; };
  startServices(options);
  auto bob = std::make_shared<ZunaUser>();
  bob->setIdx(5);
  bob->setNickname("Bob");
  bob->setAddress("bob.five");
  AllUsers::getList() = {bob};
  launch();
  ui::Application::shared().becomeActive();
  auto& channel = DQSocket::getTCPScoket();
  channel.parseSignal("710/5/3e9");
  platform::RunLoop::main().runPending();
  EXPECT_EQ(voip.coreModes(), (std::vector<int>{0})) << "the request starts the engine for user calls";
  EXPECT_FALSE(DQCallingBoard::viewLoaded()) << "no screen before the engine has the call";
  EXPECT_FALSE(logged("playRingTone"));

  voip.raiseCall(voip.makeCall("bob.five"), 1);
  ASSERT_TRUE(DQCallingBoard::viewLoaded());
  auto board = DQCallingBoard::getCallingBoard();
  ASSERT_TRUE(board);
  EXPECT_EQ(board->displayName(), "Bob");
  EXPECT_EQ(board->currentIdx(), 5);
  EXPECT_EQ(board->direction(), 1);
  EXPECT_TRUE(logged("playRingTone"));
  EXPECT_TRUE(voip.accepted().empty()) << "nothing answers by itself";

  SoundManager::stopPlayEverything();
  board->endCalling();
  board.reset();
  DQAppDelegate::currentCallingBoard.reset();
  stopServices();
  TovoManager::resetForTesting();
  platform::RunLoop::main().runPending();
}

}  // namespace
