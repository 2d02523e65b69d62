// Tab bar controllers and their bar.
#include "ui/tab_bar_controller.h"

#include <algorithm>

#include "ui/navigation_controller.h"
#include "ui/window.h"

namespace ui {

namespace {
// Shows one of several child controllers above a bar of buttons that is rebuilt on layout from the
// children's tab bar items. A tap runs from the button to tapTab, which asks the delegate and then
// calls select; selection by code enters at select and skips the delegate. The bar and the
// controller share the selected index, so changes to it or to the items must mark the bar for
// layout. The pages' views are swapped in installSelectedView, which waits until the controller's
// own view is loaded.
constexpr double kTabBarHeight = 49;
}

TabBar::TabBar(TabBarController* owner) : owner_(owner) {}

void TabBar::layoutSubviews() {
  // The loop runs over a copy because each removal changes the bar's own list of subviews.
  for (auto& v : std::vector<ViewPtr>(subviews())) v->removeFromSuperview();
  if (!owner_) return;
  const auto& tabs = owner_->viewControllers();
  if (tabs.empty()) return;
  // The tabs share the width equally: four tabs on a bar 320 wide get 80 each, and the third
  // starts at 160.
  double w = bounds().width() / static_cast<double>(tabs.size());
  for (size_t i = 0; i < tabs.size(); ++i) {
    TabBarItem& item = tabs[i]->tabBarItem();
    auto b = std::make_shared<Button>(Rect(w * static_cast<double>(i), 0, w, bounds().height()));
    b->setTitle(item.title());
    bool selected = static_cast<int>(i) == owner_->selectedIndex();
    const Image& img = selected && !item.selectedImage().empty() ? item.selectedImage() : item.image();
    if (!img.empty()) b->setImage(img);
    b->setSelected(selected);
    b->setEnabled(item.enabled());
    b->setTag(item.tag());
    if (item.badgeValue()) b->setAccessibilityLabel("badge " + *item.badgeValue());
    TabBarController* owner = owner_;
    int index = static_cast<int>(i);
    // The index is the tab's place at this layout; tapTab checks its range again, as the tabs may
    // have changed before the next rebuild.
    b->addTarget(ControlEvent::TouchUpInside, [owner, index](Control&) { owner->tapTab(index); });
    addSubview(b);
  }
}

void TabBar::setHidden(bool hidden) {
  // The two reasons for hiding are kept apart, so that clearing one does not show the bar while
  // the other still holds.
  hiddenByCode_ = hidden;
  View::setHidden(hiddenByCode_ || hiddenByPush_);
}

void TabBar::setHiddenByPushedPage(bool v) {
  hiddenByPush_ = v;
  View::setHidden(hiddenByCode_ || hiddenByPush_);
}

void TabBarController::updateBarForPushedPages() {
  bool hide = false;
  if (auto* nav = dynamic_cast<NavigationController*>(selectedViewController().get())) {
    auto stack = nav->viewControllers();
    // The root at index 0 is not asked. A pushed page below the top still counts: with root, A and
    // B, where only A hides the bar, it stays hidden while B is on top.
    for (size_t i = 1; i < stack.size(); ++i) hide = hide || stack[i]->hidesBottomBarWhenPushed();
  }
  bar_->setHiddenByPushedPage(hide);
}

TabBarController::TabBarController() : bar_(std::make_shared<TabBar>(this)) {}

void TabBarController::setViewControllers(std::vector<ViewControllerPtr> vcs, bool animated) {
  auto oldSelected = selectedViewController();
  bool shown = appearance() == Appearance::Appeared || appearance() == Appearance::Appearing;
  std::erase(vcs, nullptr);
  for (auto& c : tabs_)
    if (std::find(vcs.begin(), vcs.end(), c) == vcs.end()) {
      if (c == oldSelected && shown) {
        c->beginAppearanceTransition(false, animated);
        c->endAppearanceTransition();
      }
      c->willMoveToParentViewController(nullptr);
      if (auto v = c->viewIfLoaded()) v->removeFromSuperview();
      // The item may live on with its controller, so it must stop asking this bar for layouts.
      c->tabBarItem().setOnChange(nullptr);
      c->removeFromParentViewController();
    }
  for (auto& c : vcs)
    if (std::find(tabs_.begin(), tabs_.end(), c) == tabs_.end()) {
      addChildViewController(c);
      c->didMoveToParentViewController(this);
    }
  tabs_ = std::move(vcs);
  tabBarItemsChanged();
  // The index is kept as a number. With three tabs and index 2, a new list of two falls back to 0;
  // an empty list also gives 0, for which selectedViewController returns null.
  if (selected_ >= static_cast<int>(tabs_.size()) || selected_ < 0) selected_ = 0;
  auto now = selectedViewController();
  installSelectedView();
  if (shown && now && now != oldSelected) {
    now->beginAppearanceTransition(true, animated);
    now->endAppearanceTransition();
  }
}

void TabBarController::tabBarItemsChanged() {
  // The items' callbacks hold the bar weakly: they do not keep it alive, and do nothing once it is
  // gone.
  std::weak_ptr<TabBar> bar = bar_;
  for (auto& c : tabs_)
    c->tabBarItem().setOnChange([bar] {
      if (auto b = bar.lock()) b->setNeedsLayout();
    });
  bar_->setNeedsLayout();
}

ViewControllerPtr TabBarController::selectedViewController() const {
  if (selected_ < 0 || selected_ >= static_cast<int>(tabs_.size())) return nullptr;
  return tabs_[static_cast<size_t>(selected_)];
}

void TabBarController::setSelectedIndex(int index) { select(index, false); }

void TabBarController::setSelectedViewController(ViewController* vc) {
  auto it = std::find_if(tabs_.begin(), tabs_.end(), [vc](auto& c) { return c.get() == vc; });
  if (it != tabs_.end()) select(static_cast<int>(it - tabs_.begin()), false);
}

void TabBarController::select(int index, bool animated) {
  // Choosing the current tab again ends here, so it causes no appearance calls.
  if (index < 0 || index >= static_cast<int>(tabs_.size()) || index == selected_) return;
  auto keep = self();
  auto from = selectedViewController();
  auto to = tabs_[static_cast<size_t>(index)];
  bool shown = appearance() == Appearance::Appeared || appearance() == Appearance::Appearing;
  // Set before the callbacks below, so code running in them already sees the new selection. Both
  // transitions begin before the views are swapped and end after it.
  selected_ = index;
  if (isViewLoaded()) to->loadViewIfNeeded();
  if (shown && from) from->beginAppearanceTransition(false, animated);
  if (shown) to->beginAppearanceTransition(true, animated);
  installSelectedView();
  if (shown && from) from->endAppearanceTransition();
  if (shown) to->endAppearanceTransition();
  updateBarForPushedPages();
  bar_->setNeedsLayout();
}

bool TabBarController::tapTab(int index) {
  if (index < 0 || index >= static_cast<int>(tabs_.size())) return false;
  auto keep = self();
  auto vc = tabs_[static_cast<size_t>(index)];
  if (!vc->tabBarItem().enabled()) return false;
  // Disabled tabs and refusals by the delegate leave before any state changes, and the caller gets
  // false.
  if (delegate_ && !delegate_->tabBarControllerShouldSelectViewController(*this, *vc)) return false;
  if (index == selected_) {
    if (auto* nav = dynamic_cast<NavigationController*>(vc.get())) nav->popToRootViewController(true);
  } else {
    select(index, true);
  }
  // Also reached when the selected tab was tapped again, so the delegate hears of that too.
  if (delegate_) delegate_->tabBarControllerDidSelectViewController(*this, *vc);
  return true;
}

void TabBarController::loadView() {
  auto v = std::make_shared<View>(Screen::main().bounds());
  setView(v);
  // The bar goes in first because installSelectedView places the page directly below it in the
  // stack of views.
  v->addSubview(bar_);
  installSelectedView();
}

void TabBarController::installSelectedView() {
  auto v = viewIfLoaded();
  if (!v) return;
  auto sel = selectedViewController();
  for (auto& c : tabs_)
    if (c != sel)
      if (auto cv = c->viewIfLoaded(); cv && cv->superview() == v.get()) cv->removeFromSuperview();
  if (sel) {
    ViewPtr sv = sel->view();
    // The page gets the full bounds and runs under the bar. In a view 480 high the bar covers 431
    // to 480.
    sv->setFrame(v->bounds());
    if (sv->superview() != v.get()) v->insertSubviewBelowSubview(sv, bar_.get());
  }
  bar_->setFrame(Rect(0, v->bounds().height() - kTabBarHeight, v->bounds().width(), kTabBarHeight));
  bar_->setNeedsLayout();
}

void TabBarController::viewWillLayoutSubviews() {
  auto v = viewIfLoaded();
  if (!v) return;
  if (auto sel = selectedViewController(); sel && sel->viewIfLoaded()) sel->viewIfLoaded()->setFrame(v->bounds());
  bar_->setFrame(Rect(0, v->bounds().height() - kTabBarHeight, v->bounds().width(), kTabBarHeight));
}

std::vector<ViewController*> TabBarController::appearanceChildren() const {
  if (auto sel = selectedViewController()) return {sel.get()};
  return {};
}

bool TabBarController::shouldAutorotate() {
  auto sel = selectedViewController();
  return sel ? sel->shouldAutorotate() : true;
}

unsigned TabBarController::supportedInterfaceOrientations() {
  auto sel = selectedViewController();
  return sel ? sel->supportedInterfaceOrientations() : ViewController::supportedInterfaceOrientations();
}

InterfaceOrientation TabBarController::preferredInterfaceOrientationForPresentation() {
  auto sel = selectedViewController();
  return sel ? sel->preferredInterfaceOrientationForPresentation()
             : ViewController::preferredInterfaceOrientationForPresentation();
}

}  // namespace ui
