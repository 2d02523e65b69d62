// The login screen: the form checks, the 1 s delayed submit under the overlay, and the JSON
// login exchange over HTTPS with the development server (every outcome hides the overlay).
#include "account/xd_login_view_controller.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>
#include <unistd.h>

#include "account/tests/account_server_test_support.h"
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
#include "utils/dq_telephony.h"
#include "utils/network_state.h"

namespace {

using devserver::OnAirServerProcess;
using devserver::ScriptedReply;
using namespace std::chrono_literals;

class LoginTest : public AccountServerTest {
 protected:
  LoginTest() : AccountServerTest("zuna-login-test") {}
  void SetUp() override {
    AccountServerTest::SetUp();
    server.addUsers(nlohmann::json::array({{{"idx", 1001}, {"id", "demo99"}, {"password", "secret-pw"},
                                            {"nickname", "Demo"}, {"email", "d@example.org"}, {"mood", "(null)"},
                                            {"sipip", "127.0.0.1"}}}));
    hookService();
    XDLoginViewController::setLaunchUserPage([this] { ++launches; });
    DQTelephony::setIsPhone(false);

    screen = std::make_shared<XDLoginViewController>();
    nav = std::make_shared<OrientationRespectfulNavigationController>(screen);
    showRoot(nav, ui::Rect(0, 0, 375, 667));
  }
  void TearDown() override {
    XDLoginViewController::setLaunchUserPage(nullptr);
    window.reset();
    nav.reset();
    screen.reset();
    AccountServerTest::TearDown();
  }

  // Types the form and taps login; runs the flip (0.5 s) and the delay (1 s).
  void login(const std::string& user, const std::string& password) {
    driver.clearText("username");
    driver.type("username", user);
    driver.clearText("password");
    driver.type("password", password);
    ASSERT_TRUE(driver.tap("login"));
    platform::RunLoop::main().advance(500ms);
    platform::RunLoop::main().advance(1s);
    driver.settle();
  }
  size_t loginRequests() {
    size_t n = 0;
    for (auto& r : server.requests()) n += r.path == "/onair/login_zuna_json.php";
    return n;
  }
  bool overlayShown() { return ProgressOverlay::overlayOn(nav->view().get()) != nullptr; }
  // Waits until the exchange has ended: an alert or an accepted login.
  bool waitForOutcome() {
    return platform::RunLoop::main().runUntil([&] { return screen->lastAlert() || launches > 0; }, 30s);
  }

  std::shared_ptr<XDLoginViewController> screen;
  std::shared_ptr<OrientationRespectfulNavigationController> nav;
  int launches = 0;
};

TEST_F(LoginTest, FormChecksDecideWhatIsSent) {
  struct Case {
    bool phone;
    const char* user;
    const char* password;
    std::optional<std::string> sent;  // nullopt: nothing sent
    bool tooShortAlert;
  };
  DQTelephony::sharedTelephony().setIsoCountryCode("us");
  const Case cases[] = {
      {false, "abcd", "secret-pw", std::nullopt, true},
      {false, "abcde", "secret-pw", std::nullopt, false},  // 5 passes the first test, then silence
      {false, "DeMo99", "123", std::nullopt, false},       // 3-character password
      {false, "DeMo99", "1234", "demo99", false},
      {true, "2125551234", "1234", "+12125551234", false},  // normalisation lengthens it
      {true, "02125551234", "1234", "+12125551234", false},
  };
  size_t expected = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.user);
    DQTelephony::setIsPhone(c.phone);
    login(c.user, c.password);
    if (c.tooShortAlert) {
      auto alert = driver.visibleAlert();
      ASSERT_TRUE(alert);
      EXPECT_EQ(alert->message(), "用户名少于6位");
      EXPECT_EQ(alert->alertTitle(), ui::localizedText("Zuna3S"));
      driver.chooseAlertAction(ui::localizedText("OK"));
      driver.settle();
    } else if (!c.sent) {
      EXPECT_FALSE(driver.visibleAlert());
    } else if (auto alert = driver.visibleAlert()) {
      // The server's answer may already be back: it is never the form's own complaint.
      EXPECT_NE(alert->message(), "用户名少于6位");
    }
    EXPECT_EQ(screen->submits(), static_cast<int>(expected + (c.sent ? 1 : 0)));
    if (c.sent) {
      ++expected;
      ASSERT_TRUE(platform::RunLoop::main().runUntil([&] { return loginRequests() == expected; }, 30s));
      auto r = server.requests().back();
      EXPECT_EQ(r.scheme, "https");
      EXPECT_EQ(r.formNames(), (std::vector<std::string>{"id", "password", "format"}));
      EXPECT_EQ(r.field("id"), *c.sent);
      EXPECT_EQ(r.field("format"), "json");
      if (c.phone) {
        auto field = driver.findAs<ui::TextField>("username");
        EXPECT_EQ(field->text(), *c.sent);  // the field shows the normalised form
      }
      // The refusal of this request: an alert left from an earlier case does not count.
      ASSERT_TRUE(platform::RunLoop::main().runUntil([&] { return driver.visibleAlert() != nullptr; }, 30s));
      driver.settle();
      driver.chooseAlertAction(ui::localizedText("OK"));
      driver.settle();
    }
  }
}

TEST_F(LoginTest, AcceptedLoginWritesTheAccountAndStartsTheService) {
  Preference::writeStringWithVal("myMood", std::string("kept mood"));
  login("DeMo99", "secret-pw");
  EXPECT_TRUE(overlayShown() || launches > 0);  // as above: the reply may be back already
  ASSERT_TRUE(waitForOutcome());
  EXPECT_FALSE(overlayShown());
  EXPECT_EQ(launches, 1);
  EXPECT_TRUE(Preference::readBool("Registered"));
  EXPECT_EQ(Preference::readString("myUsername"), "demo99");
  EXPECT_EQ(Preference::readString("myPassword"), "secret-pw");
  EXPECT_EQ(Preference::readString("myNickname"), "Demo");
  EXPECT_EQ(Preference::readString("myEmail"), "d@example.org");
  EXPECT_EQ(Preference::readString("myMood"), "kept mood");  // "(null)" keeps the old mood
  EXPECT_EQ(Preference::readString("mySipAddress"), "127.0.0.1");
  EXPECT_EQ(Preference::readInt("myIDX"), 1001);
  EXPECT_TRUE(DQService::exists());
  ASSERT_TRUE(platform::RunLoop::main().runUntil([&] { return logText.find("initializationThread") != std::string::npos; }, 30s));
  // S11: the password never reaches the log; the reply is logged by size.
  EXPECT_EQ(logText.find("secret-pw"), std::string::npos);
  EXPECT_EQ(logText.find("d@example.org"), std::string::npos);
}

TEST_F(LoginTest, RejectionsAndFailuresShowTheirAlertAndHideTheOverlay) {
  struct Case {
    const char* name;
    std::optional<ScriptedReply> reply;
    bool untrustedCa;
    const char* messageKey;
  };
  const Case cases[] = {
      {"nonmember", ScriptedReply{.path = "/onair/login_zuna_json.php", .body = R"({"code":"nonmember"})"}, false, "NonMember"},
      {"wrong password", std::nullopt, false, "PasswordError"},
      {"plain text", ScriptedReply{.path = "/onair/login_zuna_json.php", .body = "ok but not json"}, false, "PasswordError"},
      {"no code", ScriptedReply{.path = "/onair/login_zuna_json.php", .body = R"({"idx":5})"}, false, "PasswordError"},
      {"json fragment", ScriptedReply{.path = "/onair/login_zuna_json.php", .body = R"("ok")"}, false, "PasswordError"},
      {"null code", ScriptedReply{.path = "/onair/login_zuna_json.php", .body = R"({"code":null})"}, false, "PasswordError"},
      {"truncated", ScriptedReply{.path = "/onair/login_zuna_json.php", .body = R"({"code":"ok")", .truncate = true}, false, "NoNetwork"},
      {"dropped", ScriptedReply{.path = "/onair/login_zuna_json.php", .drop = true}, false, "NoNetwork"},
      {"untrusted certificate", std::nullopt, true, "NoNetwork"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server.reset();
    if (c.reply) server.script(*c.reply);
    HttpToolOptions o;
    o.caFile = c.untrustedCa ? server.untrustedCaFile() : server.caFile();
    HttpTool::setOptions(o);
    screen = std::make_shared<XDLoginViewController>();
    nav = std::make_shared<OrientationRespectfulNavigationController>(screen);
    window->setRootViewController(nav);
    driver.settle();
    login("demo99", c.untrustedCa || c.reply ? "secret-pw" : "wrong-pw");
    // The overlay is up while the exchange runs; a loopback reply may already have come back
    // within the loop turn that submitted it.
    EXPECT_TRUE(overlayShown() || screen->lastAlert());
    ASSERT_TRUE(waitForOutcome());
    driver.settle();
    EXPECT_FALSE(overlayShown());
    auto alert = screen->lastAlert();
    ASSERT_TRUE(alert);
    EXPECT_EQ(alert->message(), ui::localizedText(c.messageKey));
    EXPECT_EQ(launches, 0);
    EXPECT_FALSE(Preference::readBool("Registered"));
  }
  EXPECT_EQ(logText.find("secret-pw"), std::string::npos);
}

TEST_F(LoginTest, OtherButtonsOpenTheirPagesAfterTheFlip) {
  const std::pair<const char*, const char*> cases[] = {
      {"signup", "XDRegisterViewController"}, {"forgetPassword", "XDForgetPasswordViewController"}, {"facebookLogin", "FacebookBoard"}};
  for (auto [button, page] : cases) {
    SCOPED_TRACE(button);
    ASSERT_TRUE(driver.tap(button));
    driver.settle();
    EXPECT_EQ(nav->viewControllers().size(), 1u);  // nothing before the flip ends
    platform::RunLoop::main().advance(500ms);
    driver.settle();
    ASSERT_EQ(nav->viewControllers().size(), 2u);
    EXPECT_NE(ui::Driver::controllerPath(*nav).find(page), std::string::npos) << ui::Driver::controllerPath(*nav);
    nav->popViewController(false);
    driver.settle();
  }
}

}  // namespace
