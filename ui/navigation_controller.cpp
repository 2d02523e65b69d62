// Navigation controllers and their bar.
#include "ui/navigation_controller.h"

#include "ui/main_thread.h"

#include <algorithm>
#include <iterator>

#include "platform/log.h"
#include "ui/tab_bar_controller.h"
#include "ui/window.h"

namespace ui {

namespace {
// Keeps a stack of controllers and shows the view of the top one under a bar rebuilt from that
// controller's navigation item. Each stack change follows one order: newcomers go through adopt,
// stack_ is changed, transition swaps the views and sends the callbacks, and release lets go of
// those that left. transition and installTopView read the top from stack_, so the stack must be
// updated before they run. The bar holds no page state: item changes and stack changes only ask it
// for a new layout.
constexpr double kBarHeight = 64;  // status bar and bar

}  // namespace

// The controller holds the bar by shared pointer, so the bar points back with a plain one; a
// shared pointer here would keep both alive for good.
NavigationBar::NavigationBar(NavigationController* owner) : owner_(owner) {}

void NavigationBar::layoutSubviews() {
  // Iterates over a copy, since removeFromSuperview changes the list being walked.
  for (auto& v : std::vector<ViewPtr>(subviews())) v->removeFromSuperview();
  if (!owner_) return;
  auto stack = owner_->viewControllers();
  if (stack.empty()) return;
  ViewController& top = *stack.back();
  NavigationItem& item = top.navigationItem();
  // Content starts below the 20 points of the status bar, so in a bar 64 high the buttons and
  // title get 44.
  double w = bounds().width(), y = 20, h = bounds().height() - 20;
  double x = 8;
  // Places views from the left edge and moves x on: the back button takes 8 to 88, and the next
  // item starts at 96. What is left of x later bounds the title label.
  auto placeLeft = [&](ViewPtr v, double width) {
    v->setFrame(Rect(x, y, width, h));
    addSubview(v);
    x += width + 8;
  };
  // Left items replace the back button unless the item says they supplement it; the root never
  // gets one.
  bool showBack = stack.size() > 1 && !item.hidesBackButton() &&
                  (item.leftBarButtonItems().empty() || item.leftItemsSupplementBackButton());
  if (showBack) {
    ViewController& prev = *stack[stack.size() - 2];
    // The text comes from the page below, the one a tap returns to: its back item's title first,
    // then its own title, then "Back".
    std::string title = prev.navigationItem().backBarButtonItem()
                            ? prev.navigationItem().backBarButtonItem()->title()
                            : (prev.navigationItem().title().empty() ? "Back" : prev.navigationItem().title());
    auto back = std::make_shared<Button>(ButtonType::System);
    back->setTitle(title);
    back->setAccessibilityIdentifier("back");
    NavigationController* nav = owner_;
    back->addTarget(ControlEvent::TouchUpInside, [nav](Control&) { nav->popViewController(true); });
    placeLeft(back, 80);
  }
  for (auto& i : item.leftBarButtonItems())
    placeLeft(i->customView() ? i->customView() : BarButtonItem::makeButton(i),
              i->customView() ? i->customView()->frame().width() : 60);
  double right = w - 8;
  // Runs from the right edge inwards, so the first item is the outermost. In a bar 320 wide, two
  // 60-point buttons land at 252 and 184, and the title may then reach to 176.
  for (auto& i : item.rightBarButtonItems()) {
    ViewPtr v = i->customView() ? i->customView() : BarButtonItem::makeButton(i);
    double width = i->customView() ? i->customView()->frame().width() : 60;
    right -= width;
    v->setFrame(Rect(right, y, width, h));
    addSubview(v);
    right -= 8;
  }
  // A title view keeps its size and is centred on the whole bar, whatever the buttons take: 100 by
  // 30 in a bar of 320 by 64 sits at (110, 27). A plain title is instead centred in the gap
  // between the buttons.
  if (auto tv = item.titleView()) {
    Rect f = tv->frame();
    tv->setFrame(Rect((w - f.width()) / 2, y + (h - f.height()) / 2, f.width(), f.height()));
    addSubview(tv);
  } else if (!item.title().empty()) {
    // The width is held at 0 or more, as wide buttons on both sides can bring right below x.
    auto label = std::make_shared<Label>(Rect(x, y, std::max(0.0, right - x), h));
    label->setText(item.title());
    label->setTextAlignment(TextAlignment::Center);
    label->setFont(titleFont_.value_or(Font::boldSystemFont(17)));
    if (titleColor_) label->setTextColor(*titleColor_);
    addSubview(label);
  }
}

NavigationController::NavigationController() : bar_(std::make_shared<NavigationBar>(this)) {}

// No transition is needed for the root: nothing is loaded yet, and loadView installs the top view
// later.
NavigationController::NavigationController(ViewControllerPtr root) : NavigationController() {
  if (root) {
    adopt(root);
    stack_.push_back(std::move(root));
  }
}

ViewControllerPtr NavigationController::visibleViewController() const {
  if (auto p = presentedViewController()) return p;
  return topViewController();
}

// Makes the controller a child and ties its item to the bar. The callback holds the bar weakly, so
// an item that outlives the navigation neither keeps the bar alive nor reaches a dead one.
void NavigationController::adopt(const ViewControllerPtr& vc) {
  addChildViewController(vc);
  vc->didMoveToParentViewController(this);
  std::weak_ptr<NavigationBar> bar = bar_;
  vc->navigationItem().setOnChange([bar] {
    if (auto b = bar.lock()) b->setNeedsLayout();
  });
}

// Undoes adopt. Clearing the callback stops a departed page from relaying out this bar. The view
// is removed only if it still sits directly in this controller's view, since it may have been
// placed elsewhere by then; viewIfLoaded avoids loading a view just to remove it.
void NavigationController::release(const ViewControllerPtr& vc) {
  vc->willMoveToParentViewController(nullptr);
  vc->navigationItem().setOnChange(nullptr);
  if (auto v = vc->viewIfLoaded(); v && isViewLoaded() && v->superview() == viewIfLoaded().get()) v->removeFromSuperview();
  vc->removeFromParentViewController();
}

// setView comes before installTopView, which does nothing without a loaded view, and the bar is
// added first because the page is inserted below it.
void NavigationController::loadView() {
  auto v = std::make_shared<View>(Screen::main().bounds());
  setView(v);
  v->addSubview(bar_);
  installTopView();
}

// Makes the view tree match stack_: takes out the views of covered pages, loads the top one if
// needed and puts it under the bar. The page fills the full bounds, so the bar overlaps its first
// 64 points. Running it again with the same top only refreshes frames and the bar.
void NavigationController::installTopView() {
  auto v = viewIfLoaded();
  if (!v) return;
  auto top = topViewController();
  for (auto& c : stack_)
    if (c != top)
      if (auto cv = c->viewIfLoaded(); cv && cv->superview() == v.get()) cv->removeFromSuperview();
  if (top) {
    ViewPtr tv = top->view();
    tv->setFrame(v->bounds());
    if (tv->superview() != v.get()) v->insertSubviewBelowSubview(tv, bar_.get());
  }
  bar_->setFrame(Rect(0, 0, v->bounds().width(), kBarHeight));
  bar_->setHidden(barHidden_);
  bar_->setNeedsLayout();
}

void NavigationController::viewWillLayoutSubviews() {
  auto v = viewIfLoaded();
  if (!v) return;
  if (auto top = topViewController(); top && top->viewIfLoaded()) top->viewIfLoaded()->setFrame(v->bounds());
  bar_->setFrame(Rect(0, 0, v->bounds().width(), kBarHeight));
}

// The flag is kept as well as applied, because installTopView sets the bar's hidden state from it
// on every stack change.
void NavigationController::setNavigationBarHidden(bool hidden, bool) {
  barHidden_ = hidden;
  bar_->setHidden(hidden);
}

// Only the top page is on screen, so covered pages get no appearance callbacks when the navigation
// itself appears or disappears.
std::vector<ViewController*> NavigationController::appearanceChildren() const {
  if (stack_.empty()) return {};
  return {stack_.back().get()};
}

void NavigationController::transition(ViewControllerPtr from, ViewControllerPtr to, bool animated) {
  // Holds this controller until the end, as a delegate or appearance callback may drop the last
  // other reference to it.
  auto keep = self();
  bool shown = appearance() == Appearance::Appeared || appearance() == Appearance::Appearing;
  if (to && isViewLoaded()) installTopView();
  if (delegate_ && to) delegate_->navigationControllerWillShowViewControllerAnimated(*this, *to, animated);
  if (shown && from && from != to) from->beginAppearanceTransition(false, animated);
  if (shown && to && from != to) to->beginAppearanceTransition(true, animated);
  // After a push, installTopView has already removed the old view, as its controller is still in
  // the stack. After a pop it has not, so the view goes here, between the begin and end of its
  // disappearance.
  if (from && from != to && isViewLoaded())
    if (auto fv = from->viewIfLoaded(); fv && fv->superview() == viewIfLoaded().get()) fv->removeFromSuperview();
  if (shown && from && from != to) from->endAppearanceTransition();
  if (shown && to && from != to) to->endAppearanceTransition();
  bar_->setNeedsLayout();
  if (auto* tabs = tabBarController()) tabs->updateBarForPushedPages();
  if (delegate_ && to) delegate_->navigationControllerDidShowViewControllerAnimated(*this, *to, animated);
}

void NavigationController::pushViewController(ViewControllerPtr vc, bool animated) {
  UI_ASSERT_MAIN_THREAD();
  if (!vc) return;
  // A controller has one view and one parent, so it can stand in the stack only once; a second
  // push is logged and ignored.
  if (std::find(stack_.begin(), stack_.end(), vc) != stack_.end()) {
    ZLOGE("ui") << "push " << vc->kind() << ": already in the navigation stack";
    return;
  }
  auto from = topViewController();
  adopt(vc);
  stack_.push_back(vc);
  // The flags are on only during the transition, so appearance callbacks can tell a push or pop
  // from being covered or uncovered.
  vc->setMovingFlags(true, false);
  transition(from, vc, animated);
  vc->setMovingFlags(false, false);
}

ViewControllerPtr NavigationController::popViewController(bool animated) {
  UI_ASSERT_MAIN_THREAD();
  if (stack_.size() <= 1) return nullptr;
  // This reference keeps the page alive once it is off the stack. It stays a child until
  // transition has sent its callbacks; only then does release detach it.
  auto old = stack_.back();
  stack_.pop_back();
  old->setMovingFlags(false, true);
  transition(old, stack_.back(), animated);
  release(old);
  old->setMovingFlags(false, false);
  return old;
}

std::vector<ViewControllerPtr> NavigationController::popToRootViewController(bool animated) {
  if (stack_.empty()) return {};
  return popToViewController(stack_.front().get(), animated);
}

void NavigationController::closeWithAbove(ViewController& vc, bool animated) {
  auto* nav = vc.navigationController();
  if (!nav) return;
  if (nav->presentingViewController()) {
    nav->dismiss(animated);
    return;
  }
  const auto& stack = nav->stack_;
  // With A, B, C stacked and B given, the target is A, so B and C both go.
  auto it = std::find_if(stack.begin(), stack.end(), [&vc](auto& c) { return c.get() == &vc; });
  if (it != stack.end() && it != stack.begin()) nav->popToViewController(std::prev(it)->get(), animated);
}

// Drops everything above the target: from A, B, C, D with target B, it returns C and D, lowest
// first. Empty when the target is already on top or not in the stack. Only the old top gets
// appearance callbacks, since the pages between were not on screen.
std::vector<ViewControllerPtr> NavigationController::popToViewController(ViewController* target, bool animated) {
  auto it = std::find_if(stack_.begin(), stack_.end(), [target](auto& c) { return c.get() == target; });
  if (it == stack_.end() || it + 1 == stack_.end()) return {};
  std::vector<ViewControllerPtr> popped(it + 1, stack_.end());
  stack_.erase(it + 1, stack_.end());
  auto oldTop = popped.back();
  oldTop->setMovingFlags(false, true);
  transition(oldTop, stack_.back(), animated);
  for (auto& c : popped) release(c);
  oldTop->setMovingFlags(false, false);
  return popped;
}

// Adopts only newcomers and releases only those that left, so a page in both lists keeps its
// parent. Going from A, B to A, C adopts C, moves from B to C, then releases B. An empty list
// leaves no top, and transition then just removes the old view. With the same top, the bar is
// still laid out again, since the pages below decide the back button.
void NavigationController::setViewControllers(std::vector<ViewControllerPtr> vcs, bool animated) {
  auto oldTop = topViewController();
  auto old = stack_;
  for (auto& c : vcs)
    if (c && std::find(old.begin(), old.end(), c) == old.end()) adopt(c);
  std::erase(vcs, nullptr);
  stack_ = vcs;
  auto newTop = topViewController();
  if (oldTop != newTop) transition(oldTop, newTop, animated);
  else bar_->setNeedsLayout();
  for (auto& c : old)
    if (std::find(stack_.begin(), stack_.end(), c) == stack_.end()) release(c);
}

bool NavigationController::swipeBack() {
  // A presented controller covers the stack, so a swipe must not pop a page beneath it.
  if (!swipeBackEnabled_ || stack_.size() < 2 || presentedViewController()) return false;
  return popViewController(true) != nullptr;
}

bool NavigationController::shouldAutorotate() {
  auto top = topViewController();
  return top ? top->shouldAutorotate() : ViewController::shouldAutorotate();
}

unsigned NavigationController::supportedInterfaceOrientations() {
  auto top = topViewController();
  return top ? top->supportedInterfaceOrientations() : ViewController::supportedInterfaceOrientations();
}

InterfaceOrientation NavigationController::preferredInterfaceOrientationForPresentation() {
  auto top = topViewController();
  return top ? top->preferredInterfaceOrientationForPresentation()
             : ViewController::preferredInterfaceOrientationForPresentation();
}

}  // namespace ui
