// Gesture recognisers driven by simulated finger movements.
#include "ui/gesture.h"

#include "ui/view.h"

namespace ui {

GestureRecognizer::GestureRecognizer(Action action) {
  if (action) actions_.push_back(std::move(action));
}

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
  return simulateBegin(location) && simulateEnd(location);
}

bool PanGestureRecognizer::simulatePan(Point from, const std::vector<Point>& path, Point velocity) {
  if (!enabled() || !view() || path.empty()) return false;
  translation_ = {};
  velocity_ = {};
  fire(GestureState::Began, from);
  for (size_t i = 0; i < path.size(); ++i) {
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

bool SwipeGestureRecognizer::simulateSwipe(SwipeDirection d, Point location) {
  if (!enabled() || !view()) return false;
  if ((static_cast<int>(direction_) & static_cast<int>(d)) == 0) return false;
  fire(GestureState::Ended, location);
  return true;
}

}  // namespace ui
