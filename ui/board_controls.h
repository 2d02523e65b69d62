// Controls of the board pages with the common look (pale half-transparent face, thin blue border,
// blue text): DQUIButton, DQUITextField, and the dots bar DQWaitingView.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/run_loop.h"
#include "ui/controls.h"
#include "ui/text_input.h"

// The board controls' blue: red 0.3, green 0.5, blue 0.8.
ui::Color boardBlue(double alpha = 1);

// Normal title blue on white at 0.5, border 0.5 blue at 0.5, glow when touched.
class DQUIButton : public ui::Button {
 public:
  explicit DQUIButton(ui::Rect frame);
};

// Text blue, border 0.5 blue at 0.5, corner radius 3, text centred; system font 20 on tablets.
class DQUITextField : public ui::TextField {
 public:
  explicit DQUITextField(ui::Rect frame, bool tablet = false);
};

// A bar of dots that runs while started: a tall dark dot walks from left to right, leaving a
// medium dot behind it and light ones further back, then the row starts again. Hidden while
// stopped (when hidesWhenStopped). The dots advance on a repeating timer of the main run loop.
// Thread: main thread only. Lifetime: the owning page creates it once and keeps it; the timer
// stops with it.
class DQWaitingView : public ui::View {
 public:
  // One drawn dot: its rectangle, filled and outlined with a line width of 1.
  struct Dot {
    ui::Rect rect;
    ui::Color fill;
    ui::Color outline;
    bool operator==(const Dot&) const = default;
  };

  // The frame x 125, y 5, 70 x 15.
  DQWaitingView();
  explicit DQWaitingView(ui::Rect frame);
  ~DQWaitingView() override;

  // Starts the timer (one only, however often called); the phase goes on from where it stopped.
  void startAnimating();
  void stopAnimating();
  bool isAnimating() const { return isAnimating_; }
  // One tick: the phase moves on by one step.
  void repeatAnimation();

  int64_t dotCount() const { return dotCount_; }
  void setDotCount(int64_t n) { dotCount_ = n; }
  double duration() const { return duration_; }
  void setDuration(double seconds) { duration_ = seconds; }
  bool hidesWhenStopped() const { return hidesWhenStopped_; }
  void setHidesWhenStopped(bool v) { hidesWhenStopped_ = v; }
  int64_t currentStep() const { return currentStep_; }
  // The timer's interval in seconds: duration / (2 x dotCount + 1).
  double tickInterval() const;

  // What a redraw paints for the current step, left to right.
  std::vector<Dot> dots() const;
  // The same for a bar of |size| with |n| dots at |step|.
  static std::vector<Dot> dotsFor(ui::Size size, int64_t n, int64_t step);

  std::vector<std::string> stateWords() const override;

 private:
  bool isAnimating_ = false;
  platform::TimerPtr timer_;
  bool hidesWhenStopped_ = true;
  int64_t currentStep_ = 0;
  int64_t dotCount_ = 7;
  double duration_ = 0.6;
  platform::Liveness alive_;
};
