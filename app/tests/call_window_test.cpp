// The call window: shown above everything, shrunk and enlarged, taken down when the call ends.
#include <gtest/gtest.h>

#include "account/placeholders.h"
#include "contacts/placeholders.h"
#include "groups/placeholders.h"
#include "messaging/placeholders.h"
#include "paidcalls/placeholders.h"
#include "settings/navigation_controller.h"
#include "settings/placeholders.h"
#include "app/left_pane.h"
#include "app/tests/app_delegate_test_support.h"

using app_test::AppTest;

namespace {

// Drives the delegate's call window from launch to teardown. A test launches the application,
// hands a DQCallingBoard to launchCallingBoard, then taps the window's button or ends the call,
// and reads the result from the delegate's windows, its static call flags and the thin bar,
// callingView. The flags belong to the class and not to a window, so several tests check that they
// follow the window when it shrinks, closes or is replaced. launch() has to come first, because it
// creates the delegate. The last test covers the wait indicator's separate window.
class CallWindowTest : public AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    // Written after the base SetUp, which resets the settings, and before launch(), which each
    // test calls itself. A test can therefore still change a value before the delegate starts.
    AppSettings::writeBoolWithVal("Registered", true);
    AppSettings::writeBoolWithVal("ProfileComplete", true);
  }
  // Only builds the board; nothing is shown until a test passes it to launchCallingBoard.
  std::shared_ptr<DQCallingBoard> call(int direction, const std::string& name = "Ana") {
    auto board = std::make_shared<DQCallingBoard>();
    board->setDirection(direction);
    board->setDisplayName(name);
    return board;
  }
  // Records the names of the notifications the call window posts.
  std::vector<std::string> watch() {
    // Call this before the action under test, since only later posts reach posted.
    for (const char* n : {"maxSizeAction", "poptoFile", "poptoPhoto", "minSizeAction"})
      observers.emplace_back(platform::NotificationCenter::defaultCenter(),
                             platform::NotificationCenter::defaultCenter().addObserver(
                                 n, [this](const platform::Notification& note) { posted.push_back(note.name); }));
    return {};
  }
  // Kept in the fixture because the callbacks capture it and write to posted.
  std::vector<platform::ScopedObserver> observers;
  // Names in the order posted, never cleared within a test, so a later check must list the earlier
  // names too.
  std::vector<std::string> posted;
};

}  // namespace

TEST_F(CallWindowTest, ACallScreenGetsAnEnlargedWindowAboveEveryOther) {
  launch();
  auto alertWindow = std::make_shared<ui::Window>();
  // An existing window at alert + 5 makes the expected level alert + 6: the call window goes one
  // above the highest, not to a fixed level.
  alertWindow->setWindowLevel(ui::WindowLevelAlert + 5);
  auto board = call(1);
  delegate->launchCallingBoard(board);
  driver.settle();
  ASSERT_TRUE(delegate->callWindow);
  EXPECT_TRUE(DQAppDelegate::callingBoardUp);
  EXPECT_TRUE(delegate->iscalling);
  EXPECT_EQ(DQAppDelegate::currentCallingBoard, board);
  EXPECT_FALSE(DQAppDelegate::callWindowMinimised);
  EXPECT_EQ(delegate->callWindow->windowLevel(), ui::WindowLevelAlert + 6);
  EXPECT_TRUE(delegate->callWindow->isKeyWindow());
  EXPECT_EQ(delegate->callWindow->frame(), ui::Rect(0, 0, 375, 667));
  // x is 375 - 50 - 10 = 315, which leaves a margin of 10 at the right edge.
  EXPECT_EQ(delegate->minimizeButton->frame(), ui::Rect(375 - 50 - 10, 10, 50, 50));
  EXPECT_EQ(delegate->minimizeButton->currentImage().name, "minimize");
  EXPECT_TRUE(board->isVisible());
  std::string dump = driver.dump();
  // The dump lists the topmost window first, so the smaller offset is the one on top. A missing
  // board gives npos, the largest value, and fails.
  EXPECT_LT(dump.find("[DQCallingBoard]"), dump.find("[XDTabBarController]")) << "the call is on top:\n" << dump;
}

TEST_F(CallWindowTest, TheButtonShrinksAndEnlargesTheWindow) {
  launch();
  watch();
  auto board = call(0);
  delegate->launchCallingBoard(board);
  ASSERT_TRUE(driver.tap("minimize"));
  EXPECT_TRUE(DQAppDelegate::callWindowMinimised);
  EXPECT_EQ(delegate->callWindow->alpha(), 0.5);
  EXPECT_EQ(delegate->callWindow->frame(), ui::Rect(375 - 50 - 10, 64, 50, 50));
  // The frame is relative to the call window, so the button moves to its origin and fills the 50
  // by 50 window.
  EXPECT_EQ(delegate->minimizeButton->frame(), ui::Rect(0, 0, 50, 50));
  EXPECT_EQ(delegate->minimizeButton->currentImage().name, "maximize");
  EXPECT_TRUE(board->view()->hidden());
  EXPECT_EQ(posted, (std::vector<std::string>{"minSizeAction"}));
  // While shrunk, the main shell can be used.
  EXPECT_TRUE(driver.tap("Friends"));
  // The tap still finds the button as "minimize", although its image is now "maximize".
  ASSERT_TRUE(driver.tap("minimize"));
  EXPECT_FALSE(DQAppDelegate::callWindowMinimised);
  EXPECT_EQ(delegate->callWindow->alpha(), 1);
  EXPECT_EQ(delegate->callWindow->frame(), ui::Rect(0, 0, 375, 667));
  EXPECT_FALSE(board->view()->hidden());
  EXPECT_EQ(posted, (std::vector<std::string>{"minSizeAction", "maxSizeAction", "poptoFile", "poptoPhoto"}));
}

TEST_F(CallWindowTest, ASecondCallScreenKeepsTheWindow) {
  launch();
  auto first = call(1, "Ana");
  delegate->launchCallingBoard(first);
  auto window = delegate->callWindow;
  auto second = call(1, "Bo");
  delegate->launchCallingBoard(second);
  // The second launch moves currentCallingBoard but reuses the window, so the current board and
  // the window's root differ from here on.
  EXPECT_EQ(delegate->callWindow, window);
  EXPECT_EQ(DQAppDelegate::currentCallingBoard, second);
  EXPECT_EQ(window->rootViewController(), first) << "the window keeps showing the first screen";
  EXPECT_TRUE(logged("call window is not nil"));
}

TEST_F(CallWindowTest, EndingAShrunkCallAndStartingAnotherStartsEnlarged) {
  launch();
  auto first = call(1);
  delegate->launchCallingBoard(first);
  ASSERT_TRUE(driver.tap("minimize"));
  EXPECT_TRUE(DQAppDelegate::callWindowMinimised);
  // Ending goes through the board, yet it must also clear the delegate's window and flags, with
  // exactly one teardown.
  first->endCalling();
  driver.settle();
  EXPECT_FALSE(delegate->callWindow);
  EXPECT_FALSE(DQAppDelegate::callingBoardUp);
  EXPECT_EQ(DQAppDelegate::currentCallingBoard, nullptr);
  EXPECT_EQ(first->teardowns(), 1);
  EXPECT_TRUE(delegate->window->isKeyWindow());
  EXPECT_EQ(delegate->window->rootViewController(), delegate->mainController);

  auto second = call(1);
  delegate->launchCallingBoard(second);
  // Were the flag left set by the first call, the next press would enlarge a window that is
  // already full size.
  EXPECT_FALSE(DQAppDelegate::callWindowMinimised);
  EXPECT_EQ(delegate->callWindow->alpha(), 1);
  ASSERT_TRUE(driver.tap("minimize"));
  EXPECT_TRUE(DQAppDelegate::callWindowMinimised) << "the first press shrinks the new window";
}

TEST_F(CallWindowTest, AnAudioCallEndShowsCallEndOnTheThinBarForTwoSeconds) {
  launch();
  auto label = std::make_shared<ui::Label>(ui::Rect(0, 0, 200, 60));
  label->setTag(100);
  label->setText("00:42");
  delegate->callingView->addSubview(label);
  auto extra = std::make_shared<ui::View>();
  // The view tagged 2000 leaves the bar as soon as the call ends, while the label tagged 100 stays
  // to carry the closing text.
  extra->setTag(2000);
  delegate->callingView->addSubview(extra);
  delegate->callingView->setHidden(false);
  auto board = call(1);
  delegate->launchCallingBoard(board);
  board->endCalling();
  EXPECT_EQ(label->text(), "Call end.");
  EXPECT_FALSE(delegate->callingView->hidden());
  EXPECT_EQ(extra->superview(), nullptr);
  EXPECT_FALSE(board->isVisible());
  // Moves the loop's time without real waiting; the bar must be gone at exactly two seconds.
  platform::RunLoop::main().advance(std::chrono::seconds(2));
  EXPECT_TRUE(delegate->callingView->hidden());
  EXPECT_EQ(label->superview(), nullptr);
}

TEST_F(CallWindowTest, AnOutgoingVideoCallEndShowsNoCallEnd) {
  launch();
  auto label = std::make_shared<ui::Label>(ui::Rect(0, 0, 200, 60));
  label->setTag(100);
  label->setText("00:42");
  delegate->callingView->addSubview(label);
  auto video = std::make_shared<ui::View>();
  video->setTag(2000);
  delegate->callingView->addSubview(video);
  delegate->callingView->setHidden(false);
  // With direction 0, this flag makes the end leave the bar alone. The base SetUp resets
  // TovoManager, so the flag does not reach the next test.
  TovoManager::instance().setUseVideoCall(true);
  auto board = call(0);
  delegate->launchCallingBoard(board);
  board->endCalling();
  // Three seconds is past the two-second delay of the audio case, so a pending hide would have run
  // by now.
  platform::RunLoop::main().advance(std::chrono::seconds(3));
  EXPECT_EQ(label->text(), "00:42");
  EXPECT_EQ(label->superview(), delegate->callingView.get());
  EXPECT_FALSE(delegate->callingView->hidden()) << "the bar stays as it was";
  EXPECT_EQ(video->superview(), delegate->callingView.get());
  EXPECT_FALSE(delegate->callWindow);
}

TEST_F(CallWindowTest, ATallBarLosesItsVideoViewAndHides) {
  launch();
  channel.calls.clear();  // the activation's login
  delegate->callingView->setFrame(ui::Rect(0, 64, 704, 300));
  auto v = std::make_shared<ui::View>();
  v->setTag(101);
  delegate->callingView->addSubview(v);
  delegate->callingView->setHidden(false);
  auto board = call(1);
  delegate->launchCallingBoard(board);
  // Calls the delegate directly instead of ending through the board. The bar must hide at once,
  // without the clock moving.
  delegate->dismissCallingBoard();
  EXPECT_EQ(v->superview(), nullptr);
  EXPECT_TRUE(delegate->callingView->hidden());
  EXPECT_EQ(channel.calls, (std::vector<std::string>{"isBackgroundCallReset"}));
}

TEST_F(CallWindowTest, TheShellWaitsForTheCallAndOpenBoardsClose) {
  // Must precede launch(): with the profile incomplete the root is a plain navigation controller,
  // and the user page is not loaded yet.
  AppSettings::writeBoolWithVal("ProfileComplete", false);
  launch();
  auto nav = std::dynamic_pointer_cast<ui::NavigationController>(delegate->window->rootViewController());
  ASSERT_TRUE(nav);
  auto search = std::make_shared<SearchPageBoard>();
  nav->pushViewController(search, false);
  delegate->launchCallingBoard(call(1));
  // The test still holds search, so a null instance here comes from closing the board, not from
  // its destruction.
  EXPECT_EQ(SearchPageBoard::instance(), nullptr);
  EXPECT_EQ(nav->viewControllers().size(), 1u);
  delegate->launchUserPage();
  EXPECT_FALSE(delegate->userPageLoaded) << "no shell while a call screen is up";
  DQAppDelegate::currentCallingBoard->endCalling();
  // The same request as before now succeeds; the ended call is the only difference.
  delegate->launchUserPage();
  EXPECT_TRUE(delegate->userPageLoaded);
}

TEST_F(CallWindowTest, OnATabletShrinkingSwitchesTheLeftPaneToContacts) {
  AppSettings::setTablet(true);
  // Set before launch() so that the windows are laid out for the wide screen.
  ui::Screen::main().setBounds(ui::Rect(0, 0, 1024, 768));
  launch();
  // Starts away from index 0, so that the switch made by shrinking can be seen.
  delegate->rightPad->setSelectedIndex(2);
  delegate->launchCallingBoard(call(1));
  EXPECT_EQ(delegate->minimizeButton->frame(), ui::Rect(1024 - 68 - 10, 10, 68, 75));
  ASSERT_TRUE(driver.tap("minimize"));
  EXPECT_EQ(delegate->rightPad->selectedIndex(), 0);
  EXPECT_EQ(delegate->callWindow->frame(), ui::Rect(1024 - 68 - 10, 64, 68, 75));
  // The other tests compute their frames from a 375 by 667 screen.
  ui::Screen::main().setBounds(ui::Rect(0, 0, 375, 667));
}

TEST_F(CallWindowTest, WaitIndicatorShowsAndGoes) {
  launch();
  delegate->startSpinner();
  ASSERT_TRUE(delegate->spinnerWindow);
  EXPECT_EQ(delegate->spinnerWindow->frame().size, (ui::Size{70, 70}));
  EXPECT_EQ(delegate->spinnerWindow->windowLevel(), ui::WindowLevelAlert);
  EXPECT_TRUE(delegate->spinner->isAnimating());
  EXPECT_NE(driver.dump().find("#spinner (spinning)"), std::string::npos);
  delegate->stopSpinner();
  EXPECT_FALSE(delegate->spinnerWindow);
  // Searches for the bare word, so a leftover indicator fails the check even if it has stopped
  // spinning.
  EXPECT_EQ(driver.dump().find("spinner"), std::string::npos);
  EXPECT_TRUE(delegate->window->isKeyWindow());
}
