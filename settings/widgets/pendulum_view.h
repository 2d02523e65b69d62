// PendulumView: a row of seven balls whose outer balls swing in turn, with faint mirror images.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/run_loop.h"
#include "ui/view.h"

// A round ball of the pendulum row, with what its layer holds: the anchor point (fractions of
// its bounds), the layer position (where the anchor point sits in the superview), the turn about
// the anchor point in radians, and for mirror images the gradient mask over its own bounds.
class PendulumBall : public ui::View {
 public:
  struct GradientMask {
    ui::Point startPoint, endPoint;
    std::vector<ui::Color> colors;
    std::vector<double> locations;
    bool operator==(const GradientMask&) const = default;
  };

  PendulumBall(ui::Rect frame, ui::Color color);
  ui::Point anchorPoint() const { return anchor_; }
  ui::Point position() const { return position_; }
  double rotation() const { return rotation_; }
  void setRotation(double radians) { rotation_ = radians; }
  const GradientMask& mask() const { return mask_; }
  void setMask(GradientMask m) { mask_ = std::move(m); }
  // Moves the anchor point to |anchor| without moving the ball on screen: the position moves by
  // the anchor's change, taken in points of the bounds and turned by the ball's rotation.
  void setAnchorPointKeepingPlace(ui::Point anchor);
  void setFrame(ui::Rect frame) override;

 private:
  ui::Point anchor_{0.5, 0.5};
  ui::Point position_;
  double rotation_ = 0;
  GradientMask mask_;
};

// Seven balls in a centred row; the left ball swings out to the left and back, then the right
// ball to the right and back, over and over while animating. Each swing is two timed animations
// of 0.3 s on the main run loop's clock. Thread: main thread only. Lifetime: pending swing ends
// do nothing once the view is gone.
class PendulumView : public ui::View {
 public:
  enum class Swing { None, LeftOut, LeftBack, RightOut, RightBack };

  // Ball colour red 0.47, green 0.6, blue 0.89. Both start the swing at once.
  explicit PendulumView(ui::Rect frame);
  PendulumView(ui::Rect frame, ui::Color ballColor);

  void startAnimating();
  void stopAnimating();
  bool isAnimating() const { return animating_; }
  bool shouldAnimate() const { return shouldAnimate_; }
  void setShouldAnimate(bool v) { shouldAnimate_ = v; }
  // The half swing under way (its animation has not ended yet).
  Swing swing() const { return swing_; }

  const std::vector<std::shared_ptr<PendulumBall>>& balls() const { return balls_; }
  const std::vector<std::shared_ptr<PendulumBall>>& reflectionBalls() const { return reflectionBalls_; }
  PendulumBall& leftBall() { return *balls_.front(); }
  PendulumBall& rigthBall() { return *balls_.back(); }
  PendulumBall& leftReflectionBall() { return *reflectionBalls_.front(); }
  PendulumBall& rightReflectionBall() { return *reflectionBalls_.back(); }
  ui::Color ballColor() const { return ballColor_; }
  float offset() const { return offset_; }
  void setOffset(float v) { offset_ = v; }

  std::vector<std::string> stateWords() const override;

 private:
  void buildBalls();
  // Swings |left| or the right ball out; the chain of |run| goes on after it.
  void swingOut(bool left, int run);
  void swingBack(bool left, int run);

  std::vector<std::shared_ptr<PendulumBall>> balls_;
  std::vector<std::shared_ptr<PendulumBall>> reflectionBalls_;
  ui::Color ballColor_;
  float offset_ = 28;
  bool animating_ = false;
  bool shouldAnimate_ = false;
  Swing swing_ = Swing::None;
  // Each start begins a new chain of swings; an older chain ends with its swing in progress.
  int run_ = 0;
  platform::Liveness alive_;
};
