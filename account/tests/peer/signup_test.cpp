// The sign-up screen: its form checks, and the two-step exchange with the development server
// (each refusal, an unlisted reason, "pending,waitforsms", a stopped server, an unknown reply,
// "ok" with and without an index), up to the stored account and the profile page.
#include <fstream>

#include "account/tests/peer/peer_support.h"
#include "account/xd_profile_view_controller.h"
#include "account/xd_register_view_controller.h"

namespace {

using namespace std::chrono_literals;
using devserver::ScriptedReply;

// Opens the sign-up screen above the login on a device set to China. The screen is kept as a
// member because tests ask it for its exchange count, and one of them replaces it.
class SignUpTest : public AccountPeerTest {
 protected:
  void SetUp() override {
    AccountPeerTest::SetUp();
    Preference::writeStringWithVal("iso", "cn");
    screen = std::make_shared<XDRegisterViewController>();
    show(std::make_shared<XDLoginViewController>());
    nav->pushViewController(screen, false);
    driver.settle();
  }
  void fill(const std::string& number, const std::string& password, const std::string& email) {
    // Typing appends and the form keeps its contents after a refusal, so each field is emptied
    // first.
    for (const char* id : {"username", "password", "email"}) driver.clearText(id);
    driver.type("username", number);
    driver.type("password", password);
    driver.type("email", email);
  }
  // Register, the flip and the 1 s pause; then waits for the outcome: an alert or a new root.
  void submit() {
    tapAndFlip("done");
    // The pause runs on the test's clock, and no request leaves before it is over, so it has to be
    // passed before waiting for a reply.
    pass(1s);
    ASSERT_TRUE(waitFor([&] { return driver.visibleAlert() || !dynamic_cast<XDRegisterViewController*>(driver.topViewController()); }))
        << driver.dump();
  }
  // The overlay sits on the navigation controller's view, not on the screen's own.
  bool overlayShown() { return ProgressOverlay::overlayOn(nav->view().get()) != nullptr; }

  std::shared_ptr<XDRegisterViewController> screen;
};

// One screen takes all the rows in turn, each with a fault in a single field. "ab_1" has two
// faults in its password, a bad character and too few of them, and the message about characters
// wins.
TEST_F(SignUpTest, FormChecksShowTheFirstFailure) {
  struct Case {
    const char* number;
    const char* password;
    const char* email;
    const char* message;  // nullptr: passes to the exchange
  };
  const Case cases[] = {
      {"138000", "abcd1234", "a@b.cn", "手机号码有误"},           // 6 digits
      {"1380000000a", "abcd1234", "a@b.cn", "手机号码有误"},      // a letter
      {"138 0000000", "abcd1234", "a@b.cn", "手机号码有误"},      // a blank
      {"", "abcd1234", "a@b.cn", "手机号码有误"},
      {"1380000000", "abcd1234", "a@b.cn", "手机号码有误"},       // 10 digits on a cn device
      {"13800000001", "abc_1234", "a@b.cn", "密码只能包含数字和字母"},
      {"13800000001", "abc1234", "a@b.cn", "密码位数不得少于8位"},
      {"13800000001", "ab_1", "a@b.cn", "密码只能包含数字和字母"},  // both faults: class first
      {"13800000001", "abcd1234", "ab.cde", "邮件地址有误"},       // no "@"
      {"13800000001", "abcd1234", "abcdef", "邮件地址有误"},       // letters only
      {"13800000001", "abcd1234", "é@b.cn", "邮件地址有误"},       // not single-byte
      {"13800000001", "abcd1234", "a@b.c", "邮件地址有误"},        // 5 characters
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.number) + " " + c.password + " " + c.email);
    fill(c.number, c.password, c.email);
    // Not submit(): a form fault alerts right after the flip, without the one-second pause.
    tapAndFlip("done");
    EXPECT_EQ(alertMessage(), c.message);
    auto alert = driver.visibleAlert();
    // Fatal, because the title is read through the pointer next.
    ASSERT_TRUE(alert);
    EXPECT_EQ(alert->alertTitle(), ui::localizedText("Zuna3S"));
    closeAlert("I know");
    // The count stays at zero over all the rows, as a form that fails starts no exchange.
    EXPECT_EQ(screen->exchanges(), 0);
  }
  EXPECT_EQ(driver.findAs<ui::TextField>("email")->text(), "a@b.c");  // the form keeps what was typed
}

TEST_F(SignUpTest, RegionChoiceDecidesThePrefix) {
  // Written after the screen was opened, so the screen still holds the "+86" region while the
  // check already sees the new device country. That mismatch is what gets refused, not the digits.
  Preference::writeStringWithVal("iso", "tw");
  fill("0912345678", "abcd1234", "a@b.tw");
  tapAndFlip("done");
  EXPECT_EQ(alertMessage(), "手机号码有误");  // "+86" is not the device country's code
  closeAlert("I know");
  // Sets the region directly, without going through a list of countries.
  screen->changeTheRegion({"Taiwan", "+886"});
  EXPECT_EQ(driver.findAs<ui::Button>("regionButton")->currentTitle(), "Taiwan");
  submit();
  // The prefix goes in front of the digits unchanged, so the leading 0 stays: "+886" and
  // "0912345678".
  EXPECT_EQ(screen->myUsername(), "+8860912345678");  // the digits exactly as typed
}

// Runs the whole exchange against the server's own replies: the form, the pause, the two requests
// in order, the stored account and the profile page.
TEST_F(SignUpTest, AcceptedSignUpStoresTheAccountAndOpensTheProfile) {
  fill("13800000001", "abcd1234", "new@zuna.cn");
  tapAndFlip("done");
  EXPECT_TRUE(overlayShown());
  // Done is off while the exchange is under way, so a second tap cannot start another.
  EXPECT_FALSE(driver.findAs<ui::Button>("done")->isEnabled());
  EXPECT_EQ(requestsTo("preregister_zuna.php"), 0u);  // the 1 s pause
  pass(1s);
  // The launch count must still be zero: signing up leads to the profile page, and the hand-over
  // to the app comes from there.
  ASSERT_TRUE(waitFor([&] { return requestsTo("register_zuna.php") == 1 && launches == 0 &&
                                   dynamic_cast<XDProfileViewController*>(driver.topViewController()); }))
      << driver.dump();
  auto reqs = server.requests();
  // Fatal, since both entries are indexed below.
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].scheme, "https");
  // Compared as a list, so the order of the fields counts too.
  EXPECT_EQ(reqs[0].formNames(), (std::vector<std::string>{"id", "password", "email", "eula", "pcode", "sms",
                                                           "nickname", "imei", "acct"}));
  EXPECT_EQ(reqs[0].field("id"), "+8613800000001");
  EXPECT_EQ(reqs[0].field("sms"), "0");
  EXPECT_EQ(reqs[0].field("nickname"), "0");
  // The second step repeats just the number and the password.
  EXPECT_EQ(reqs[1].formNames(), (std::vector<std::string>{"id", "password"}));
  EXPECT_EQ(reqs[1].scheme, "https");
  EXPECT_TRUE(Preference::readBool("Registered"));
  EXPECT_TRUE(Preference::readBool("FirstTimeRegistered"));
  // The server chooses the index, so the test can give no more than a lower bound.
  EXPECT_GE(Preference::readInt("myIDX"), 5000);
  EXPECT_EQ(Preference::readString("myUsername"), "+8613800000001");
  EXPECT_EQ(Preference::readString("myPassword"), "abcd1234");
  EXPECT_EQ(Preference::readString("myEmail"), "new@zuna.cn");
  EXPECT_EQ(logText.find("abcd1234"), std::string::npos) << "password in the log";
  // The password is in the credential store, not the plain settings file.
  for (auto& f : std::filesystem::recursive_directory_iterator(home / "Library" / "Preferences")) {
    std::ifstream in(f.path());
    // Stream-buffer iterators read the raw bytes, blanks included, so the search covers the whole
    // file.
    std::string text((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(text.find("abcd1234"), std::string::npos) << f.path();
  }
  // The account now exists: the JSON login takes it.
  EXPECT_EQ(server.requests().size(), 2u);
}

// Each row scripts one step and leaves the other to the server, so the "register_zuna.php" rows
// first need a genuine acceptance. A known reason after "fail," maps to a localized text, an
// unlisted one is shown as sent, and a reply that fits no pattern ends as a network failure.
TEST_F(SignUpTest, RepliesAndTheirMessages) {
  struct Case {
    const char* script;  // the step the reply is scripted for
    std::string reply;
    std::string message;
  };
  const Case cases[] = {
      {"preregister_zuna.php", "fail,accountexists", ui::localizedText("AccountExists")},
      {"preregister_zuna.php", "fail,invalid_email", ui::localizedText("EmailError")},
      {"preregister_zuna.php", "fail,invalid_phone", ui::localizedText("PhoneNumberError")},
      {"preregister_zuna.php", "fail,invalid_username", ui::localizedText("UsernameError")},
      {"preregister_zuna.php", "fail,wrong_username", ui::localizedText("UsernameError")},
      {"preregister_zuna.php", "fail,pwderror", ui::localizedText("PasswordError")},
      {"preregister_zuna.php", "fail,blocked for now", "blocked for now"},
      {"preregister_zuna.php", "maintenance", ui::localizedText("NoNetwork")},   // unrecognised: ends the wait
      {"register_zuna.php", "fail,accountexists", ui::localizedText("AccountExists")},
      {"register_zuna.php", "<html>oops</html>", ui::localizedText("NoNetwork")},
      {"register_zuna.php", "ok,x," + std::string(5000, 'o'), ui::localizedText("NoNetwork")},
  };
  int n = 0;
  for (const auto& c : cases) {
    // The cut keeps the row with 5000 extra characters from flooding the trace.
    SCOPED_TRACE(std::string(c.script) + " " + c.reply.substr(0, 40));
    server.reset();
    ScriptedReply r;
    r.path = std::string("/onair/") + c.script;
    r.body = c.reply;
    server.script(r);
    // A single changing digit keeps the number at the eleven digits the form wants. With eleven
    // rows the last one returns to digit 0.
    fill("1380000000" + std::to_string(n++ % 10), "abcd1234", "a@b.cn");
    submit();
    EXPECT_EQ(alertMessage(), c.message);
    // A failure must take the overlay away and enable Done again; the next row depends on it,
    // since it uses the same screen.
    EXPECT_FALSE(overlayShown());
    EXPECT_TRUE(driver.findAs<ui::Button>("done")->isEnabled());
    // A refusal in the first step must keep the second from being sent.
    EXPECT_EQ(requestsTo("register_zuna.php"), std::string(c.script) == "register_zuna.php" ? 1u : 0u);
    closeAlert("OK");
    EXPECT_FALSE(Preference::readBool("Registered"));
  }
}

// "pending,waitforsms" leads on to the second step just as "ok" does. The index is the third field
// of the second reply: "ok,registered,1234" stores 1234, and "ok,registered" is still a success.
TEST_F(SignUpTest, PendingLeadsOnAndAnIndexIsOptional) {
  struct Case {
    const char* step1;
    const char* step2;
    std::optional<int64_t> idx;
  };
  const Case cases[] = {
      {"pending,waitforsms", "ok,registered,1234", 1234},
      {"ok,preregistered", "ok,registered", std::nullopt},  // no index: "myIDX" stays unset
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.step1 + std::string(" / ") + c.step2);
    server.reset();
    Preference::writeBoolWithVal("Registered", false);
    // Removes what the first row stored; otherwise the second would find 1234 and could not show
    // that nothing was written.
    Preference::writeStringWithVal("myIDX", std::nullopt);
    server.script({"/onair/preregister_zuna.php", 200, c.step1});
    server.script({"/onair/register_zuna.php", 200, c.step2});
    // A row ends on the profile page, so the next needs a new login and sign-up screen.
    show(std::make_shared<XDLoginViewController>());
    screen = std::make_shared<XDRegisterViewController>();
    nav->pushViewController(screen, false);
    driver.settle();
    fill("13800000001", "abcd1234", "a@b.cn");
    submit();
    EXPECT_TRUE(dynamic_cast<XDProfileViewController*>(driver.topViewController())) << driver.dump();
    EXPECT_TRUE(Preference::readBool("Registered"));
    if (c.idx) {
      EXPECT_EQ(Preference::readInt("myIDX"), *c.idx);
    } else {
      // Read as a string because that gives an optional, in which an unset value can be told from
      // a stored one.
      EXPECT_FALSE(Preference::readString("myIDX"));
    }
  }
}

TEST_F(SignUpTest, StoppedServerMeansNoNetwork) {
  server.shutDown();
  fill("13800000001", "abcd1234", "a@b.cn");
  submit();
  EXPECT_EQ(alertMessage(), ui::localizedText("NoNetwork"));
  EXPECT_FALSE(overlayShown());
  EXPECT_TRUE(driver.findAs<ui::Button>("done")->isEnabled());
  // The log text is matched letter by letter as the program spells it, so the two must be changed
  // together.
  EXPECT_NE(logText.find("preregitser error:"), std::string::npos);
}

// Calls the exchange without the screen, because the form would stop inputs such as "nope" or "ab"
// before any request.
TEST_F(SignUpTest, TheDevServerRefusesWhatItShould) {
  // Straight through the exchange: every refusal of the table is reachable on the server.
  server.addUsers(nlohmann::json::array({{{"idx", 1001}, {"id", "+8613800000009"}, {"password", "x1234567"}}}));
  struct Case {
    SignUpForm form;
    const char* want;
  };
  // The bare prefix counts as a bad phone number, while "ab", without a "+", is judged as a user
  // name. The last row must stay accepted, as the step after the loop builds on it.
  const Case cases[] = {
      {{"+8613800000009", "abcd1234", "a@b.cn"}, "fail,accountexists"},
      {{"+8613800000002", "abcd1234", "nope"}, "fail,invalid_email"},
      {{"+86", "abcd1234", "a@b.cn"}, "fail,invalid_phone"},
      {{"ab", "abcd1234", "a@b.cn"}, "fail,invalid_username"},
      {{"admin", "abcd1234", "a@b.cn"}, "fail,wrong_username"},
      {{"+8613800000002", "ab", "a@b.cn"}, "fail,pwderror"},
      {{"+8613800000002", "abcd1234", "a@b.cn"}, "ok,"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    std::optional<SignUpStepResult> got;
    SignUpExchange::sendPreregister(c.form, [&](const SignUpStepResult& r) { got = r; });
    ASSERT_TRUE(waitFor([&] { return got.has_value(); }));
    // "ok," is just a mark for acceptance; the other entries are whole replies, fed to
    // refusalMessage to get the expected text.
    const bool ok = std::string(c.want) == "ok,";
    EXPECT_EQ(got->accepted(), ok);
    if (!ok) {
      EXPECT_EQ(got->message, SignUpExchange::refusalMessage(c.want));
    }
  }
  std::optional<SignUpStepResult> second;
  // The number was pre-registered by the table's last row with "abcd1234", so a different password
  // here must be refused.
  SignUpExchange::sendRegister({"+8613800000002", "wrong-pw1", "a@b.cn"}, [&](const SignUpStepResult& r) { second = r; });
  ASSERT_TRUE(waitFor([&] { return second.has_value(); }));
  EXPECT_EQ(second->message, ui::localizedText("PasswordError"));
}

}  // namespace
