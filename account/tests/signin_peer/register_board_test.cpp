// The tablet sign-up board against the development HTTP API server: the two steps spaced 1 s
// and 1.5 s, what a finished sign-up stores, and the replies and failures that leave the board
// without registering.
#include <nlohmann/json.hpp>

#include <gtest/gtest.h>
#include <unistd.h>

#include "account/profile_board.h"
#include "account/register_board.h"
#include "account/tests/account_server_test_support.h"
#include "devserver/http/onair_server_process.h"
#include "http/http_tool.h"
#include "platform/clock.h"
#include "platform/config.h"
#include "platform/device.h"
#include "platform/paths.h"
#include "platform/run_loop.h"
#include "store/preference.h"
#include "ui/application.h"
#include "ui/board.h"
#include "ui/driver.h"
#include "ui/navigation_controller.h"
#include "ui/shared_alerts.h"
#include "ui/window.h"
#include "utils/network_state.h"

namespace {

using devserver::OnAirServerProcess;
using devserver::ScriptedReply;
using namespace std::chrono_literals;

// Each test opens the board itself, so the table test can clear the stored values and start a new
// board for every row.
class RegisterBoardTest : public AccountServerTest {
 protected:
  RegisterBoardTest() : AccountServerTest("zuna-regboard-test") {}
  void SetUp() override {
    AccountServerTest::SetUp();
    platform::Device::setState(platform::Device::tablet());
  }
  void TearDown() override {
    GRAlertView::CheckLastAlertView();
    // The window holds the root controller, so it goes before the fixture's own board pointer, and
    // the base is torn down last.
    window.reset();
    board.reset();
    AccountServerTest::TearDown();
  }
  void open() {
    board = std::make_shared<RegisterBoard>();
    // The board starts in a plain navigation controller, whereas onProfileBoard() looks for a
    // stack group, so that check can succeed only after the sign-up has replaced the root.
    showRoot(std::make_shared<ui::NavigationController>(board), ui::Rect(0, 0, 1024, 768));
  }
  // Fills the form, taps Register and lets the exchange run through its two delays.
  void signUp(const std::string& name, const std::string& password, const std::string& email) {
    EXPECT_TRUE(driver.type("username", name));
    EXPECT_TRUE(driver.type("password", password));
    EXPECT_TRUE(driver.type("email", email));
    EXPECT_TRUE(driver.tap("register"));
    auto& loop = platform::RunLoop::main();
    loop.runPending();
    if (!board->waitView()->isAnimating()) return;  // refused locally
    // Stopping one millisecond short shows that the first step waits the full second; the next
    // millisecond releases it.
    loop.advance(999ms);
    EXPECT_EQ(board->steps(), 0);  // not before 1 s
    loop.advance(1ms);
    // This relies on the clock having just raised steps() to 1. With no step sent, 0 == 0 would
    // end the wait at once.
    ASSERT_TRUE(loop.runUntil([&] { return board->answered() == board->steps(); }, 30s));
    // A second step is due only if the first was answered and the indicator still runs; a refusal
    // stops the indicator and ends the exchange here. After an unknown reply such as "hello" it
    // keeps running, so the 1.5 s pass, no step is added and the wait ends at 1 == 1.
    if (board->steps() == 1 && board->waitView()->isAnimating()) {
      loop.advance(1500ms);
      ASSERT_TRUE(loop.runUntil([&] { return board->answered() == board->steps(); }, 30s));
    }
    loop.runPending();
  }
  bool onProfileBoard() {
    auto group = std::dynamic_pointer_cast<ui::BoardStackGroup>(window->rootViewController());
    return group && std::dynamic_pointer_cast<ProfileBoard>(group->topStack()->topViewController());
  }

  std::shared_ptr<RegisterBoard> board;
};

TEST_F(RegisterBoardTest, ANewAccountRegistersAndOpensTheProfileBoard) {
  open();
  signUp("AnnLee77", "secret9", "ann@example.org");
  // Fatal, since the loop below checks nothing if the request was never made.
  ASSERT_EQ(requestsTo("preregister_zuna.php"), 1u);
  EXPECT_EQ(requestsTo("register_zuna.php"), 1u);
  for (auto& r : server.requests()) {
    if (r.path != "/onair/preregister_zuna.php") continue;
    EXPECT_EQ(r.field("id"), "annlee77");  // lower case
    // This board sends "0" as the nickname, unlike the Google sign-up, which sends an empty one.
    EXPECT_EQ(r.field("nickname"), "0");
    EXPECT_EQ(r.field("email"), "ann@example.org");
  }
  EXPECT_TRUE(Preference::readBool("Registered"));
  EXPECT_TRUE(Preference::readBool("FirstTimeRegistered"));
  EXPECT_EQ(Preference::readString("myUsername"), "annlee77");
  EXPECT_EQ(Preference::readString("myEmail"), "ann@example.org");
  EXPECT_FALSE(Preference::readInt("myIDX"));  // the reply's index is not stored
  EXPECT_TRUE(onProfileBoard());
}

TEST_F(RegisterBoardTest, ALocalRefusalSendsNothing) {
  open();
  // The name has eight characters, as many as the accepted "AnnLee77", so it is the dot that gets
  // it refused and not the length.
  signUp("ann.lee7", "secret9", "ann@example.org");
  EXPECT_TRUE(server.requests().empty());
  EXPECT_EQ(popup(), ui::localizedText("UsernameError"));
  // Register has to stay usable so that the name can be corrected and sent again.
  EXPECT_TRUE(board->doneButton()->isEnabled());
}

TEST_F(RegisterBoardTest, RepliesAndFailuresThatDoNotRegister) {
  // A refusal or a dropped connection shows a popup and enables Register again, and a reason
  // without a text of its own is shown as the server wrote it. The two "hello" rows show no popup
  // and leave Register disabled; they differ in the indicator, which keeps running after the first
  // step and stops after the second.
  struct Case {
    ScriptedReply reply;
    std::string message;  // the popup; empty: none
    bool waiting;         // indicator still running
    bool enabled;         // Register enabled again
    bool registered;
  } cases[] = {
      {{.path = "/onair/preregister_zuna.php", .body = "fail,no_such_reason"}, "no_such_reason", false, true, false},
      {{.path = "/onair/register_zuna.php", .body = "fail,pwderror"}, ui::localizedText("PasswordError"), false, true, false},
      {{.path = "/onair/preregister_zuna.php", .drop = true}, ui::localizedText("NoNetwork"), false, true, false},
      {{.path = "/onair/register_zuna.php", .drop = true}, ui::localizedText("NoNetwork"), false, true, false},
      {{.path = "/onair/preregister_zuna.php", .body = "hello"}, "", true, false, false},
      {{.path = "/onair/register_zuna.php", .body = "hello"}, "", false, false, false},
  };
  int n = 0;
  for (auto& c : cases) {
    // Also labels failures raised inside signUp(), which could not otherwise be traced to a row.
    SCOPED_TRACE(c.reply.path + " " + c.reply.body);
    server.reset();
    server.script(c.reply);
    GRAlertView::CheckLastAlertView();
    // Cleared for every row so that a stored "Registered" could come only from the sign-up under
    // test.
    Preference::resetForTesting();
    open();
    // Starting at 10 gives annlee10 to annlee15, a new name for each row, all of the same length.
    signUp("annlee" + std::to_string(10 + n++), "secret9", "ann@example.org");
    EXPECT_EQ(Preference::readBool("Registered"), c.registered);
    EXPECT_EQ(onProfileBoard(), c.registered);
    if (!c.registered) {
      EXPECT_EQ(popup(), c.message);
      EXPECT_EQ(board->waitView()->isAnimating(), c.waiting);
      EXPECT_EQ(board->doneButton()->isEnabled(), c.enabled);
    }
  }
}

TEST_F(RegisterBoardTest, APendingFirstStepGoesOnToTheSecond) {
  // The scripted reply keeps the server from recording the account: step 2 is refused, but it
  // is sent, 1.5 s after the pending reply, as after "ok,".
  server.script({.path = "/onair/preregister_zuna.php", .body = "pending,waitforsms"});
  open();
  // The pending reply leaves the indicator running, so signUp() passes the 1.5 s and waits for the
  // second answer. In the Google sign-up the same reply ends the exchange after one request.
  signUp("annlee77", "secret9", "ann@example.org");
  EXPECT_EQ(requestsTo("preregister_zuna.php"), 1u);
  EXPECT_EQ(requestsTo("register_zuna.php"), 1u);
  EXPECT_EQ(board->steps(), 2);
}

TEST_F(RegisterBoardTest, ChoosingARegionOnlyRetitlesItsButton) {
  open();
  // The button takes the first of the pair as its title; the dialling code does not show up in it.
  board->changeTheRegion({"Taiwan", "+886"});
  EXPECT_EQ(board->regionButton()->titleForState(ui::ControlStateNormal), std::optional<std::string>("Taiwan"));
  EXPECT_TRUE(server.requests().empty());
  EXPECT_FALSE(Preference::readBool("Registered"));
}

}  // namespace
