// Gesture recognisers driven by simulated finger movements.
#include "ui/gesture.h"

#include <cmath>

#include "ui/view.h"

namespace ui {

GestureRecognizer::GestureRecognizer(Action action) {
  // An empty action is left out, because calling an empty std::function throws.
  if (action) actions_.push_back(std::move(action));
}

// Targets run from a copy of the list, so one that adds a target does not disturb the loop; the
// new one is first told at the next step. They read Ended or Cancelled during the call, and the
// state returns to Possible only afterwards.
void GestureRecognizer::fire(GestureState state, Point location) {
  state_ = state;
  location_ = location;
  if (state != GestureState::Possible && state != GestureState::Failed)
    for (auto& a : std::vector<Action>(actions_)) a(*this);
  if (state == GestureState::Ended || state == GestureState::Cancelled) state_ = GestureState::Possible;
}

bool TapGestureRecognizer::simulateTap(Point location) {
  if (!enabled() || !view()) return false;
  fire(GestureState::Ended, location);
  return true;
}

bool LongPressGestureRecognizer::simulateBegin(Point location) {
  if (!enabled() || !view()) return false;
  fire(GestureState::Began, location);
  return true;
}

bool LongPressGestureRecognizer::simulateEnd(Point location) {
  if (!enabled() || !view()) return false;
  fire(GestureState::Ended, location);
  return true;
}

bool LongPressGestureRecognizer::simulateLongPress(Point location) {
  // If a target disables the recogniser on Began, the second half is refused and the result is
  // false.
  return simulateBegin(location) && simulateEnd(location);
}

bool PanGestureRecognizer::simulatePan(Point from, const std::vector<Point>& path, Point velocity) {
  if (!enabled() || !view() || path.empty()) return false;
  translation_ = {};
  velocity_ = {};
  fire(GestureState::Began, from);
  for (size_t i = 0; i < path.size(); ++i) {
    // Measured from the start, not the previous step, so a value set by a target is overwritten:
    // from (10,10) through (15,10) to (30,20) gives (5,0), then (20,10).
    translation_ = {path[i].x - from.x, path[i].y - from.y};
    if (i + 1 == path.size()) {
      velocity_ = velocity;
      fire(GestureState::Ended, path[i]);
    } else {
      fire(GestureState::Changed, path[i]);
    }
  }
  return true;
}

bool PinchGestureRecognizer::simulatePinch(const std::vector<double>& scales, Point location) {
  if (!enabled() || !view() || scales.empty()) return false;
  // All scales are checked before the first step fires, so a bad one late in the list cannot leave
  // a pinch half done.
  for (double s : scales)
    if (!std::isfinite(s) || s <= 0) return false;
  auto keep = view()->self();
  scale_ = scales.front();
  fire(GestureState::Began, location);
  // Writing i + 1 < size avoids unsigned wraparound; a single scale gives Began and Ended alone.
  for (size_t i = 1; i + 1 < scales.size(); ++i) {
    scale_ = scales[i];
    fire(GestureState::Changed, location);
  }
  scale_ = scales.back();
  fire(GestureState::Ended, location);
  return true;
}

TouchGestureRecognizer::TouchGestureRecognizer(Handler began, Handler moved, Handler ended)
    : began_(std::move(began)), moved_(std::move(moved)), ended_(std::move(ended)) {}

bool TouchGestureRecognizer::simulateTouches(const std::vector<Point>& points) {
  std::vector<Point> path;
  for (Point p : points)
    if (std::isfinite(p.x) && std::isfinite(p.y)) path.push_back(p);
  if (!enabled() || !view() || path.empty()) return false;
  auto keep = view()->self();
  fire(GestureState::Began, path.front());
  if (began_) began_(path.front());
  for (size_t i = 1; i + 1 < path.size(); ++i) {
    fire(GestureState::Changed, path[i]);
    if (moved_) moved_(path[i]);
  }
  // The last point reaches the move handler without a Changed step: three points give two moves
  // but one Changed.
  if (path.size() > 1 && moved_) moved_(path.back());
  fire(GestureState::Ended, path.back());
  if (ended_) ended_(path.back());
  return true;
}

bool SwipeGestureRecognizer::simulateSwipe(SwipeDirection d, Point location) {
  if (!enabled() || !view()) return false;
  // Directions are bits, so a combined value of 6 accepts Left (2) and Up (4) but refuses Right
  // (1).
  if ((static_cast<int>(direction_) & static_cast<int>(d)) == 0) return false;
  fire(GestureState::Ended, location);
  return true;
}

}  // namespace ui
