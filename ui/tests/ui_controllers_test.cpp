// Appearance callbacks, navigation, tab bars and modal presentation.
#include <gtest/gtest.h>

#include "ui/navigation_controller.h"
#include "ui/split_view_controller.h"
#include "ui/tab_bar_controller.h"
#include "ui/tests/ui_test_support.h"

using ui_test::UiTest;
using Log = std::vector<std::string>;

// Checks the exact order of load, appear and disappear callbacks as controllers are shown, pushed,
// presented and replaced, and the links between them afterwards. Controllers from make() write
// their callbacks to the fixture's log under their title, and takeLog() returns that log and
// empties it. A bare takeLog() therefore discards the setup's entries, so the next check sees only
// the step under test. Containers built directly, such as NavigationController, add no lines of
// their own. Callbacks run within the call that causes them, while the completions of present and
// dismiss need driver.settle().
TEST_F(UiTest, ShowingAWindowLoadsThenAppearsItsRoot) {
  window->setRootViewController(make("A"));
  EXPECT_EQ(takeLog(), (Log{"A.didLoad"}));  // a hidden window shows nothing yet
  window->makeKeyAndVisible();
  EXPECT_EQ(takeLog(), (Log{"A.willAppear", "A.didAppear"}));
  EXPECT_TRUE(window->isKeyWindow());
  window->setRootViewController(make("B"));
  EXPECT_EQ(takeLog(), (Log{"A.willDisappear", "B.didLoad", "B.willAppear", "A.didDisappear", "B.didAppear"}));
  window->setHidden(true);
  EXPECT_EQ(takeLog(), (Log{"B.willDisappear", "B.didDisappear"}));
}

TEST_F(UiTest, PushAndPopCallBackInThePlatformsOrder) {
  auto nav = std::make_shared<ui::NavigationController>(make("A"));
  window->setRootViewController(nav);
  window->makeKeyAndVisible();
  takeLog();
  auto b = make("B");
  nav->pushViewController(b, true);
  // The incoming controller loads before the outgoing one hears anything. Replacing a window's
  // root differs: there the old root's willDisappear comes before the new one's load.
  EXPECT_EQ(takeLog(), (Log{"B.didLoad", "A.willDisappear", "B.willAppear", "A.didDisappear", "B.didAppear"}));
  EXPECT_EQ(b->navigationController(), nav.get());
  nav->pushViewController(make("C"), false);
  takeLog();
  auto popped = nav->popToRootViewController(true);
  // Both removed controllers, B and C, are returned, including the covered one that gets no
  // callback.
  ASSERT_EQ(popped.size(), 2u);
  // Only the controller on screen hears about it; B was already covered.
  EXPECT_EQ(takeLog(), (Log{"C.willDisappear", "A.willAppear", "C.didDisappear", "A.didAppear"}));
  EXPECT_EQ(nav->popViewController(true), nullptr);  // the root stays
  // Leaving the stack also clears the link to the container.
  EXPECT_EQ(b->parentViewController(), nullptr);
}

TEST_F(UiTest, BackButtonShowsThePreviousTitleAndPops) {
  auto nav = std::make_shared<ui::NavigationController>(make("Friends"));
  window->setRootViewController(nav);
  window->makeKeyAndVisible();
  auto detail = make("Detail");
  bool saved = false;
  detail->navigationItem().setRightBarButtonItem(std::make_shared<ui::BarButtonItem>(
      ui::BarButtonItem::SystemItem::Save, [&](ui::BarButtonItem&) { saved = true; }));
  nav->pushViewController(detail, true);
  // The back button carries the identifier "back", while its text is the title of the page below.
  auto back = driver.find("back");
  ASSERT_TRUE(back);
  EXPECT_EQ(back->visibleText(), "Friends");
  EXPECT_TRUE(driver.tap("Save"));
  EXPECT_TRUE(saved);
  EXPECT_TRUE(driver.back());
  EXPECT_EQ(nav->topViewController()->title(), "Friends");
  // At the root there is nothing to go back to, so the driver reports failure.
  EXPECT_FALSE(driver.back());
}

TEST_F(UiTest, ModalCoversThePresenterUntilDismissedAndRunsCompletionsLater) {
  auto a = make("A");
  window->setRootViewController(a);
  window->makeKeyAndVisible();
  takeLog();
  auto m = make("M");
  int presented = 0, dismissed = 0;
  a->present(m, true, [&] { ++presented; });
  // When presenting, the incoming modal's willAppear comes before the presenter's willDisappear.
  // Dismissal below goes the other way round, with the leaving modal first.
  EXPECT_EQ(takeLog(), (Log{"M.didLoad", "M.willAppear", "A.willDisappear", "M.didAppear", "A.didDisappear"}));
  EXPECT_EQ(presented, 0);  // completions run on the loop's next turn
  driver.settle();
  EXPECT_EQ(presented, 1);
  EXPECT_EQ(a->presentedViewController(), m);
  EXPECT_EQ(m->presentingViewController(), a.get());
  EXPECT_FALSE(a->view()->window());  // the covered view is off screen

  a->present(make("N"), true, [&] { ++presented; });  // already presenting: refused
  driver.settle();
  EXPECT_EQ(presented, 1);
  takeLog();

  // The modal dismisses itself; the call need not come from its presenter.
  m->dismiss(true, [&] { ++dismissed; });
  EXPECT_EQ(takeLog(), (Log{"M.willDisappear", "A.willAppear", "M.didDisappear", "A.didAppear"}));
  driver.settle();
  EXPECT_EQ(dismissed, 1);
  EXPECT_EQ(a->presentedViewController(), nullptr);
  // The covered view left the window during the presentation, so it has to be put back in the same
  // one.
  EXPECT_EQ(a->view()->window(), window.get());
}

TEST_F(UiTest, PresentingFromAChildUsesTheOutermostContainer) {
  auto a = make("A");
  auto nav = std::make_shared<ui::NavigationController>(a);
  window->setRootViewController(nav);
  window->makeKeyAndVisible();
  auto m = make("M");
  a->present(m, false);
  // A is inside the navigation controller, so the container becomes the presenter although A was
  // asked.
  EXPECT_EQ(m->presentingViewController(), nav.get());
  EXPECT_EQ(nav->visibleViewController(), m);
  a->dismiss(false);  // a child asks: the container's modal goes
  EXPECT_EQ(nav->presentedViewController(), nullptr);
}

TEST_F(UiTest, TabBarSwitchesAppearanceAndAsksItsDelegate) {
  struct Refuser : ui::TabBarControllerDelegate {
    bool tabBarControllerShouldSelectViewController(ui::TabBarController&, ui::ViewController& vc) override {
      // Only the tab titled "Locked" is refused; other tabs can be selected.
      return vc.title() != "Locked";
    }
  } refuser;
  auto tabs = std::make_shared<ui::TabBarController>();
  auto friendsNav = std::make_shared<ui::NavigationController>(make("Friends"));
  tabs->setViewControllers({friendsNav, make("Recents"), make("Locked")});
  tabs->setDelegate(&refuser);
  window->setRootViewController(tabs);
  window->makeKeyAndVisible();
  // Only the selected tab loads its view. "Recents" and "Locked" stay unloaded, and the load of
  // "Recents" shows up in the log when it is first chosen.
  EXPECT_EQ(takeLog(), (Log{"Friends.didLoad", "Friends.willAppear", "Friends.didAppear"}));
  EXPECT_TRUE(driver.tap("Recents"));
  EXPECT_EQ(takeLog(), (Log{"Recents.didLoad", "Friends.willDisappear", "Recents.willAppear",
                            "Friends.didDisappear", "Recents.didAppear"}));
  EXPECT_TRUE(driver.tap("Locked"));  // the tap lands, the delegate refuses
  EXPECT_EQ(tabs->selectedIndex(), 1);
  // Tapping the selected navigation tab returns it to its root.
  tabs->setSelectedIndex(0);
  friendsNav->pushViewController(make("Deep"), false);
  // The stack holds two pages at this point. Tapping the tab that is already selected pops "Deep"
  // and leaves "Friends".
  EXPECT_TRUE(tabs->tapTab(0));
  EXPECT_EQ(friendsNav->viewControllers().size(), 1u);
}

TEST_F(UiTest, SplitViewShowsBothPanes) {
  auto split = std::make_shared<ui::SplitViewController>();
  split->setViewControllers({make("Left"), make("Right")});
  window->setRootViewController(split);
  window->makeKeyAndVisible();
  auto l = takeLog();
  // Searches the log instead of comparing it whole, so the order in which the panes appear is left
  // open.
  EXPECT_NE(std::find(l.begin(), l.end(), "Left.didAppear"), l.end());
  EXPECT_NE(std::find(l.begin(), l.end(), "Right.didAppear"), l.end());
  EXPECT_EQ(split->viewControllers()[1]->view()->frame().x(), 321);
}

TEST_F(UiTest, DismissingTheFirstModalTakesTheWholeChainDown) {
  auto a = make("A");
  window->setRootViewController(a);
  window->makeKeyAndVisible();
  auto b = make("B");
  auto c = make("C");
  a->present(b, false);
  b->present(c, false);
  // The stack counts the root and both modals: A, B and C.
  EXPECT_EQ(window->controllerStack().size(), 3u);
  takeLog();
  a->dismiss(true);
  EXPECT_EQ(takeLog(), (Log{"C.willDisappear", "A.willAppear", "C.didDisappear", "A.didAppear"}))
      << "B was already covered";
  EXPECT_EQ(window->controllerStack().size(), 1u);
  // The links are cleared along the whole chain, also for B, which never heard of the dismissal.
  EXPECT_EQ(c->presentingViewController(), nullptr);
  EXPECT_EQ(b->presentedViewController(), nullptr);
}

TEST_F(UiTest, ReplacingTheStackShowsTheNewTopAndTellsTheDelegate) {
  struct Watcher : ui::NavigationControllerDelegate {
    std::vector<std::string> shown;
    void navigationControllerDidShowViewControllerAnimated(ui::NavigationController&, ui::ViewController& vc,
                                                           bool) override {
      shown.push_back(vc.title());
    }
  } watcher;
  auto nav = std::make_shared<ui::NavigationController>(make("A"));
  nav->setDelegate(&watcher);
  window->setRootViewController(nav);
  window->makeKeyAndVisible();
  // Kept so that the same root object can go into the new stack and be pushed again at the end.
  auto a = nav->topViewController();
  nav->pushViewController(make("B"), true);
  takeLog();
  nav->setViewControllers({a, make("C"), make("D")}, false);
  // C sits between A and D and is never on screen, so it is not even loaded. B leaves the stack
  // and gets the disappear callbacks.
  EXPECT_EQ(takeLog(), (Log{"D.didLoad", "B.willDisappear", "D.willAppear", "B.didDisappear", "D.didAppear"}));
  EXPECT_EQ(nav->viewControllers().size(), 3u);
  // The delegate was set before the window was shown, yet the first page A is not reported. C is
  // missing too, as it was never shown.
  EXPECT_EQ(watcher.shown, (std::vector<std::string>{"B", "D"}));
  EXPECT_EQ(driver.find("back")->visibleText(), "C");
  nav->pushViewController(a, true);  // already in the stack: refused
  EXPECT_EQ(nav->viewControllers().size(), 3u);
}
