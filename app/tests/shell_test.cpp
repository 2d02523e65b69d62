// The shells: the tablet's left pane and toolbar, the four-button bar, rotation rules.
#include <gtest/gtest.h>

#include "account/placeholders.h"
#include "contacts/placeholders.h"
#include "groups/placeholders.h"
#include "messaging/placeholders.h"
#include "paidcalls/placeholders.h"
#include "settings/navigation_controller.h"
#include "settings/placeholders.h"
#include "app/left_pane.h"
#include "app/tabbar_view.h"
#include "app/tests/app_delegate_test_support.h"
#include "contacts/friends_controller.h"
#include "messaging/recent_call_controller.h"
#include "platform/notification_center.h"
#include "platform/threads.h"
#include "settings/pages/settings_wiring.h"
#include "settings/pages/testpage.h"
#include "store/db_manager.h"
#include "store/users.h"
#include "ui/navigation_controller.h"

using app_test::AppTest;

namespace {
// Launches the application as a registered tablet user with a complete profile. The name and index
// stored here are the ones the header test expects to find on the user's page.
class TabletShellTest : public AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    // The tablet flag and the account have to be in place before launch(), which builds the panes
    // the tests then use.
    AppSettings::setTablet(true);
    AppSettings::writeBoolWithVal("Registered", true);
    AppSettings::writeBoolWithVal("ProfileComplete", true);
    AppSettings::writeStringWithVal("myNickname", std::string("Ana"));
    AppSettings::writeIntWithVal("myIDX", 4660);
    launch();
  }
  // The stack that holds the right pane. Its root is the pane itself, so a size of 1 means no page
  // lies on top of it.
  ui::NavigationController& rightNav() { return *delegate->rightPad->navigationController(); }
};
}  // namespace

TEST_F(AppTest, TheLeftPaneIsForTabletsOnly) {
  // The constructor is expected to throw, so FAIL() is reached only if a pane was made on a phone.
  try {
    LeftTabbarViewController pane;
    FAIL() << "made on a phone";
  } catch (const PadOnlyError& e) {
    EXPECT_STREQ(e.what(), "pad only");
  }
}

TEST_F(TabletShellTest, ToolbarButtonsSelectTheRightPaneFromItsRoot) {
  // Puts a page over the right pane, so the tap has something to remove: the stack must shrink
  // from 2 to 1 as well as change tab.
  rightNav().pushViewController(std::make_shared<ui::ViewController>(), false);
  ASSERT_TRUE(driver.tap("Interphone"));
  EXPECT_EQ(delegate->rightPad->selectedIndex(), 2);
  EXPECT_EQ(rightNav().viewControllers().size(), 1u);
  // The highlight moves 80 points per button from a start of 20, so button 2 puts it at 180.
  EXPECT_EQ(delegate->leftPad->selectionView->frame().x(), 20 + 80 * 2);
}

TEST_F(TabletShellTest, DuringACallOnlyContactsReacts) {
  // The tap on Settings still finds its button and returns true; what the call suppresses is the
  // tab change, so the index stays 0.
  delegate->iscalling = true;
  ASSERT_TRUE(driver.tap("Settings"));
  EXPECT_EQ(delegate->rightPad->selectedIndex(), 0);
  // Sets the tab directly, past the toolbar that is blocked during the call, so that the tap on
  // Contacts has a visible change to make.
  delegate->rightPad->setSelectedIndex(3);
  ASSERT_TRUE(driver.tap("Contacts"));
  EXPECT_EQ(delegate->rightPad->selectedIndex(), 0);
}

TEST_F(TabletShellTest, ResetToContactsOnlyActsWhenAnotherTabIsSelected) {
  // Contacts is tab 0 and already selected after launch, so the page pushed here must survive the
  // first reset.
  rightNav().pushViewController(std::make_shared<ui::ViewController>(), false);
  delegate->leftPad->resetToContacts();
  driver.settle();
  EXPECT_EQ(rightNav().viewControllers().size(), 2u) << "contacts already selected: nothing happens";
  // The page from above is still on the stack. With tab 1 selected the same call now does both
  // things: it selects tab 0 and takes the stack back to its root.
  delegate->rightPad->setSelectedIndex(1);
  delegate->leftPad->resetToContacts();
  driver.settle();
  EXPECT_EQ(delegate->rightPad->selectedIndex(), 0);
  EXPECT_EQ(rightNav().viewControllers().size(), 1u);
}

TEST_F(TabletShellTest, HeaderTapShowsTheUsersTimeline) {
  EXPECT_EQ(delegate->leftPad->nameLabel->text(), "Ana");
  ASSERT_TRUE(driver.tap("Ana"));
  // The header leads to the page on tab 4 and fills it from the stored account, so its name and
  // index must match the fixture's Ana and 4660.
  auto album = delegate->rightPad->albumPage();
  EXPECT_EQ(delegate->rightPad->selectedIndex(), 4);
  EXPECT_EQ(album->buttonTag, 10001);
  EXPECT_EQ(album->myName, "Ana");
  EXPECT_EQ(album->currentUserIdx, 4660);
}

TEST_F(TabletShellTest, LockViewAndNewMessages) {
  delegate->leftPad->lockLeftView(true);
  // The lock view has to exist before its frame is read. Unlocking hides this view and keeps it,
  // so the pointer is still valid after the second call.
  ASSERT_TRUE(delegate->leftPad->leftLockView);
  EXPECT_EQ(delegate->leftPad->leftLockView->frame(), ui::Rect(0, 0, 320, 768));
  EXPECT_FALSE(delegate->leftPad->leftLockView->hidden());
  delegate->leftPad->lockLeftView(false);
  EXPECT_TRUE(delegate->leftPad->leftLockView->hidden());
  auto recent = std::dynamic_pointer_cast<RecentPadViewController>(delegate->leftPad->selectedViewController());
  ASSERT_TRUE(recent);
  // Earlier steps may have reloaded the list already, so only the increase by one is checked.
  const int before = recent->reloads;
  delegate->leftPad->refreshWhenNewMsgCome();
  EXPECT_EQ(recent->reloads, before + 1);
}

TEST(ShellTabbarView, FirstTwoButtonsSwitchImagesTheOthersOnlyReport) {
  // Stores the reported indexes in order. The bar is given a plain pointer to it, so it has to
  // outlive the taps.
  struct Recorder : tabbarDelegate {
    std::vector<int> indexes;
    void touchBtnAtIndex(int i) override { indexes.push_back(i); }
  } recorder;
  auto bar = std::make_shared<tabbarView>(ui::Rect(0, 547, 375, 60));
  bar->setDelegate(&recorder);
  // Four buttons share the width of 375, so each is 93.75 wide; they are 36 high inside a bar of
  // 60.
  EXPECT_EQ(bar->button_1->frame(), ui::Rect(375.0 / 4 * 0, 0, 375.0 / 4, 36));
  EXPECT_EQ(bar->lb_3->text(), "ZunaCall");
  // Takes the four image names at the moment of the call, so a set kept from before a tap can be
  // compared with one read after it.
  auto images = [&] {
    return std::vector<std::string>{bar->button_1->currentImage().name, bar->button_2->currentImage().name,
                                    bar->button_3->currentImage().name, bar->button_4->currentImage().name};
  };
  const auto start = images();
  EXPECT_TRUE(bar->button_3->handleTap());
  EXPECT_TRUE(bar->button_4->handleTap());
  EXPECT_EQ(images(), start);
  // The second button turns to its pressed image and the first goes back to normal, while the last
  // two keep theirs.
  EXPECT_TRUE(bar->button_2->handleTap());
  EXPECT_EQ(images(), (std::vector<std::string>{"users_normal.png", "msg_pressed.png", "sipcall_normal.png",
                                                "conf_normal"}));
  EXPECT_TRUE(bar->button_1->handleTap());
  EXPECT_EQ(bar->button_1->currentImage().name, "users_pressed.png");
  // Buttons are numbered from 1 and reports from 0, so tapping 3, 4, 2, 1 gives 2, 3, 1, 0. The
  // last two report although their images stay the same.
  EXPECT_EQ(recorder.indexes, (std::vector<int>{2, 3, 1, 0}));
}

TEST(ShellVersion, SystemVersionReadsAsAFloat) {
  const std::pair<const char*, float> cases[] = {{"9.3.5", 9.3f}, {"10", 10.0f}, {"7.0", 7.0f}, {"8.1.2.4", 8.1f},
                                                 {"", 0.0f},      {"x", 0.0f}};
  for (auto [text, value] : cases) EXPECT_FLOAT_EQ(UIDeviceSystemVersion::parse(text), value) << text;
}

TEST_F(AppTest, RotationRulesFirstMatchWins) {
  // Each step adds a condition and leaves the earlier ones set, so each new answer shows which
  // rule wins: tablet over photo browser, photo browser over allowRotation, and that over the
  // portrait default.
  launch();
  auto& app = ui::Application::shared();
  unsigned portrait = ui::InterfaceOrientationMaskPortrait;
  EXPECT_EQ(delegate->applicationSupportedInterfaceOrientationsForWindow(app, nullptr), portrait);
  delegate->allowRotation = true;
  EXPECT_EQ(delegate->applicationSupportedInterfaceOrientationsForWindow(app, nullptr),
            ui::InterfaceOrientationMaskAllButUpsideDown);
  DQAppDelegate::photoBrowserShowingPhoto = [] { return true; };
  EXPECT_EQ(delegate->applicationSupportedInterfaceOrientationsForWindow(app, nullptr),
            portrait | ui::InterfaceOrientationMaskLandscape);
  AppSettings::setTablet(true);
  EXPECT_EQ(delegate->applicationSupportedInterfaceOrientationsForWindow(app, nullptr),
            ui::InterfaceOrientationMaskLandscape);
  // The hook belongs to the class and not to this delegate, so it is cleared here to keep it from
  // answering in later tests.
  DQAppDelegate::photoBrowserShowingPhoto = nullptr;
}

TEST_F(AppTest, TabBarRotationFollowsTheSelectedPage) {
  // Answers both questions differently from a freely rotating portrait page, so the tab bar can
  // match it only by asking the page.
  struct Landscape : ui::ViewController {
    bool shouldAutorotate() override { return false; }
    unsigned supportedInterfaceOrientations() override { return ui::InterfaceOrientationMaskLandscape; }
  };
  ui::TabBarController tabs;
  tabs.setViewControllers({std::make_shared<Landscape>()});
  EXPECT_FALSE(tabs.shouldAutorotate());
  EXPECT_EQ(tabs.supportedInterfaceOrientations(), ui::InterfaceOrientationMaskLandscape);
}

// Until the tablet's own pages land, its columns show the phone's pages: the conversations on
// the left, read again on a new message; the friends list on the right, read again when a friend
// request comes (it is shown all the time, so no tab choice reads it).
TEST_F(TabletShellTest, TheColumnsShowTheConversationsAndTheFriendsListAndFollowNews) {
  auto recent = std::dynamic_pointer_cast<RecentPadViewController>(delegate->leftPad->selectedViewController());
  ASSERT_TRUE(recent);
  DQMsg m;
  m.idx = 4242;
  m.type = 1;
  m.status = 1;
  m.content = "hello from the left column";
  m.date = std::chrono::system_clock::now();
  ASSERT_GT(DBManager::sharedService().msgDB_insertDQMsg(m), 0);
  // Looks through the page's own list, not the database, so it tells whether the page has read the
  // message yet.
  auto listed = [&] {
    for (const auto& r : recent->recents())
      if (r.idx == 4242 && r.content == "hello from the left column") return true;
    return false;
  };
  // The insert alone changes nothing on screen; the list is read again only when
  // refreshWhenNewMsgCome() is called.
  EXPECT_FALSE(listed());
  delegate->leftPad->refreshWhenNewMsgCome();
  EXPECT_TRUE(listed());
  EXPECT_NE(driver.dump().find("\"hello from the left column\""), std::string::npos);

  auto pad = std::dynamic_pointer_cast<UserPagePadController>(delegate->rightPad->viewControllers().at(0));
  ASSERT_TRUE(pad);
  EXPECT_EQ(delegate->userPagePadController, pad);
  // The left column's refresh asks for the users again, and the grid follows that reload on the
  // main loop: let both finish before a friend arrives unannounced.
  platform::WorkerPool::global().waitIdle();
  // Runs after the workers are idle, because work they finish may still leave a step queued on the
  // main loop.
  platform::RunLoop::main().runPending();
  auto friendOf = std::make_shared<ZunaUser>();
  friendOf->setIdx(4343);
  friendOf->setNickname("Zoe Newfriend");
  // The user list is shared, so it is changed under its lock. Adding to it directly posts no
  // notice, which is why the next dump must not show the new friend.
  DQLock::withUsers([&] { AllUsers::getList().push_back(friendOf); });
  EXPECT_EQ(driver.dump().find("\"Zoe Newfriend\""), std::string::npos);
  // The friends grid of the right column follows the list's reload notice.
  platform::NotificationCenter::defaultCenter().post("NOTI_RELOADUSERPAGE");
  // The dump is taken only after the loop has run, giving the grid the chance to finish a reload
  // that the notice queued.
  platform::RunLoop::main().runPending();
  EXPECT_NE(driver.dump().find("Label \"Zoe Newfriend\""), std::string::npos);
  EXPECT_NE(driver.dump().find("#gridPhoto.4343"), std::string::npos);
}

namespace {

// Hears how the navigation controller shows each page.
struct ShownPages : ui::NavigationControllerDelegate {
  // Keeps the page's kind as text and no reference to the page, so the record stays valid whatever
  // happens to the page later.
  std::vector<std::pair<std::string, bool>> shown;  // kind, animated
  void navigationControllerWillShowViewControllerAnimated(ui::NavigationController&, ui::ViewController& vc,
                                                          bool animated) override {
    shown.emplace_back(vc.kind(), animated);
  }
};

}  // namespace

// No control of the friends page leads to the developer page; its pushToDebug pushes it onto
// the right pane's stack without animation, whatever tab shows.
TEST_F(TabletShellTest, TheFriendsPagesPushToDebugShowsTheDeveloperPageWithoutAnimation) {
  installSettingsWiring();
  auto pad = delegate->userPagePadController;
  ASSERT_TRUE(pad);
  // Moves away from the friends tab first, so the push is shown to work while that page is not the
  // selected one.
  delegate->rightPad->setSelectedIndex(3);
  driver.settle();
  ShownPages pages;
  // The recorder is a local object, so the earlier delegate is remembered and put back before the
  // test ends, leaving the controller no pointer to a dead object.
  auto* before = rightNav().delegate();
  rightNav().setDelegate(&pages);
  pad->pushToDebug();
  driver.settle();
  rightNav().setDelegate(before);
  // Comparing the whole list also proves that exactly one page was shown, with no page in between.
  EXPECT_EQ(pages.shown, (std::vector<std::pair<std::string, bool>>{{"testpage", false}}));
  auto page = std::dynamic_pointer_cast<testpage>(rightNav().topViewController());
  ASSERT_TRUE(page);
  EXPECT_EQ(testpage::loaded(), page);
  EXPECT_NE(driver.dump().find("[testpage]"), std::string::npos) << driver.dump();
}
