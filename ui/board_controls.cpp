// The board pages' bordered controls and the dots bar.
#include "ui/board_controls.h"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "ui/main_thread.h"

// Gives the board controls their shared blue look and runs the dots bar. While the bar is started,
// a repeating timer calls repeatAnimation(), which moves the step counter on and wraps it. The
// picture is not stored: dots() works it out from the bar's size, the dot count and the current
// step.
ui::Color boardBlue(double alpha) { return ui::Color::rgb(0.3, 0.5, 0.8, alpha); }

DQUIButton::DQUIButton(ui::Rect frame) : ui::Button(frame) {
  setTitleColor(boardBlue());
  setBackgroundColor(ui::Color::white(0.5));
  setBorderWidth(0.5);
  setBorderColor(boardBlue(0.5));
  setShowsTouchWhenHighlighted(true);
}

DQUITextField::DQUITextField(ui::Rect frame, bool tablet) : ui::TextField(frame) {
  setTextColor(boardBlue());
  setBorderWidth(0.5);
  setBorderColor(boardBlue(0.5));
  setCornerRadius(3);
  setTextAlignment(ui::TextAlignment::Center);
  if (tablet) setFont(ui::Font::systemFont(20));
}

DQWaitingView::DQWaitingView() : DQWaitingView(ui::Rect(125, 5, 70, 15)) {}

DQWaitingView::DQWaitingView(ui::Rect frame) : ui::View(frame) {
  setBackgroundColor(ui::Color::clear());
  setHidden(hidesWhenStopped_);
}

DQWaitingView::~DQWaitingView() {
  if (timer_) timer_->cancel();
}

double DQWaitingView::tickInterval() const {
  // With the defaults this is 0.6 / 15 = 0.04 seconds. The max keeps the divisor at 1 or more for
  // a negative count.
  return duration_ / static_cast<double>(2 * std::max<int64_t>(dotCount_, 0) + 1);
}

void DQWaitingView::startAnimating() {
  UI_ASSERT_MAIN_THREAD();
  if (isAnimating_) return;
  // Read once per start, so a new duration or dot count changes the timer's pace after the next
  // stop and start.
  const double interval = tickInterval();
  // A bar set to a non-positive or endless cycle stands still rather than spinning the loop.
  if (std::isfinite(interval) && interval > 0) {
    auto every = std::chrono::round<platform::Duration>(std::chrono::duration<double>(interval));
    // A tiny positive interval can round to zero ticks, which would make a timer without any
    // pause.
    if (every.count() > 0)
      timer_ = platform::RunLoop::main().scheduleTimer(every, true, alive_.wrap([this](platform::Timer&) {
        repeatAnimation();
      }));
  }
  // Set even when no timer was made, so a bar that stands still is shown and counts as waiting.
  isAnimating_ = true;
  if (hidesWhenStopped_) setHidden(false);
}

void DQWaitingView::stopAnimating() {
  UI_ASSERT_MAIN_THREAD();
  if (timer_) timer_->cancel();
  timer_.reset();
  isAnimating_ = false;
  if (hidesWhenStopped_) setHidden(true);
}

void DQWaitingView::repeatAnimation() {
  // Seven dots give steps 0 to 14: the dark dot walks during 0 to 6, step 7 leaves the last dot
  // medium, and from 8 on the whole row is light until the wrap.
  const int64_t steps = 2 * std::max<int64_t>(dotCount_, 0) + 1;
  currentStep_ = (currentStep_ + 1) % steps;
}

std::vector<DQWaitingView::Dot> DQWaitingView::dots() const { return dotsFor(bounds().size, dotCount_, currentStep_); }

// For 7 dots on a 70 x 15 bar at step 2, dot 2 is dark and 15 high, dot 1 medium and 12 high, dot
// 0 light and 9 high, and dots 3 to 6 are clear.
std::vector<DQWaitingView::Dot> DQWaitingView::dotsFor(ui::Size size, int64_t n, int64_t step) {
  std::vector<Dot> out;
  if (n <= 0) return out;
  const double W = size.width, H = size.height;
  const double cell = W / static_cast<double>(2 * n + 1);
  for (int64_t i = 0; i < n; ++i) {
    const double x = static_cast<double>(i) * W / static_cast<double>(n) + cell;
    Dot d;
    if (i == step) {
      d = {ui::Rect(x, 0, cell, H), ui::Color::rgb255(140, 158, 195), ui::Color::rgb255(82, 111, 167)};
    } else if (i == step - 1) {
      d = {ui::Rect(x, H / 10, cell, 4 * H / 5), ui::Color::rgb255(189, 198, 219), ui::Color::rgb255(158, 172, 203)};
    } else if (i < step - 1) {
      d = {ui::Rect(x, H / 5, cell, 3 * H / 5), ui::Color::rgb255(244, 246, 249), ui::Color::rgb255(239, 242, 246)};
    } else {
      d = {ui::Rect(x, H / 5, cell, 3 * H / 5), ui::Color::clear(), ui::Color::clear()};
    }
    out.push_back(d);
  }
  return out;
}

std::vector<std::string> DQWaitingView::stateWords() const {
  auto words = ui::View::stateWords();
  if (isAnimating_) words.push_back("waiting");
  return words;
}
