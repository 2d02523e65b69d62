// The edit menu and the pop-up menu.
#include "ui/menus.h"

#include <algorithm>

#include "ui/text_input.h"
#include "ui/window.h"

namespace ui {

namespace {

// Builds two kinds of menu from the same strip of buttons. The edit menu filters its items by
// asking the responder chain who can act, places the strip near the target, and asks the chain
// again when an item is tapped. The pop-up menu carries its actions with its items and sits on a
// backdrop filling the view. Each kind keeps one shared state, and both close before the chosen
// action runs, so an action can open a menu again.
constexpr double kItemHeight = 36;

// A row of titled buttons; |tapped| gets the index of the one tapped.
std::shared_ptr<View> itemStrip(const std::vector<std::string>& titles, bool vertical, double itemWidth,
                                const std::function<void(size_t)>& tapped) {
  // The strip's size follows from the count: three titles 70 wide in a row give 210 by 36.
  auto strip = std::make_shared<View>();
  strip->setBackgroundColor(Color::black(0.85));
  strip->setCornerRadius(5);
  for (size_t i = 0; i < titles.size(); ++i) {
    auto b = std::make_shared<Button>(vertical ? Rect(0, kItemHeight * static_cast<double>(i), itemWidth, kItemHeight)
                                               : Rect(itemWidth * static_cast<double>(i), 0, itemWidth, kItemHeight));
    b->setTitle(titles[i]);
    b->setTitleColor(Color::white());
    b->addTarget(ControlEvent::TouchUpInside, [tapped, i](Control&) { tapped(i); });
    strip->addSubview(b);
  }
  double n = static_cast<double>(titles.size());
  strip->setFrame(vertical ? Rect(0, 0, itemWidth, kItemHeight * n) : Rect(0, 0, itemWidth * n, kItemHeight));
  return strip;
}

class EditMenuView : public View {
 public:
  std::string kind() const override { return "EditMenu"; }
};

}  // namespace

MenuController& MenuController::sharedMenuController() {
  static MenuController menu;
  return menu;
}

void MenuController::setTargetRectInView(Rect rect, View& view) {
  // Held weakly, so a target that goes away leaves the menu with nothing to point at instead of
  // keeping the view alive.
  target_ = view.weak_from_this();
  rect_ = rect;
}

View* MenuController::responderForAction(const std::string& action) const {
  View* r = currentFirstResponder();
  if (!r) r = target_.lock().get();
  // The step limit ends the walk should nextEditResponder() links form a circle.
  for (int steps = 0; r && steps < 256; ++steps) {
    View* next = nullptr;
    // The interface is mixed into view classes and is no View itself, so a cast at run time finds
    // it; views without it are passed over to their superview.
    if (auto* e = dynamic_cast<EditActionResponder*>(r)) {
      if (e->canPerformActionWithSender(action)) return r;
      next = e->nextEditResponder();
    }
    r = next ? next : r->superview();
  }
  return nullptr;
}

void MenuController::setMenuVisible(bool visible, bool) {
  if (!visible) {
    if (!strip_) return;
    strip_->removeFromSuperview();
    strip_.reset();
    // Observers run after strip_ is cleared, so they see the menu as hidden and a nested hide
    // returns at once. Walking a copy lets them remove themselves.
    for (auto& [token, fn] : std::vector(observers_)) fn();
    return;
  }
  auto target = target_.lock();
  Window* window = target ? target->window() : nullptr;
  // A menu already up is left as it is; new items or a new target show after hiding it first.
  if (!window || strip_) return;
  std::vector<std::string> titles;
  for (const auto& item : items_)
    if (responderForAction(item.action)) titles.push_back(item.title);
  if (titles.empty()) return;
  auto strip = std::make_shared<EditMenuView>();
  auto row = itemStrip(titles, false, 70, [this, titles](size_t i) { tapItem(titles[i]); });
  strip->setFrame(row->frame());
  row->setFrame(Rect(0, 0, row->frame().width(), row->frame().height()));
  strip->addSubview(row);
  // Above the target rectangle, below it when there is no room, within the window's width.
  Rect inWindow = target->frameInWindow();
  double x = inWindow.x() + rect_.midX() - strip->frame().width() / 2;
  // With a 320 wide window, a 210 wide strip centred on 300 would start at 195 and is moved to
  // 110. The inner max keeps the upper bound from falling below 0 when the strip is wider than the
  // window, which std::clamp does not allow.
  x = std::clamp(x, 0.0, std::max(0.0, window->bounds().width() - strip->frame().width()));
  double y = inWindow.y() + rect_.y() - kItemHeight - 4;
  // A target whose top is at 30 would put the strip at -10, so it goes 4 below the target's bottom
  // edge.
  if (y < 0) y = inWindow.y() + rect_.maxY() + 4;
  strip->setFrame(Rect(x, y, strip->frame().width(), kItemHeight));
  window->addSubview(strip);
  strip_ = strip;
}

bool MenuController::tapItem(const std::string& title) {
  if (!strip_) return false;
  auto it = std::find_if(items_.begin(), items_.end(), [&](const MenuItem& i) { return i.title == title; });
  if (it == items_.end()) return false;
  // Action and responder are settled, and the responder kept alive, before hiding, because the
  // observers told then may change the items, the focus or the views.
  const std::string action = it->action;
  View* r = responderForAction(action);
  std::shared_ptr<View> keep = r ? r->self() : nullptr;
  setMenuVisible(false);
  if (auto* e = dynamic_cast<EditActionResponder*>(r)) e->performEditAction(action);
  return r != nullptr;
}

int MenuController::addWillHideObserver(std::function<void()> fn) {
  observers_.emplace_back(nextToken_, std::move(fn));
  return nextToken_++;
}

void MenuController::removeWillHideObserver(int token) {
  std::erase_if(observers_, [token](const auto& o) { return o.first == token; });
}

void MenuController::resetForTesting() {
  // Takes the strip down without telling the observers.
  if (strip_) strip_->removeFromSuperview();
  strip_.reset();
  items_.clear();
  observers_.clear();
  target_.reset();
}

namespace {

class PopupBackdrop : public View {
 public:
  std::string kind() const override { return "PopupMenu"; }
  // A tap beside the box closes the menu.
  bool handleTap() override {
    PopupMenu::dismissMenu();
    return true;
  }
};

struct OpenPopup {
  std::weak_ptr<View> backdrop;
  Rect box;
};

OpenPopup& openPopup() {
  static OpenPopup open;
  return open;
}

}  // namespace

void PopupMenu::showMenuInViewFromRectMenuItems(View& view, Rect rect, std::vector<PopupMenuItem> items) {
  // Keeps to one open menu; with no items the call amounts to closing.
  dismissMenu();
  if (items.empty()) return;
  std::vector<std::string> titles;
  for (const auto& i : items) titles.push_back(i.title);
  auto backdrop = std::make_shared<PopupBackdrop>();
  backdrop->setFrame(Rect(0, 0, view.bounds().width(), view.bounds().height()));
  auto box = itemStrip(titles, true, 150, [items](size_t i) {
    // Copied out first: closing may destroy the box, its buttons and this closure with |items|.
    auto action = items[i].action;
    PopupMenu::dismissMenu();
    if (action) action();
  });
  // Relies on itemStrip() adding one button per title in order, so index i is the same item in
  // both.
  for (size_t i = 0; i < items.size(); ++i)
    if (auto* b = dynamic_cast<Button*>(box->subviews()[i].get())) b->setImage(items[i].image);
  const double w = box->frame().width(), h = box->frame().height();
  double x = std::clamp(rect.midX() - w / 2, 0.0, std::max(0.0, view.bounds().width() - w));
  // Below the rectangle if the box fits, else above it. In a view 480 high, three items take 108;
  // a rectangle from 400 to 430 would need 538, so the box starts at 292.
  double y = rect.maxY() + h <= view.bounds().height() ? rect.maxY() : std::max(0.0, rect.y() - h);
  box->setFrame(Rect(x, y, w, h));
  backdrop->addSubview(box);
  view.addSubview(backdrop);
  // The backdrop starts at the view's origin, so the box's frame also holds in the view's
  // coordinates.
  openPopup() = {backdrop, box->frame()};
}

void PopupMenu::dismissMenu() {
  auto& open = openPopup();
  if (auto b = open.backdrop.lock()) b->removeFromSuperview();
  open = {};
}

bool PopupMenu::isOpen() {
  auto b = openPopup().backdrop.lock();
  // A backdrop still referenced elsewhere but taken out of its view counts as closed.
  return b && b->superview();
}

Rect PopupMenu::menuFrame() { return isOpen() ? openPopup().box : Rect(); }

}  // namespace ui
