// The pendulum balls: layout of the row and its mirror images, and the chain of swings.
#include "settings/widgets/pendulum_view.h"

#include <cmath>

#include "ui/main_thread.h"

namespace {

// Lays out seven balls with mirror images below them and keeps the two outer balls swinging in
// turn. Each swing is a chain of timed animations: swingOut ends in swingBack, which ends in
// swingOut for the other side. The chain carries the run number it was started with, and comparing
// that with run_ tells a current chain from a replaced one. Stopping only clears flags, so a ball
// in the air still comes back to rest.
constexpr double kBall = 14;
constexpr double kSwingSeconds = 0.3;

}  // namespace

PendulumBall::PendulumBall(ui::Rect frame, ui::Color color) : ui::View(frame) {
  setBackgroundColor(color);
  setCornerRadius(kBall / 2);
  setClipsToBounds(true);
  setUserInteractionEnabled(false);
  // The base constructor cannot reach this class's setFrame, so the position is set here; with the
  // anchor at the middle it is the centre.
  position_ = center();
}

void PendulumBall::setFrame(ui::Rect frame) {
  ui::View::setFrame(frame);
  position_ = {frame.x() + anchor_.x * frame.width(), frame.y() + anchor_.y * frame.height()};
}

void PendulumBall::setAnchorPointKeepingPlace(ui::Point anchor) {
  const double dx = (anchor.x - anchor_.x) * bounds().width();
  const double dy = (anchor.y - anchor_.y) * bounds().height();
  // The shift is turned by the current rotation because the anchor is measured in the ball's own
  // axes. For an upright 14-point ball going from (0.5, 0.5) to (0.5, -1.5), dy is -28, so the
  // position rises 28 points. Repeating the call gives a zero shift.
  const double c = std::cos(rotation_), s = std::sin(rotation_);
  position_ = {position_.x + c * dx - s * dy, position_.y + s * dx + c * dy};
  anchor_ = anchor;
}

PendulumView::PendulumView(ui::Rect frame) : PendulumView(frame, ui::Color::rgb(0.47, 0.6, 0.89, 1)) {}

PendulumView::PendulumView(ui::Rect frame, ui::Color ballColor) : ui::View(frame), ballColor_(ballColor) {
  setAccessibilityIdentifier("PendulumView");
  // The balls must exist before the swing starts, since leftBall() and its siblings dereference
  // the ends of the vectors.
  buildBalls();
  shouldAnimate_ = true;
  startAnimating();
}

void PendulumView::buildBalls() {
  const double W = bounds().width(), H = bounds().height();
  // Half the row's width: 7 balls of 14 points make 98, so 49 centres it.
  const double left = W / 2 - 49;
  const PendulumBall::GradientMask fade{{0.5, 1}, {0.5, 0}, {ui::Color::white(0.2), ui::Color::clear(), ui::Color::clear()},
                                        {0, 0.35, 1}};
  for (int i = 0; i < 7; ++i) {
    const double x = left + kBall * i;
    auto ball = std::make_shared<PendulumBall>(ui::Rect(x, H / 2 - 7, kBall, kBall), ballColor_);
    addSubview(ball);
    balls_.push_back(ball);
    auto mirror = std::make_shared<PendulumBall>(ui::Rect(x, H / 2 + 12, kBall, kBall), ballColor_);
    mirror->setRotation(M_PI);
    mirror->setMask(fade);
    addSubview(mirror);
    reflectionBalls_.push_back(mirror);
  }
}

void PendulumView::startAnimating() {
  UI_ASSERT_MAIN_THREAD();
  if (animating_) return;
  animating_ = true;
  shouldAnimate_ = true;
  // The new number retires a chain still finishing after a stop; otherwise two chains would go on
  // swinging side by side.
  swingOut(true, ++run_);
}

void PendulumView::stopAnimating() {
  UI_ASSERT_MAIN_THREAD();
  if (!animating_) return;
  animating_ = false;
  shouldAnimate_ = false;
}

void PendulumView::swingOut(bool left, int run) {
  auto& ball = left ? leftBall() : rigthBall();
  auto& mirror = left ? leftReflectionBall() : rightReflectionBall();
  // The pivot lies two ball sizes above the top edge: 28 points above the centre.
  ball.setAnchorPointKeepingPlace({0.5, -1.5});
  swing_ = left ? Swing::LeftOut : Swing::RightOut;
  const double slide = left ? -offset_ : offset_;
  // Ease-out timing.
  ui::View::animateTimed(
      kSwingSeconds,
      [&] {
        // A quarter turn about a pivot 28 points up carries the left ball 28 points left, which
        // the mirror matches with a plain slide of offset_.
        ball.setRotation(left ? M_PI / 2 : -M_PI / 2);
        auto f = mirror.frame();
        mirror.setFrame(ui::Rect(f.x() + slide, f.y(), f.width(), f.height()));
      },
      alive_.wrap([this, left, run](bool) { swingBack(left, run); }));
}

void PendulumView::swingBack(bool left, int run) {
  auto& ball = left ? leftBall() : rigthBall();
  auto& mirror = left ? leftReflectionBall() : rightReflectionBall();
  // A replaced chain still moves its ball home but must not overwrite the state of the newer
  // chain.
  if (run == run_) swing_ = left ? Swing::LeftBack : Swing::RightBack;
  const double slide = left ? offset_ : -offset_;
  // Ease-in timing.
  ui::View::animateTimed(
      kSwingSeconds,
      [&] {
        ball.setRotation(0);
        auto f = mirror.frame();
        mirror.setFrame(ui::Rect(f.x() + slide, f.y(), f.width(), f.height()));
      },
      alive_.wrap([this, left, run](bool) {
        // A chain that a later start replaced only brings its ball to rest.
        if (run != run_) return;
        // The stop flag is read only here, with the ball back at rest, so a chain never ends
        // halfway out.
        if (shouldAnimate_) {
          swingOut(!left, run);
        } else {
          swing_ = Swing::None;
        }
      }));
}

std::vector<std::string> PendulumView::stateWords() const {
  auto words = ui::View::stateWords();
  if (animating_) words.push_back("swinging");
  return words;
}
