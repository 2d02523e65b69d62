// The tablet sign-up board's looks over time: its landscape layout and the re-layout when the
// device turns, the keyboard moves of the view and Register's flip. A manual clock, no server.
#include <gtest/gtest.h>
#include <unistd.h>

#include "account/register_board.h"
#include "account/tests/account_test_support.h"
#include "platform/clock.h"
#include "platform/device.h"
#include "platform/notification_center.h"
#include "platform/paths.h"
#include "platform/run_loop.h"
#include "store/preference.h"
#include "ui/application.h"
#include "ui/controls.h"
#include "ui/driver.h"
#include "ui/navigation_controller.h"
#include "ui/shared_alerts.h"
#include "ui/window.h"

namespace {

using namespace std::chrono_literals;
using platform::DeviceOrientation;

class RegisterBoardLayout : public ::testing::Test, protected AccountSandbox {
 protected:
  void SetUp() override {
    enter("zuna-reglayout-test-" + std::to_string(::getpid()));
    platform::Device::setState(platform::Device::tablet());
  }
  void TearDown() override {
    GRAlertView::CheckLastAlertView();
    window.reset();
    board.reset();
    ui::Application::resetForTesting();
    platform::Device::setState(platform::Device::phone());
    leave();
  }
  void open() {
    board = std::make_shared<RegisterBoard>();
    window = std::make_shared<ui::Window>(ui::Rect(0, 0, 1024, 768));
    window->setRootViewController(std::make_shared<ui::NavigationController>(board));
    window->makeKeyAndVisible();
    driver.settle();
  }
  static void turn(DeviceOrientation o) {
    platform::Device::setOrientation(o);
    platform::NotificationCenter::defaultCenter().post("UIDeviceOrientationDidChangeNotification");
  }
  // The frames the form takes on a 1024-point long side.
  void expectFormFrames() {
    EXPECT_EQ(board->descLabel()->frame(), ui::Rect(287, 139, 450, 90));
    EXPECT_EQ(board->formPanel()->frame(), ui::Rect(372, 334, 280, 137));
    EXPECT_EQ(board->doneButton()->frame(), ui::Rect(372, 614, 280, 45));
    EXPECT_EQ(board->cancelButton()->frame(), ui::Rect(372, 664, 280, 45));
    EXPECT_EQ(board->waitView()->frame(), ui::Rect(477, 549, 70, 15));
  }
  void disturbForm() {
    for (ui::View* v : {static_cast<ui::View*>(board->descLabel().get()), board->formPanel().get(),
                        static_cast<ui::View*>(board->doneButton().get()),
                        static_cast<ui::View*>(board->cancelButton().get()),
                        static_cast<ui::View*>(board->waitView().get())})
      v->setFrame(ui::Rect(1, 2, 3, 4));
  }
  double centreY() { return board->view()->center().y; }
  // The screen dump's line of the view with accessibility identifier |id|.
  std::string dumpLine(const std::string& id) {
    const std::string dump = driver.dump();
    auto at = dump.find("#" + id + " ");
    if (at == std::string::npos) return {};
    auto begin = dump.rfind('\n', at);
    auto end = dump.find('\n', at);
    return dump.substr(begin == std::string::npos ? 0 : begin + 1, end - (begin == std::string::npos ? 0 : begin + 1));
  }

  std::shared_ptr<RegisterBoard> board;
  std::shared_ptr<ui::Window> window;
  ui::Driver driver;
};

TEST_F(RegisterBoardLayout, TheFormIsLaidOutForLandscapeAndTheBackgroundFollowsTheOrientation) {
  // Held upright: the form still takes its landscape frames, the background the screen's.
  open();
  expectFormFrames();
  EXPECT_EQ(board->background()->image().name, "blankbackground");
  EXPECT_EQ(board->background()->frame(), ui::Rect(0, 0, 768, 1024));

  // Turned to landscape: the background takes the long side and its landscape image, and the
  // form its frames again.
  disturbForm();
  turn(DeviceOrientation::LandscapeLeft);
  expectFormFrames();
  EXPECT_EQ(board->background()->image().name, "landscape_background");
  EXPECT_EQ(board->background()->frame(), ui::Rect(0, 0, 1024, 768));
  EXPECT_NE(driver.dump().find("image=landscape_background"), std::string::npos);

  // Back upright (either way up): nothing changes.
  for (auto o : {DeviceOrientation::Portrait, DeviceOrientation::PortraitUpsideDown}) {
    disturbForm();
    turn(o);
    EXPECT_EQ(board->doneButton()->frame(), ui::Rect(1, 2, 3, 4));
    EXPECT_EQ(board->background()->image().name, "landscape_background");
  }
  // From one landscape side to the other: laid out again.
  turn(DeviceOrientation::LandscapeLeft);
  disturbForm();
  turn(DeviceOrientation::LandscapeRight);
  expectFormFrames();

  // Opened while held in landscape: the landscape background from the start.
  board.reset();
  window.reset();
  open();
  EXPECT_EQ(board->background()->image().name, "landscape_background");
  EXPECT_EQ(board->background()->frame(), ui::Rect(0, 0, 1024, 768));
}

TEST_F(RegisterBoardLayout, TheKeyboardLiftsTheViewBy80PointsInLandscapeOnly) {
  platform::Device::setOrientation(DeviceOrientation::LandscapeRight);
  open();
  const double normal = centreY();
  ASSERT_TRUE(driver.type("username", "annlee7"));
  EXPECT_EQ(centreY(), normal - 80);
  EXPECT_EQ(board->usernameField()->borderWidth(), 1.5);
  // Going on to the next field keeps the view up; the one left gets its thin border back.
  ASSERT_TRUE(driver.type("password", "pass"));
  EXPECT_EQ(centreY(), normal - 80);
  EXPECT_EQ(board->usernameField()->borderWidth(), 0.5);
  // Return puts it down and ends editing.
  ASSERT_TRUE(driver.pressReturn("password"));
  EXPECT_EQ(centreY(), normal);
  EXPECT_FALSE(board->usernameField()->isEditing());
  // Up again to the same place, then a tap beside the fields puts it down.
  ASSERT_TRUE(driver.type("email", "a@b.cd"));
  EXPECT_EQ(centreY(), normal - 80);
  ASSERT_TRUE(driver.tapView(*board->view()));
  EXPECT_EQ(centreY(), normal);
  EXPECT_EQ(driver.find("email")->borderWidth(), 0.5);

  // Upright: the view stays where it is.
  turn(DeviceOrientation::Portrait);
  const double upright = centreY();
  ASSERT_TRUE(driver.type("username", "x"));
  EXPECT_EQ(centreY(), upright);
  ASSERT_TRUE(driver.pressReturn("username"));
  EXPECT_EQ(centreY(), upright);
}

TEST_F(RegisterBoardLayout, RegisterFlipsFromTheBottomForHalfASecond) {
  open();
  auto done = board->doneButton();
  EXPECT_EQ(done->runningTransition(), ui::ViewTransition::None);
  // A form the checks refuse still flips the button.
  ASSERT_TRUE(driver.tap("register"));
  EXPECT_EQ(done->runningTransition(), ui::ViewTransition::FlipFromBottom);
  EXPECT_NE(dumpLine("register").find("(flip-from-bottom)"), std::string::npos) << driver.dump();
  auto& loop = platform::RunLoop::main();
  loop.advance(499ms);
  EXPECT_EQ(done->runningTransition(), ui::ViewTransition::FlipFromBottom);
  loop.advance(1ms);
  EXPECT_EQ(done->runningTransition(), ui::ViewTransition::None);
  EXPECT_EQ(dumpLine("register").find("flip"), std::string::npos) << dumpLine("register");

  // A second tap within the flip starts it again: it runs its own full half second.
  GRAlertView::CheckLastAlertView();
  ASSERT_TRUE(driver.tap("register"));
  loop.advance(300ms);
  GRAlertView::CheckLastAlertView();
  ASSERT_TRUE(driver.tap("register"));
  loop.advance(300ms);
  EXPECT_EQ(done->runningTransition(), ui::ViewTransition::FlipFromBottom);
  loop.advance(200ms);
  EXPECT_EQ(done->runningTransition(), ui::ViewTransition::None);
  EXPECT_EQ(done->transitionsStarted(), 3);
}

}  // namespace
