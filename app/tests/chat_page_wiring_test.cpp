// Where the service opens a chat page: the tablet's right-hand column, or the phone's current tab.
#include <gtest/gtest.h>

#include "app/app_services.h"
#include "app_delegate_test_support.h"
#include "contacts/placeholders.h"
#include "messaging/msg_page_board.h"
#include "service/dq_service.h"
#include "ui/navigation_controller.h"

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

}  // namespace
