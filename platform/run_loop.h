// The main thread's event loop: posted work, timers and socket readiness on Asio.
#pragma once

#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>
#include <asio/executor_work_guard.hpp>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/clock.h"

namespace platform {

class RunLoop;

// A scheduled callback. Owned by the loop while scheduled; the handle lets the owner cancel it.
// Thread-safe: cancel() may be called from any thread, including from the timer's own callback.
class Timer {
 public:
  void cancel() { valid_.store(false); }
  bool isValid() const { return valid_.load(); }
  bool repeats() const { return repeats_; }
  Duration interval() const { return interval_; }

 private:
  friend class RunLoop;
  Timer(Duration interval, bool repeats, std::function<void(Timer&)> fn)
      : interval_(interval), repeats_(repeats), fn_(std::move(fn)) {}
  Duration interval_;
  bool repeats_;
  std::function<void(Timer&)> fn_;
  std::atomic<bool> valid_{true};
};
using TimerPtr = std::shared_ptr<Timer>;

// Runs work on the thread that runs it (the "loop thread"). post/postAfter/scheduleTimer are
// thread-safe; callbacks run one at a time, on the loop thread, in due order (ties in the order
// they were scheduled). Time comes from the Clock given at construction: under a ManualClock
// timers only fire when a test calls advance().
class RunLoop {
 public:
  explicit RunLoop(Clock& clock = Clock::current());
  ~RunLoop();
  RunLoop(const RunLoop&) = delete;
  RunLoop& operator=(const RunLoop&) = delete;

  // The application's main loop, created on first use with the current clock.
  static RunLoop& main();
  // Drops the main loop so the next main() builds a fresh one (tests only; nothing may still
  // hold the old one).
  static void resetMainForTesting();

  void post(std::function<void()> fn);
  // Posts to a loop that may be destroyed meanwhile (a worker thread finishing after the loop's
  // owner has gone): once the loop is gone the callback is dropped.
  class Poster {
   public:
    void post(std::function<void()> fn);

   private:
    friend class RunLoop;
    std::mutex mu_;
    RunLoop* loop_ = nullptr;
  };
  std::shared_ptr<Poster> poster() const { return poster_; }
  TimerPtr postAfter(Duration delay, std::function<void()> fn);
  TimerPtr scheduleTimer(Duration interval, bool repeats, std::function<void(Timer&)> fn);
  // Runs |fn| on the loop thread and returns when it has run. Runs inline on the loop thread.
  void runOnMainAndWait(const std::function<void()>& fn);

  // True on the thread that runs (or, before it first runs, created) this loop.
  bool isLoopThread() const { return owner_.load() == std::this_thread::get_id(); }

  // Runs until stop() is called.
  void run();
  // Thread-safe. Makes run()/runUntil() return after the callback in progress. A stop asked for
  // while run() is on holds until run() returns: callbacks that turn the loop themselves
  // (runPending(), runUntil()) run nothing more meanwhile.
  void stop();
  // Runs every ready callback and due timer without blocking; returns how many ran.
  size_t runPending();
  // Runs callbacks until |done| holds or |timeout| of real time passes; returns done().
  bool runUntil(const std::function<bool()>& done,
                Duration timeout = std::chrono::seconds(10));
  // Manual clock only: moves time forward by |d|, firing every timer that falls due, in order,
  // each with the clock set to its due time.
  void advance(Duration d);

  // For Asio sockets and timers whose handlers must run on this loop.
  asio::io_context& context() { return io_; }
  Clock& clock() { return clock_; }
  size_t scheduledTimerCount() const;

 private:
  struct Key {
    MonoTime due;
    uint64_t seq;
    bool operator<(const Key& o) const { return due != o.due ? due < o.due : seq < o.seq; }
  };
  void schedule(MonoTime due, TimerPtr timer);
  void rearm();
  // Pops and runs one timer due at or before |limit|; false when none is due.
  bool fireOneDue(MonoTime limit);
  void claimThread() { owner_.store(std::this_thread::get_id()); }
  bool restartUnlessStopping();

  Clock& clock_;
  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> work_;
  asio::steady_timer wake_;
  mutable std::mutex mu_;
  std::map<Key, TimerPtr> timers_;
  uint64_t seq_ = 0;
  std::atomic<std::thread::id> owner_;
  std::atomic<bool> stopping_{false};
  std::shared_ptr<Poster> poster_;
};

// Lets a callback that may outlive its object find out that the object is gone.
// Create it as the last member of the owner; wrap callbacks that capture |this|.
// Use on one thread (the owner's).
class Liveness {
 public:
  Liveness() : alive_(std::make_shared<bool>(true)) {}
  ~Liveness() { *alive_ = false; }
  Liveness(const Liveness&) = delete;
  Liveness& operator=(const Liveness&) = delete;
  template <typename Fn>
  auto wrap(Fn fn) const {
    return [alive = alive_, fn = std::move(fn)](auto&&... args) mutable {
      if (*alive) fn(std::forward<decltype(args)>(args)...);
    };
  }

 private:
  std::shared_ptr<bool> alive_;
};

}  // namespace platform
