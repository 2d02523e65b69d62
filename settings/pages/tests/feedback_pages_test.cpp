// The rating board and the problem page: level choice, the form, the hourly limit and the thanks.
#include <gtest/gtest.h>

#include "settings/pages/feedback_pages.h"
#include "settings/pages/tests/settings_pages_support.h"
#include "ui/animation.h"
#include "ui/navigation_controller.h"
#include "ui/shared_alerts.h"

using settings_test::SettingsTest;

namespace {

// These tests drive the rating board and the feedback page behind it, both through taps and by
// calling the page's methods directly. The fixture puts a fresh board at the root of a navigation
// controller, so Next can push the feedback page, which takes over the chosen level. The static
// helpers that parse the reply and the version need no window and run without the fixture. The
// others share the base fixture's window, driver, clock, stored settings and recorded alerts, so
// the base is set up first and torn down last.
class FeedbackTest : public SettingsTest {
 protected:
  void SetUp() override {
    SettingsTest::SetUp();
    board = std::make_shared<AdviseBoard>();
    nav = std::make_shared<ui::NavigationController>(board);
    window->setRootViewController(nav);
    driver.settle();
  }
  void TearDown() override {
    nav.reset();
    board.reset();
    SettingsTest::TearDown();
  }
  // Tapping starts an animation, so it is ended and the main loop's waiting work is run before the
  // caller looks at the switches. The assertion leaves only this helper when it fails, not the
  // calling test.
  void flip(DQUIToggleView& s) {
    ASSERT_TRUE(driver.tapView(s));
    ui::Animations::finishAll();
    platform::RunLoop::main().runPending();
  }
  std::vector<bool> checks() {
    std::vector<bool> out;
    for (size_t i = 0; i < 5; ++i) out.push_back(board->levelSwitch(i).isChecked());
    return out;
  }
  std::shared_ptr<AdviseBoard> board;
  std::shared_ptr<ui::NavigationController> nav;
};

// The first match wins. The marker for a missing name keeps it apart from a field sent empty,
// which the comment checks below rely on.
std::string field(const HttpParams& form, const std::string& name) {
  for (const auto& [k, v] : form) {
    if (k == name) return v;
  }
  return "(absent)";
}

}  // namespace

TEST(FeedbackReply, ThanksValueIsOneToThirtyTwoLettersOrDigits) {
  struct Case {
    const char* reply;
    const char* value;
  } cases[] = {
      {"Done=4", "4"},
      {"Done=17=x", "17"},          // up to the next "="
      {"Done=4<Z>2", ""},           // language marks: dropped
      {"Done=", ""},
      {"Done=ab12CD", "ab12CD"},
      {"Done=123456789012345678901234567890123", ""},  // 33 characters
      {"Done=12345678901234567890123456789012", "12345678901234567890123456789012"},
      {"Done=4 2", ""},
  };
  // A value that breaks the rule is dropped whole, not trimmed: 33 digits give an empty string
  // instead of the first 32, and "4 2" does not become "4".
  for (const auto& c : cases) EXPECT_EQ(SendFeedController::thanksValue(c.reply), c.value) << c.reply;
}

// Text that is no number counts as 0. The cut makes rounding matter: 2.15 has no exact binary
// form, and a product just under 215 would be cut to 214.
TEST(FeedbackForm, VersionIsTheShortVersionTimesAHundredCutTowardsZero) {
  struct Case {
    const char* version;
    int number;
  } cases[] = {{"3.2", 320}, {"1.0", 100}, {"2.15", 215}, {"0.07", 7}, {"", 0}, {"x", 0}};
  for (const auto& c : cases) EXPECT_EQ(SendFeedController::versionNumber(c.version), c.number) << c.version;
}

TEST_F(FeedbackTest, FormCarriesTheAccountLevelWordsAndACommentOfAtLeastTwoUnits) {
  Preference::writeStringWithVal("myUsername", "zunademo");
  Preference::writeStringWithVal("myPassword", "pw-demo-1");
  auto form = SendFeedController::feedbackForm(4, "audio crash", "ok");
  std::vector<std::string> names;
  for (const auto& [k, v] : form) names.push_back(k);
  // Comparing the vectors pins the order of the fields as well as their names.
  EXPECT_EQ(names, (std::vector<std::string>{"id", "password", "level", "demerits", "version", "comment", "device"}));
  EXPECT_EQ(field(form, "id"), "zunademo");
  EXPECT_EQ(field(form, "password"), "pw-demo-1");
  EXPECT_EQ(field(form, "level"), "4");
  EXPECT_EQ(field(form, "demerits"), "audio crash");
  EXPECT_EQ(field(form, "version"), "320");
  EXPECT_EQ(field(form, "comment"), "ok");
  EXPECT_EQ(field(form, "device"), "iPhone");
  EXPECT_EQ(field(SendFeedController::feedbackForm(5, "", "k"), "comment"), "");
  // These two bytes are one "é". The comment is dropped like the single "k", so the minimum of two
  // does not count UTF-8 bytes.
  EXPECT_EQ(field(SendFeedController::feedbackForm(5, "", "\xC3\xA9"), "comment"), "");
}

TEST_F(FeedbackTest, OneLevelStaysChosenAndNextWithNoneSendsFive) {
  flip(board->levelSwitch(1));
  EXPECT_EQ(checks(), (std::vector<bool>{false, true, false, false, false}));
  flip(board->levelSwitch(1));  // tapping the chosen level keeps it
  EXPECT_EQ(checks(), (std::vector<bool>{false, true, false, false, false}));
  flip(board->levelSwitch(4));
  EXPECT_EQ(checks(), (std::vector<bool>{false, false, false, false, true}));
  // Switches run from the best level down: index 4 gives level 1, and index 0 gives level 5
  // further on.
  EXPECT_EQ(board->chosenLevel(), 1);

  // A fresh board: Next with nothing chosen ticks the top level and hands over 5.
  board = std::make_shared<AdviseBoard>();
  nav = std::make_shared<ui::NavigationController>(board);
  window->setRootViewController(nav);
  driver.settle();
  ASSERT_TRUE(driver.tap("Next"));
  ui::Animations::finishAll();
  driver.settle();
  EXPECT_TRUE(board->levelSwitch(0).isChecked());
  auto page = std::dynamic_pointer_cast<SendFeedController>(nav->topViewController());
  ASSERT_TRUE(page);
  EXPECT_EQ(page->sendlevel(), 5);
  EXPECT_EQ(page->demerits(), "");
  ASSERT_TRUE(driver.tapView(page->problemSwitch(0)));
  ASSERT_TRUE(driver.tapView(page->problemSwitch(4)));
  ui::Animations::finishAll();
  driver.settle();
  // The words of both ticked problems are joined with one space.
  EXPECT_EQ(page->demerits(), "audio crash");
}

TEST_F(FeedbackTest, ASecondSendWithinTheHourIsTooOftenEvenAfterAFailure) {
  auto page = std::make_shared<SendFeedController>();
  nav->pushViewController(page, false);
  driver.settle();
  // The time is stored before the post; the post itself fails here (no server answers).
  Preference::writeDateWithVal("LastSubmitFeedback", clock->now() - std::chrono::seconds(3599));
  page->sendfeedback();
  // 3599 seconds is one short of the hour, so the send is refused.
  EXPECT_EQ(alerts, (std::vector<std::string>{"Zuna3S / " + ui::localizedText("TooOften")}));
  // A refused send leaves the stored time alone, so trying again does not lengthen the wait.
  EXPECT_EQ(Preference::readDate("LastSubmitFeedback"), clock->now() - std::chrono::seconds(3599));
  // A time in the future counts as too soon as well.
  Preference::writeDateWithVal("LastSubmitFeedback", clock->now() + std::chrono::seconds(10));
  page->sendfeedback();
  // The difference is minus 10 seconds here, and a second alert joins the first.
  EXPECT_EQ(alerts.size(), 2u);
  // Calling the handler directly plays a failed reply without any network.
  page->handleRequest(false, {});
  EXPECT_EQ(alerts.back(), "Zuna3S / No network connection.");
}
