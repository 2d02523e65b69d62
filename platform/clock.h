// Wall and monotonic time for the whole process, with a manual clock for tests.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <functional>
#include <mutex>
#include <vector>

namespace platform {

using Duration = std::chrono::steady_clock::duration;
using MonoTime = std::chrono::steady_clock::time_point;
using WallTime = std::chrono::system_clock::time_point;

// The source of time. Thread-safe. The process has one current clock; tests swap in a
// ManualClock before they create run loops and advance it through RunLoop::advance.
class Clock {
 public:
  virtual ~Clock() = default;
  virtual WallTime now() const = 0;
  virtual MonoTime monotonic() const = 0;
  // True when time only moves when a test moves it.
  virtual bool isManual() const { return false; }

  static Clock& current();
  // Installs |clock| as the current clock (nullptr restores the system clock).
  static void setCurrent(std::shared_ptr<Clock> clock);
};

class SystemClock final : public Clock {
 public:
  WallTime now() const override { return std::chrono::system_clock::now(); }
  MonoTime monotonic() const override { return std::chrono::steady_clock::now(); }
};

// Time that stands still until advanced. Starts at a fixed wall time so tests are repeatable.
class ManualClock final : public Clock {
 public:
  ManualClock();
  WallTime now() const override;
  MonoTime monotonic() const override;
  bool isManual() const override { return true; }
  // Moves both clocks forward by |d| (never backward).
  void advance(Duration d);
  // Sets the monotonic clock to |t| if it lies ahead; the wall clock moves by the same step.
  void advanceTo(MonoTime t);
  void setWall(WallTime t);
  // Blocks the calling thread until a test has moved the clock to |until|, or |stopped| says
  // true after wake(); false when stopped first. Workers sleep through platform::sleepFor.
  bool sleepUntil(MonoTime until, const std::function<bool()>& stopped) const;
  // Makes sleepers look at |stopped| again.
  void wake() const;
  // Blocks until |n| sleeps in all have begun on this clock (tests meet sleeping workers so).
  void waitForSleeps(size_t n) const;

 private:
  mutable std::mutex mu_;
  mutable std::condition_variable_any moved_;
  mutable size_t sleeps_ = 0;
  WallTime wall_;
  MonoTime mono_;
};

}  // namespace platform
