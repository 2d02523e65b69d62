// Gesture recognisers: tap, long press, pan and swipe, fired by tests and front ends.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "ui/geometry.h"

namespace ui {

class View;

enum class GestureState { Possible, Began, Changed, Ended, Cancelled, Failed };

// A recogniser attached to a view. Nothing here watches touches: a test or a front end says
// what the finger did (simulate…), and the recogniser tells its targets.
// Thread: main thread only.
class GestureRecognizer {
 public:
  using Action = std::function<void(GestureRecognizer&)>;
  explicit GestureRecognizer(Action action = nullptr);
  virtual ~GestureRecognizer() = default;

  void addTarget(Action action) { actions_.push_back(std::move(action)); }
  View* view() const { return view_; }
  GestureState state() const { return state_; }
  bool enabled() const { return enabled_; }
  void setEnabled(bool v) { enabled_ = v; }
  bool cancelsTouchesInView() const { return cancelsTouchesInView_; }
  void setCancelsTouchesInView(bool v) { cancelsTouchesInView_ = v; }
  // Where the gesture is, in its view's coordinates.
  Point locationInView() const { return location_; }

 protected:
  // Moves to |state| at |location| and tells the targets (not for Possible or Failed).
  void fire(GestureState state, Point location);

 private:
  friend class View;
  View* view_ = nullptr;
  GestureState state_ = GestureState::Possible;
  bool enabled_ = true;
  bool cancelsTouchesInView_ = true;
  Point location_;
  std::vector<Action> actions_;
};

class TapGestureRecognizer : public GestureRecognizer {
 public:
  using GestureRecognizer::GestureRecognizer;
  int numberOfTapsRequired() const { return taps_; }
  void setNumberOfTapsRequired(int n) { taps_ = n; }
  // A complete tap (of the required count): the targets see Ended.
  bool simulateTap(Point location = {});

 private:
  int taps_ = 1;
};

class LongPressGestureRecognizer : public GestureRecognizer {
 public:
  using GestureRecognizer::GestureRecognizer;
  double minimumPressDuration() const { return minimumPressDuration_; }
  void setMinimumPressDuration(double s) { minimumPressDuration_ = s; }
  // The press is held past the minimum (Began), then released (Ended).
  bool simulateBegin(Point location = {});
  bool simulateEnd(Point location = {});
  bool simulateLongPress(Point location = {});

 private:
  double minimumPressDuration_ = 0.5;
};

class PanGestureRecognizer : public GestureRecognizer {
 public:
  using GestureRecognizer::GestureRecognizer;
  Point translationInView() const { return translation_; }
  void setTranslation(Point t) { translation_ = t; }
  Point velocityInView() const { return velocity_; }
  // Began at |from|, Changed through each step, Ended at the last one; translation is the
  // distance from |from|.
  bool simulatePan(Point from, const std::vector<Point>& path, Point velocity = {});

 private:
  Point translation_;
  Point velocity_;
};

// A two-finger pinch: the scale is the fingers' distance over their distance at the start.
class PinchGestureRecognizer : public GestureRecognizer {
 public:
  using GestureRecognizer::GestureRecognizer;
  double scale() const { return scale_; }
  void setScale(double s) { scale_ = s; }
  // Began at the first scale, Changed through the middle ones, Ended at the last. Scales that are
  // not finite and above 0 make nothing happen.
  bool simulatePinch(const std::vector<double>& scales, Point location = {});

 private:
  double scale_ = 1;
};

// Raw touches: the view is told where one finger went down, moved and lifted (in its own
// coordinates), as a drawing surface or a knob needs them.
class TouchGestureRecognizer : public GestureRecognizer {
 public:
  using Handler = std::function<void(Point)>;
  TouchGestureRecognizer(Handler began, Handler moved, Handler ended);
  // Down at the first point, moves through the middle ones, up at the last (a single point is a
  // touch that went down and up in place). Points that are not finite are dropped.
  bool simulateTouches(const std::vector<Point>& points);

 private:
  Handler began_, moved_, ended_;
};

enum class SwipeDirection { Right = 1, Left = 2, Up = 4, Down = 8 };

class SwipeGestureRecognizer : public GestureRecognizer {
 public:
  using GestureRecognizer::GestureRecognizer;
  SwipeDirection direction() const { return direction_; }
  void setDirection(SwipeDirection d) { direction_ = d; }
  // A swipe in |d|: recognised (Ended) only when it matches the recogniser's direction.
  bool simulateSwipe(SwipeDirection d, Point location = {});

 private:
  SwipeDirection direction_ = SwipeDirection::Right;
};

}  // namespace ui
