// The chat page in the program: its call button starts the call core and shows the call screen,
// and its pages are the program's real ones where they exist, stand-ins naming the others.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "groups/group_info_controller.h"
#include "groups/xd_group_list.h"
#include "app/chat_page_wiring.h"
#include "app/tests/app_delegate_test_support.h"
#include "calls/call_screen_video.h"
#include "calls/conference_call.h"
#include "calls/dq_call.h"
#include "calls/testing/recording_voip.h"
#include "calls/tovo_manager.h"
#include "home/file_manager_board.h"
#include "home/xd_home_guard_controller.h"
#include "messaging/xd_msg_page_view_controller.h"
#include "messaging/dq_file_viewer.h"
#include "messaging/msg_page_board.h"
#include "messaging/msg_page_openers.h"
#include "platform/config.h"
#include "platform/paths.h"
#include "platform/threads.h"
#include "service/file_path.h"
#include "settings/widgets/web_pages.h"
#include "store/users.h"
#include "ui/navigation_controller.h"
#include "ui/shared_alerts.h"

namespace {

using namespace std::chrono_literals;
using app_test::AppTest;

constexpr int32_t kPeer = 1001;

class ChatPageCalls : public AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    // Every server of these tests is a loopback port that refuses at once.
    auto config = std::make_shared<platform::Config>();
    config->apply("http.api.host = 127.0.0.1:1\nhttp.api.tls.host = 127.0.0.1:1\nwebcall.host = 127.0.0.1:1\n");
    platform::Config::setCurrent(config);
    AppSettings::setHostsForTesting("127.0.0.1:1", "127.0.0.1:1", "127.0.0.1:1");
    AppSettings::writeBoolWithVal("Registered", true);
    AppSettings::writeBoolWithVal("ProfileComplete", true);
    AllUsers::resetForTesting();
    DQCall::resetForTesting();
    auto peer = std::make_shared<ZunaUser>();
    peer->setIdx(kPeer);
    peer->setAddress("bob.tester");
    peer->setNickname("Bob");
    DQLock::withUsers([&] { AllUsers::getList().push_back(peer); });
    voip = std::make_unique<calltest::RecordingVoip>();
    auto options = app_test::quietServices();
    options.serviceHooks.voipRunning = [] { return true; };  // no offline fetch goes out
    options.serviceHooks.channelLogged = [] { return false; };
    options.serviceHooks.channelLogin = [] {};
    startServices(std::move(options));
    launch();
  }
  void TearDown() override {
    page.reset();
    if (auto b = DQCallingBoard::getCallingBoard()) b->endCalling();
    DQAppDelegate::currentCallingBoard.reset();
    settle();
    MsgPageOpeners::set({});
    stopServices();
    DQCall::resetForTesting();
    TovoManager::resetForTesting();
    voip.reset();
    DQService::resetForTesting();
    platform::TrackedThreads::joinAll();
    platform::WorkerPool::global().waitIdle();
    AllUsers::resetForTesting();
    platform::Config::setCurrent(nullptr);
    AppTest::TearDown();
  }
  void settle() { platform::RunLoop::main().runPending(); }
  // The chat with |idx| as the service opens it, on the phone's current tab.
  std::shared_ptr<MsgPageBoard> openChat(int32_t idx) {
    DQService::sharedService().launchMsgPage(idx, true);
    settle();
    // The channel is logged in (the test has no server to log in to). A friend-status query sent
    // on it would find no stream and log the channel out, on the status queue's own thread, at
    // any point of the test: the queries are counted instead.
    DQSocket::getTCPScoket().setLogged(true);
    MsgPageOpeners::get().checkFriendStatus = [this](int32_t friendIdx) { statusChecks.push_back(friendIdx); };
    return std::dynamic_pointer_cast<MsgPageBoard>(currentNav()->topViewController());
  }
  ui::NavigationController* currentNav() { return delegate->mainController->currentNavigationController(); }

  std::unique_ptr<calltest::RecordingVoip> voip;
  std::shared_ptr<MsgPageBoard> page;
  std::vector<int32_t> statusChecks;
};

TEST_F(ChatPageCalls, TheCallButtonStartsTheCoreAndShowsTheCallScreen) {
  page = openChat(kPeer);
  ASSERT_TRUE(page);
  ASSERT_TRUE(MsgPageOpeners::get().calls.isLogged());
  ASSERT_TRUE(MsgPageOpeners::get().calls.microphoneAvailable());
  ASSERT_FALSE(MsgPageOpeners::get().calls.incomingRinging());
  page->onAction(12);
  settle();
  EXPECT_EQ(voip->coreModes(), std::vector<int>{0});
  EXPECT_EQ(statusChecks, std::vector<int32_t>{kPeer});  // the call button asks for the friend's status
  auto board = DQCallingBoard::getCallingBoard();
  ASSERT_TRUE(board);
  EXPECT_EQ(DQAppDelegate::currentCallingBoard, board);
  EXPECT_EQ(board->currentIdx(), kPeer);
  EXPECT_EQ(board->direction(), 2);
  EXPECT_TRUE(board->isVisible());
  EXPECT_TRUE(DQCallingBoard::voiceCallFromChat());
  // The controller is setting up the call to the peer on the core it started.
  EXPECT_EQ(DQCall::instance().settingUp(), 1u);
  EXPECT_EQ(DQCall::instance().currentUserIdx(), kPeer);
}

TEST_F(ChatPageCalls, ACallWhileAnotherModeRunsIsPlacedOnceTheNewCoreIsUp) {
  // A conference engine is running: the call restarts the core in mode 0 after the pause.
  DQCall::instance().startService(3);
  ASSERT_EQ(voip->coreModes(), std::vector<int>{3});
  page = openChat(kPeer);
  ASSERT_TRUE(page);
  page->onAction(12);
  settle();
  ASSERT_TRUE(DQCallingBoard::getCallingBoard());
  EXPECT_EQ(voip->coreModes(), std::vector<int>{3});
  EXPECT_EQ(DQCall::instance().settingUp(), 0u) << "no call goes out while no core runs";
  platform::RunLoop::main().advance(DQCall::kRestartPause - 1ms);
  EXPECT_EQ(DQCall::instance().settingUp(), 0u);
  platform::RunLoop::main().advance(1ms);
  settle();
  EXPECT_EQ(voip->coreModes(), (std::vector<int>{3, 0}));
  EXPECT_EQ(DQCall::instance().settingUp(), 1u);
  EXPECT_EQ(DQCall::instance().currentUserIdx(), kPeer);
}

// A conference started while another engine runs gets its screen once the conference engine is
// up, so the screen is a conference's, awaiting the invitees.
TEST_F(ChatPageCalls, AConferenceWhileAnotherModeRunsGetsItsScreenOnceTheConferenceCoreIsUp) {
  DQCall::instance().startService(0);
  ASSERT_EQ(voip->coreModes(), std::vector<int>{0});
  page = openChat(kPeer);
  ASSERT_TRUE(page);
  AppSettings::writeIntWithVal("myIDX", 1234);
  MsgPageBoard::startConference(0, {kPeer});
  settle();
  EXPECT_FALSE(DQCallingBoard::getCallingBoard()) << "no screen while no conference core runs";
  platform::RunLoop::main().advance(DQCall::kRestartPause);
  settle();
  EXPECT_EQ(voip->coreModes(), (std::vector<int>{0, 3}));
  auto board = DQCallingBoard::getCallingBoard();
  ASSERT_TRUE(board);
  EXPECT_EQ(board->phoneNumber(), "10070001234");
  EXPECT_EQ(board->displayName(), ui::localizedText("ConferenceCall"));
  ASSERT_NE(board->conference(), nullptr);
  EXPECT_EQ(board->conference()->awaited(), std::vector<int32_t>{kPeer});
}

// Once the services stop, a chat page still on screen calls none of them: its call button starts
// no core and shows no call screen, and its pages open as stand-ins.
TEST_F(ChatPageCalls, AfterTheServicesStopTheChatPageReachesNoneOfThem) {
  page = openChat(kPeer);
  ASSERT_TRUE(page);
  stopServices();
  page->onAction(12);
  settle();
  EXPECT_TRUE(voip->coreModes().empty());
  EXPECT_FALSE(DQCallingBoard::getCallingBoard());
  EXPECT_EQ(DQCall::instance().settingUp(), 0u);
  auto opened = MsgPageOpeners::get().open(*page, "DQWebViewBoard", kPeer, 0, {"http://127.0.0.1:1/news", "News"});
  settle();
  auto standIn = std::dynamic_pointer_cast<MsgStandInPage>(opened);
  ASSERT_TRUE(standIn);
  EXPECT_EQ(standIn->name(), "DQWebViewBoard");
}

TEST_F(ChatPageCalls, PagesOpenAsTheRealPageOrAStandInNamingIt) {
  page = openChat(kPeer);
  ASSERT_TRUE(page);
  struct Case {
    std::string name;
    std::vector<std::string> args;
    bool real;
  };
  const std::vector<Case> cases = {
      {"DQWebViewBoard", {"http://127.0.0.1:1/news", "News"}, true},
      {"DQFileViewer", {"/tmp/report.pdf"}, true},
      {"GroupInfoController", {}, true},
      {"MsgSettingController", {}, true},
      {"XDMsgPageViewController", {}, true},
      {"no such page", {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto opened = MsgPageOpeners::get().open(*page, c.name, kPeer, 0, c.args);
    settle();
    EXPECT_EQ(currentNav()->topViewController(), opened);
    if (c.real && c.name == "DQFileViewer") {
      auto viewer = std::dynamic_pointer_cast<DQFileViewer>(opened);
      ASSERT_TRUE(viewer);
      EXPECT_EQ(viewer->filePath(), "/tmp/report.pdf");
    } else if (c.real && c.name == "GroupInfoController") {
      EXPECT_TRUE(std::dynamic_pointer_cast<GroupInfoController>(opened));
    } else if (c.real && c.name == "XDMsgPageViewController") {
      auto newer = std::dynamic_pointer_cast<XDMsgPageViewController>(opened);
      ASSERT_TRUE(newer);
      EXPECT_EQ(newer->currentUserIdx(), kPeer);
    } else if (c.real && c.name == "MsgSettingController") {
      auto settings = std::dynamic_pointer_cast<MsgSettingController>(opened);
      ASSERT_TRUE(settings);
      EXPECT_EQ(settings->currentIdx, kPeer);
    } else if (c.real) {
      auto web = std::dynamic_pointer_cast<DQWebViewBoard>(opened);
      ASSERT_TRUE(web);
      EXPECT_EQ(web->StringURL(), "http://127.0.0.1:1/news");
      EXPECT_EQ(web->StringTitle(), "News");
    } else {
      auto standIn = std::dynamic_pointer_cast<MsgStandInPage>(opened);
      ASSERT_TRUE(standIn);
      EXPECT_EQ(standIn->name(), c.name);
    }
    currentNav()->popViewController(false);
    settle();
  }
  // The home guard page of the conversation's peer, and the file manager whose Send reaches
  // this chat page.
  auto guard = std::dynamic_pointer_cast<XDHomeGuardController>(
      MsgPageOpeners::get().open(*page, "XDHomeGuardController", kPeer, 0));
  ASSERT_TRUE(guard);
  EXPECT_EQ(guard->idx(), kPeer);
  currentNav()->popViewController(false);
  settle();
  auto board = std::dynamic_pointer_cast<FileManagerBoard>(MsgPageOpeners::get().open(*page, "FileManagerBoard", kPeer, 0));
  ASSERT_TRUE(board);
  settle();
  EXPECT_EQ(currentNav()->topViewController(), board);
  EXPECT_EQ(board->ShareArray(), FilePath::FileArray());
}

// The newer chat page's file button opens the file manager whose Send reaches that page; the
// "pushtoFile" notification opens it without the menu.
TEST_F(ChatPageCalls, TheNewerChatPagesFileManagerSendsToThatPage) {
  std::filesystem::create_directories(platform::Paths::documents());
  std::ofstream(platform::Paths::documents() / "notes.pdf") << std::string(2048, 'n');
  page = openChat(kPeer);
  ASSERT_TRUE(page);
  auto newer = std::dynamic_pointer_cast<XDMsgPageViewController>(
      MsgPageOpeners::get().open(*page, "XDMsgPageViewController", kPeer, 0));
  ASSERT_TRUE(newer);
  settle();
  newer->onAction(8);
  settle();
  auto board = std::dynamic_pointer_cast<FileManagerBoard>(currentNav()->topViewController());
  ASSERT_TRUE(board);
  EXPECT_FALSE(board->noMenu());
  const size_t rows = newer->tableViewData().size();
  board->sendfile("notes.pdf");
  settle();
  ASSERT_EQ(newer->tableViewData().size(), rows + 1);
  EXPECT_EQ(newer->tableViewData().back().attachment, 8);
  EXPECT_EQ(newer->tableViewData().back().content, "(PDF) 2.00KB  ");
  EXPECT_EQ(page->bubbleData().size(), 0u) << "the main chat page under it sends nothing";
  currentNav()->popViewController(false);
  settle();
  platform::NotificationCenter::defaultCenter().post("pushtoFile");
  settle();
  board = std::dynamic_pointer_cast<FileManagerBoard>(currentNav()->topViewController());
  ASSERT_TRUE(board);
  EXPECT_TRUE(board->noMenu());
}

// A call's share window: "File" browses the user's files on the file manager (a tap opens the
// viewer, no menu); the photo gallery is the photo library's grid.
TEST_F(ChatPageCalls, TheCallShareWindowsFileChoiceBrowsesTheFileManager) {
  std::filesystem::create_directories(platform::Paths::documents());
  std::ofstream(platform::Paths::documents() / "notes.pdf") << "shared notes";
  std::ofstream(platform::Paths::documents() / "beach.jpg") << "a picture";
  auto video = std::make_shared<DQCallVideo>(std::weak_ptr<DQCallingBoard>{});
  auto nav = std::dynamic_pointer_cast<ui::NavigationController>(video->chooseBoardByAction(ui::localizedText("File")));
  ASSERT_TRUE(nav);
  ASSERT_EQ(nav->viewControllers().size(), 1u);
  auto board = std::dynamic_pointer_cast<FileManagerBoard>(nav->viewControllers()[0]);
  ASSERT_TRUE(board) << nav->viewControllers()[0]->kind();
  EXPECT_TRUE(board->noMenu());
  auto names = board->ShareArray();
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"beach.jpg", "notes.pdf"}));
  auto photos = std::dynamic_pointer_cast<ui::NavigationController>(video->chooseBoardByAction(ui::localizedText("PhotoGallery")));
  ASSERT_TRUE(photos);
  EXPECT_EQ(photos->viewControllers()[0]->kind(), "CollectionViewController");
}

}  // namespace
