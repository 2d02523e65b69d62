/*
 * Keeps the process's current clock behind one mutex and implements the clock that tests move by
 * hand. Sleepers and tests meet on moved_: advance, advanceTo and wake signal it to sleepers, and
 * sleepUntil signals it to waitForSleeps. Manual time and the sleep count change under mu_.
 */
#include "platform/clock.h"

namespace platform {
namespace {
std::mutex g_clock_mu;
std::shared_ptr<Clock>& slot() {
  static std::shared_ptr<Clock> clock = std::make_shared<SystemClock>();
  return clock;
}
}  // namespace

Clock& Clock::current() {
  std::lock_guard lock(g_clock_mu);
  return *slot();
}

void Clock::setCurrent(std::shared_ptr<Clock> clock) {
  std::lock_guard lock(g_clock_mu);
  // The previous clock is kept alive: loops created under it may still hold a reference.
  static std::vector<std::shared_ptr<Clock>> retired;
  retired.push_back(slot());
  slot() = clock ? std::move(clock) : std::make_shared<SystemClock>();
}

ManualClock::ManualClock()
    : wall_(std::chrono::sys_days{std::chrono::year{2026} / 1 / 1}), mono_(std::chrono::hours(1)) {}

WallTime ManualClock::now() const {
  std::lock_guard lock(mu_);
  return wall_;
}

MonoTime ManualClock::monotonic() const {
  std::lock_guard lock(mu_);
  return mono_;
}

void ManualClock::advance(Duration d) {
  if (d.count() <= 0) return;
  {
    std::lock_guard lock(mu_);
    mono_ += d;
    wall_ += std::chrono::duration_cast<WallTime::duration>(d);
  }
  moved_.notify_all();
}

void ManualClock::advanceTo(MonoTime t) {
  {
    std::lock_guard lock(mu_);
    if (t <= mono_) return;
    wall_ += std::chrono::duration_cast<WallTime::duration>(t - mono_);
    mono_ = t;
  }
  moved_.notify_all();
}

bool ManualClock::sleepUntil(MonoTime until, const std::function<bool()>& stopped) const {
  std::unique_lock lock(mu_);
  ++sleeps_;
  // waitForSleeps can't return before this thread gives up mu_, so by then the sleeper is already
  // waiting or done.
  moved_.notify_all();
  // stopped runs with mu_ held, so it must not call back into this clock.
  moved_.wait(lock, [&] { return mono_ >= until || (stopped && stopped()); });
  return mono_ >= until;
}

// Passing through mu_ keeps the notify from falling between a sleeper's check of stopped and its
// wait; set the flag first.
void ManualClock::wake() const {
  { std::lock_guard lock(mu_); }
  moved_.notify_all();
}

void ManualClock::waitForSleeps(size_t n) const {
  std::unique_lock lock(mu_);
  moved_.wait(lock, [&] { return sleeps_ >= n; });
}

void ManualClock::setWall(WallTime t) {
  std::lock_guard lock(mu_);
  wall_ = t;
}

}  // namespace platform
