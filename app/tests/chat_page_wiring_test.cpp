// Where the service opens a chat page: the tablet's right-hand column, or the phone's current tab.
#include <gtest/gtest.h>

#include <fstream>
#include "photos/image_util.h"

#include "app/app_services.h"
#include "app/chat_page_wiring.h"
#include "calls/call_screen_video.h"
#include "groups/collection_view_controller.h"
#include "app_delegate_test_support.h"
#include "contacts/placeholders.h"
#include "contacts/user_page_pad_controller.h"
#include "devserver/http/onair_server_process.h"
#include "home/file_manager_board.h"
#include "messaging/bubble_page.h"
#include "messaging/msg_page_board.h"
#include "messaging/placeholders.h"
#include "messaging/recent_call_controller.h"
#include "platform/paths.h"
#include "service/dq_service.h"
#include "settings/pages/mq_my_controller.h"
#include "store/db_manager.h"
#include "store/preference.h"
#include "store/users.h"
#include "utils/network_state.h"
#include "ui/menus.h"
#include "ui/navigation_controller.h"
#include "ui/shared_alerts.h"
#include "contacts/share_board.h"
#include "settings/pages/settings_page_makers.h"

namespace {

using app_test::AppTest;
using app_test::quietServices;

class ChatPageWiring : public AppTest {
 protected:
  void start(bool tablet, AppServicesOptions options = quietServices()) {
    AppSettings::setTablet(tablet);
    AppSettings::writeBoolWithVal("Registered", true);
    AppSettings::writeBoolWithVal("ProfileComplete", true);
    startServices(std::move(options));
    launch();
  }
  // A message |idx| sent the user, dated now.
  static DQMsg received(int32_t idx, const std::string& text) {
    DQMsg m;
    m.idx = idx;
    m.type = 1;
    m.status = 1;
    m.content = text;
    m.date = std::chrono::system_clock::now();
    return m;
  }
  static bool storeReceived(const DQMsg& m) { return DBManager::sharedService().msgDB_insertDQMsg(m) > 0; }
  static bool storeReceived(int32_t idx, const std::string& text) { return storeReceived(received(idx, text)); }
  void TearDown() override {
    stopServices();
    DQService::resetForTesting();
    platform::RunLoop::main().runPending();
    AppTest::TearDown();
  }
};

TEST_F(ChatPageWiring, ATabletOpensTheChatInTheRightColumn) {
  start(true);
  ASSERT_TRUE(delegate->splitVC);
  auto rightNav = std::dynamic_pointer_cast<ui::NavigationController>(delegate->splitVC->viewControllers()[1]);
  ASSERT_TRUE(rightNav);
  DQService::sharedService().launchMsgPage(100000003, true);
  platform::RunLoop::main().runPending();
  auto page = std::dynamic_pointer_cast<MsgPageBoard>(rightNav->topViewController());
  ASSERT_TRUE(page);
  EXPECT_EQ(page->currentUserIdx(), 100000003);
  EXPECT_EQ(page->mGroupID(), 3);
}

// The right-hand column shows one conversation at a time: opening a chat, the same one again or
// another, leaves the column's first page and the newly opened chat page, nothing in between.
TEST_F(ChatPageWiring, ATabletsRightColumnHoldsOnlyTheChatLastOpened) {
  start(true);
  auto rightNav = std::dynamic_pointer_cast<ui::NavigationController>(delegate->splitVC->viewControllers()[1]);
  ASSERT_TRUE(rightNav);
  ASSERT_EQ(rightNav->viewControllers().size(), 1u);
  const auto root = rightNav->viewControllers().front();
  struct Case {
    const char* what;
    std::vector<int32_t> opened;
    bool pageOnTop;  // another page was pushed over the chat before the next one opens
  };
  const Case cases[] = {
      {"one chat", {1002}, false},
      {"the same chat twice", {1002, 1002}, false},
      {"two people", {1002, 1003}, false},
      {"a group, then a person twice", {100000003, 1002, 1002}, false},
      {"a page over the chat", {1003, 1002}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    for (int32_t idx : c.opened) {
      DQService::sharedService().launchMsgPage(idx, true);
      driver.settle();
      if (c.pageOnTop) rightNav->pushViewController(std::make_shared<ui::ViewController>(), false);
    }
    if (c.pageOnTop) {
      DQService::sharedService().launchMsgPage(c.opened.back(), true);
      driver.settle();
    }
    const auto stack = rightNav->viewControllers();
    ASSERT_EQ(stack.size(), 2u);
    EXPECT_EQ(stack[0], root);
    auto page = std::dynamic_pointer_cast<MsgPageBoard>(stack[1]);
    ASSERT_TRUE(page);
    EXPECT_EQ(page->currentUserIdx(), c.opened.back());
    EXPECT_EQ(MsgPageBoard::instance(), page);
  }
}

TEST_F(ChatPageWiring, APhoneOpensTheChatOnItsCurrentTab) {
  start(false);
  ASSERT_TRUE(delegate->mainController);
  auto* nav = delegate->mainController->currentNavigationController();
  ASSERT_TRUE(nav);
  DQService::sharedService().launchMsgPage(1002, true);
  platform::RunLoop::main().runPending();
  auto page = std::dynamic_pointer_cast<MsgPageBoard>(nav->topViewController());
  ASSERT_TRUE(page);
  EXPECT_EQ(page->currentUserIdx(), 1002);
  EXPECT_EQ(page->mGroupID(), 0);
}

// Opening a chat starts the service, whose initialisation run and the page's own workers wait for
// the main loop: joining them on the main loop's thread ends (the loop serves them meanwhile).
TEST_F(ChatPageWiring, TheWorkersOfAnOpenedChatAreJoinedOnTheMainLoop) {
  auto options = quietServices();
  options.serviceHooks.sleep = [](std::stop_token, double) {};
  start(false, std::move(options));
  DQService::sharedService().launchMsgPage(1002, true);
  platform::RunLoop::main().runPending();
  auto page = std::dynamic_pointer_cast<MsgPageBoard>(delegate->mainController->currentNavigationController()->topViewController());
  ASSERT_TRUE(page);
  DQService::sharedService().joinWorkers();
  EXPECT_EQ(DQService::sharedService().workersRunning(), 0u);
  EXPECT_NE(logText.find("initializationThread"), std::string::npos);
}

// On a tablet the conversations stay beside the chat page: a message deleted on the page leaves
// the peer's row showing the message now last, and the last one deleted leaves no row.
TEST_F(ChatPageWiring, ATabletsConversationRowFollowsMessagesDeletedOnTheChatPage) {
  start(true);
  constexpr int32_t kPeer = 1002;
  for (const char* text : {"first of two", "second of two"}) {
    ASSERT_TRUE(storeReceived(kPeer, text));
  }
  auto recent = std::dynamic_pointer_cast<RecentPadViewController>(delegate->leftPad->selectedViewController());
  ASSERT_TRUE(recent);
  delegate->leftPad->refreshWhenNewMsgCome();
  DQService::sharedService().launchMsgPage(kPeer, true);
  driver.settle();
  auto page = MsgPageBoard::instance();
  ASSERT_TRUE(page);
  ASSERT_EQ(page->bubbleData().size(), 2u);
  // The peer's row as the conversations page lists it and as the screen shows it.
  auto row = [&]() -> std::optional<std::string> {
    for (const auto& r : recent->recents())
      if (r.idx == kPeer) return r.content.value_or("");
    return std::nullopt;
  };
  auto shown = [&](const std::string& text) { return driver.dump().find("\"" + text + "\"") != std::string::npos; };
  ASSERT_EQ(row(), std::optional<std::string>("second of two"));

  auto& table = page->bubbleRows()->table();
  auto deleteLast = [&] {
    const int s = table.numberOfSectionsInTableView(table) - 1;
    ASSERT_TRUE(table.longPressRowAtIndexPath({s, table.tableViewNumberOfRowsInSection(table, s) - 1}));
    ASSERT_TRUE(ui::MenuController::sharedMenuController().tapItem("Delete"));
    driver.settle();
  };
  deleteLast();
  EXPECT_EQ(row(), std::optional<std::string>("first of two"));
  // The screen shows the row's new text, and the deleted one nowhere.
  EXPECT_FALSE(shown("second of two"));
  EXPECT_TRUE(shown("first of two"));
  deleteLast();
  EXPECT_EQ(row(), std::nullopt);
  EXPECT_FALSE(shown("first of two"));
}

// A message arriving while no chat with its sender is on screen shows in the tablet's recent
// conversations, also when they are not the service's page delegate (a page that took it left).
TEST_F(ChatPageWiring, ANewMessageShowsInTheTabletsRecentConversations) {
  start(true);
  constexpr int32_t kPeer = 1002;
  auto recent = std::dynamic_pointer_cast<RecentPadViewController>(delegate->leftPad->selectedViewController());
  ASSERT_TRUE(recent);
  auto row = [&]() -> std::optional<std::string> {
    for (const auto& r : recent->recents())
      if (r.idx == kPeer) return r.content.value_or("");
    return std::nullopt;
  };
  ASSERT_EQ(row(), std::nullopt);
  DQService::sharedService().setUIDelegate(nullptr);
  const DQMsg m = received(kPeer, "news from 1002");
  ASSERT_TRUE(storeReceived(m));
  DQService::sharedService().handleIncomingMessage(m);
  driver.settle();
  EXPECT_EQ(row(), std::optional<std::string>("news from 1002"));
  EXPECT_NE(driver.dump().find("\"news from 1002\""), std::string::npos);
}

// A tap on a tablet's conversation opens its chat in the right-hand column; the left column keeps
// the conversations, and tapping again does not stack a second chat page.
TEST_F(ChatPageWiring, ATabletsConversationTapOpensTheChatInTheRightColumn) {
  start(true);
  constexpr int32_t kPeer = 1002;
  ASSERT_TRUE(storeReceived(kPeer, "tap me"));
  auto recent = std::dynamic_pointer_cast<RecentPadViewController>(delegate->leftPad->selectedViewController());
  ASSERT_TRUE(recent);
  delegate->leftPad->refreshWhenNewMsgCome();
  driver.settle();
  ASSERT_EQ(recent->recents().size(), 1u);
  ASSERT_TRUE(recent->recentTable());
  auto rightNav = std::dynamic_pointer_cast<ui::NavigationController>(delegate->splitVC->viewControllers()[1]);
  ASSERT_TRUE(rightNav);
  for (int tap = 0; tap < 2; ++tap) {
    SCOPED_TRACE(tap);
    ASSERT_TRUE(recent->recentTable()->tapRowAtIndexPath({0, 0}));
    driver.settle();
    EXPECT_EQ(delegate->leftPad->selectedViewController(), recent);
    ASSERT_EQ(rightNav->viewControllers().size(), 2u);
    auto page = std::dynamic_pointer_cast<MsgPageBoard>(rightNav->topViewController());
    ASSERT_TRUE(page);
    EXPECT_EQ(page->currentUserIdx(), kPeer);
  }
}

// A chat page pushed onto a tablet's column over one already open (as a group member's tile
// does). The album's long-pressed picture shows full screen once, from the page on top, and a tap
// on it leaves no picture window.
TEST_F(ChatPageWiring, OnATabletATapClosesTheFullScreenPictureOverTwoStackedChatPages) {
  start(true);
  DQService::sharedService().launchMsgPage(1002, true);
  driver.settle();
  auto rightNav = std::dynamic_pointer_cast<ui::NavigationController>(delegate->splitVC->viewControllers()[1]);
  ASSERT_TRUE(rightNav);
  auto second = std::make_shared<MsgPageBoard>();
  second->setCurrentUserIdx(1002);
  rightNav->pushViewController(second, true);
  driver.settle();
  ASSERT_EQ(rightNav->viewControllers().size(), 3u);
  const auto picture = home / "IMG_0002.png";
  std::ofstream(picture, std::ios::binary) << *DQImage::filled(300, 200, 0x336699ff).pngData();
  auto pictureWindows = [] {
    int n = 0;
    for (ui::Window* w : ui::Application::shared().windows()) n += w->accessibilityIdentifier() == "detailPhoto" && !w->hidden();
    return n;
  };
  platform::NotificationCenter::defaultCenter().post("showTheDetailPhoto", nullptr,
                                                     nlohmann::json{{"detailPhoto", picture.string()}});
  driver.settle();
  EXPECT_EQ(pictureWindows(), 1);
  ASSERT_TRUE(driver.tap("detailPhoto.picture")) << driver.lastError();
  EXPECT_EQ(pictureWindows(), 0);
  EXPECT_EQ(driver.dump().find("#detailPhoto"), std::string::npos);
}

// A call's share choice "PhotoGallery" shows the photo library's grid while the services run, the
// plain grid of Documents after they stop.
// The Me tab takes no file to send: its file manager's menu leaves Send out, while the chat
// page's file manager, which sends to the chat, keeps it.
TEST_F(ChatPageWiring, TheSettingsPagesShareOpensTheInvitationBoard) {
  start(false);
  auto page = SettingsPageMakers::make("ShareBoard");
  ASSERT_TRUE(std::dynamic_pointer_cast<ShareBoard>(page)) << page->title();
}

TEST_F(ChatPageWiring, TheMeTabsFileManagerOffersNoSendAndTheChatPagesDoes) {
  start(false);
  std::ofstream(platform::Paths::documents() / "notes.pdf", std::ios::binary) << "%PDF-1.4";
  // The fourth tab: the Me tab in its navigation controller.
  auto nav = std::dynamic_pointer_cast<ui::NavigationController>(delegate->mainController->viewControllers().at(3));
  ASSERT_TRUE(nav);
  auto me = std::dynamic_pointer_cast<MQMyController>(nav->topViewController());
  ASSERT_TRUE(me);
  me->view();
  me->tableViewDidSelectRowAtIndexPath(*me->tableView(), {0, 1});
  platform::RunLoop::main().runPending();
  auto files = std::dynamic_pointer_cast<FileManagerBoard>(nav->topViewController());
  ASSERT_TRUE(files);
  EXPECT_FALSE(files->offersSend());
  ASSERT_EQ(files->ShareArray(), (std::vector<std::string>{"notes.pdf"}));
  files->view();
  platform::RunLoop::main().runPending();
  ASSERT_TRUE(files->tableView());
  files->tableViewDidSelectRowAtIndexPath(*files->tableView(), {0, 0});
  ASSERT_TRUE(GRAlertView::current());
  EXPECT_EQ(GRAlertView::current()->buttonTitles(),
            (std::vector<std::string>{ui::localizedText("Cancel"), ui::localizedText("View"), ui::localizedText("Email")}));
  GRAlertView::current()->pressButton(0);
  auto chats = std::dynamic_pointer_cast<FileManagerBoard>(makeChatPagePage("FileManagerBoard", 1002, 0, {}));
  ASSERT_TRUE(chats);
  EXPECT_TRUE(chats->offersSend());
}

TEST_F(ChatPageWiring, TheShareChoicesPhotoGalleryIsThePhotoLibrarysGrid) {
  start(false);
  auto video = std::make_shared<DQCallVideo>(std::weak_ptr<DQCallingBoard>());
  auto nav = std::dynamic_pointer_cast<ui::NavigationController>(video->chooseBoardByAction(ui::localizedText("PhotoGallery")));
  ASSERT_TRUE(nav);
  auto grid = std::dynamic_pointer_cast<CollectionViewController>(nav->viewControllers().at(0));
  ASSERT_TRUE(grid);
  grid->view();
  EXPECT_EQ(grid->collectionView().layout().itemSize, (ui::Size{100, 100}));
  stopServices();
  nav = std::dynamic_pointer_cast<ui::NavigationController>(video->chooseBoardByAction(ui::localizedText("PhotoGallery")));
  ASSERT_TRUE(nav);
  EXPECT_FALSE(std::dynamic_pointer_cast<CollectionViewController>(nav->viewControllers().at(0)));
}

}  // namespace

namespace {

// The tablet's friends grid leaves a group through the group service: the removal of the user
// goes to the development server's remove_group_member.php with the group and the user's index.
TEST_F(ChatPageWiring, ATabletFriendsGridLeavesAGroupThroughTheGroupService) {
  devserver::OnAirServerProcess server;
  start(true);
  Preference::writeIntWithVal("myIDX", 1001);
  MyServers::setSources({[h = server.httpHost()] { return std::optional<std::string>(h); },
                         [h = server.httpHost()] { return h; }});
  constexpr int32_t kGroup = 57;
  const int32_t me = 1001;
  auto& db = DBManager::sharedService();
  db.evdbm_insertGroupNickname(kGroup, "Trip");
  db.groupDB_insertIdxWithNameRankUsername(kGroup, 1002, "Ann", 0, std::nullopt);  // the leader
  db.groupDB_insertIdxWithNameRankUsername(kGroup, me, "Me", 1, std::nullopt);
  auto group = std::make_shared<ZunaUser>();
  group->setIdx(100000000 + kGroup);
  group->setGroupId(kGroup);
  group->setNickname("Trip");
  auto grid = std::make_shared<UserPagePadController>();
  grid->gridUserDelete(group);
  auto removals = [&] {
    std::vector<std::vector<std::pair<std::string, std::string>>> out;
    for (const auto& r : server.requests())
      if (r.path == "/onair/remove_group_member.php") out.push_back(r.form);
    return out;
  };
  ASSERT_TRUE(platform::RunLoop::main().runUntil([&] { return !removals().empty(); }, std::chrono::seconds(20)));
  EXPECT_EQ(removals(), (std::vector<std::vector<std::pair<std::string, std::string>>>{
                            {{"id", std::to_string(kGroup)}, {"members", std::to_string(me)}}}));
}

}  // namespace
