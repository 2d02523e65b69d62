// The phone-number form and the country code picker through the UI test driver: the picker's
// rows and its one callback, the form's default country, Go, and its keyboard frames.
#include "paidcalls/mq_call_controller.h"
#include "paidcalls/mq_country_controller.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "platform/clock.h"
#include "platform/paths.h"
#include "platform/run_loop.h"
#include "store/preference.h"
#include "ui/application.h"
#include "ui/driver.h"
#include "ui/gesture.h"
#include "ui/navigation_controller.h"
#include "ui/shared_alerts.h"
#include "ui/table_view.h"
#include "ui/window.h"
#include "utils/dq_telephony.h"

namespace {

// Keeps each number the form hands on, in order, so a test can check the count as well as the
// value; an empty list means Go handed nothing on.
class NumberTaker : public MQCallVCdelegate {
 public:
  void callVCgobuttonAction(const std::string& number) override { numbers.push_back(number); }
  std::vector<std::string> numbers;
};

class PhoneFormTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The manual clock goes in before the main run loop is reset and fetched, so the loop starts
    // under this test's clock and not one left from an earlier test.
    platform::Clock::setCurrent(clock);
    platform::RunLoop::resetMainForTesting();
    platform::RunLoop::main();
    // Process id plus test name keep test processes running side by side out of each other's
    // directories; a leftover of the same name is cleared before use.
    home = std::filesystem::temp_directory_path() /
           ("zuna-phoneform-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(home);
    std::filesystem::create_directories(home);
    platform::Paths::setRootForTesting(home);
    Preference::resetForTesting();
    ui::Application::resetForTesting();
    DQTelephony::setIsPhone(true);
  }
  void TearDown() override {
    // The window and navigation controller go before the application state is reset. The phone
    // setting is restored because a test may have switched to a tablet, and the directory is
    // deleted only once the paths no longer point to it.
    window.reset();
    nav.reset();
    ui::Application::resetForTesting();
    DQTelephony::setIsPhone(true);
    Preference::resetForTesting();
    platform::Paths::setRootForTesting({});
    // With an error code the removal does not throw, so a failed delete cannot stop the clock from
    // being restored.
    std::error_code ec;
    std::filesystem::remove_all(home, ec);
    platform::Clock::setCurrent(nullptr);
  }
  void show(std::shared_ptr<ui::ViewController> root) {
    window = std::make_shared<ui::Window>(ui::Rect(0, 0, 375, 667));
    // Kept as a member so tests can push onto the stack and count its controllers.
    nav = std::make_shared<ui::NavigationController>(std::move(root));
    window->setRootViewController(nav);
    window->makeKeyAndVisible();
    driver.settle();
  }
  std::shared_ptr<MQCallController> openForm(const std::string& iso) {
    // The setting has to be written before the form is made, since the form takes its default
    // country from it.
    Preference::writeStringWithVal("iso", iso);
    auto form = std::make_shared<MQCallController>();
    form->setDelegate(taker);
    show(form);
    return form;
  }
  // Moves the loop on by one second so that pushes, pops and keyboard frame changes have ended
  // before a test looks at the result.
  void settleAnimations() {
    platform::RunLoop::main().advance(std::chrono::seconds(1));
    driver.settle();
  }

  std::shared_ptr<platform::ManualClock> clock = std::make_shared<platform::ManualClock>();
  std::filesystem::path home;
  std::shared_ptr<ui::Window> window;
  std::shared_ptr<ui::NavigationController> nav;
  ui::Driver driver;
  std::shared_ptr<NumberTaker> taker = std::make_shared<NumberTaker>();
};

TEST_F(PhoneFormTest, PickerListsEveryCountryAndHandsOneBack) {
  // A plain root lies under the picker, so a stack count of 1 at the end shows that the picker was
  // popped.
  show(std::make_shared<ui::ViewController>());
  auto picker = std::make_shared<MQCountryController>();
  std::vector<std::pair<std::string, std::string>> chosen;
  // Every call is recorded, so the size check below also catches a block that runs twice.
  picker->setBlock([&](const MQCountrys& c) { chosen.emplace_back(c.countryName(), c.prefix()); });
  nav->pushViewController(picker, false);
  driver.settle();
  const auto& list = picker->countryList();
  ASSERT_EQ(list.size(), 132u);
  EXPECT_EQ(list[0].countryName(), ui::localizedText("TAIWAN"));
  EXPECT_EQ(list[0].prefix(), "+886");
  EXPECT_EQ(list[70].prefix(), "+44");
  EXPECT_EQ(list[131].prefix(), "+94");
  // Eight rows share "+1", so a prefix alone does not identify a country; rows 13 and 14 are told
  // apart by name, and the choice below is compared by name and prefix.
  for (size_t i = 7; i <= 14; ++i) EXPECT_EQ(list[i].prefix(), "+1") << i;
  EXPECT_EQ(list[13].countryName(), ui::localizedText("CANADA"));
  EXPECT_EQ(list[14].countryName(), ui::localizedText("US"));
  auto table = driver.findAs<ui::TableView>("countryTable");
  ASSERT_TRUE(table);
  EXPECT_EQ(table->numberOfRowsInSection(0), 132);

  ASSERT_TRUE(driver.selectRow("countryTable", {0, 13})) << driver.lastError();
  driver.settle();
  settleAnimations();
  ASSERT_EQ(chosen.size(), 1u);
  EXPECT_EQ(chosen[0], std::make_pair(ui::localizedText("CANADA"), std::string("+1")));
  EXPECT_EQ(nav->viewControllers().size(), 1u);  // the picker is gone
}

TEST_F(PhoneFormTest, DefaultCountryFromTheSetting) {
  auto form = openForm("gb");
  EXPECT_EQ(form->prefixTF()->text(), "+44");
  EXPECT_EQ(form->countryBtn()->currentTitle(), ui::localizedFormat("selectcountry", ui::localizedText("UNITED KINGDOM")));
  EXPECT_EQ(form->goButton()->currentTitle(), ui::localizedText("Call"));
  window.reset();
  nav.reset();
  // No country matches "zz": the prefix and the title stay empty instead of falling back to some
  // default.
  auto none = openForm("zz");
  EXPECT_EQ(none->prefixTF()->text(), "");
  EXPECT_EQ(none->countryBtn()->currentTitle(), "");
}

TEST_F(PhoneFormTest, GoHandsOnTheInternationalNumber) {
  struct Case {
    const char* prefix;
    const char* typed;
    // Must hold a value in every case, because the comparison below dereferences it.
    std::optional<std::string> handed;
  };
  // Spaces, brackets and dashes are dropped. A typed "+" overrides the prefix, so "+44 (20)
  // 7946-0958" under "+86" stays a +44 number, and it also makes an empty prefix acceptable. A
  // leading "00" is not read as an international prefix: "0044123" becomes "+86" followed by
  // "0044123".
  const Case cases[] = {
      {"+86", "138 0000 0001", "+8613800000001"},
      {"+86", "8613800000001", "+8613800000001"},  // the code is not doubled
      {"+86", "+44 (20) 7946-0958", "+442079460958"},
      {"+86", "0044123", "+860044123"},
      {"+44", "20 7946 0958", "+442079460958"},
      {"", "+12125551234", "+12125551234"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    // The taker is shared by all cases; clearing it lets the comparison prove that this Go handed
    // on exactly one number.
    taker->numbers.clear();
    auto form = openForm("cn");
    // Replaces the "+86" that "cn" filled in.
    form->prefixTF()->setText(c.prefix);
    ASSERT_TRUE(driver.type("numberTF", c.typed)) << driver.lastError();
    ASSERT_TRUE(driver.tap("goButton")) << driver.lastError();
    driver.settle();
    EXPECT_EQ(taker->numbers, (std::vector<std::string>{*c.handed}));
    EXPECT_NE(ui::currentFirstResponder(), form->numberTF().get());
    window.reset();
    nav.reset();
  }
}

TEST_F(PhoneFormTest, EmptyNumberTakesTheKeyboardAndEmptyPrefixOpensThePicker) {
  // "cn" supplies a prefix, so only the number is missing at the first Go.
  auto form = openForm("cn");
  ASSERT_TRUE(driver.tap("goButton"));
  driver.settle();
  EXPECT_TRUE(taker->numbers.empty());
  EXPECT_EQ(ui::currentFirstResponder(), form->numberTF().get());
  EXPECT_EQ(nav->viewControllers().size(), 1u);

  form->prefixTF()->setText("");
  ASSERT_TRUE(driver.type("numberTF", "2079460958"));
  ASSERT_TRUE(driver.tap("goButton"));
  driver.settle();
  settleAnimations();
  // Opening the picker hands nothing on; the user has to tap Go again after choosing.
  EXPECT_TRUE(taker->numbers.empty());
  ASSERT_EQ(nav->viewControllers().size(), 2u);
  EXPECT_TRUE(std::dynamic_pointer_cast<MQCountryController>(nav->topViewController()));
  // The country chosen there fills the form; Go then hands the number on.
  ASSERT_TRUE(driver.selectRow("countryTable", {0, 70}));
  driver.settle();
  settleAnimations();
  EXPECT_EQ(form->prefixTF()->text(), "+44");
  EXPECT_EQ(form->countryBtn()->currentTitle(), ui::localizedFormat("selectcountry", ui::localizedText("UNITED KINGDOM")));
  ASSERT_TRUE(driver.tap("goButton"));
  driver.settle();
  // The number typed before the picker opened is still in the field and is joined to the new
  // prefix.
  EXPECT_EQ(taker->numbers, (std::vector<std::string>{"+442079460958"}));
}

TEST_F(PhoneFormTest, KeyboardNarrowsTheNumberFieldOnPhonesOnly) {
  auto form = openForm("cn");
  // 80 + 295 = 375, the window's right edge, so Cancel has no width until editing starts.
  EXPECT_EQ(form->numberTF()->frame(), ui::Rect(80, 130, 295, 40));
  EXPECT_EQ(form->cancelBtn()->frame().width(), 0);
  ASSERT_TRUE(form->numberTF()->becomeFirstResponder());
  settleAnimations();
  // The field gives up 60 points, 295 - 60 = 235, and Cancel fills them from 80 + 235 = 315 to
  // 375.
  EXPECT_EQ(form->numberTF()->frame(), ui::Rect(80, 130, 235, 40));
  EXPECT_EQ(form->cancelBtn()->frame(), ui::Rect(315, 130, 60, 40));
  ASSERT_TRUE(driver.tap("cancelBtn"));
  settleAnimations();
  EXPECT_EQ(ui::currentFirstResponder(), nullptr);
  EXPECT_EQ(form->numberTF()->frame(), ui::Rect(80, 130, 295, 40));
  EXPECT_EQ(form->cancelBtn()->frame().width(), 0);
  // A touch on the background ends editing too.
  ASSERT_TRUE(form->numberTF()->becomeFirstResponder());
  // The form's view must have exactly one recognizer, as the test takes the first as the
  // background tap and fires it directly.
  ASSERT_EQ(form->view()->gestureRecognizers().size(), 1u);
  auto background = std::dynamic_pointer_cast<ui::TapGestureRecognizer>(form->view()->gestureRecognizers()[0]);
  ASSERT_TRUE(background);
  background->simulateTap();
  settleAnimations();
  EXPECT_EQ(ui::currentFirstResponder(), nullptr);
  EXPECT_EQ(form->numberTF()->frame(), ui::Rect(80, 130, 295, 40));
  window.reset();
  nav.reset();

  // Set before the form is built, after the phone form's window is released; TearDown sets it
  // back.
  DQTelephony::setIsPhone(false);
  auto tablet = openForm("cn");
  EXPECT_EQ(tablet->countryBtn()->frame(), ui::Rect(10, 80, 683, 40));
  // The field ends at 80 + 623 = 703, past the 375-point window, so tablet frames do not follow
  // the window's width.
  EXPECT_EQ(tablet->numberTF()->frame(), ui::Rect(80, 130, 623, 40));
  EXPECT_EQ(tablet->goButton()->frame(), ui::Rect(272, 205, 80, 80));
  ASSERT_TRUE(tablet->numberTF()->becomeFirstResponder());
  settleAnimations();
  // On a tablet, editing leaves the field's frame alone and Cancel stays at zero width.
  EXPECT_EQ(tablet->numberTF()->frame(), ui::Rect(80, 130, 623, 40));
  EXPECT_EQ(tablet->cancelBtn()->frame().width(), 0);
}

}  // namespace
