// Pull-to-refresh and the finger's scrolling.
#include "ui/refresh_control.h"

#include <algorithm>
#include <cmath>

namespace ui {

// Tracks a pull as a small state machine and plays finger gestures on a scroll view as offset
// changes between delegate calls. pullDown finds the refresh control among the subviews, feeds it
// distances through pulled and then calls released, which starts the refresh if the control is
// armed. scrollScreen works out a clamped target and hands it to dragContent as a single step.
RefreshControl::RefreshControl(double height) : Control(Rect(0, -height, 320, height)), height_(height) {}

void RefreshControl::setTexts(std::string pulling, std::string armed, std::string refreshing) {
  pulling_ = std::move(pulling);
  armed_ = std::move(armed);
  refreshing_ = std::move(refreshing);
}

void RefreshControl::didMoveToSuperview() {
  // Above the content, as wide as the scroll view.
  if (View* s = superview()) setFrame(Rect(0, -height_, s->frame().width(), height_));
}

void RefreshControl::beginRefreshing() { state_ = State::Refreshing; }

void RefreshControl::endRefreshing() { state_ = State::Idle; }

void RefreshControl::pulled(double distance) {
  // A running refresh ignores further pulls; endRefreshing is what brings the state back to Idle.
  if (state_ == State::Refreshing) return;
  // With a height of 60, a distance of 0 gives Idle, 30 gives Pulling and 60 gives Armed.
  state_ = distance <= 0 ? State::Idle : distance >= height_ ? State::Armed : State::Pulling;
}

bool RefreshControl::released() {
  if (state_ != State::Armed) {
    if (state_ != State::Refreshing) state_ = State::Idle;
    return false;
  }
  // A target or the action may drop the control, so it is held until the method returns.
  auto keep = self();
  // Set before the targets run, so one that calls endRefreshing at once leaves the state Idle.
  state_ = State::Refreshing;
  sendActionsForControlEvents(ControlEvent::ValueChanged);
  if (action_) {
    // The call runs on a copy, because the action may replace action_ while it is running.
    auto action = action_;
    action();
  }
  return true;
}

std::string RefreshControl::visibleText() const {
  switch (state_) {
    case State::Idle: return {};
    case State::Pulling: return pulling_;
    case State::Armed: return armed_;
    case State::Refreshing: return refreshing_;
  }
  return {};
}

std::vector<std::string> RefreshControl::stateWords() const {
  auto w = Control::stateWords();
  if (state_ == State::Refreshing) w.push_back("refreshing");
  return w;
}

RefreshControl* refreshControlOf(ScrollView& scroll) {
  for (auto& s : scroll.subviews())
    if (auto* r = dynamic_cast<RefreshControl*>(s.get())) return r;
  return nullptr;
}

namespace {

Point clampedOffset(ScrollView& s, Point p) {
  // Content smaller than the bounds gives a maximum of 0, which keeps the range valid for
  // std::clamp.
  double maxX = std::max(0.0, s.contentSize().width - s.bounds().width());
  double maxY = std::max(0.0, s.contentSize().height - s.bounds().height());
  return {std::clamp(p.x, 0.0, maxX), std::clamp(p.y, 0.0, maxY)};
}

}  // namespace

bool pullDown(ScrollView& scroll, double distance) {
  if (!scroll.scrollEnabled() || !std::isfinite(distance) || distance <= 0) return false;
  auto keep = scroll.self();
  RefreshControl* control = refreshControlOf(scroll);
  if (control && (control->hidden() || !control->enabled())) control = nullptr;
  // Refused before the delegate hears of a drag, so it gets no beginning without an end.
  if (control && control->isRefreshing()) return false;
  // Delegate calls during the pull may remove the control; the weak pointer is checked before each
  // later use.
  std::weak_ptr<View> controlAlive = control ? control->weak_from_this() : std::weak_ptr<View>();
  ScrollViewDelegate* d = scroll.delegate();
  const Point start = scroll.contentOffset();
  if (d) d->scrollViewWillBeginDragging(scroll);
  // The finger moves the content in steps, so a watcher of the offset sees it pass its marks.
  for (double pulled : {distance / 2, distance}) {
    scroll.setContentOffset({start.x, -pulled});
    if (controlAlive.lock() && control) control->pulled(pulled);
  }
  if (scroll.delegate()) scroll.delegate()->scrollViewDidEndDraggingWillDecelerate(scroll, true);
  // The release comes while the content is still pulled down; the offset returns to 0 afterwards.
  if (controlAlive.lock() && control) control->released();
  scroll.setContentOffset({start.x, 0});
  if (scroll.delegate()) scroll.delegate()->scrollViewDidEndDecelerating(scroll);
  return true;
}

bool dragContent(ScrollView& scroll, const std::vector<Point>& steps, bool decelerate) {
  if (!scroll.scrollEnabled() || steps.empty()) return false;
  // All steps are checked before the first one moves anything, so a bad step never leaves half a
  // drag.
  for (Point s : steps)
    if (!std::isfinite(s.x) || !std::isfinite(s.y)) return false;
  auto keep = scroll.self();
  if (scroll.delegate()) scroll.delegate()->scrollViewWillBeginDragging(scroll);
  for (Point s : steps) {
    Point o = scroll.contentOffset();
    // The content follows the finger: a drag up shows what lies below.
    scroll.setContentOffset(clampedOffset(scroll, {o.x - s.x, o.y - s.y}));
  }
  if (scroll.delegate()) scroll.delegate()->scrollViewDidEndDraggingWillDecelerate(scroll, decelerate);
  if (decelerate && scroll.delegate()) scroll.delegate()->scrollViewDidEndDecelerating(scroll);
  return true;
}

bool scrollScreen(ScrollView& scroll, bool down) {
  const Point o = scroll.contentOffset();
  const double h = scroll.bounds().height();
  Point to = clampedOffset(scroll, {o.x, o.y + (down ? h : -h)});
  if (to == o || !scroll.scrollEnabled()) return false;
  // With bounds 480 high, content 1000 high and an offset of 300, down gives a target of 520 and a
  // step of -220, which dragContent subtracts to reach 520.
  return dragContent(scroll, {{0, o.y - to.y}}, false);
}

}  // namespace ui
