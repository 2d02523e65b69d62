/*
 * Runs posted work and timers on one Asio io_context, with the timers held in a map sorted by due
 * time and then by scheduling order. Scheduling a timer inserts it under mu_ and posts rearm(), so
 * wake_ is touched by the thread that turns the loop and not by the caller. rearm() fires what is
 * due and, under a real clock, sets wake_ for the earliest timer left; under a manual clock
 * advance() moves the time instead. Timer callbacks run with mu_ released, so they may schedule
 * further timers.
 */
#include "platform/run_loop.h"

#include <asio/post.hpp>

#include <cassert>

#include "platform/threads.h"

namespace platform {
namespace {
std::mutex g_main_mu;
std::unique_ptr<RunLoop>& mainSlot() {
  static std::unique_ptr<RunLoop> loop;
  return loop;
}
}  // namespace

RunLoop::RunLoop(Clock& clock)
    : clock_(clock),
      work_(asio::make_work_guard(io_)),
      wake_(io_),
      owner_(std::this_thread::get_id()),
      poster_(std::make_shared<Poster>()) {
  poster_->loop_ = this;
}

RunLoop::~RunLoop() {
  {
    // Poster::post() holds this same mutex while it posts, so a worker either finishes posting
    // before the loop goes or finds a null pointer and drops its callback.
    std::lock_guard lock(poster_->mu_);
    poster_->loop_ = nullptr;
  }
  work_.reset();
  std::lock_guard lock(mu_);
  timers_.clear();
}

RunLoop& RunLoop::main() {
  std::lock_guard lock(g_main_mu);
  auto& slot = mainSlot();
  if (!slot) slot = std::make_unique<RunLoop>();
  return *slot;
}

void RunLoop::resetMainForTesting() {
  std::lock_guard lock(g_main_mu);
  mainSlot().reset();
}

void RunLoop::post(std::function<void()> fn) { asio::post(io_, std::move(fn)); }

void RunLoop::Poster::post(std::function<void()> fn) {
  std::lock_guard lock(mu_);
  if (loop_) loop_->post(std::move(fn));
}

TimerPtr RunLoop::postAfter(Duration delay, std::function<void()> fn) {
  return scheduleTimer(delay, false, [fn = std::move(fn)](Timer&) { fn(); });
}

TimerPtr RunLoop::scheduleTimer(Duration interval, bool repeats, std::function<void(Timer&)> fn) {
  if (interval.count() < 0) interval = Duration::zero();
  // A repeating timer with no interval would spin; treat it as one-shot.
  if (interval.count() == 0) repeats = false;
  TimerPtr timer(new Timer(interval, repeats, std::move(fn)));
  // The first beat comes one interval from now. A negative interval was raised to zero above, so
  // such a timer is due at once.
  schedule(clock_.monotonic() + interval, timer);
  return timer;
}

void RunLoop::schedule(MonoTime due, TimerPtr timer) {
  {
    std::lock_guard lock(mu_);
    timers_.emplace(Key{due, seq_++}, std::move(timer));
  }
  asio::post(io_, [this] { rearm(); });
}

size_t RunLoop::scheduledTimerCount() const {
  std::lock_guard lock(mu_);
  size_t n = 0;
  // Cancelled timers stay in the map until they reach its front, so they are skipped here. A
  // repeating timer is out of the map while its own callback runs and is not counted then.
  for (const auto& [key, t] : timers_) n += t->isValid() ? 1 : 0;
  return n;
}

void RunLoop::rearm() {
  if (clock_.isManual()) {
    // Timers due now (zero delays) still run without the test advancing time.
    while (fireOneDue(clock_.monotonic())) {
    }
    return;
  }
  while (fireOneDue(clock_.monotonic())) {
  }
  MonoTime next;
  {
    std::lock_guard lock(mu_);
    if (timers_.empty()) return;
    next = timers_.begin()->first.due;
  }
  // Setting a new expiry aborts the wait already pending. Its handler gets an error and does
  // nothing, so one wait at most leads back to rearm().
  wake_.expires_at(next);
  wake_.async_wait([this](const std::error_code& ec) {
    if (!ec) rearm();
  });
}

// Takes the timer out of the map under the lock and calls it after the lock is released; holding
// mu_ would deadlock a callback that schedules another timer.
bool RunLoop::fireOneDue(MonoTime limit) {
  TimerPtr timer;
  MonoTime due;
  {
    std::lock_guard lock(mu_);
    while (!timers_.empty() && !timers_.begin()->second->isValid()) timers_.erase(timers_.begin());
    if (timers_.empty() || timers_.begin()->first.due > limit) return false;
    due = timers_.begin()->first.due;
    timer = std::move(timers_.begin()->second);
    timers_.erase(timers_.begin());
  }
  if (!timer->repeats_) {
    // Marked invalid before the call, so a one-shot timer already reads as finished inside its own
    // callback.
    timer->valid_.store(false);
    timer->fn_(*timer);
    return true;
  }
  timer->fn_(*timer);
  if (timer->isValid()) {
    // Counting from the due time and not from now keeps the beat from drifting. With a 2 s
    // interval, a beat due at 10 s and a real clock at 15 s, the next would be 12 s, which has
    // passed, so it becomes 17 s. A manual clock keeps 12 s.
    MonoTime next = due + timer->interval_;
    // A real clock that fell behind skips the missed beats rather than bursting.
    if (!clock_.isManual() && next <= clock_.monotonic()) next = clock_.monotonic() + timer->interval_;
    std::lock_guard lock(mu_);
    timers_.emplace(Key{next, seq_++}, std::move(timer));
  }
  return true;
}

void RunLoop::runOnMainAndWait(const std::function<void()>& fn) {
  if (isLoopThread()) {
    // Waiting here for a posted job would block the very thread that has to run it.
    fn();
    return;
  }
  postAndWait([this](std::function<void()> job) { post(std::move(job)); }, fn);
}

void RunLoop::run() {
  claimThread();
  stopping_.store(false);
  io_.restart();
  io_.run();
  stopping_.store(false);
}

void RunLoop::stop() {
  stopping_.store(true);
  io_.stop();
}

bool RunLoop::restartUnlessStopping() {
  // Restarting would undo a stop that run() has yet to act on.
  if (stopping_.load()) return false;
  io_.restart();
  return true;
}

size_t RunLoop::runPending() {
  claimThread();
  if (!restartUnlessStopping()) return 0;
  size_t n = io_.poll();
  while (fireOneDue(clock_.monotonic())) ++n;
  return n;
}

bool RunLoop::runUntil(const std::function<bool()>& done, Duration timeout) {
  claimThread();
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  if (!restartUnlessStopping()) return done();
  while (!done()) {
    auto now = std::chrono::steady_clock::now();
    if (now >= deadline || io_.stopped()) break;
    // The wait is cut into slices of at most 50 ms, so done() is tested again even when no handler
    // runs, for example when another thread makes it true. The deadline uses real time, so a
    // manual clock that stands still cannot hold it up.
    io_.run_one_for(std::min<Duration>(deadline - now, std::chrono::milliseconds(50)));
  }
  return done();
}

void RunLoop::advance(Duration d) {
  auto* manual = dynamic_cast<ManualClock*>(&clock_);
  assert(manual && "RunLoop::advance needs a ManualClock");
  if (!manual) return;
  claimThread();
  const MonoTime target = manual->monotonic() + d;
  restartUnlessStopping();
  io_.poll();
  // The map is read again on each pass because a callback may add timers. Advancing by 4 s from 0
  // with a timer at 3 s fires it at 3 s; if it schedules another 1 s later, that one fires at 4 s
  // too, while a timer at 5 s stays.
  for (;;) {
    MonoTime due;
    {
      std::lock_guard lock(mu_);
      while (!timers_.empty() && !timers_.begin()->second->isValid()) timers_.erase(timers_.begin());
      if (timers_.empty() || timers_.begin()->first.due > target) break;
      due = timers_.begin()->first.due;
    }
    manual->advanceTo(due);
    fireOneDue(due);
    restartUnlessStopping();
    io_.poll();
  }
  manual->advanceTo(target);
  restartUnlessStopping();
  io_.poll();
}

}  // namespace platform
