// The Facebook sign-up board against the development server (Graph stand-in and sign-up
// scripts): the nickname from the e-mail, the two steps, the takeover only with the derived
// credential, and refusals, pending replies and failures that never register the device.
#include <nlohmann/json.hpp>

#include <gtest/gtest.h>
#include <unistd.h>

#include "account/derived_credential.h"
#include "account/tests/account_server_test_support.h"
#include "account/facebook_agent.h"
#include "account/facebook_board.h"
#include "account/profile_board.h"
#include "devserver/http/onair_server_process.h"
#include "http/http_tool.h"
#include "platform/clock.h"
#include "platform/config.h"
#include "platform/device.h"
#include "platform/notification_center.h"
#include "platform/paths.h"
#include "platform/run_loop.h"
#include "service/dq_service.h"
#include "settings/navigation_controller.h"
#include "store/preference.h"
#include "ui/application.h"
#include "ui/board.h"
#include "ui/driver.h"
#include "ui/shared_alerts.h"
#include "ui/window.h"
#include "utils/network_state.h"

namespace {

using devserver::OnAirServerProcess;
using devserver::ScriptedReply;
using namespace std::chrono_literals;

// The fixture's configuration and the tests' calls to passwordFor share this secret, because a
// password derived under another one would not match what the board sends.
constexpr const char* kFacebookSecret = "fb-board-secret-0123456789";
const std::string kFacebookAccount = "fb11f71fb04cb";  // Facebook id 1234567890123

// Each test drives a real board against the server while a fake login supplies the Facebook token.
// The board, the shared agent and the window are rebuilt for every run, so a test can open the
// board more than once.
class FacebookBoardTest : public AccountServerTest {
 protected:
  // The first literal is wrapped in std::string because two character pointers cannot be joined
  // with +.
  FacebookBoardTest() : AccountServerTest("zuna-fbboard-test", std::string("signin.secret = ") + kFacebookSecret + "\n") {}
  void SetUp() override {
    AccountServerTest::SetUp();
    hookService();
    // The fake must be in place before openAndSettle makes a board, since opening the board starts
    // the login.
    FacebookLogin::setShared(std::make_shared<FakeFacebookLogin>());
    // The name "Ann" and the e-mail's "ann.lee" differ on purpose here, so the nickname check can
    // tell which of the two was used.
    server.setFacebookUser("fake-facebook-token",
                           {{"id", "1234567890123"}, {"name", "Ann"}, {"email", "ann.lee@example.org"}},
                           nlohmann::json::array(), "");
  }
  void TearDown() override {
    GRAlertView::CheckLastAlertView();
    // The agent and the login are shared by the whole process and would otherwise carry over into
    // the next test.
    FacebookAgent::resetForTesting();
    FacebookLogin::setShared(nullptr);
    window.reset();
    board.reset();
    AccountServerTest::TearDown();
  }
  // Opens the board (the agent logs in and reads the profile) and runs the sign-up through.
  void openAndSettle() {
    board = std::make_shared<FacebookBoard>();
    showRoot(std::make_shared<OrientationRespectfulNavigationController>(board), ui::Rect(0, 0, 375, 667));
    auto& loop = platform::RunLoop::main();
    auto& agent = FacebookAgent::instance();
    // Both halves of the condition are needed: before the first request 0 == 0 already holds, so
    // without sent() > 0 the wait would end before the profile was read.
    ASSERT_TRUE(loop.runUntil([&] { return agent.sent() > 0 && agent.answered() == agent.sent(); }, 30s));
    loop.runPending();
    // A fatal assertion returns only from the function it is in, so the wrapper is what makes a
    // failed flow end this helper as well.
    ASSERT_NO_FATAL_FAILURE(runSignUpFlow(board->flow()));
  }
  // Accepts both shapes of root, a navigation controller or a stack group. A cast that does not
  // fit gives null, so any other root or top board yields false.
  bool onProfileBoard() {
    auto nav = std::dynamic_pointer_cast<ui::NavigationController>(window->rootViewController());
    if (nav) return std::dynamic_pointer_cast<ProfileBoard>(nav->topViewController()) != nullptr;
    auto group = std::dynamic_pointer_cast<ui::BoardStackGroup>(window->rootViewController());
    return group && std::dynamic_pointer_cast<ProfileBoard>(group->topStack()->topViewController());
  }

  std::shared_ptr<FacebookBoard> board;
};

TEST(FacebookNickname, IsTheEmailBeforeItsFirstAt) {
  // Cutting at the last @ would give "ann.lee@x", so this address pins the cut to the first one.
  EXPECT_EQ(FacebookBoard::nicknameOf("ann.lee@x@example.org"), "ann.lee");
  EXPECT_EQ(FacebookBoard::nicknameOf("noat"), "noat");
  EXPECT_EQ(FacebookBoard::nicknameOf(""), "");
}

TEST_F(FacebookBoardTest, ANewIdentityRegistersInTwoStepsOnAPhone) {
  openAndSettle();
  // This has to be fatal: with no such request the loop below would skip everything and its checks
  // would pass unseen.
  ASSERT_EQ(requestsTo("preregister_zuna.php"), 1u);
  EXPECT_EQ(requestsTo("register_zuna.php"), 1u);
  for (auto& r : server.requests()) {
    if (r.path != "/onair/preregister_zuna.php") continue;
    EXPECT_EQ(r.field("id"), kFacebookAccount);
    EXPECT_EQ(r.field("nickname"), "ann.lee");
    EXPECT_EQ(r.field("password"), derived_credential::passwordFor(kFacebookAccount, kFacebookSecret));
  }
  EXPECT_TRUE(Preference::readBool("Registered"));
  EXPECT_TRUE(Preference::readBool("LoginWithFacebook"));
  EXPECT_TRUE(std::dynamic_pointer_cast<OrientationRespectfulNavigationController>(window->rootViewController()));
  EXPECT_TRUE(onProfileBoard());
}

TEST_F(FacebookBoardTest, TakeoverOnlyWithTheDerivedCredentialOnATablet) {
  platform::Device::setState(platform::Device::tablet());
  // The account name is already taken and its password is not the derived one, so the board's
  // single login attempt must fail and leave the device unregistered.
  server.addUsers(nlohmann::json::array({{{"idx", 7001}, {"id", kFacebookAccount}, {"password", "not-derived"}}}));
  openAndSettle();
  EXPECT_EQ(requestsTo("login_zuna_json.php"), 1u);
  EXPECT_FALSE(Preference::readBool("Registered"));
  EXPECT_EQ(popup(), ui::localizedText("AccountExists"));
  EXPECT_FALSE(board->waitView()->isAnimating());

  // The same index and name come back with the derived password, so the credential is what decides
  // between the refusal above and the takeover below.
  server.addUsers(nlohmann::json::array(
      {{{"idx", 7001}, {"id", kFacebookAccount}, {"password", *derived_credential::passwordFor(kFacebookAccount, kFacebookSecret)}}}));
  GRAlertView::CheckLastAlertView();
  // Counts left from the first run, say one sent and one answered, would satisfy the wait in
  // openAndSettle at once.
  FacebookAgent::resetForTesting();
  openAndSettle();
  EXPECT_TRUE(Preference::readBool("Registered"));
  // On the tablet the finished sign-up shows a stack group, although openAndSettle started with a
  // navigation controller; the phone keeps its navigation controller.
  EXPECT_TRUE(std::dynamic_pointer_cast<ui::BoardStackGroup>(window->rootViewController()));
  EXPECT_TRUE(onProfileBoard());
}

TEST_F(FacebookBoardTest, RefusalsPendingAndFailuresNeverRegister) {
  // Each row scripts one reply and names the popup expected for it. An empty message means that no
  // popup text may appear, as for the pending reply, which ends the wait silently.
  struct Case {
    ScriptedReply reply;
    std::string message;
  } cases[] = {
      {{.path = "/onair/register_zuna.php", .body = "fail,pwderror"}, ui::localizedText("PasswordError")},
      {{.path = "/onair/preregister_zuna.php", .body = "pending,waitforsms"}, ""},
      {{.path = "/onair/preregister_zuna.php", .drop = true}, ui::localizedText("NoNetwork")},
  };
  for (auto& c : cases) {
    server.reset();
    // Scripted after the reset, so that each case starts from a fresh server with just its own
    // reply in force.
    server.script(c.reply);
    GRAlertView::CheckLastAlertView();
    FacebookAgent::resetForTesting();
    openAndSettle();
    EXPECT_FALSE(Preference::readBool("Registered")) << c.reply.body;
    EXPECT_FALSE(onProfileBoard()) << c.reply.body;
    EXPECT_EQ(popup(), c.message) << c.reply.body;
    EXPECT_FALSE(board->waitView()->isAnimating()) << c.reply.body;
  }
}

TEST_F(FacebookBoardTest, TheBackgroundTakesTheLongSideInLandscapeAndTheCancelButtonItsCorner) {
  // The orientation is set before the notice is posted, so an observer that reads the device on
  // the notice finds the new value.
  const auto turn = [](platform::DeviceOrientation o) {
    platform::Device::setOrientation(o);
    platform::NotificationCenter::defaultCenter().post("UIDeviceOrientationDidChangeNotification");
  };
  platform::Device::setState(platform::Device::tablet());  // held upright: 768 × 1024
  openAndSettle();
  // The sign-up ran to the profile board; the board itself is looked at directly.
  EXPECT_EQ(board->background()->image().name, "blankbackground");
  // The window was opened at 375 × 667, yet the background measures 768 × 1024, so it follows the
  // device's screen and not the window's rectangle.
  EXPECT_EQ(board->background()->frame(), ui::Rect(0, 0, 768, 1024));
  EXPECT_EQ(board->cancelButton()->frame(), ui::Rect(20, 40, 80, 45));
  EXPECT_EQ(board->waitView()->frame(), ui::Rect(125, 0, 70, 15));
  turn(platform::DeviceOrientation::LandscapeRight);
  EXPECT_EQ(board->background()->image().name, "landscape_background");
  EXPECT_EQ(board->background()->frame(), ui::Rect(0, 0, 1024, 768));
  // A frame no layout would choose serves as a marker: if the turn to portrait laid the background
  // out again, 1, 2, 3, 4 would be gone.
  board->background()->setFrame(ui::Rect(1, 2, 3, 4));
  turn(platform::DeviceOrientation::Portrait);
  EXPECT_EQ(board->background()->frame(), ui::Rect(1, 2, 3, 4));

  // A phone opened in landscape starts with the landscape background and never follows turns.
  GRAlertView::CheckLastAlertView();
  board.reset();
  window.reset();
  platform::Device::setState(platform::Device::phone());
  // Set before the board is made, because the background is picked for the orientation held at
  // opening.
  platform::Device::setOrientation(platform::DeviceOrientation::LandscapeLeft);
  // The tablet run above registered the device, so its stored values are cleared before the second
  // sign-up.
  Preference::resetForTesting();
  FacebookAgent::resetForTesting();
  openAndSettle();
  EXPECT_EQ(board->background()->image().name, "landscape_background");
  EXPECT_EQ(board->background()->frame(), ui::Rect(0, 0, 667, 375));
  board->background()->setFrame(ui::Rect(1, 2, 3, 4));
  // The same kind of turn gave the tablet a new 1024 × 768 frame; here the marker must survive it.
  turn(platform::DeviceOrientation::LandscapeRight);
  EXPECT_EQ(board->background()->frame(), ui::Rect(1, 2, 3, 4));
}

}  // namespace
