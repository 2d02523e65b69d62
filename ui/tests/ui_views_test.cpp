// Views, controls, text entry and the driver's reading of the screen.
#include <gtest/gtest.h>

#include "ui/collection_view.h"
#include "ui/controls.h"
#include "ui/gesture.h"
#include "ui/navigation_controller.h"
#include "ui/text_input.h"
#include "ui/tests/ui_test_support.h"

using ui_test::UiTest;

TEST(UiView, HierarchyOrderTagsAndWindowCoordinates) {
  ui::Application::resetForTesting();
  auto w = std::make_shared<ui::Window>(ui::Rect(0, 0, 320, 480));
  auto a = std::make_shared<ui::View>(ui::Rect(10, 20, 100, 100));
  auto b = std::make_shared<ui::View>(ui::Rect(5, 5, 10, 10));
  auto c = std::make_shared<ui::View>();
  b->setTag(101);
  w->addSubview(a);
  a->addSubview(b);
  a->addSubview(c);
  EXPECT_EQ(a->viewWithTag(101), b);
  EXPECT_EQ(b->window(), w.get());
  // Each parent's origin is added on the way up: 10 + 5 = 15 across, 20 + 5 = 25 down. The size
  // stays as it is.
  EXPECT_EQ(b->frameInWindow(), ui::Rect(15, 25, 10, 10));
  // Subviews are kept back to front, so the front one is last: `b, c` becomes `c, b`.
  a->bringSubviewToFront(b.get());
  EXPECT_EQ(a->subviews().back(), b);
  c->addSubview(b);  // moving a view takes it from its old parent
  // Only `c` is left in `a`; `b` now hangs one level deeper, under `c`.
  EXPECT_EQ(a->subviews().size(), 1u);
  b->removeFromSuperview();
  // The test's own pointer keeps `b` alive after it leaves its parent, so the cleared links can be
  // read here.
  EXPECT_EQ(b->window(), nullptr);
  EXPECT_EQ(b->superview(), nullptr);
}

TEST(UiView, ButtonTitlesPerStateAndTargets) {
  auto b = std::make_shared<ui::Button>();
  b->setTitle("Go");
  b->setTitle("Going", ui::ControlStateSelected);
  b->setImage(ui::Image("minimize"));
  int taps = 0;
  b->addTarget(ui::ControlEvent::TouchUpInside, [&](ui::Control&) { ++taps; });
  EXPECT_TRUE(b->handleTap());
  b->setSelected(true);
  EXPECT_EQ(b->currentTitle(), "Going");
  // The image was set for the normal state only; a selected button without an image of its own
  // shows that one.
  EXPECT_EQ(b->currentImage().name, "minimize");
  b->setEnabled(false);
  EXPECT_EQ(b->currentTitle(), "Going") << "disabled and selected falls back to selected";
  EXPECT_FALSE(b->handleTap());
  // The one tap counted came before the button was disabled. A disabled button returns false and
  // runs no target.
  EXPECT_EQ(taps, 1);
}

TEST(UiView, TextFieldAsksItsDelegateForEveryCharacter) {
  // Declared before the field, so it is destroyed after it: the field is handed a plain pointer.
  struct MaxFour : ui::TextFieldDelegate {
    int returns = 0;
    bool textFieldShouldChangeCharactersInRangeReplacementString(ui::TextField& f, ui::TextRange r,
                                                                 const std::string& s) override {
      // Works out the size after the change, in bytes: old text, less the range replaced, plus the
      // new text. With "123" in the field, "4" gives 3 - 0 + 1 = 4 and passes; "5" would then give
      // 5 and is refused.
      return f.text().size() - r.length + s.size() <= 4;
    }
    bool textFieldShouldReturn(ui::TextField& f) override {
      ++returns;
      f.resignFirstResponder();
      return false;
    }
  } delegate;
  auto f = std::make_shared<ui::TextField>();
  f->setDelegate(&delegate);
  // Returns how many characters went in. Were the delegate asked once for the whole string, its
  // six bytes would be refused and the field would stay empty; asked one by one, the first four
  // are taken.
  EXPECT_EQ(f->typeText("123456"), 4u);
  EXPECT_EQ(f->text(), "1234");
  EXPECT_TRUE(f->isFirstResponder());
  EXPECT_TRUE(f->deleteBackward());
  EXPECT_EQ(f->typeText("é"), 0u) << "two bytes would make five";
  // Passes on the delegate's answer, which is false here although the delegate did act: it counted
  // the return and ended editing.
  EXPECT_FALSE(f->pressReturn());
  EXPECT_EQ(delegate.returns, 1);
  EXPECT_FALSE(f->isFirstResponder());
}

TEST_F(UiTest, DumpShowsControllersViewsAndStatesButNeverPasswords) {
  auto page = make("Log in");
  auto nav = std::make_shared<ui::NavigationController>(page);
  auto user = std::make_shared<ui::TextField>(ui::Rect(10, 80, 270, 45));
  user->setAccessibilityIdentifier("username");
  user->setPlaceholder("User name");
  auto pass = std::make_shared<ui::TextField>(ui::Rect(10, 130, 270, 45));
  pass->setAccessibilityIdentifier("password");
  pass->setSecureTextEntry(true);
  auto sw = std::make_shared<ui::Switch>();
  sw->setAccessibilityIdentifier("remember");
  page->view()->addSubview(user);
  page->view()->addSubview(pass);
  page->view()->addSubview(sw);
  // The navigation controller is the root and the page sits inside it, so the dump names both in
  // its chain of controllers, and `topViewController` below has to look through the container to
  // find the page.
  window->setRootViewController(nav);
  window->makeKeyAndVisible();
  EXPECT_TRUE(driver.type("username", "ana"));
  EXPECT_TRUE(driver.type("password", "s3cret"));
  EXPECT_TRUE(driver.tap("remember"));
  EXPECT_TRUE(sw->isOn());
  std::string dump = driver.dump();
  EXPECT_NE(dump.find("controllers: NavigationController > LoggingController \"Log in\""), std::string::npos) << dump;
  EXPECT_NE(dump.find("TextField #username \"ana\""), std::string::npos) << dump;
  EXPECT_NE(dump.find("Switch #remember (on)"), std::string::npos) << dump;
  EXPECT_EQ(dump.find("s3cret"), std::string::npos) << dump;
  // One bullet (U+2022) for each of the six characters typed: the length shows, the text does not.
  EXPECT_NE(dump.find("#password \"\u2022\u2022\u2022\u2022\u2022\u2022\" (secure)"), std::string::npos) << dump;
  EXPECT_EQ(driver.topViewController(), page.get());
}

TEST_F(UiTest, HiddenViewsAndViewsUnderNonInteractiveParentsCannotBeTapped) {
  auto page = make("P");
  auto box = std::make_shared<ui::View>(ui::Rect(0, 0, 100, 100));
  auto b = std::make_shared<ui::Button>(ui::Rect(0, 0, 50, 50));
  b->setTitle("Inside");
  box->addSubview(b);
  page->view()->addSubview(box);
  window->setRootViewController(page);
  window->makeKeyAndVisible();
  // The button itself stays enabled and visible; the refusal comes from its parent alone.
  box->setUserInteractionEnabled(false);
  EXPECT_FALSE(driver.tap("Inside"));
  // Interaction is turned on again first, so that hiding the parent is the only thing left that
  // can take the button out of reach.
  box->setUserInteractionEnabled(true);
  box->setHidden(true);
  EXPECT_FALSE(driver.exists("Inside"));
}

TEST_F(UiTest, ATapByTextReachesTheButtonBehindALabelOfTheSameText) {
  auto page = make("P");
  auto button = std::make_shared<ui::Button>(ui::Rect(0, 100, 80, 40));
  button->setTitle("Contacts");
  int taps = 0;
  button->addTarget(ui::ControlEvent::TouchUpInside, [&](ui::Control&) { ++taps; });
  auto title = std::make_shared<ui::Label>(ui::Rect(0, 0, 200, 40));
  title->setText("Contacts");
  page->view()->addSubview(button);
  page->view()->addSubview(title);  // in front of the button
  window->setRootViewController(page);
  window->makeKeyAndVisible();
  // The label was added last and so lies in front, but it takes no tap. The driver has to go on to
  // the next view with the same text instead of stopping at the first match.
  EXPECT_TRUE(driver.tap("Contacts")) << driver.lastError();
  EXPECT_EQ(taps, 1);
  // With no view of that text taking a tap, the tap still fails and says why.
  button->setHidden(true);
  EXPECT_FALSE(driver.tap("Contacts"));
  // With the button hidden only the label still matches, and the error names the type of the view
  // that was found.
  EXPECT_EQ(driver.lastError(), "nothing under Label takes a tap");
  EXPECT_EQ(taps, 1);
}

TEST_F(UiTest, GesturesFireTheirTargetsAndTapsReachAParentRecogniser) {
  auto page = make("P");
  auto header = std::make_shared<ui::View>(ui::Rect(0, 0, 108, 44));
  auto name = std::make_shared<ui::Label>(ui::Rect(55, 6, 150, 30));
  name->setText("Me");
  header->addSubview(name);
  int taps = 0, presses = 0;
  std::vector<ui::Point> pan;
  header->addGestureRecognizer(std::make_shared<ui::TapGestureRecognizer>([&](ui::GestureRecognizer&) { ++taps; }));
  auto lp = std::make_shared<ui::LongPressGestureRecognizer>([&](ui::GestureRecognizer& g) {
    // The handler may run for several states of one press. Counting only the beginning makes one
    // long press count once.
    if (g.state() == ui::GestureState::Began) ++presses;
  });
  header->addGestureRecognizer(lp);
  auto pg = std::make_shared<ui::PanGestureRecognizer>([&](ui::GestureRecognizer& g) {
    // The cast holds because this handler is given to a pan recogniser and to no other kind.
    pan.push_back(static_cast<ui::PanGestureRecognizer&>(g).translationInView());
  });
  header->addGestureRecognizer(pg);
  auto sw = std::make_shared<ui::SwipeGestureRecognizer>();
  sw->setDirection(ui::SwipeDirection::Left);
  header->addGestureRecognizer(sw);
  page->view()->addSubview(header);
  window->setRootViewController(page);
  window->makeKeyAndVisible();
  EXPECT_TRUE(driver.tap("Me"));  // the label takes no touch; its parent's recogniser does
  EXPECT_EQ(taps, 1);
  EXPECT_TRUE(lp->simulateLongPress());
  EXPECT_EQ(presses, 1);
  EXPECT_TRUE(pg->simulatePan({0, 0}, {{5, 0}, {20, 10}}));
  // The translation is measured from where the pan began, not from the point before: the last
  // move, from (5, 0) to (20, 10), reports (20, 10) and not (15, 10).
  EXPECT_EQ(pan.back(), (ui::Point{20, 10}));
  // The recogniser is set to the left, so a swipe to the right is not its own and returns false.
  EXPECT_FALSE(sw->simulateSwipe(ui::SwipeDirection::Right));
  EXPECT_TRUE(sw->simulateSwipe(ui::SwipeDirection::Left));
}

TEST_F(UiTest, AnimationsApplyAtOnceAndCompleteOnTheLoop) {
  auto v = std::make_shared<ui::View>(ui::Rect(0, 0, 10, 10));
  bool done = false;
  ui::View::animate(0.25, [&] { v->setAlpha(0.5); }, [&](bool finished) { done = finished; });
  EXPECT_EQ(v->alpha(), 0.5);
  // The changes are applied inside `animate`, without waiting for the 0.25 seconds, while the
  // completion is left to the run loop. Code that relies on the completion has to let the loop run
  // first, as `settle` does here.
  EXPECT_FALSE(done);
  driver.settle();
  EXPECT_TRUE(done);
}

TEST_F(UiTest, CollectionShowsAGridAndSelectsItems) {
  struct Grid : ui::CollectionViewDataSource, ui::CollectionViewDelegate {
    std::vector<ui::IndexPath> picked;
    int collectionViewNumberOfItemsInSection(ui::CollectionView&, int) override { return 7; }
    ui::CollectionViewCellPtr collectionViewCellForItemAtIndexPath(ui::CollectionView& c, ui::IndexPath p) override {
      auto cell = c.dequeueReusableCellWithReuseIdentifierForIndexPath("tile", p);
      auto label = std::make_shared<ui::Label>();
      label->setText("tile " + std::to_string(p.item()));
      // A cell from the pool may still hold the label of the item it showed before. The loop walks
      // a copy of the list because each removal changes the cell's own.
      for (auto& s : std::vector<ui::ViewPtr>(cell->contentView().subviews())) s->removeFromSuperview();
      cell->contentView().addSubview(label);
      return cell;
    }
    void collectionViewDidSelectItemAtIndexPath(ui::CollectionView&, ui::IndexPath p) override { picked.push_back(p); }
  } grid;
  auto page = make("P");
  auto cv = std::make_shared<ui::CollectionView>(ui::Rect(0, 0, 200, 400));
  // Three items and two gaps fill the width exactly: 3 × 60 + 2 × 10 = 200. Items 0 to 2 make the
  // first row, and item 3 starts the second at 60 + 10 = 70 down.
  cv->layout().itemSize = {60, 60};
  // The class has to be known under "tile" before the data source is asked for cells: it dequeues
  // by that name and uses the result without a check for null.
  cv->registerClass<ui::CollectionViewCell>("tile");
  cv->setDataSource(&grid);
  cv->setDelegate(&grid);
  page->view()->addSubview(cv);
  window->setRootViewController(page);
  window->makeKeyAndVisible();
  driver.settle();
  // 200 points hold three 60-point items with 10-point gaps.
  EXPECT_EQ(cv->frameForItemAtIndexPath({0, 3}), ui::Rect(0, 70, 60, 60));
  // The text belongs to the label inside the cell, yet the tap ends as a selection of the cell's
  // item, here the second one of the second row.
  EXPECT_TRUE(driver.tap("tile 4"));
  EXPECT_EQ(grid.picked, (std::vector<ui::IndexPath>{{0, 4}}));
}

TEST(UiView, TextViewTakesReturnAsANewLineUnlessTheDelegateSends) {
  struct Sender : ui::TextViewDelegate {
    std::vector<std::string> sent;
    bool textViewShouldChangeTextInRangeReplacementText(ui::TextView& v, ui::TextRange,
                                                        const std::string& s) override {
      // Everything but a return goes in as typed. A return sends the text, empties the view and is
      // refused, so the line feed does not end up in the emptied view.
      if (s != "\n") return true;
      sent.push_back(v.text());
      v.setText("");
      return false;
    }
  } sender;
  auto tv = std::make_shared<ui::TextView>(ui::Rect(0, 0, 200, 40));
  EXPECT_TRUE(tv->pressReturn());
  EXPECT_EQ(tv->text(), "\n");
  // Clears the line feed from the check above; otherwise the delegate would be sent "\nhi" instead
  // of "hi".
  tv->setText("");
  tv->setDelegate(&sender);
  tv->typeText("hi");
  EXPECT_FALSE(tv->pressReturn());
  EXPECT_EQ(sender.sent, (std::vector<std::string>{"hi"}));
  EXPECT_EQ(tv->text(), "");
  tv->setEditable(false);
  // Focus is given up as well, so the typing that follows cannot carry on an edit already begun
  // while the view was editable.
  tv->resignFirstResponder();
  EXPECT_EQ(tv->typeText("x"), 0u);
}
