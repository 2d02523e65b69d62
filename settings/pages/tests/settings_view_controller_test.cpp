// The tablet's settings page in the right pane's tab controller.
#include <gtest/gtest.h>

#include "settings/pages/settings_page_makers.h"
#include "settings/pages/settings_view_controller.h"
#include "settings/pages/settings_wiring.h"
#include "settings/pages/tests/settings_pages_support.h"
#include "ui/navigation_controller.h"
#include "ui/tab_bar_controller.h"

using settings_test::SettingsTest;
using SVC = SettingsViewController;

namespace {

// Checks the tablet page inside the containers it lives in: a plain page and the settings page
// share a tab controller, which is the root of a navigation stack in the fixture's window. The
// settings tab is selected and the driver settled before each test body. Tests tap the page's
// buttons by tag or call its actions directly, then read the outcome from preferences, the
// navigation stack and the effects recorded by the base fixture.
class TabletSettingsTest : public SettingsTest {
 protected:
  void SetUp() override {
    SettingsTest::SetUp();
    installSettingsWiring();
    page = std::make_shared<SVC>();
    tabs = std::make_shared<ui::TabBarController>();
    tabs->setViewControllers({std::make_shared<ui::ViewController>(), page});
    nav = std::make_shared<ui::NavigationController>(tabs);
    window->setRootViewController(nav);
    tabs->setSelectedIndex(1);
    driver.settle();
  }
  void TearDown() override {
    // These members would keep the pages alive while the base tear-down releases the window and
    // resets the application, so they are dropped first.
    SettingsPageMakers::resetForTesting();
    nav.reset();
    tabs.reset();
    page.reset();
    SettingsTest::TearDown();
  }
  void tapTag(int tag) {
    // A failed ASSERT returns from this helper only: a missing tag marks the test as failed, and
    // the caller carries on.
    ASSERT_TRUE(page->button(tag));
    page->btnclicked(*page->button(tag));
    driver.settle();
  }
  std::shared_ptr<SVC> page;
  std::shared_ptr<ui::TabBarController> tabs;
  std::shared_ptr<ui::NavigationController> nav;
};

}  // namespace

TEST_F(TabletSettingsTest, SaveAndCancelSitOnTheTabControllersBarWhileTheTabShows) {
  // The navigation stack's top page is the tab controller, so the bar takes its buttons from that
  // controller's item and not from the settings page's own.
  auto& item = tabs->navigationItem();
  ASSERT_TRUE(item.rightBarButtonItem());
  ASSERT_TRUE(item.leftBarButtonItem());
  EXPECT_EQ(item.rightBarButtonItem()->systemItem(), ui::BarButtonItem::SystemItem::Save);
  EXPECT_EQ(item.leftBarButtonItem()->systemItem(), ui::BarButtonItem::SystemItem::Cancel);
  tabs->setSelectedIndex(0);
  driver.settle();
  // The button stays in the bar after the tab is left, but disabled and painted clear, so it can
  // be neither used nor seen.
  EXPECT_FALSE(item.rightBarButtonItem()->enabled());
  EXPECT_EQ(item.rightBarButtonItem()->tintColor(), ui::Color::clear());
}

TEST_F(TabletSettingsTest, SwitchesAreStoredAtEachTapAndHdWarnsOnlyWhenTurnedOn) {
  // The rows build on each other: a second tap on the same tag undoes the first, so BlockStrangers
  // goes to 1 and then back to 0.
  struct Case {
    int tag;
    const char* key;
    int64_t stored;
    bool warning;
  } cases[] = {
      {SVC::kStranger, "BlockStrangers", 1, false}, {SVC::kStranger, "BlockStrangers", 0, false},
      {SVC::kNotification, "EnableRinging", 1, false}, {SVC::kEnableHD, "enableHD", 1, true},
      {SVC::kEnableHD, "enableHD", 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    tapTag(c.tag);
    // The default of 9 is neither 0 nor 1, so a key that was never written fails the check instead
    // of passing as switched off.
    EXPECT_EQ(Preference::readIntWithDefault(c.key, 9), c.stored);
    EXPECT_EQ(page->check(c.tag).hidden(), c.stored == 0);
    auto shown = nav->presentedViewController();
    EXPECT_EQ(shown != nullptr, c.warning);
    // A warning left open would still be presented at the next row, which expects none.
    if (shown) {
      shown->dismiss(false);
      driver.settle();
    }
  }
  EXPECT_TRUE(page->button(SVC::kBackground)->hidden()) << "the background row is hidden";
}

TEST_F(TabletSettingsTest, RowsPushTheirPagesWithSwipeBackOff) {
  struct Case {
    int tag;
    const char* kind;
  } cases[] = {{SVC::kBlackList, "BlackListBoard"}, {SVC::kShare, "ShareBoard"}, {SVC::kFeedback, "AdviseBoard"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind);
    // Turned on again for each row, so the check below shows that this push switched it off and
    // not an earlier one.
    nav->setInteractivePopGestureEnabled(true);
    tapTag(c.tag);
    EXPECT_NE(nav->topViewController(), tabs);
    EXPECT_NE(driver.dump().find(c.kind), std::string::npos);
    EXPECT_FALSE(nav->interactivePopGestureEnabled());
    nav->popToRootViewController(false);
    driver.settle();
  }
}

TEST_F(TabletSettingsTest, CancelAfterAPickForgetsThePhotoAndALaterSaveCommitsNone) {
  DQImagePicker::setLibrarySource([] {
    return std::vector<std::pair<std::string, DQImage>>{{"sea.png", DQImage::filled(300, 300, 0x3366ccff)}};
  });
  Preference::writeStringWithVal("myNickname", "Ann Lee");
  Preference::writeStringWithVal("myMood", "calm");
  page->getImageFromSource();
  auto picker = std::dynamic_pointer_cast<DQImagePicker>(nav->presentedViewController());
  ASSERT_TRUE(picker);
  picker->pick(0);
  driver.settle();
  EXPECT_TRUE(page->photoAssigned());
  page->nickName().setText("Somebody Else");
  page->cancelBtn();
  EXPECT_FALSE(page->photoAssigned());
  EXPECT_EQ(page->nickName().text(), "Ann Lee");
  page->saveBtn();
  EXPECT_EQ(uploads, 0);
  EXPECT_FALSE(std::filesystem::exists(home / "Library" / "inbox" / "myPhoto.jpg"));
  EXPECT_EQ(profileUpdates, 0);
  // Neither tear-down resets the picker's library source, so the test does it itself.
  DQImagePicker::resetForTesting();
}

TEST_F(TabletSettingsTest, SaveStoresTheEmptiedMoodAndStaysOpen) {
  // The only user in the list, and so the only peer expected to receive the mood below.
  addUser(301, 0, 0, 1);
  Preference::writeStringWithVal("myNickname", "Ann Lee");
  Preference::writeStringWithVal("myMood", "calm");
  page->cancelBtn();  // the fields take the stored values
  page->status().setText("");
  page->email().setText("ann@zuna.test");
  page->saveBtn();
  // The mood is sent from another thread, so the recorded messages are complete only after the
  // join.
  joinBroadcasts();
  EXPECT_EQ(Preference::readString("myMood"), "");
  EXPECT_EQ(Preference::readString("myEmail"), "ann@zuna.test");
  // An emptied mood is still announced: the tag goes out with nothing after it.
  EXPECT_EQ(mood, (std::vector<settings_test::Sent>{{301, "[<NEWMOOD>]"}}));
  EXPECT_EQ(profileUpdates, 1);
  EXPECT_EQ(nav->topViewController(), tabs) << "the page stays";
}
