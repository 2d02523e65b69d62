// The older password retrieval against the development server's SMS script: the length check,
// the 6 s delayed request with its code and key, and each result's message.
#include <nlohmann/json.hpp>

#include <gtest/gtest.h>
#include <unistd.h>

#include "account/forget_password_board.h"
#include "account/tests/account_server_test_support.h"
#include "account/sms_request_key.h"
#include "devserver/http/onair_server_process.h"
#include "http/http_tool.h"
#include "platform/clock.h"
#include "platform/config.h"
#include "platform/device.h"
#include "platform/log.h"
#include "platform/paths.h"
#include "platform/run_loop.h"
#include "store/preference.h"
#include "ui/application.h"
#include "ui/board.h"
#include "ui/driver.h"
#include "ui/shared_alerts.h"
#include "ui/window.h"
#include "utils/dq_telephony.h"
#include "utils/network_state.h"

namespace {

using devserver::OnAirServerProcess;
using devserver::ScriptedReply;
using namespace std::chrono_literals;

// One board stays open for a whole test and retrieve() is called on it repeatedly, so later calls
// also show that the board can be used again after a result.
class ForgetPasswordTest : public AccountServerTest {
 protected:
  ForgetPasswordTest() : AccountServerTest("zuna-forget-test") {}
  void SetUp() override {
    AccountServerTest::SetUp();
    platform::Device::setState(platform::Device::tablet());
    DQTelephony::setIsPhone(false);
    // The server's address is known only once the base set-up has run, so the SMS host is pointed
    // at it here, before the board exists.
    configureHosts("sms.host = " + server.httpHost() + "\n");
    server.addUsers(nlohmann::json::array({{{"idx", 1001}, {"id", "demo99"}, {"password", "secret-pw"}}}));
    board = std::make_shared<ForgetPasswordBoard>();
    showRoot(std::make_shared<ui::BoardStackGroup>(ui::BoardStack::stackWithFirstBoard(board)),
             ui::Rect(0, 0, 1024, 768));
  }
  void TearDown() override {
    GRAlertView::CheckLastAlertView();
    window.reset();
    board.reset();
    AccountServerTest::TearDown();
  }
  // Types the name, presses Next, passes the 6 s and waits for the result.
  std::string retrieve(const std::string& name) {
    // The field still holds the name from the previous call.
    driver.clearText("username");
    EXPECT_TRUE(driver.type("username", name));
    // Compared as a difference, because the count carries on across calls on the same board.
    const int before = board->submits();
    EXPECT_TRUE(driver.tap("next"));
    auto& loop = platform::RunLoop::main();
    loop.runPending();
    // An indicator at rest means that the name was refused without a request, so there is no delay
    // to pass and the message can be returned at once.
    if (!board->waitView()->isAnimating()) return GRAlertView::current() ? GRAlertView::current()->message() : "";
    // The manual clock stops at 5 s to prove that nothing has been submitted, then moves the last
    // second to reach the 6 s mark.
    loop.advance(5s);
    EXPECT_EQ(board->submits(), before);  // not before 6 s
    loop.advance(1s);
    EXPECT_TRUE(loop.runUntil([&] { return !board->waitView()->isAnimating(); }, 30s));
    return GRAlertView::current() ? GRAlertView::current()->message() : "";
  }

  std::shared_ptr<ForgetPasswordBoard> board;
};

TEST_F(ForgetPasswordTest, ResultsAgainstTheServer) {
  // "demo9" has five characters and is refused on the device, while the six of "demo99" are enough
  // for a request.
  EXPECT_EQ(retrieve("demo9"), ui::localizedText("UsernameError"));
  EXPECT_TRUE(server.requests().empty());

  EXPECT_EQ(retrieve("demo99"), ui::localizedText("EmailSent"));
  EXPECT_EQ(GRAlertView::current()->style(), 4);
  auto r = server.requests().back();
  EXPECT_EQ(r.path, "/onair/sms/sms.php");
  // Comparing vectors fixes the order of the form fields as well as their names.
  EXPECT_EQ(r.formNames(), (std::vector<std::string>{"tel", "code", "key", "lang"}));
  EXPECT_EQ(r.field("lang"), "zh");
  // The key covers the name followed directly by the code: with a code of 1234 the input would be
  // "demo991234". The code is read back from the request, so the test need not know it beforehand.
  EXPECT_EQ(r.field("key"), smsRequestKey("demo99" + r.field("code")));
  EXPECT_EQ(retrieve("nobody1"), ui::localizedText("NonMember"));
  // The server limits requests per name and says so in its own words.
  retrieve("demo99");
  retrieve("demo99");  // the third within the hour
  // Counting the call that returned EmailSent, this is the fourth for demo99, so three pass and
  // the next is refused. The server's text is shown unchanged.
  EXPECT_EQ(retrieve("demo99"), "fail,toomany");
  // The password never travels.
  for (auto& q : server.requests()) EXPECT_EQ(q.field("tel") == "demo99" ? q.field("password") : "", "");
}

TEST_F(ForgetPasswordTest, ScriptedRepliesAndFailure) {
  // The first row holds both "nonmember" and "pwdemailsuccess" and expects EmailSent, so the
  // success word must win over the other. Text with neither word is shown as received, and a
  // dropped connection has its own message. The style number differs for all three outcomes.
  struct Case {
    ScriptedReply reply;
    std::string message;
    int style;
  } cases[] = {
      {{.path = "/onair/sms/sms.php", .body = "nonmember pwdemailsuccess"}, ui::localizedText("EmailSent"), 4},
      {{.path = "/onair/sms/sms.php", .body = "server busy"}, "server busy", 1},
      {{.path = "/onair/sms/sms.php", .drop = true}, ui::localizedText("FailedToSendPasswordEmail"), 3},
  };
  for (auto& c : cases) {
    server.reset();
    server.script(c.reply);
    EXPECT_EQ(retrieve("demo99"), c.message) << c.reply.body;
    EXPECT_EQ(GRAlertView::current()->style(), c.style) << c.reply.body;
  }
  // The board stays; Cancel leaves.
  EXPECT_TRUE(driver.tap("cancel"));
}

}  // namespace
