// The call tab's pages as the program wires them: the multi-party picker's shared-file list is the
// file manager listing the user's files without its per-file menu, and the tablet's right pane
// carries the radio page; the tablet friends page's conference picker is the multi-party picker.
#include <gtest/gtest.h>

#include <fstream>

#include "app/tests/app_delegate_test_support.h"
#include "contacts/user_page_pad_controller.h"
#include "home/file_manager_board.h"
#include "paidcalls/mq_user_pick_up_board.h"
#include "paidcalls/placeholders.h"
#include "platform/device.h"
#include "platform/notification_center.h"
#include "platform/paths.h"
#include "settings/pages/settings_page_makers.h"
#include "ui/navigation_controller.h"
#include "voice/studio_board.h"

namespace {

using app_test::AppTest;
using app_test::quietServices;

class PaidCallWiring : public AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    SettingsPageMakers::resetForTesting();
    MQUserPickUpBoard::setFileBoardMaker(nullptr);
    RightTabBarViewController::setRadioPageMaker(nullptr);
  }
  void TearDown() override {
    stopServices();
    platform::RunLoop::main().runPending();
    resetServicesForTesting();
    SettingsPageMakers::resetForTesting();
    MQUserPickUpBoard::setFileBoardMaker(nullptr);
    RightTabBarViewController::setRadioPageMaker(nullptr);
    UserPagePadController::setPickerMaker(nullptr);
    platform::Device::setState(platform::Device::phone());
    AppTest::TearDown();
  }
};

TEST_F(PaidCallWiring, ThePickersFileListIsTheFileManagerWithoutItsMenu) {
  std::filesystem::create_directories(platform::Paths::documents());
  std::ofstream(platform::Paths::documents() / "report.pdf") << "%PDF";
  startServices(quietServices());
  auto picker = std::make_shared<MQUserPickUpBoard>();
  picker->setLimit(9);
  picker->setFromBoard(1);
  auto nav = std::make_shared<ui::NavigationController>(std::make_shared<ui::ViewController>());
  nav->pushViewController(picker, false);
  picker->view();
  platform::NotificationCenter::defaultCenter().post("showFileManager");
  auto board = std::dynamic_pointer_cast<FileManagerBoard>(picker->fileBoard());
  ASSERT_TRUE(board);
  EXPECT_TRUE(board->noMenu());
  EXPECT_EQ(board->ShareArray(), std::vector<std::string>{"report.pdf"});
  EXPECT_EQ(nav->viewControllers().back(), board);
  platform::NotificationCenter::defaultCenter().post("popFileManager");
  EXPECT_EQ(nav->viewControllers().back(), picker);
}

// The tablet friends page's conference picker is the multi-party user picker with every segment,
// at most 9 people, and no one told of the picks.
TEST_F(PaidCallWiring, TheFriendsPagesConferencePickerIsTheMultiPartyPickerForNine) {
  startServices(quietServices());
  platform::Device::setState(platform::Device::tablet());
  auto pad = std::make_shared<UserPagePadController>();
  auto nav = std::make_shared<ui::NavigationController>(pad);
  pad->view();
  pad->conferenceCall();
  auto picker = std::dynamic_pointer_cast<MQUserPickUpBoard>(nav->topViewController());
  ASSERT_TRUE(picker);
  EXPECT_EQ(picker->fromBoard(), 1);
  EXPECT_EQ(picker->limit(), 9);
}

TEST_F(PaidCallWiring, TheTabletsRightPaneCarriesTheRadioPage) {
  startServices(quietServices());
  platform::Device::setState(platform::Device::tablet());
  auto pane = std::make_shared<RightTabBarViewController>();
  ASSERT_EQ(pane->viewControllers().size(), 5u);
  EXPECT_TRUE(std::dynamic_pointer_cast<StudioBoard>(pane->viewControllers()[2]));
}

}  // namespace
