// Split view controllers.
#include "ui/split_view_controller.h"

#include <algorithm>

#include "ui/window.h"

namespace ui {

// Keeps an ordered list of child controllers and lays the first two side by side: pane 0 at a set
// width, pane 1 in the rest. Changes go through setViewControllers, which compares the old list
// with the new one, so a controller in both keeps its parent and gets no appearance calls.
// installViews does nothing until the view is loaded; loadView calls it again, and it ends by
// setting the frames.
SplitViewController::SplitViewController() = default;

void SplitViewController::setViewControllers(std::vector<ViewControllerPtr> vcs) {
  bool shown = appearance() == Appearance::Appeared || appearance() == Appearance::Appearing;
  std::erase(vcs, nullptr);
  for (auto& c : panes_)
    if (std::find(vcs.begin(), vcs.end(), c) == vcs.end()) {
      // The transition begins before the view is taken out and ends after, so the child's
      // callbacks enclose the removal.
      if (shown) c->beginAppearanceTransition(false, false);
      c->willMoveToParentViewController(nullptr);
      if (auto v = c->viewIfLoaded()) v->removeFromSuperview();
      if (shown) c->endAppearanceTransition();
      c->removeFromParentViewController();
    }
  std::vector<ViewControllerPtr> added;
  for (auto& c : vcs)
    if (std::find(panes_.begin(), panes_.end(), c) == panes_.end()) {
      addChildViewController(c);
      c->didMoveToParentViewController(this);
      added.push_back(c);
    }
  panes_ = std::move(vcs);
  installViews();
  if (shown)
    for (auto& c : added) {
      c->beginAppearanceTransition(true, false);
      c->endAppearanceTransition();
    }
}

void SplitViewController::showDetailViewController(ViewControllerPtr vc) {
  // A copy is edited because setViewControllers needs the old panes_ to find and detach the
  // replaced pane.
  auto panes = panes_;
  if (panes.size() < 2) panes.push_back(std::move(vc));
  else panes[1] = std::move(vc);
  setViewControllers(std::move(panes));
}

void SplitViewController::loadView() {
  setView(std::make_shared<View>(Screen::main().bounds()));
  installViews();
}

void SplitViewController::installViews() {
  auto v = viewIfLoaded();
  if (!v) return;
  for (size_t i = 0; i < panes_.size() && i < 2; ++i) {
    ViewPtr pv = panes_[i]->view();
    if (pv->superview() != v.get()) v->addSubview(pv);
  }
  viewWillLayoutSubviews();
}

void SplitViewController::viewWillLayoutSubviews() {
  auto v = viewIfLoaded();
  if (!v) return;
  Rect b = v->bounds();
  bool primaryShown = mode_ != SplitViewControllerDisplayMode::PrimaryHidden;
  double left = primaryShown ? primaryWidth_ : 0;
  if (!panes_.empty() && panes_[0]->viewIfLoaded()) {
    panes_[0]->viewIfLoaded()->setFrame(Rect(0, 0, primaryWidth_, b.height()));
    panes_[0]->viewIfLoaded()->setHidden(!primaryShown);
  }
  // One point stays free between the panes: with bounds 1024 wide and a primary of 320, the
  // secondary starts at 321 and is 703 wide. With the primary hidden it takes 0 to 1024.
  if (panes_.size() > 1 && panes_[1]->viewIfLoaded())
    panes_[1]->viewIfLoaded()->setFrame(Rect(left ? left + 1 : 0, 0, b.width() - (left ? left + 1 : 0), b.height()));
}

std::vector<ViewController*> SplitViewController::appearanceChildren() const {
  std::vector<ViewController*> out;
  for (auto& c : panes_) out.push_back(c.get());
  return out;
}

}  // namespace ui
