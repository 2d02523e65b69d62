// Queues and threads off the main loop: serial queues, the global worker pool and tracked threads.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "platform/clock.h"

namespace platform {

// Sleeps |d| on the current clock: a worker's pause, which under a test's manual clock lasts
// until the test moves the clock on. False when |stop| was asked for first.
bool sleepFor(Duration d, std::stop_token stop = {});

// Hands |job| to |post|, which runs it on another thread, and waits until it has run. An
// exception the job throws is rethrown here.
void postAndWait(const std::function<void(std::function<void()>)>& post, const std::function<void()>& job);

// A fixed set of threads for background jobs. With one thread it is a serial queue.
class WorkerPool {
 public:
  explicit WorkerPool(size_t threads);
  // Runs what is queued, then joins.
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;
  // The global concurrent queue.
  static WorkerPool& global();

  void async(std::function<void()> job);
  // Blocks until no job is queued or running (tests).
  void waitIdle();
  // True on one of the pool's own threads.
  bool isPoolThread() const;

 private:
  void loop();
  std::mutex mu_;
  std::condition_variable cv_;
  std::condition_variable idle_cv_;
  std::deque<std::function<void()>> jobs_;
  size_t running_ = 0;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

// Runs jobs one at a time, in the order they were queued. async jobs run on the queue's own
// thread. sync waits for its job as a queued job would, but when nothing is queued or running it
// claims the queue and runs the job on the calling thread (no hand-off to wait for); either way
// no two jobs overlap and isCurrent() is true inside every job. sync from inside a job of the
// same queue runs inline. async/sync are thread-safe. The destructor runs what is queued, then
// joins.
class SerialQueue {
 public:
  explicit SerialQueue(std::string label);
  ~SerialQueue();
  SerialQueue(const SerialQueue&) = delete;
  SerialQueue& operator=(const SerialQueue&) = delete;

  void async(std::function<void()> job);
  void sync(const std::function<void()>& job);
  // When nothing is queued or running, claims the queue and runs |job| on the calling thread as
  // sync does, and answers true; otherwise answers false at once, without running it (the caller
  // may queue it instead: a job that must not wait for the queue, nor make the queue's thread
  // wake when it need not).
  bool runHereIfIdle(const std::function<void()>& job);
  // True while the calling thread runs a job of this queue.
  bool isCurrent() const;
  // True on the queue's own thread (not on a caller's thread that runs a job of it).
  bool isOwnThread() const { return std::this_thread::get_id() == thread_.get_id(); }
  const std::string& label() const { return label_; }

 private:
  void loop();
  void runAsCurrent(const std::function<void()>& job);

  std::string label_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> jobs_;
  bool busy_ = false;  // a job is running, on the queue's thread or a sync caller's
  bool stopping_ = false;
  std::thread thread_;
};

// Long-lived worker threads the application starts by name (a receive loop, a capture thread).
// Each gets a stop token; joinAll() asks every thread to stop and joins it, so no thread outlives
// a test.
class TrackedThreads {
 public:
  static void spawn(std::string name, std::function<void(std::stop_token)> body);
  static void joinAll();
  static size_t liveCount();
};

}  // namespace platform
