// The record of animations: each one started is written down (what ran, on which view, for how
// long, after what delay); those whose length matters run on the main loop's timers and can be
// finished at once.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "platform/clock.h"

namespace ui {

class View;

// One animation as it was started.
struct RecordedAnimation {
  std::string kind;  // "animate", "timed", or a transition's name ("flip-from-bottom", …)
  std::string view;  // the view's kind and identifier ("Button#play"), or "" for none
  double duration = 0;
  double delay = 0;
  bool timed = false;     // ran on the loop's timers (else it completed at once)
  bool finished = false;  // its completion has run (or is due on the loop's next turn)
};

// Thread: main thread only.
class Animations {
 public:
  // The number of animations kept in the record (the oldest go first).
  static constexpr size_t kKept = 256;

  // Writes down an animation that completes at once.
  static void recordImmediate(const char* kind, const View* v, double duration, double delay);
  // Starts an animation whose end is |delay| + |duration| from now on the main loop's clock;
  // |ended| runs once then, or earlier through finishAll.
  static void runTimed(std::string kind, const View* v, double duration, double delay, std::function<void()> ended);
  // Ends every running animation now, in the order they would have ended. Under a manual clock
  // the clock moves on to the last end (firing what else falls due on the way); else each one's
  // end runs now. The number of animations it ended.
  static size_t finishAll();
  // Every animation started, oldest first (at most kKept).
  static std::vector<RecordedAnimation> recorded();
  // Those still running, by their end.
  static std::vector<RecordedAnimation> running();
  // "flip-from-bottom Button#play 0.5 s" or with " after 1 s" for a delay.
  static std::string describe(const RecordedAnimation& a);
  static void resetForTesting();
};

}  // namespace ui
