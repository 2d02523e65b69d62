// The tab-page pad of paid calls, where it differs from the dial pad: its frames, ring keys, 11
// keyed digits at most, a tap-only delete whose hold empties the number, picks taken as they
// are, the dialled number without the dial pad's rules, the shared popup for a refusal; the tab
// bar's look while either pad shows; and the MultiCall page's "Global Call" button that opens the
// dial pad.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "paidcalls/mq_call_controller.h"
#include "paidcalls/paid_call_flow.h"
#include "paidcalls/tests/paid_ui_fixture.h"
#include "paidcalls/xd_call_controller.h"
#include "paidcalls/zuna_call_controller.h"
#include "platform/reachability.h"
#include "ui/gesture.h"
#include "ui/shared_alerts.h"
#include "ui/tab_bar_controller.h"

namespace {

class ZunaCallPadTest : public PaidPadTest {
 protected:
  void TearDown() override {
    pad.reset();
    GRAlertView::ReleaseAlert();
    PaidPadTest::TearDown();
  }
  void openPad(double height = 667) {
    pad = std::make_shared<ZunaCallController>();
    show(pad, height);
  }

  std::shared_ptr<ZunaCallController> pad;
};

TEST_F(ZunaCallPadTest, LaysOutBelowTheStatusBarWithTheCreditUnderTheKeys) {
  struct Case {
    double height;
    double creditY;  // 4 × buttonSize + 3 × middleHeight + 110
    double callY;    // 110 + 4 × buttonSize + 3 × middleHeight + middleWidth
  };
  for (const Case& c : {Case{667, 490, 517}, Case{736, 551, 578}, Case{568, 414, 434}}) {
    SCOPED_TRACE(c.height);
    openPad(c.height);
    EXPECT_TRUE(nav->isNavigationBarHidden());
    EXPECT_EQ(pad->country2Btn()->frame().y(), 20);
    EXPECT_EQ(pad->country2Btn()->currentTitle(), "Country: 中国");
    EXPECT_EQ(pad->prefixNum(), "+86");
    EXPECT_EQ(pad->numLabel()->frame(), ui::Rect(60, 60, 375 - 120, 50));
    EXPECT_EQ(pad->deleteBtn()->frame().y(), 65);
    EXPECT_EQ(pad->creditLabel()->frame().y(), c.creditY);
    EXPECT_EQ(pad->creditLabel()->text(), "Credit: $5.000");
    EXPECT_EQ(pad->callBtn()->frame().y(), c.callY);
    // Ring keys: the touch goes to an inner circle inset by the ring's 1 point.
    auto inner = pad->numBtn(5);
    ASSERT_NE(inner, nullptr);
    EXPECT_EQ(inner->frame().x(), 1);
    EXPECT_EQ(inner->frame().width(), inner->superview()->frame().width() - 2);
    EXPECT_TRUE(pad->numBtn(0)->gestureRecognizers().empty()) << "no long press for + on the tab-page pad";
  }
}

TEST_F(ZunaCallPadTest, KeysAppendUpToElevenAndAlwaysSound) {
  openPad();
  struct Step {
    std::string keys, number;
    bool searchShown;
  };
  const Step steps[] = {
      {"20712", "20712", false},
      {"3", "207123", true},
      {"45678", "20712345678", true},  // 11 characters
      {"9", "20712345678", true},      // the 12th is not appended
  };
  size_t keyed = 0;
  for (const Step& s : steps) {
    key(s.keys);
    keyed += s.keys.size();
    EXPECT_EQ(pad->number(), s.number) << s.keys;
    EXPECT_EQ(pad->searchBtn()->hidden(), !s.searchShown) << s.keys;
  }
  EXPECT_EQ(tones.size(), keyed);
  EXPECT_EQ(tones.back(), 1209);
  EXPECT_EQ(pad->numLabel()->font().pointSize, 30) << "no smaller font on the tab-page pad";
}

TEST_F(ZunaCallPadTest, DeleteIsATapAndItsHoldEmptiesTheNumber) {
  openPad();
  key("2071234");
  ASSERT_TRUE(pad->deleteBtn()->touchDown());
  EXPECT_EQ(pad->number(), "2071234") << "touch down deletes nothing";
  pad->didClickDeleteBtn();
  EXPECT_EQ(pad->number(), "207123");
  EXPECT_FALSE(pad->searchBtn()->hidden());
  pad->didClickDeleteBtn();
  EXPECT_EQ(pad->number(), "20712");
  EXPECT_TRUE(pad->searchBtn()->hidden());
  auto* hold = dynamic_cast<ui::LongPressGestureRecognizer*>(pad->deleteBtn()->gestureRecognizers().front().get());
  ASSERT_NE(hold, nullptr);
  EXPECT_EQ(hold->minimumPressDuration(), 0.3);
  hold->simulateBegin();
  EXPECT_EQ(pad->number(), "");
  EXPECT_TRUE(pad->deleteBtn()->hidden());
  // A tap on an empty number only hides the key.
  key("1");
  pad->didClickDeleteBtn();
  EXPECT_EQ(pad->number(), "");
  EXPECT_FALSE(pad->deleteBtn()->hidden());
  pad->didClickDeleteBtn();
  EXPECT_TRUE(pad->deleteBtn()->hidden());
}

TEST_F(ZunaCallPadTest, CallsThePrefixAndTheNumberAsTheyAre) {
  struct Case {
    std::string picked;   // from the contacts or the call log, taken unchanged
    std::string dialled;  // empty: no call
  };
  const Case cases[] = {
      {"2079460958", "+862079460958"},
      {"12025550101", "+8612025550101"},
      {"+44 20 7946 0958", "+86+44 20 7946 0958"},  // no normalisation at all
      {"12345", ""},                               // shorter than 6
      {"12345678901234567", ""},                   // longer than 16
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.picked);
    calls.clear();
    openPad();
    pad->takePickedNumber(c.picked);
    EXPECT_EQ(pad->number(), c.picked);
    ASSERT_TRUE(driver.tap("callBtn")) << driver.lastError();
    if (c.dialled.empty()) {
      EXPECT_TRUE(calls.empty());
      continue;
    }
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].dialled, c.dialled);
    EXPECT_FALSE(calls[0].withCountry);
    EXPECT_EQ(calls[0].countryName, "");
  }
}

TEST_F(ZunaCallPadTest, ALowCreditGetsTheSharedPopupAndNoCall) {
  openPad();
  key("2079460958");
  Preference::writeFloatWithVal("Credit", 0.02f);  // just below 0.02 in single precision
  Preference::writeBoolWithVal("incomingChatroom", true);
  ASSERT_TRUE(driver.tap("callBtn"));
  EXPECT_TRUE(calls.empty());
  EXPECT_FALSE(Preference::readBool("incomingChatroom"));
  auto popup = GRAlertView::current();
  ASSERT_NE(popup, nullptr);
  EXPECT_EQ(popup->message(), "Your credit is too low for a call. Please buy more credit.");
  EXPECT_EQ(popup->style(), 3);
  Preference::writeFloatWithVal("Credit", 0.021f);
  ASSERT_TRUE(driver.tap("callBtn"));
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].dialled, "+862079460958");
}

TEST_F(ZunaCallPadTest, TheRatePanelShrinksAwayAndGrowsBackWithTheAnswer) {
  Preference::writeStringWithVal("iso", "us");
  DQCurrency::sharedCurrency().resetForTesting();
  openPad();
  key("2071234567");
  auto panel = pad->resultView();
  // The search: the panel shrinks to a tenth over 0.5 s.
  pad->didClickSearchBtn();
  EXPECT_EQ(panel->transform().scale, 0.1);
  EXPECT_EQ(panel->presentationTransform().scale, 1);
  advance(std::chrono::milliseconds(250));
  EXPECT_NEAR(panel->presentationTransform().scale, 0.55, 1e-9);  // halfway from 1 to 0.1
  advance(std::chrono::milliseconds(250));
  EXPECT_EQ(panel->presentationTransform().scale, 0.1);
  // The answer: from a tenth back to full size over 1 s.
  pad->handleRequest(true, "Done,0.023,United Kingdom\n");
  platform::RunLoop::main().runPending();
  EXPECT_EQ(pad->rateLabel()->text(), "USD $0.023/min\nEUR €0.0177/min");
  EXPECT_EQ(panel->transform().scale, 1);
  EXPECT_EQ(panel->presentationTransform().scale, 0.1);
  advance(std::chrono::milliseconds(500));
  EXPECT_NEAR(panel->presentationTransform().scale, 0.55, 1e-9);
  advance(std::chrono::milliseconds(500));
  EXPECT_EQ(panel->presentationTransform().scale, 1);
  // A tap hides it at its own size.
  pad->hideResultView();
  advance(std::chrono::milliseconds(200));
  EXPECT_EQ(panel->presentationTransform().scale, 1);
  EXPECT_EQ(panel->alpha(), 0);
}

TEST_F(ZunaCallPadTest, GlobalCallOnTheMultiCallPageOpensANewDialPad) {
  auto page = std::make_shared<XDCallController>();
  show(page);
  ASSERT_TRUE(driver.tap("globalCallBtn")) << driver.lastError();
  advance(std::chrono::milliseconds(500));  // the button acts when its flash has ended
  auto first = std::dynamic_pointer_cast<MQCallController>(nav->topViewController());
  ASSERT_NE(first, nullptr);
  EXPECT_TRUE(first->isZunaCall());
  EXPECT_EQ(page->zunaCall(), first);
  nav->popViewController(false);
  driver.settle();
  ASSERT_TRUE(driver.tap("globalCallBtn"));
  advance(std::chrono::milliseconds(500));
  EXPECT_NE(page->zunaCall(), first) << "each tap makes a new pad";
  EXPECT_EQ(nav->topViewController(), page->zunaCall());
}

// While a pad shows in a tab, the tab bar has the pads' background and shadow images; when another
// tab is chosen the background goes and the shadow stays.
TEST_F(ZunaCallPadTest, EitherPadGivesTheTabBarItsImagesWhileItShows) {
  struct Case {
    const char* what;
    std::function<std::shared_ptr<ui::ViewController>()> make;
  };
  const Case cases[] = {
      {"the dial pad", [] {
         auto p = std::make_shared<MQCallController>();
         p->setZunaCall(true);
         return std::static_pointer_cast<ui::ViewController>(p);
       }},
      {"the tab-page pad", [] { return std::static_pointer_cast<ui::ViewController>(std::make_shared<ZunaCallController>()); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto tabs = std::make_shared<ui::TabBarController>();
    tabs->setViewControllers({std::make_shared<ui::NavigationController>(c.make()), std::make_shared<ui::ViewController>()});
    window = std::make_shared<ui::Window>(ui::Rect(0, 0, 375, 667));
    window->setRootViewController(tabs);
    window->makeKeyAndVisible();
    driver.settle();
    EXPECT_EQ(tabs->tabBar().backgroundImage().name, "tabbarBGcolor");
    EXPECT_EQ(tabs->tabBar().shadowImage().name, "tabbarShadowColor");
    tabs->setSelectedIndex(1);
    driver.settle();
    EXPECT_EQ(tabs->tabBar().backgroundImage().name, "");
    EXPECT_EQ(tabs->tabBar().shadowImage().name, "tabbarShadowColor");
    tabs->setSelectedIndex(0);
    driver.settle();
    EXPECT_EQ(tabs->tabBar().backgroundImage().name, "tabbarBGcolor");
    window.reset();
  }
}

}  // namespace
