// A bare call core for the presence tests, a manual clock to give it, and a loop that iterates it
// until a condition holds.
#pragma once

#include <unistd.h>

#include <chrono>
#include <ctime>
#include <functional>

#include "core_test_support.h"
#include "kwvoip/core/kwvoip.h"

namespace coretest {

// The manual clock: tests set and advance |g_manual_now|; a core reads it once given
// ManualClock with tovo_voip_core_set_clock.
inline time_t g_manual_now = 1000;
inline time_t ManualClock() { return g_manual_now; }

// A core with the default parameters (video level 10), destroyed with the object.
class BareCore {
 public:
  BareCore() {
    KWVoipInitParams params{};
    params.video_level = 10;
    core = tovo_voip_core_new(&params);
  }
  ~BareCore() {
    if (core != nullptr) tovo_voip_core_destroy(core);
  }
  BareCore(const BareCore&) = delete;
  BareCore& operator=(const BareCore&) = delete;
  // Gives the core the manual clock, set to |now|.
  void UseManualClock(time_t now) {
    g_manual_now = now;
    tovo_voip_core_set_clock(core, ManualClock);
  }
  KWVoip* core;
};

// Iterates |core| until |done| holds; false after 30 s.
inline bool IterateUntil(KWVoip* core, const std::function<bool()>& done) {
  return IterateCoreUntil(core, done, 30000, 10);
}

}  // namespace coretest
