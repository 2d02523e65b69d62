// The home guard page: the switches as stored, the three sends of a flick, the replies of its own
// device moving the switches under an alert, and the status tile.
#include "home/custom_controller.h"
#include "home/tests/home_test_support.h"
#include "home/xd_home_guard_controller.h"
#include "platform/notification_center.h"
#include "store/preference.h"

namespace {

using home_test::HomeTest;

class HomeGuardTest : public HomeTest {
 protected:
  // Opens the page for one device; replies and stored entries count only when their num equals
  // this idx as text.
  std::shared_ptr<XDHomeGuardController> open(int32_t idx = 1002) {
    auto page = std::make_shared<XDHomeGuardController>();
    page->setIdx(idx);
    return push(page);
  }
  // Posts what a device's answer turns into inside the program, so the tests need no connection.
  // The number travels as text.
  static void reply(const char* name, const char* num, const char* state) {
    platform::NotificationCenter::defaultCenter().post(name, nullptr, {{"num", num}, {"state", state}});
  }
};

TEST_F(HomeGuardTest, SwitchesOpenAsTheStoredStateOfThisDevice) {
  struct Case {
    const char* name;
    const char* stored;  // JSON of the setting, or nullptr for none
    bool on;
  };
  // 10020 begins with 1002, so a prefix match would wrongly turn the switch on. The last case has
  // a number where text is expected and an entry that is no object; both must be passed over
  // without an error.
  const Case cases[] = {
      {"nothing stored", nullptr, false},
      {"an empty list", "[]", false},
      {"only other devices", R"([{"num":"7","state":"open"},{"num":"10020","state":"open"}])", false},
      {"upper-case OPEN", R"([{"num":"1002","state":"OPEN"}])", false},
      {"closed", R"([{"num":"1002","state":"close"}])", false},
      {"open among others", R"([{"num":"7","state":"close"},{"num":"1002","state":"open"}])", true},
      {"an entry without text values", R"([{"num":1002,"state":"open"},"junk"])", false},
  };
  for (const auto& c : cases) {
    for (const char* key : {"Guard", "Sensors"}) {
      SCOPED_TRACE(std::string(c.name) + " in " + key);
      // Both lists are emptied in each pass, so the list not under test is known to hold nothing.
      Preference::writeArrayWithVal("Guard", nlohmann::json::array());
      Preference::writeArrayWithVal("Sensors", nlohmann::json::array());
      if (c.stored) Preference::writeArrayWithVal(key, nlohmann::json::parse(c.stored));
      else Preference::writeArrayWithVal(key, std::nullopt);
      auto page = open();
      // The Guard list drives the switch of imageView() and Sensors that of imageView1(). Checking
      // the other switch as well catches a page that mixes up the two lists.
      auto& changed = std::string(key) == "Guard" ? *page->imageView()->actionButton() : *page->imageView1()->actionButton();
      auto& other = std::string(key) == "Guard" ? *page->imageView1()->actionButton() : *page->imageView()->actionButton();
      EXPECT_EQ(changed.isOn(), c.on);
      EXPECT_FALSE(other.isOn());
      nav->popToRootViewController(false);
      driver.settle();
    }
  }
}

TEST_F(HomeGuardTest, EachFlickSendsItsCommandThreeTimesAndStoresNothing) {
  auto page = open();
  struct Step {
    const char* id;
    const char* text;
  };
  // The order matters: the first tap on a switch turns it on and the second turns it off, which
  // sends the REST form. No reply arrives in between, so the flick alone moves the switch.
  const Step steps[] = {{"homeGuard.monitor.switch", "GUARD"},
                        {"homeGuard.monitor.switch", "GUARD REST"},
                        {"homeGuard.sensors.switch", "GUARDIOTALL"},
                        {"homeGuard.sensors.switch", "GUARD RESTIOTALL"}};
  for (const auto& s : steps) {
    SCOPED_TRACE(s.text);
    // Keeps only the lines of this flick, so the three copies can be compared exactly.
    sent.clear();
    ASSERT_TRUE(driver.tap(s.id));
    const std::string line = std::string("200 1002 ") + s.text;
    EXPECT_EQ(sent, (std::vector<std::string>{line, line, line}));
  }
  // A flick is only a request; the page leaves both settings absent.
  EXPECT_FALSE(Preference::readArray("Guard").has_value());
  EXPECT_FALSE(Preference::readArray("Sensors").has_value());
}

TEST_F(HomeGuardTest, RepliesOfThisDeviceMoveTheSwitchUnderOneAlert) {
  auto page = open();
  auto& monitor = *page->imageView()->actionButton();
  auto& sensors = *page->imageView1()->actionButton();
  reply("openGuard", "1002", "open");
  driver.settle();
  EXPECT_TRUE(monitor.isOn());
  EXPECT_EQ(alertMessage(), "家庭监控已打开");
  // A second reply while that alert shows moves its switch; its own alert is dropped.
  reply("openSensors", "1002", "open");
  driver.settle();
  EXPECT_TRUE(sensors.isOn());
  EXPECT_EQ(alertMessage(), "家庭监控已打开");
  ASSERT_TRUE(driver.chooseAlertAction("OK"));
  driver.settle();
  // The rows build on one another. Both switches are on when they start, closeGuard leaves sensors
  // on, closeSensors turns it off and openSensors turns it on again.
  const struct {
    const char* name;
    bool monitorOn, sensorsOn;
    const char* message;
  } rest[] = {{"closeGuard", false, true, "家庭监控已关闭"},
              {"closeSensors", false, false, "传感器监控已关闭"},
              {"openSensors", false, true, "传感器监控已打开"}};
  for (const auto& r : rest) {
    SCOPED_TRACE(r.name);
    // The state "x" means nothing, yet the switches move: the name of the notification decides.
    reply(r.name, "1002", "x");
    driver.settle();
    EXPECT_EQ(monitor.isOn(), r.monitorOn);
    EXPECT_EQ(sensors.isOn(), r.sensorsOn);
    EXPECT_EQ(alertMessage(), r.message);
    // The alert has to be closed before the next reply, or that reply's message would be dropped
    // as above.
    ASSERT_TRUE(driver.chooseAlertAction("OK"));
    driver.settle();
  }
  // Moving a switch because of a reply must not send a command, or each answer would set off
  // another request.
  EXPECT_TRUE(sent.empty());
}

TEST_F(HomeGuardTest, AReplyOfAnotherDeviceChangesNothing) {
  auto page = open();
  reply("openGuard", "1003", "open");
  // A longer number that starts with this page's 1002 must not match, nor may the reply without a
  // num that follows.
  reply("openSensors", "10020", "open");
  platform::NotificationCenter::defaultCenter().post("openGuard", nullptr, {{"state", "open"}});
  driver.settle();
  EXPECT_FALSE(page->imageView()->actionButton()->isOn());
  EXPECT_FALSE(page->imageView1()->actionButton()->isOn());
  EXPECT_EQ(alertMessage(), "");
}

TEST_F(HomeGuardTest, TheClosedPageHearsNoMoreReplies) {
  {
    // The block drops the test's own pointer to the page, so the page can be destroyed before its
    // observers are counted.
    auto page = open();
    nav->popToRootViewController(false);
    driver.settle();
  }
  EXPECT_EQ(platform::NotificationCenter::defaultCenter().observerCount("openGuard"), 0u);
}

TEST_F(HomeGuardTest, TheStatusTileOpensTheDeviceStatusPageOfTheSameDevice) {
  // An idx other than the default 1002 shows that the status page gets this page's device and not
  // a fixed one.
  auto page = open(3054);
  // This tile only leads on to another page, so its switch stays hidden.
  EXPECT_TRUE(page->imageView2()->actionButton()->hidden());
  ASSERT_TRUE(driver.tap("homeGuard.status"));
  driver.settle();
  auto status = std::dynamic_pointer_cast<CustomController>(nav->topViewController());
  ASSERT_TRUE(status);
  EXPECT_EQ(status->idx(), 3054);
}

}  // namespace
