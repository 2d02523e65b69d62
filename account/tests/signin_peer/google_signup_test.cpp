// Google sign-up from the login screen against the development HTTP API server: a new account
// registers in two steps, an existing one is taken over only when it accepts the derived
// credential, and refusals, pending replies and transport failures never register the device.
#include <nlohmann/json.hpp>

#include <gtest/gtest.h>
#include <unistd.h>

#include "account/derived_credential.h"
#include "account/tests/account_server_test_support.h"
#include "account/google_sign_in.h"
#include "account/profile_board.h"
#include "account/xd_login_view_controller.h"
#include "devserver/http/onair_server_process.h"
#include "http/http_tool.h"
#include "platform/clock.h"
#include "platform/config.h"
#include "platform/log.h"
#include "platform/paths.h"
#include "platform/run_loop.h"
#include "service/dq_service.h"
#include "settings/navigation_controller.h"
#include "store/preference.h"
#include "ui/application.h"
#include "ui/driver.h"
#include "ui/shared_alerts.h"
#include "ui/window.h"
#include "utils/network_state.h"

namespace {

using devserver::OnAirServerProcess;
using devserver::ScriptedReply;
using namespace std::chrono_literals;

// Kept as text because 21 digits do not fit a 64-bit integer, whose unsigned limit has 20.
constexpr const char* kGoogleId = "123456789012345678901";
// Written out instead of computed, so a change in how the account name is made from the id and so
// breaks existing accounts fails these tests.
constexpr const char* kGoogleAccount = "gg6b14e9f812f366c35";
constexpr const char* kGoogleSecret = "test-signin-secret-0123456789";

// Runs the sign-up from the login screen on a phone-sized window. The fixture keeps its own
// pointer to the fake sign-in, so that a test can change the user's outcome and count the
// attempts.
class GoogleSignUpTest : public AccountServerTest {
 protected:
  GoogleSignUpTest() : AccountServerTest("zuna-google-test") {}
  void SetUp() override {
    AccountServerTest::SetUp();
    configure(kGoogleSecret);
    hookService();
    google = std::make_shared<FakeGoogleSignIn>();
    google->setUser(GoogleUser{kGoogleId, "ann@example.org"});
    // Installed before the screen is made, so the screen cannot meet any other sign-in object.
    GoogleSignIn::setShared(google);

    screen = std::make_shared<XDLoginViewController>();
    showRoot(std::make_shared<OrientationRespectfulNavigationController>(screen), ui::Rect(0, 0, 375, 667));
  }
  void TearDown() override {
    // The shared pointer outlives the fixture, so the fake is taken out before the next test.
    GoogleSignIn::setShared(nullptr);
    window.reset();
    screen.reset();
    AccountServerTest::TearDown();
  }
  void configure(const std::string& secret) {
    // An empty secret leaves the whole line out, so the setting is absent and not merely blank.
    configureHosts(secret.empty() ? std::string() : "signin.secret = " + secret + "\n");
  }
  // Taps the Google button and runs the exchange: every request answered, the 1.5 s pause
  // before the second step passed on the manual clock.
  void signInAndSettle(size_t /*expectedRequests*/) {
    auto& loop = platform::RunLoop::main();
    // Taken before the tap so that a second call in the same test waits for its own sign-in and is
    // not satisfied by an earlier one.
    const int before = google->signIns();
    ASSERT_TRUE(driver.tap("googleLogin"));
    ASSERT_TRUE(loop.runUntil([&] { return google->signIns() > before; }, 10s));
    loop.runPending();  // the sign-in's completion
    ASSERT_NO_FATAL_FAILURE(runSignUpFlow(screen->googleFlow()));
  }
  // Looks just for a navigation controller, the root this fixture starts with; a different root
  // counts as not being on the profile board.
  bool onProfileBoard() {
    auto nav = std::dynamic_pointer_cast<ui::NavigationController>(window->rootViewController());
    return nav && nav->topViewController() && std::dynamic_pointer_cast<ProfileBoard>(nav->topViewController());
  }
  // Reads the alert from the current screen, and gives an empty string both when there is no alert
  // and when the alert has no message.
  std::string alertMessage() {
    auto a = screen->lastAlert();
    return a ? a->message().value_or("") : std::string();
  }

  std::shared_ptr<FakeGoogleSignIn> google;
  std::shared_ptr<XDLoginViewController> screen;
};

TEST_F(GoogleSignUpTest, ANewGoogleUserRegistersInTwoStepsAndOpensTheProfileBoard) {
  signInAndSettle(2);
  // Fatal, because the code below reads the first recorded request and needs one to be there.
  ASSERT_EQ(requestsTo("preregister_zuna.php"), 1u);
  ASSERT_EQ(requestsTo("register_zuna.php"), 1u);
  auto pre = server.requests()[0];
  EXPECT_EQ(pre.scheme, "https");
  // The vector fixes the order of the fields too. The nickname is among them although its value is
  // empty, so the field is sent and not left out.
  EXPECT_EQ(pre.formNames(), (std::vector<std::string>{"id", "password", "email", "eula", "pcode", "sms",
                                                       "nickname", "imei", "acct"}));
  EXPECT_EQ(pre.field("id"), kGoogleAccount);
  EXPECT_EQ(pre.field("password"), derived_credential::passwordFor(kGoogleAccount, kGoogleSecret));
  EXPECT_EQ(pre.field("email"), "ann@example.org");
  EXPECT_EQ(pre.field("nickname"), "");
  EXPECT_TRUE(Preference::readBool("Registered"));
  EXPECT_EQ(Preference::readString("myUsername"), kGoogleAccount);
  EXPECT_TRUE(onProfileBoard());
  // The derived password is never logged.
  EXPECT_EQ(logText.find(*derived_credential::passwordFor(kGoogleAccount, kGoogleSecret)), std::string::npos);
}

TEST_F(GoogleSignUpTest, TheSameUserAgainIsTakenOverWithTheSameCredential) {
  // The account is stored with the password that the same id and secret produce. The first step
  // therefore finds the name taken, and the login that follows is accepted in place of a second
  // step.
  server.addUsers(nlohmann::json::array(
      {{{"idx", 5001}, {"id", kGoogleAccount}, {"password", *derived_credential::passwordFor(kGoogleAccount, kGoogleSecret)}}}));
  signInAndSettle(2);
  EXPECT_EQ(requestsTo("preregister_zuna.php"), 1u);
  EXPECT_EQ(requestsTo("login_zuna_json.php"), 1u);
  EXPECT_EQ(requestsTo("register_zuna.php"), 0u);
  EXPECT_TRUE(Preference::readBool("Registered"));
  EXPECT_TRUE(onProfileBoard());
}

TEST_F(GoogleSignUpTest, AnExistingAccountWithAnotherPasswordIsNotTakenOver) {
  // The same account name made under another secret (or by someone else).
  server.addUsers(nlohmann::json::array({{{"idx", 5001}, {"id", kGoogleAccount}, {"password", "somebody-elses"}}}));
  signInAndSettle(2);
  // One login with the derived password is tried and refused; after that the user sees
  // AccountExists and nothing is registered.
  EXPECT_EQ(requestsTo("login_zuna_json.php"), 1u);
  EXPECT_FALSE(Preference::readBool("Registered"));
  EXPECT_FALSE(onProfileBoard());
  EXPECT_EQ(alertMessage(), ui::localizedText("AccountExists"));
}

TEST_F(GoogleSignUpTest, RefusalsPendingAndFailuresNeverRegister) {
  // The requests member counts the steps expected in a case, and the loop subtracts one to get the
  // calls to the second script: 2 gives 1 and 1 gives 0. It is unsigned, so a row must never hold
  // 0.
  struct Case {
    const char* script;
    ScriptedReply reply;
    size_t requests;
    std::string message;
  } cases[] = {
      {"register_zuna.php", {.path = "/onair/register_zuna.php", .body = "fail,pwderror"}, 2,
       ui::localizedText("PasswordError")},
      {"preregister_zuna.php", {.path = "/onair/preregister_zuna.php", .body = "pending,waitforsms"}, 1, ""},
      {"preregister_zuna.php", {.path = "/onair/preregister_zuna.php", .body = "fail,accountexists,more"}, 1, ""},
      {"preregister_zuna.php", {.path = "/onair/preregister_zuna.php", .drop = true}, 1, ui::localizedText("NoNetwork")},
  };
  for (auto& c : cases) {
    server.reset();
    server.script(c.reply);
    // alertMessage() reads the screen's last alert, so a new screen per case keeps an earlier
    // message out of the rows that expect none.
    screen = std::make_shared<XDLoginViewController>();
    window->setRootViewController(std::make_shared<OrientationRespectfulNavigationController>(screen));
    driver.settle();
    signInAndSettle(c.requests);
    // A dropped connection may be retried by the client: count the second steps only.
    EXPECT_EQ(requestsTo("register_zuna.php"), c.requests - 1) << c.reply.body;
    // The row "fail,accountexists,more" matters here: the extra part keeps the reply from counting
    // as an existing account, so no login may follow and no message appears.
    EXPECT_EQ(requestsTo("login_zuna_json.php"), 0u) << c.reply.body;
    EXPECT_FALSE(Preference::readBool("Registered")) << c.reply.body;
    EXPECT_FALSE(onProfileBoard()) << c.reply.body;
    EXPECT_EQ(alertMessage(), c.message) << c.reply.body;
  }
}

TEST_F(GoogleSignUpTest, WithoutASecretOrWithASignInErrorNothingIsSent) {
  // The fake still counts an attempt that ends in an error, which is what lets signInAndSettle
  // finish its wait.
  google->setError("canceled");
  signInAndSettle(0);
  EXPECT_EQ(google->signIns(), 1);
  EXPECT_TRUE(server.requests().empty());
  EXPECT_FALSE(Preference::readString("myUsername"));

  // The error is cleared first so that the missing secret alone stops the second attempt.
  google->setError(std::nullopt);
  // The screen from SetUp stays in use, so this also shows that the secret is looked up at sign-in
  // and not kept from when the screen was made.
  configure("");
  signInAndSettle(0);
  EXPECT_TRUE(server.requests().empty());
  EXPECT_EQ(alertMessage(), ui::localizedText("SignInNotSetUp"));
  // The name must not be stored at all, not even for a sign-up that stops before its first
  // request.
  EXPECT_FALSE(Preference::readString("myUsername"));
  EXPECT_FALSE(Preference::readBool("Registered"));
}

}  // namespace
