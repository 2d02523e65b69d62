// The tablet's register entry against the development HTTP API server: the in-place login's
// edge cases, the boards its buttons open, and the Google sign-up that ends on the profile board.
#include <nlohmann/json.hpp>

#include <gtest/gtest.h>
#include <unistd.h>

#include "account/derived_credential.h"
#include "account/tests/account_server_test_support.h"
#include "account/forget_password_board.h"
#include "account/google_sign_in.h"
#include "account/placeholders.h"
#include "account/register_entry.h"
#include "account/xd_login_view_controller.h"
#include "devserver/http/onair_server_process.h"
#include "http/http_tool.h"
#include "platform/clock.h"
#include "platform/config.h"
#include "platform/device.h"
#include "platform/log.h"
#include "platform/paths.h"
#include "platform/run_loop.h"
#include "service/dq_service.h"
#include "store/preference.h"
#include "ui/application.h"
#include "ui/board.h"
#include "ui/driver.h"
#include "ui/shared_alerts.h"
#include "ui/window.h"
#include "utils/network_state.h"

namespace {

using devserver::OnAirServerProcess;
using namespace std::chrono_literals;

// Each test gets a tablet device, a development server with one account, a fake Google account and
// a fresh entry as the window's root. Tests drive the entry by control name through the driver,
// move time with the main run loop, and check the server's recorded requests, the popup and the
// stored preferences.
class RegisterEntryTest : public AccountServerTest {
 protected:
  RegisterEntryTest() : AccountServerTest("zuna-entry-test", "signin.secret = entry-test-secret-0123456789\n") {}
  void SetUp() override {
    AccountServerTest::SetUp();
    // Set before open(), because the entry made there is the one the last test expects to report a
    // pad.
    platform::Device::setState(platform::Device::tablet());
    // The login test reads this account back: idx 1001 ends up in "myIDX" and id "demo99" in
    // "myUsername".
    server.addUsers(nlohmann::json::array({{{"idx", 1001}, {"id", "demo99"}, {"password", "secret-pw"},
                                            {"nickname", "Demo"}, {"email", "d@example.org"}}}));
    DQServiceHooks h;
    h.channelLogin = [] {};
    hookService(h);
    // Counts launches instead of opening a page. The callback captures the fixture, so TearDown
    // must clear it before the fixture goes away.
    XDLoginViewController::setLaunchUserPage([this] { ++launches; });
    google = std::make_shared<FakeGoogleSignIn>();
    google->setUser(GoogleUser{"123456789012345678901", "ann@example.org"});
    GoogleSignIn::setShared(google);
    open();
  }
  // The shared Google object and the launch callback are static and would outlast this test, so
  // both are reset here. The window goes before the entry, and the base class is torn down last,
  // mirroring SetUp.
  void TearDown() override {
    GoogleSignIn::setShared(nullptr);
    GRAlertView::CheckLastAlertView();
    XDLoginViewController::setLaunchUserPage(nullptr);
    window.reset();
    entry.reset();
    AccountServerTest::TearDown();
  }
  // Replaces the entry and the root together, so a test can change a preference and call this
  // again to see how a new entry reacts to it.
  void open() {
    entry = std::make_shared<RegisterEntry>();
    showRoot(std::make_shared<ui::BoardStackGroup>(ui::BoardStack::stackWithFirstBoard(entry)),
             ui::Rect(0, 0, 1024, 768));
  }
  // Null when the window's root is not a stack group.
  std::shared_ptr<ui::BoardStack> stack() {
    auto group = std::dynamic_pointer_cast<ui::BoardStackGroup>(window->rootViewController());
    return group ? group->topStack() : nullptr;
  }
  // Types, taps log in, passes the 1 s delay and waits for the reply (or for nothing sent).
  void login(const std::string& user, const std::string& password) {
    // Cleared first because tests call login several times on the same entry.
    driver.clearText("username");
    driver.clearText("password");
    // A failed ASSERT here leaves only this helper; the calling test goes on.
    ASSERT_TRUE(driver.type("username", user));
    ASSERT_TRUE(driver.type("password", password));
    // Taken before the tap, so the wait below looks for a new request and not one from an earlier
    // login.
    const size_t before = server.requests().size();
    ASSERT_TRUE(driver.tap("login"));
    auto& loop = platform::RunLoop::main();
    loop.runPending();
    loop.advance(1s);
    // submits() belongs to the entry, not to this call. While it is 0 nothing was sent, and
    // waiting would only run into the 30 s limit.
    if (entry->submits() > 0) {
      // Both conditions are needed: the server records the request before the client has handled
      // the reply, and the overlay's disappearance marks that second moment.
      ASSERT_TRUE(loop.runUntil([&] { return server.requests().size() > before && !ProgressOverlay::overlayOn(nullptr); }, 30s));
    }
  }

  std::shared_ptr<FakeGoogleSignIn> google;
  std::shared_ptr<RegisterEntry> entry;
  int launches = 0;
};

TEST_F(RegisterEntryTest, TooShortEntriesSendNothingAndShowNothing) {
  // Four and five characters are too short for a name even with a good password. "demo99" with its
  // six passes, so the third case fails on the three-character password alone.
  struct Case {
    const char* user;
    const char* password;
  } cases[] = {{"demo", "secret-pw"}, {"demo9", "secret-pw"}, {"demo99", "abc"}, {"", ""}};
  for (const auto& c : cases) {
    login(c.user, c.password);
    EXPECT_TRUE(server.requests().empty()) << c.user;
    EXPECT_TRUE(popup().empty()) << c.user;
    EXPECT_FALSE(ProgressOverlay::overlayOn(nullptr)) << c.user;
  }
  // Covers all the cases at once, since they share one entry.
  EXPECT_EQ(entry->submits(), 0);
}

TEST_F(RegisterEntryTest, LoginRepliesAndTheLowerCasedName) {
  // An unknown name in capitals shows two things in one request: the name is lower-cased before
  // sending, and the reply gives the "NonMember" text.
  login("NOBODY1", "whatever");
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(server.requests()[0].field("id"), "nobody1");
  EXPECT_EQ(server.requests()[0].scheme, "https");
  EXPECT_EQ(popup(), ui::localizedText("NonMember"));
  EXPECT_EQ(GRAlertView::current()->style(), 3);

  // A known name with a wrong password gets a different text, and the user page must not open.
  login("demo99", "wrong-pw");
  EXPECT_EQ(popup(), ui::localizedText("PasswordError"));
  EXPECT_EQ(launches, 0);

  // "DEMO99" finds the account "demo99", and the lower-cased form is also what gets stored.
  login("DEMO99", "secret-pw");
  EXPECT_EQ(launches, 1);
  EXPECT_TRUE(Preference::readBool("Registered"));
  EXPECT_EQ(Preference::readString("myUsername"), "demo99");
  EXPECT_EQ(Preference::readString("myIDX"), "1001");
}

TEST_F(RegisterEntryTest, ButtonsOpenTheirBoards) {
  // Held so that the button's transition can be read while the flip runs and after it.
  auto signup = driver.find("signup");
  ASSERT_TRUE(signup);
  ASSERT_TRUE(driver.tap("signup"));
  platform::RunLoop::main().runPending();
  EXPECT_EQ(stack()->topViewController(), entry);  // not before the flip ends
  EXPECT_EQ(signup->runningTransition(), ui::ViewTransition::FlipFromBottom);
  // The flip lasts 500 ms; the board is pushed only once it has ended.
  platform::RunLoop::main().advance(500ms);
  EXPECT_EQ(signup->runningTransition(), ui::ViewTransition::None);
  driver.settle();
  EXPECT_TRUE(std::dynamic_pointer_cast<RegisterBoard>(stack()->topViewController()));
  // Back to the entry without animation, so the next button can be tapped at once.
  stack()->popViewController(false);

  ASSERT_TRUE(driver.tap("facebookLogin"));
  platform::RunLoop::main().advance(500ms);
  driver.settle();
  EXPECT_TRUE(std::dynamic_pointer_cast<FacebookBoard>(stack()->topViewController()));
  stack()->popViewController(false);

  // Unlike the two buttons above, this one needs no 500 ms advance before its board appears.
  ASSERT_TRUE(driver.tap("forgetPassword"));
  driver.settle();
  EXPECT_TRUE(std::dynamic_pointer_cast<ForgetPasswordBoard>(stack()->topViewController()));

  // An unknown board name must leave the stack as it was, with the forget-password board still on
  // top.
  entry->pushToSubBoard("NoSuchBoard");
  EXPECT_TRUE(std::dynamic_pointer_cast<ForgetPasswordBoard>(stack()->topViewController()));
}

TEST_F(RegisterEntryTest, GoogleSignUpEndsOnTheProfileBoardAndInvalidEmailStays) {
  // With a malformed address the flow stops after its first answered step: nothing is registered
  // and the entry stays on top.
  google->setUser(GoogleUser{"123456789012345678901", "not-an-email"});
  ASSERT_TRUE(driver.tap("googleLogin"));
  auto& loop = platform::RunLoop::main();
  loop.runPending();
  // The step and answer counts carry on across attempts, so the second tap below starts at step 2,
  // not 1.
  auto& flow = entry->googleFlow();
  ASSERT_TRUE(loop.runUntil([&] { return flow.steps() == 1 && flow.answered() == 1; }, 30s));
  EXPECT_FALSE(Preference::readBool("Registered"));
  EXPECT_EQ(stack()->topViewController(), entry);

  google->setUser(GoogleUser{"123456789012345678901", "ann@example.org"});
  ASSERT_TRUE(driver.tap("googleLogin"));
  loop.runPending();
  EXPECT_TRUE(entry->waitView()->isAnimating());
  ASSERT_TRUE(loop.runUntil([&] { return flow.steps() == 2 && flow.answered() == 2; }, 30s));
  // The third step waits on a delay, so the clock is moved between the second answer and the third
  // request.
  loop.advance(1500ms);
  ASSERT_TRUE(loop.runUntil([&] { return flow.steps() == 3 && flow.answered() == 3; }, 30s));
  EXPECT_TRUE(Preference::readBool("Registered"));
  // Read from the window again and checked for null before use, since the sign-up may have changed
  // the root.
  auto group = std::dynamic_pointer_cast<ui::BoardStackGroup>(window->rootViewController());
  ASSERT_TRUE(group);
  EXPECT_TRUE(std::dynamic_pointer_cast<ProfileBoard>(group->topStack()->topViewController()));
}

TEST_F(RegisterEntryTest, TheCountryLookupRunsOnlyWithoutADeviceAddress) {
  EXPECT_TRUE(entry->hasNetLocator());
  // Written before open(), so only the new entry sees it; the one made in SetUp started without an
  // address and has a locator.
  Preference::writeStringWithVal("DeviceIP", std::string("192.0.2.7"));
  open();
  EXPECT_FALSE(entry->hasNetLocator());
  EXPECT_TRUE(entry->isUsingPad());
}

}  // namespace
