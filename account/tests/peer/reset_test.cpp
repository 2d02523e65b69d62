// The password reset: the code screen (countdown kept in "sixtyTimer", the request and its key
// and "lang", the replies, Next's enabling) and the new-password screen (its checks and replies),
// then end to end over HTTPS with the development server: the code read from its control path,
// the JSON login with the new password, a reused or expired code and the rate limit refused.
#include "account/sms_request_key.h"
#include "account/tests/peer/peer_support.h"
#include "account/xd_change_password_view_controller.h"
#include "account/xd_forget_password_view_controller.h"

namespace {

using namespace std::chrono_literals;

// Compares the key with vectors built outside the program, so an error in its own hashing cannot
// confirm itself. Eight base64 characters carry 48 bits, the first six bytes of the digest, so no
// "=" padding can appear. The empty number still yields a key; leaving it out of a request is the
// screen's decision.
TEST(SmsRequestKey, MatchesVectorsMadeWithPythonsHashlib) {
  // base64.b64encode(hashlib.md5(number.encode()).digest()).decode()[:8]
  const std::pair<const char*, const char*> cases[] = {
      {"+8613800000001", "dZtAwAHD"}, {"+15551234567", "3QZf30Rp"}, {"", "1B2M2Y8A"}, {"+886912345678", "brfD2xqd"},
  };
  for (auto [number, key] : cases) EXPECT_EQ(smsRequestKey(number), key) << number;
}

TEST(SmsReplies, RecognisedAsTheyShouldBe) {
  // "OK" is matched with its case and may stand anywhere in the reply, but "fail" in front
  // outweighs it: "code OK" passes, "fail,OK" and "failOK" do not.
  const std::pair<const char*, bool> sent[] = {
      {"OK", true}, {"OK,sent", true}, {"code OK", true}, {"ok", false}, {"Ok,sent", false},
      {"fail,OK", false}, {"failOK", false}, {"", false},
  };
  for (auto [reply, want] : sent) EXPECT_EQ(XDForgetPasswordViewController::codeSent(reply), want) << reply;
  // The same pattern with a lower-case "done": "all done" counts, "Done" and "fail,done" do not.
  const std::pair<const char*, bool> changed[] = {
      {"done", true}, {"all done", true}, {"Done", false}, {"DONE", false}, {"fail,done", false}, {"", false},
  };
  for (auto [reply, want] : changed) EXPECT_EQ(XDChangePasswordViewController::passwordChanged(reply), want) << reply;
  // Three spellings give "zh". The match is case-sensitive, so "CN" falls through to the empty
  // language, and a missing country code gives the same empty result.
  const std::pair<std::optional<std::string>, const char*> langs[] = {
      {"cn", "zh"}, {"ch", "zh"}, {"chn", "zh"}, {"us", ""}, {"tw", ""}, {std::nullopt, ""}, {"CN", ""},
  };
  for (const auto& [iso, want] : langs) EXPECT_EQ(XDForgetPasswordViewController::langForIso(iso), want);
}

// Starts each test as a device in China with one known account on the server, so a reset has an
// old password to replace.
class ResetTest : public AccountPeerTest {
 protected:
  void SetUp() override {
    AccountPeerTest::SetUp();
    // The device country and the stored "iso" are set separately. RequestCarriesNumberKeyAndLang
    // changes just the stored one, and the "lang" sent follows it.
    DQTelephony::sharedTelephony().setIsoCountryCode("cn");
    Preference::writeStringWithVal("iso", "cn");
    server.addUsers(nlohmann::json::array({{{"idx", 1001}, {"id", kNumber}, {"password", "oldpass11"}}}));
  }
  // The login screen lies underneath so that leaving the reset has somewhere to land. The screen
  // picks up "sixtyTimer" as it opens, so a test that needs a certain countdown must write it
  // before calling this.
  std::shared_ptr<XDForgetPasswordViewController> openCodeScreen() {
    show(std::make_shared<XDLoginViewController>());
    auto screen = std::make_shared<XDForgetPasswordViewController>();
    nav->pushViewController(screen, false);
    driver.settle();
    return screen;
  }
  std::string getCodeTitle() { return driver.findAs<ui::Button>("getCode")->currentTitle(); }
  bool enabled(const std::string& id) { return driver.findAs<ui::Button>(id)->isEnabled(); }
  // Taps Get code and waits for the reply's alert; returns its message.
  std::string askForCode() {
    // The checks here are EXPECTs because gtest's ASSERT macros need a function returning void;
    // after a failed one the helper still runs on.
    EXPECT_TRUE(driver.tap("getCode"));
    EXPECT_TRUE(waitFor([&] { return driver.visibleAlert() != nullptr; })) << driver.dump();
    std::string m = alertMessage();
    closeAlert("I know");
    return m;
  }
  // The JSON login's answer for |password|.
  std::string loginCode(const std::string& password) {
    // The optional tells "no answer yet" from an empty answer. Both callbacks fill it, so a
    // transport error ends the wait as well.
    std::optional<std::string> body;
    HttpTool::postParamsSuccessFailure(XDLoginViewController::loginUrl(),
                                       {{"id", kNumber}, {"password", password}, {"format", "json"}},
                                       [&](const std::string& b) { body = b; }, [&](const HttpError&) { body = "error"; });
    EXPECT_TRUE(waitFor([&] { return body.has_value(); }));
    // With exceptions switched off, a body that is not JSON parses to a discarded value; that is
    // no object, so the result is an empty code.
    auto j = nlohmann::json::parse(body.value_or(""), nullptr, false);
    return j.is_object() ? j.value("code", "") : "";
  }
  // Does not wait for the server. The screen's own checks alert at once, while callers whose form
  // passes must wait for the reply's alert themselves.
  void changeTo(const std::string& pw, const std::string& confirm) {
    // Typing appends to what a field holds, so both are emptied first.
    driver.clearText("password");
    driver.clearText("conformPassword");
    driver.type("password", pw);
    driver.type("conformPassword", confirm);
    ASSERT_TRUE(driver.tap("确定"));
    driver.settle();
  }

  static constexpr const char* kNumber = "+8613800000001";
};

TEST_F(ResetTest, StoredCountdownRunsToZero) {
  Preference::writeStringWithVal("sixtyTimer", "25");
  auto screen = openCodeScreen();
  EXPECT_EQ(getCodeTitle(), "25秒后可发送");
  EXPECT_FALSE(enabled("getCode"));
  // 25 − 24 leaves the last counting title, 1; one more second reaches zero, which restores the
  // plain title, enables the button, stores "0" and stops the timer.
  pass(24s);
  EXPECT_EQ(getCodeTitle(), "1秒后可发送");
  pass(1s);
  EXPECT_EQ(getCodeTitle(), "获取验证码");
  EXPECT_TRUE(enabled("getCode"));
  EXPECT_EQ(Preference::readString("sixtyTimer"), "0");
  EXPECT_FALSE(screen->timerRunning());
}

TEST_F(ResetTest, CancelKeepsTheCountdown) {
  openCodeScreen();
  tapAndFlip("cancel");
  EXPECT_EQ(Preference::readString("sixtyTimer"), "60");  // no request on this visit

  // A stored zero opens the screen with Get code enabled, which this second visit needs for its
  // request.
  Preference::writeStringWithVal("sixtyTimer", "0");
  openCodeScreen();
  driver.type("username", "13800000001");
  EXPECT_EQ(askForCode(), "验证码已发送");
  // The countdown starts from 60 with the request, and waiting for the reply uses none of it: 60 −
  // 20 = 40. Cancel then stores that remainder, not a fresh 60.
  pass(20s);
  EXPECT_EQ(getCodeTitle(), "40秒后可发送");
  tapAndFlip("cancel");
  EXPECT_EQ(Preference::readString("sixtyTimer"), "40");
}

// Checks what goes over the wire. A bare number gains the region's prefix, while one typed with
// "+" is sent as it stands, so both rows arrive as the same full number, and the key is computed
// over that full form.
TEST_F(ResetTest, RequestCarriesNumberKeyAndLang) {
  struct Case {
    const char* iso;
    const char* typed;
    // Compared as a list, so the order of the fields counts as well as their names.
    std::vector<std::string> fields;
    // Null marks the row without a number, whose field values are not compared.
    const char* lang;
  };
  const Case cases[] = {
      {"cn", "13800000001", {"id", "phone", "key", "lang"}, "zh"},
      {"us", "+8613800000001", {"id", "phone", "key", "lang"}, ""},
      {"cn", "", {"id", "phone"}, nullptr},  // an empty number still asks, without key and lang
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    // Forgets the previous row's requests; the count of one below depends on it.
    server.reset();
    Preference::writeStringWithVal("iso", c.iso);
    Preference::writeStringWithVal("sixtyTimer", "0");
    openCodeScreen();
    driver.type("username", c.typed);
    askForCode();
    // Must be fatal: back() on an empty list is undefined.
    ASSERT_EQ(requestsTo("sms/send_code.php"), 1u);
    auto r = server.requests().back();
    EXPECT_EQ(r.scheme, "https");
    EXPECT_EQ(r.formNames(), c.fields);
    if (c.lang) {
      EXPECT_EQ(r.field("id"), kNumber);
      EXPECT_EQ(r.field("phone"), kNumber);
      EXPECT_EQ(r.field("key"), smsRequestKey(kNumber));
      EXPECT_EQ(r.field("lang"), c.lang);
    }
  }
}

// Three outcomes are told apart: accepted, refused and timed out. A lower-case "ok" counts as a
// refusal, just like "fail,OK".
TEST_F(ResetTest, RepliesGiveTheirAlerts) {
  struct Case {
    devserver::ScriptedReply reply;
    const char* message;
  };
  const Case cases[] = {
      {{"/onair/sms/send_code.php", 200, "sent OK"}, "验证码已发送"},
      {{"/onair/sms/send_code.php", 200, "ok"}, "验证码发送失败"},
      {{"/onair/sms/send_code.php", 200, "fail,OK"}, "验证码发送失败"},
      {{"/onair/sms/send_code.php", 200, "", "text/html", -1, "", true}, "验证码发送超时"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    server.reset();
    // The reply has to be in place before the tap, or the development server would answer for
    // itself.
    server.script(c.reply);
    Preference::writeStringWithVal("sixtyTimer", "0");
    openCodeScreen();
    driver.type("username", "13800000001");
    EXPECT_EQ(askForCode(), c.message);
    EXPECT_FALSE(enabled("getCode"));  // the countdown runs whatever the result
  }
}

// Follows Next through its states. It needs a request to have been made and six digits; six
// characters with a letter among them leave it as the previous keystroke did. Since a code is
// typed one character at a time, the five-character step has already disabled it by then.
TEST_F(ResetTest, NextNeedsSixDigitsForTheRequestedNumber) {
  auto screen = openCodeScreen();
  driver.type("username", "13800000001");
  driver.type("codeTF", "123456");
  EXPECT_FALSE(enabled("done"));  // no request yet
  driver.clearText("codeTF");
  askForCode();
  // The request records the full number, prefix included; tapping Next compares the username field
  // with it.
  EXPECT_EQ(screen->phoneNum(), kNumber);
  driver.type("codeTF", "12345");
  EXPECT_FALSE(enabled("done"));
  driver.type("codeTF", "6");
  EXPECT_TRUE(enabled("done"));
  EXPECT_EQ(screen->codeNum(), "123456");
  driver.clearText("codeTF");
  driver.type("codeTF", "12345a");
  EXPECT_FALSE(enabled("done"));  // kept as it was (disabled by the 5-character step)
  driver.clearText("codeTF");
  driver.type("codeTF", "654321");
  EXPECT_TRUE(enabled("done"));
  driver.clearText("codeTF");
  // Next was enabled a moment ago, yet it is off here, because emptying the field and retyping
  // passes through the shorter lengths that disable it.
  driver.type("codeTF", "65432a");
  EXPECT_FALSE(enabled("done"));
  driver.clearText("codeTF");
  driver.type("codeTF", "654321");
  // The number changed after Next was enabled: "验证失败".
  driver.clearText("username");
  // Editing the number does not disable Next; the mismatch is found when it is tapped.
  driver.type("username", "13900000001");
  tapAndFlip("done");
  EXPECT_EQ(alertMessage(), "验证失败");
}

// Opens the new-password screen directly, handing it the number and code that the code screen
// would pass on. The code's value does not matter, because the replies are scripted.
TEST_F(ResetTest, NewPasswordChecks) {
  auto screen = std::make_shared<XDChangePasswordViewController>();
  screen->setPhoneNum(kNumber);
  screen->setCodeNum("000000");
  show(std::make_shared<XDLoginViewController>());
  nav->pushViewController(screen, false);
  driver.settle();
  struct Case {
    const char* pw;
    const char* confirm;
    const char* message;
  };
  // "ab c" is both too short and contains a blank, and gets the message about characters, so that
  // check runs before the length check.
  const Case cases[] = {
      {"abc1234", "abc1234", "密码位数不得少于8位"},  {"", "", "密码位数不得少于8位"},
      {"ab c", "ab c", "密码只能包含数字和字母"},     {"abcd,1234", "abcd,1234", "密码只能包含数字和字母"},
      {"abcd1234", "abcd1235", "密码不一致"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pw);
    changeTo(c.pw, c.confirm);
    EXPECT_EQ(alertMessage(), c.message);
    closeAlert("I know");
  }
  // None of the five refused forms reached the server.
  EXPECT_EQ(screen->sends(), 0);
  // Digits alone or letters alone are enough, and eight characters is the shortest length
  // accepted.
  for (const char* ok : {"12345678", "abcdefgh"}) {
    server.script({"/onair/sms/update_password_bycode.php", 200, "fail,done"});
    changeTo(ok, ok);
    ASSERT_TRUE(waitFor([&] { return driver.visibleAlert() != nullptr; }));
    EXPECT_EQ(alertMessage(), "请重新检查验证码");  // "done" inside a refusal is no success
    closeAlert("I know");
    EXPECT_EQ(driver.topViewController(), nav->viewControllers().front().get());  // popped one level
    // The same object is pushed again, so its send count carries over and ends at two.
    nav->pushViewController(screen, false);
    driver.settle();
  }
  EXPECT_EQ(screen->sends(), 2);
  ASSERT_TRUE(driver.tap("cancel"));
  driver.settle();
  EXPECT_TRUE(dynamic_cast<XDLoginViewController*>(driver.topViewController()));
}

// Uses no scripted reply: the server issues the code, changes the password and judges both logins.
TEST_F(ResetTest, EndToEndResetThenTheNewPasswordLogsIn) {
  openCodeScreen();
  driver.type("username", "13800000001");
  EXPECT_EQ(askForCode(), "验证码已发送");
  const std::string code = smsCode(kNumber);
  // Must be fatal: an empty string is found at position 0 of any text, so the log check below
  // would fail for the wrong reason.
  ASSERT_EQ(code.size(), 6u);
  EXPECT_EQ(logText.find(code), std::string::npos) << "the code reached the client's log";
  driver.type("codeTF", code);
  tapAndFlip("done");
  ASSERT_TRUE(dynamic_cast<XDChangePasswordViewController*>(driver.topViewController())) << driver.dump();
  changeTo("newpass22", "newpass22");
  ASSERT_TRUE(waitFor([&] { return driver.visibleAlert() != nullptr; }));
  EXPECT_EQ(alertMessage(), "修改成功");
  closeAlert("I know");
  // Success returns past the code screen to the login, whereas a refusal pops a single level.
  EXPECT_TRUE(dynamic_cast<XDLoginViewController*>(driver.topViewController()));
  EXPECT_EQ(loginCode("newpass22"), "ok");
  EXPECT_EQ(loginCode("oldpass11"), "fail,password");
  EXPECT_EQ(logText.find("newpass22"), std::string::npos) << "password in the log";

  // The code is used up.
  auto again = std::make_shared<XDChangePasswordViewController>();
  // A new screen with the old code skips the code screen, so the refusal can come from nothing but
  // the server.
  again->setPhoneNum(kNumber);
  again->setCodeNum(code);
  nav->pushViewController(again, false);
  driver.settle();
  changeTo("newpass33", "newpass33");
  ASSERT_TRUE(waitFor([&] { return driver.visibleAlert() != nullptr; }));
  EXPECT_EQ(alertMessage(), "请重新检查验证码");
  closeAlert("I know");
  // The refused change left the earlier new password in force.
  EXPECT_EQ(loginCode("newpass22"), "ok");
}

// Talks to the server without any screen, so the client's countdown cannot hold back a request.
// The steps build on each other: sends and clock moves add up, and reordering them changes the
// replies.
TEST_F(ResetTest, RateLimitExpiryAndWrongTriesOnTheServer) {
  auto send = [&] {
    std::optional<std::string> body;
    HttpTool::postParamsSuccessFailure(DQService::secretApiUrl("sms/send_code.php"),
                                       {{"id", kNumber}, {"phone", kNumber}, {"key", smsRequestKey(kNumber)}, {"lang", "zh"}},
                                       [&](const std::string& b) { body = b; }, [&](const HttpError&) { body = "error"; });
    EXPECT_TRUE(waitFor([&] { return body.has_value(); }));
    return body.value_or("");
  };
  // No call in this test succeeds, so the account keeps its password.
  auto update = [&](const std::string& code) {
    std::optional<std::string> body;
    HttpTool::postParamsSuccessFailure(DQService::secretApiUrl("sms/update_password_bycode.php"),
                                       {{"id", kNumber}, {"code", code}, {"newpassword", "abcd12345"}},
                                       [&](const std::string& b) { body = b; }, [&](const HttpError&) { body = "error"; });
    EXPECT_TRUE(waitFor([&] { return body.has_value(); }));
    return body.value_or("");
  };
  // Moves the clock by which the server measures its limits and the code's age, so nothing is
  // really waited for.
  auto advance = [&](int seconds) { server.advanceSmsClock(seconds); };

  EXPECT_EQ(send(), "OK,sent");
  EXPECT_EQ(send(), "fail,toomany");  // one a minute
  // An expired code.
  std::string code = smsCode(kNumber);
  advance(601);
  EXPECT_EQ(update(code), "fail,expired");
  // Five an hour: three more, a minute apart, then the fifth; the sixth is refused.
  for (int i = 0; i < 4; ++i) {
    // 61 s clears the one-a-minute limit. The first send and these four make five; the refused one
    // in between did not count.
    advance(61);
    EXPECT_EQ(send(), "OK,sent") << i;
  }
  // The clock now stands at 601 + 5 × 61 = 906 s, so all five sends are still within the hour.
  advance(61);
  EXPECT_EQ(send(), "fail,toomany");
  // Five wrong tries kill the code.
  code = smsCode(kNumber);
  // Picks a guess that cannot be the real code.
  const std::string wrong = code == "000000" ? "111111" : "000000";
  // The fifth wrong try still gets the ordinary refusal; the loss of the code shows in the next
  // call, where even the right one finds none.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(update(wrong), "fail,code") << i;
  EXPECT_EQ(update(code), "fail,nocode");
  // A bad key is refused.
  std::optional<std::string> body;
  // Lets the hour run out, so that the refusal comes from the key and not from the count.
  advance(3600);
  HttpTool::postParamsSuccessFailure(DQService::secretApiUrl("sms/send_code.php"),
                                     {{"id", kNumber}, {"phone", kNumber}, {"key", "AAAAAAAA"}},
                                     [&](const std::string& b) { body = b; }, [&](const HttpError&) { body = "error"; });
  ASSERT_TRUE(waitFor([&] { return body.has_value(); }));
  EXPECT_EQ(*body, "fail,key");
}

}  // namespace
