// The walkie-talkie as the program wires it: start-up installs the client, the live sink, the
// talking pop-up and the radio page; the service's hooks reach them; a tapped notice and the
// pages' service delegate open the pop-up; going inactive disconnects and coming back logs an
// open pop-up in again.
#include <gtest/gtest.h>

#include "app/tests/app_delegate_test_support.h"
#include "contacts/friends_controller.h"
#include "messaging/msg_page_board.h"
#include "messaging/recent_call_controller.h"
#include "platform/device.h"
#include "service/dq_service.h"
#include "settings/pages/settings_page_makers.h"
#include "voice/audio_coders.h"
#include "voice/dq_rwt_socket.h"
#include "voice/dq_wt_queue.h"
#include "voice/dq_wt_view.h"
#include "voice/studio_board.h"

namespace {

using app_test::AppTest;
using app_test::quietServices;

class WalkieWiring : public AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    platform::Device::setState(platform::Device::phone());
    DQWTQueue::getQ().clear();
    SettingsPageMakers::resetForTesting();  // an earlier test's start-up registered its pages
  }
  void TearDown() override {
    if (auto view = DQWTTalkView::instance()) view->quit();
    DQWTQueue::getQ().clear();
    stopServices();
    platform::RunLoop::main().runPending();
    resetServicesForTesting();
    SettingsPageMakers::resetForTesting();
    DQService::setHooks({});
    AppTest::TearDown();
  }
  static size_t count(const std::string& text, const std::string& word) {
    size_t n = 0;
    for (auto at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) ++n;
    return n;
  }
};

TEST_F(WalkieWiring, StartUpInstallsTheClientThePopUpTheRadioPageAndTheServiceHooks) {
  EXPECT_FALSE(std::dynamic_pointer_cast<DQWTTalkView>(DQWTView::make(ui::Rect(0, 0, 320, 300))));
  EXPECT_FALSE(std::dynamic_pointer_cast<StudioBoard>(SettingsPageMakers::make("StudioBoard")));
  startServices(quietServices());
  // The hosts' pop-up talks, the Me tab's row 2 page is the radio page, the live sink is the
  // process-wide client.
  EXPECT_TRUE(std::dynamic_pointer_cast<DQWTTalkView>(DQWTView::make(ui::Rect(0, 0, 320, 300))));
  EXPECT_TRUE(std::dynamic_pointer_cast<StudioBoard>(SettingsPageMakers::make("StudioBoard")));
  auto sink = LivePacketSink::current();
  ASSERT_TRUE(sink);
  EXPECT_FALSE(sink->isLogged());
  auto& hooks = DQService::hooks();
  ASSERT_TRUE(hooks.walkieTalkiePagesOpen && hooks.walkieTalkieDisconnect && hooks.queueWalkieTalkieClip &&
              hooks.playWalkieTalkieClip);
  // Pages open: false, then true while a pop-up is up, false once it quits.
  EXPECT_FALSE(hooks.walkieTalkiePagesOpen());
  auto view = DQWTTalkView::openOverlay(12);
  ASSERT_TRUE(view);
  platform::RunLoop::main().runPending();  // the pop-up takes the audio on the next turn
  EXPECT_TRUE(hooks.walkieTalkiePagesOpen());
  view->quit();
  view.reset();
  EXPECT_FALSE(hooks.walkieTalkiePagesOpen());
  // Clips queue in order, each with the sender the service names.
  DQMsg a, b;
  a.content = "a.amr";
  a.idx = 1;
  b.content = "b.amr";
  b.idx = 1;
  hooks.queueWalkieTalkieClip(a, 31);
  hooks.queueWalkieTalkieClip(b, 32);
  ASSERT_EQ(DQWTQueue::getQ().size(), 2u);
  EXPECT_EQ(DQWTQueue::getQ().pop()->content, "a.amr");
  EXPECT_EQ(DQWTQueue::getQ().popIDX(), 31);
  DQWTQueue::getQ().removeOne();
  EXPECT_EQ(DQWTQueue::getQ().pop()->content, "b.amr");
  EXPECT_EQ(DQWTQueue::getQ().popIDX(), 32);
}

TEST_F(WalkieWiring, HooksTheTestGivesAreKept) {
  AppServicesOptions o = quietServices();
  int disconnects = 0;
  o.serviceHooks.walkieTalkieDisconnect = [&] { ++disconnects; };
  o.serviceHooks.walkieTalkiePagesOpen = [] { return true; };
  startServices(std::move(o));
  DQService::hooks().walkieTalkieDisconnect();
  EXPECT_EQ(disconnects, 1);
  EXPECT_TRUE(DQService::hooks().walkieTalkiePagesOpen());
}

TEST_F(WalkieWiring, ANoticeTapAndEitherServiceDelegateOpenThePopUpForTheSender) {
  startServices(quietServices());
  launch();
  delegate->applicationDidReceiveLocalNotification(ui::Application::shared(), {{"userInfo", {{"type", "3"}, {"idx", 21}}}});
  platform::RunLoop::main().runPending();
  auto view = DQWTTalkView::instance();
  ASSERT_TRUE(view);
  EXPECT_EQ(view->currentUserIdx(), 21);
  auto friends = std::make_shared<FriendsController>();
  auto recents = std::make_shared<RecentCallController>();
  const std::vector<std::pair<DQServiceDelegate*, int32_t>> cases = {{friends.get(), 22}, {recents.get(), 23}};
  for (const auto& [d, idx] : cases) {
    DQService::sharedService().setUIDelegate(d);
    DQService::sharedService().popupWalkieTalkieView(idx);
    platform::RunLoop::main().runPending();
    ASSERT_TRUE(DQWTTalkView::instance());
    EXPECT_EQ(DQWTTalkView::instance()->currentUserIdx(), idx);
    EXPECT_NE(DQWTTalkView::instance(), view);  // the new one replaced the one open
    view = DQWTTalkView::instance();
  }
  DQService::sharedService().setUIDelegate(nullptr);
}

// With a chat page on screen, a walkie-talkie notice opens the pop-up on that page, and the next
// one only plays its queue; once it quits, the page holds none.
TEST_F(WalkieWiring, AChatPageOnScreenHoldsThePopUpANoticeOpens) {
  AppSettings::setTablet(false);
  AppSettings::writeBoolWithVal("Registered", true);
  AppSettings::writeBoolWithVal("ProfileComplete", true);
  startServices(quietServices());
  launch();
  DQService::sharedService().launchMsgPage(1002, true);
  platform::RunLoop::main().runPending();
  auto page = MsgPageBoard::instance();
  ASSERT_TRUE(page && page->isVisible());
  auto notice = [&](int32_t idx) {
    delegate->applicationDidReceiveLocalNotification(ui::Application::shared(),
                                                     {{"userInfo", {{"type", "3"}, {"idx", idx}}}});
    platform::RunLoop::main().runPending();
  };
  notice(21);
  ASSERT_TRUE(page->isWTShown());
  auto view = DQWTTalkView::instance();
  ASSERT_TRUE(view);
  EXPECT_EQ(view.get(), page->wt());  // the talking pop-up, held by the page
  EXPECT_EQ(view->currentUserIdx(), 21);
  EXPECT_EQ(view->delegate(), page.get());
  ASSERT_TRUE(page->overlayWindow());
  EXPECT_EQ(view->superview(), page->overlayWindow());
  notice(22);
  EXPECT_EQ(DQWTTalkView::instance(), view);
  EXPECT_EQ(view->currentUserIdx(), 21);
  view->quit();
  EXPECT_FALSE(page->isWTShown());
  EXPECT_FALSE(page->overlayWindow());
}

TEST_F(WalkieWiring, InactiveDisconnectsAndActiveLogsAnOpenPopUpInAgain) {
  AppServicesOptions o = quietServices();
  int disconnects = 0;
  o.serviceHooks.walkieTalkieDisconnect = [&] { ++disconnects; };
  startServices(std::move(o));
  launch();
  auto& app = ui::Application::shared();
  app.becomeActive();
  const std::string connecting = "connecting to the walkie-talkie server";
  // Without a pop-up, coming back connects nothing.
  app.enterBackground();
  EXPECT_EQ(disconnects, 1);
  logText.clear();
  app.becomeActive();
  EXPECT_EQ(count(logText, connecting), 0u);
  // With one open, going inactive disconnects and coming back logs in again.
  ASSERT_TRUE(DQWTTalkView::openOverlay(40));
  platform::RunLoop::main().runPending();
  ASSERT_TRUE(DQWTTalkView::instance());
  app.resignActive();
  EXPECT_EQ(disconnects, 2);
  logText.clear();
  app.becomeActive();
  EXPECT_EQ(count(logText, connecting), 1u);
}

}  // namespace
