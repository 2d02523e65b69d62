// The developer page: what it shows and the signalling server switch.
#include <gtest/gtest.h>

#include "platform/config.h"
#include "settings/pages/testpage.h"
#include "settings/pages/tests/settings_pages_support.h"

using settings_test::SettingsTest;

namespace {

// Drives the developer page against a made-up configuration and a recording channel, so no
// connection is made. Disconnect and login each note the server address stored at the moment they
// are called, which shows whether the page switched the address before logging in. Tests change
// stored values or tap a segment, then compare labels, preferences and the noted calls.
class TestPageTest : public SettingsTest {
 protected:
  void SetUp() override {
    SettingsTest::SetUp();
    auto config = std::make_shared<platform::Config>();
    // This entry carries a port, while choice 0 is expected to store the bare address 127.0.0.9.
    config->apply("signalling.host.international = 127.0.0.9:7000\n"
                  "debug.signal.server.1 = 127.0.0.5\n"
                  "debug.signal.server.2 = 127.0.0.6\n");
    platform::Config::setCurrent(config);
    testpage::setChannel({[this] { calls.push_back("disconnect " + host()); },
                          [this] { calls.push_back("login " + host()); }});
  }
  void TearDown() override {
    // The channel's functions capture the fixture, so they are taken out before it goes away.
    testpage::setChannel({});
    platform::Config::setCurrent(nullptr);
    SettingsTest::TearDown();
  }
  static std::string host() { return Preference::readStringWithDefault("TovoServerIP", "(none)"); }
  // Makes a new page each time, so a second call within a test shows only what was kept outside
  // the first page.
  std::shared_ptr<testpage> open() {
    auto page = std::make_shared<testpage>();
    window->setRootViewController(page);
    driver.settle();
    return page;
  }
  std::vector<std::string> calls;
};

}  // namespace

TEST_F(TestPageTest, ShowsStoredValuesWithTheIndexAsNumberAndThePasswordOnlyAsAMask) {
  auto page = open();
  EXPECT_EQ(page->segmentControl().selectedSegmentIndex(), 0) << "nothing stored: the normal server";
  EXPECT_EQ(page->label("myIDX")->text(), "0");
  EXPECT_EQ(page->label("myPassword")->text(), "");
  Preference::writeIntWithVal("myIDX", 1234);
  Preference::writeStringWithVal("myPassword", "pw-secret-1");
  Preference::writeStringWithVal("myNickname", "Ann Lee");
  // The values above were written straight to the preferences, after the page had filled its
  // labels.
  page->reloadLabels();
  EXPECT_EQ(page->label("myIDX")->text(), "1234");
  EXPECT_EQ(page->label("myNickname")->text(), "Ann Lee");
  // Eight bullets stand for a password of eleven characters, so the mask does not give its length
  // away.
  EXPECT_EQ(page->label("myPassword")->text(), "\u2022\u2022\u2022\u2022\u2022\u2022\u2022\u2022");
  EXPECT_EQ(driver.dump().find("pw-secret-1"), std::string::npos);
}

TEST_F(TestPageTest, EachChoiceRecordsItsHostReconnectsThereAndZeroRestoresTheConfiguredOne) {
  Preference::writeStringWithVal("TovoServerIP", "127.0.0.9");
  auto page = open();
  struct Case {
    int choice;
    // Choice 0 comes last, so it has to bring the address back after two real changes.
    const char* host;
  } cases[] = {{2, "127.0.0.6"}, {1, "127.0.0.5"}, {0, "127.0.0.9"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.choice);
    calls.clear();
    ASSERT_TRUE(page->segmentControl().tapSegment(c.choice));
    EXPECT_EQ(Preference::readInt("newTCPServerSwitch"), c.choice);
    EXPECT_EQ(Preference::readString("newTovoServerIP"), c.host);
    EXPECT_EQ(host(), c.host);
    EXPECT_EQ(calls.size(), 2u);
    // Login must come last and find the new address already stored.
    EXPECT_EQ(calls.back(), std::string("login ") + c.host);
    EXPECT_EQ(page->label("newTovoServerIP")->text(), c.host);
  }
  // The choice outlives the page.
  page = open();
  EXPECT_EQ(page->segmentControl().selectedSegmentIndex(), 0);
}
