// The dial pad of paid calls through the UI test driver, with the call side replaced by a
// recorder: keying and its limits, the tones, the long press on 0, delete and its repeat on the
// test clock, the checks before a call in their order, the dialled number, the rate answer's
// text, and the edit actions.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>

#include "paidcalls/dq_currency.h"
#include "paidcalls/mq_call_controller.h"
#include "paidcalls/paid_call_flow.h"
#include "paidcalls/tests/paid_ui_fixture.h"
#include "platform/clock.h"
#include "platform/paths.h"
#include "platform/reachability.h"
#include "platform/run_loop.h"
#include "store/preference.h"
#include "ui/alert_controller.h"
#include "ui/application.h"
#include "ui/driver.h"
#include "ui/gesture.h"
#include "ui/navigation_controller.h"
#include "ui/pasteboard.h"
#include "ui/shared_alerts.h"
#include "ui/window.h"
#include "utils/dq_telephony.h"

namespace {

using namespace std::chrono_literals;

// The fixture holds the pad by shared pointer, so a test that walks through several cases can open
// a new pad for each and drop the one before.
class DialPadTest : public PaidPadTest {
 protected:
  // The fixture lets go of its pad before the base class takes down the set-up the pad was shown
  // in.
  void TearDown() override {
    pad.reset();
    PaidPadTest::TearDown();
  }
  // A second call replaces the pad with a new one whose number is empty; the loops over cases rely
  // on this. The call mode is set before the pad is shown, so it is already in place when the view
  // comes up.
  std::shared_ptr<MQCallController> openPad(double height = 667) {
    pad = std::make_shared<MQCallController>();
    pad->setZunaCall(true);
    show(pad, height);
    return pad;
  }
  // No alert and an alert without a message both give "", which is what the case with enough
  // credit expects.
  std::string alertMessage() {
    auto alert = driver.visibleAlert();
    return alert ? alert->message().value_or("") : std::string();
  }

  std::shared_ptr<MQCallController> pad;
};

TEST_F(DialPadTest, BuildsWithChinaAndTheMetricsOfTheHeight) {
  struct Case {
    double height;
    int buttonSize;
  };
  // The heights 812 and 700 share their sizes with 736 and 667, so the size goes by bands of
  // height and not by one exact value per screen.
  for (const Case& c : {Case{736, 90}, Case{667, 80}, Case{568, 70}, Case{812, 90}, Case{700, 80}}) {
    openPad(c.height);
    EXPECT_EQ(pad->buttonSize(), c.buttonSize) << c.height;
    EXPECT_EQ(pad->prefixNum(), "+86");
    EXPECT_EQ(pad->country2Btn()->currentTitle(), "Country: CHINA");
    EXPECT_TRUE(pad->deleteBtn()->hidden());
    EXPECT_TRUE(pad->searchBtn()->hidden());
    EXPECT_EQ(pad->creditButton()->currentTitle(), "5.000");
    EXPECT_EQ(pad->callBtn()->currentTitle(), "Call");
  }
}

TEST_F(DialPadTest, KeysAppendUpToSixteenAndAlwaysSound) {
  openPad();
  struct Step {
    std::string keys;
    std::string number;
    // Both flags mean visible, so they are negated against hidden(). Delete shows from the first
    // character, search from the sixth: "20712" has five and hides it, "207123" has six.
    bool deleteShown, searchShown;
  };
  const Step steps[] = {
      {"2", "2", true, false},
      {"0712", "20712", true, false},
      {"3", "207123", true, true},
      {"4567890123", "2071234567890123", true, true},  // 16 characters
      {"9", "2071234567890123", true, true},           // the 17th is not appended
  };
  // Counts the keys pressed, not the characters kept: 1 + 4 + 1 + 10 + 1 = 17 tones for a number
  // that stops at 16.
  size_t keyed = 0;
  for (const Step& s : steps) {
    key(s.keys);
    keyed += s.keys.size();
    EXPECT_EQ(pad->number(), s.number) << s.keys;
    EXPECT_EQ(pad->deleteBtn()->hidden(), !s.deleteShown) << s.keys;
    EXPECT_EQ(pad->searchBtn()->hidden(), !s.searchShown) << s.keys;
  }
  ASSERT_EQ(tones.size(), keyed);
  // The tone is 1200 plus the digit: the first key, 2, gives 1202 and the last, 9, gives 1209.
  EXPECT_EQ(tones.front(), 1202);
  EXPECT_EQ(tones.back(), 1209);  // the refused 17th digit still sounds
  EXPECT_EQ(pad->numLabel()->font().pointSize, 25);
}

TEST_F(DialPadTest, LongPressOnZeroTurnsTheLastCharacterIntoPlus) {
  openPad();
  key("207123456789012");  // 15
  // The key types its 0 on touch down, which fills the number to 16 characters. The long press
  // then has to replace that 0, since appending would exceed the limit.
  ASSERT_TRUE(pad->numBtn(0)->touchDown());
  EXPECT_EQ(pad->number(), "2071234567890120");
  auto& g = pad->numBtn(0)->gestureRecognizers().front();
  // The test takes the key's first recognizer to be the long press. If another were put in front
  // of it, the cast would give null and the test would stop here.
  auto* press = dynamic_cast<ui::LongPressGestureRecognizer*>(g.get());
  ASSERT_NE(press, nullptr);
  EXPECT_EQ(press->minimumPressDuration(), 0.8);
  // Starts the gesture directly, without waiting out the 0.8 seconds on the clock.
  press->simulateBegin();
  EXPECT_EQ(pad->number(), "207123456789012+");
}

TEST_F(DialPadTest, HoldingDeleteRepeatsAfterHalfASecond) {
  openPad();
  key("12345678");
  auto del = pad->deleteBtn();
  ASSERT_TRUE(del->touchDown());
  auto& loop = platform::RunLoop::main();
  // The test clock stops one millisecond short of the delay, so the next step pins the first
  // repeat to exactly 500 ms.
  loop.advance(499ms);
  EXPECT_EQ(pad->number(), "12345678");  // nothing in the first 0.5 s
  loop.advance(1ms);
  EXPECT_EQ(pad->number(), "1234567");
  loop.advance(50ms);
  EXPECT_EQ(pad->number(), "123456");
  // After the first deletion the repeat runs every 50 ms, so 100 ms hold two of them: "123456"
  // becomes "1234".
  loop.advance(100ms);
  EXPECT_EQ(pad->number(), "1234");
  EXPECT_TRUE(pad->searchBtn()->hidden());
  ASSERT_TRUE(del->touchUp(true));  // released on the key: one more, as a tap
  EXPECT_EQ(pad->number(), "123");
  // A repeat still running would have fired twenty times in this second and emptied the number.
  loop.advance(1s);
  EXPECT_EQ(pad->number(), "123");  // the repeat stopped with the release
  ASSERT_TRUE(driver.tap("deleteBtn"));
  ASSERT_TRUE(driver.tap("deleteBtn"));
  ASSERT_TRUE(driver.tap("deleteBtn"));
  EXPECT_EQ(pad->number(), "");
  EXPECT_TRUE(del->hidden());
}

TEST_F(DialPadTest, ChecksBeforeACallInTheirOrder) {
  struct Case {
    bool forceUpdate, network;
    float credit;
    std::string alert;  // empty: the call goes out
  };
  // The first row fails all three checks at once, so its alert shows that the forced update is
  // asked about first. The credit limit itself is refused: 0.02 gives the alert, 0.021 lets the
  // call out.
  const Case cases[] = {
      {true, false, 0.0f, "Please update Zuna to the latest version first."},
      {false, false, 5.0f, "No network connection."},
      {false, true, 0.02f, "Your credit is too low for a call. Please buy more credit."},
      {false, true, 0.019f, "Your credit is too low for a call. Please buy more credit."},
      {false, true, 0.021f, ""},
  };
  for (const Case& c : cases) {
    calls.clear();
    Preference::writeBoolWithVal("ForceUpdate", c.forceUpdate);
    // Set to true before each case, so the false expected below can only come from the tap on the
    // call key, whether or not the call was then refused.
    Preference::writeBoolWithVal("incomingChatroom", true);
    Preference::writeFloatWithVal("Credit", c.credit);
    route->up = c.network;
    openPad();
    key("1065529988");
    ASSERT_TRUE(driver.tap("callBtn"));
    driver.settle();
    EXPECT_FALSE(Preference::readBool("incomingChatroom")) << c.credit;
    EXPECT_EQ(alertMessage(), c.alert) << c.credit;
    if (c.alert.empty()) {
      ASSERT_EQ(calls.size(), 1u);
      EXPECT_EQ(calls[0].dialled, "+861065529988");
      EXPECT_EQ(calls[0].prefixNum, "+86");
      EXPECT_EQ(calls[0].countryName, "CHINA");
    } else {
      EXPECT_TRUE(calls.empty());
    }
  }
}

TEST_F(DialPadTest, DialledNumbers) {
  struct Case {
    std::string keyed;
    std::string dialled;  // empty: the call key does nothing
  };
  // Five characters do nothing and six are called. The limit of 16 counts what is keyed, so the
  // longest number dials with 19 characters once "+86" is in front. In the last row "00" acts as
  // "+", the 44 replaces China's prefix, and 207123456 is left to follow it.
  const Case cases[] = {
      {"12345", ""},                                // too short
      {"123456", "+86123456"},
      {"2071234567890123", "+862071234567890123"},  // 16: still called
      {"0044207123456", "+44207123456"},            // rule A takes the country from the number
  };
  for (const Case& c : cases) {
    calls.clear();
    openPad();
    key(c.keyed);
    ASSERT_TRUE(driver.tap("callBtn"));
    if (c.dialled.empty()) {
      EXPECT_TRUE(calls.empty()) << c.keyed;
    } else {
      ASSERT_EQ(calls.size(), 1u) << c.keyed;
      EXPECT_EQ(calls[0].dialled, c.dialled) << c.keyed;
    }
  }
}

TEST_F(DialPadTest, NorthAmericanNumberKeyedWithItsOwnOneStartsPlusOneOnce) {
  openPad();
  ASSERT_TRUE(driver.tap("country2Btn"));
  driver.settle();
  ASSERT_TRUE(driver.selectRow("countryTable", {0, 14})) << driver.lastError();  // US, +1
  // Runs the timers that choosing a row may have started before the prefix is read.
  platform::RunLoop::main().advance(1s);
  driver.settle();
  EXPECT_EQ(pad->prefixNum(), "+1");
  key("1212555010");
  ASSERT_TRUE(driver.tap("callBtn"));
  ASSERT_EQ(calls.size(), 1u);
  // The keyed number already begins with the 1 of the prefix, so it gets just the "+"; joining the
  // two plainly would give "+11212555010".
  EXPECT_EQ(calls[0].dialled, "+1212555010");
}

TEST_F(DialPadTest, RateAnswerShowsDollarsAndTheSecondCurrency) {
  // The country is stored before the currency object is reset and the pad opened, so the second
  // currency is chosen for a dollar user.
  Preference::writeStringWithVal("iso", "us");
  DQCurrency::sharedCurrency().resetForTesting();
  openPad();
  key("2071234567");
  // A dollar user: the second figure is in euros at the built-in rate (0.76934916 per dollar):
  // 0.023 x 0.76934916 = 0.017695.
  pad->handleRequest(true, "Done,0.023,United Kingdom\n");
  EXPECT_EQ(pad->rateLabel()->text(), "");  // shown one turn of the loop later
  platform::RunLoop::main().runPending();
  // The first figure is shown as the server sent it; the converted one is rounded to four
  // decimals, 0.017695 to 0.0177.
  EXPECT_EQ(pad->rateLabel()->text(), "USD $0.023/min\nEUR €0.0177/min");
  EXPECT_EQ(pad->resultView()->alpha(), 1);
  EXPECT_FALSE(pad->searchBtn()->hidden());

  // Failures and answers without a rate leave the text; the search key comes back.
  for (const auto& [ok, reply] : std::vector<std::pair<bool, std::string>>{
           {true, "fail,norate"}, {false, ""}, {true, "Done"}, {true, "Done,abc,x"}, {true, "Done,nan,x"}}) {
    // A new search hides the search key and shows the activity view, so each reply has to undo
    // both. "nan" needs its own case because the usual number parsers accept it where they refuse
    // "abc".
    pad->didClickSearchBtn();
    EXPECT_TRUE(pad->searchBtn()->hidden());
    EXPECT_FALSE(pad->activityView()->hidden());
    pad->handleRequest(ok, reply);
    platform::RunLoop::main().runPending();
    EXPECT_FALSE(pad->searchBtn()->hidden()) << reply;
    EXPECT_TRUE(pad->activityView()->hidden()) << reply;
    EXPECT_EQ(pad->rateLabel()->text(), "USD $0.023/min\nEUR €0.0177/min") << reply;
  }
  // The stored number carries the pad's prefix, which is still +86 although the iso preference
  // says "us".
  EXPECT_EQ(Preference::readString("lastNumberQueried").value_or(""), "+862071234567");
}

TEST_F(DialPadTest, CutCopyAndPasteOnTheNumber) {
  openPad();
  // With nothing keyed there is nothing to cut or copy, but paste is offered.
  EXPECT_FALSE(pad->canPerformAction("cut:"));
  EXPECT_FALSE(pad->canPerformAction("copy:"));
  EXPECT_TRUE(pad->canPerformAction("paste:"));
  key("4930123");
  EXPECT_TRUE(pad->canPerformAction("copy:"));
  pad->copy();
  EXPECT_EQ(ui::Pasteboard::generalPasteboard().string().value_or(""), "4930123");
  pad->cut();
  EXPECT_EQ(pad->number(), "");
  EXPECT_TRUE(pad->deleteBtn()->hidden());
  ui::Pasteboard::generalPasteboard().setString("+44 20 7123 4567");
  // The text has exactly 16 characters, counting the "+" and the spaces, and paste neither strips
  // them nor takes the country from them.
  pad->paste();
  EXPECT_EQ(pad->number(), "+44 20 7123 4567");  // unchanged
  EXPECT_FALSE(pad->searchBtn()->hidden());
}

TEST_F(DialPadTest, PickedNumberSetsTheCountry) {
  openPad();
  // The number comes with U+00A0 between its groups. The part before the first one selects the
  // country, and the rest is joined without separators.
  pad->getRealNumberByFullnumber("+44\u00a020\u00a07123\u00a04567");
  EXPECT_EQ(pad->prefixNum(), "+44");
  EXPECT_EQ(pad->country2Btn()->currentTitle(), "Country: UNITED KINGDOM");
  EXPECT_EQ(pad->number(), "2071234567");
}

}  // namespace
