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

namespace platform {

// Runs jobs one at a time, in the order they were queued, on a thread of its own.
// async/sync are thread-safe. sync runs inline when called from the queue's own thread, so a job
// may call back into code that itself uses sync. The destructor runs what is queued, then joins.
class SerialQueue {
 public:
  explicit SerialQueue(std::string label);
  ~SerialQueue();
  SerialQueue(const SerialQueue&) = delete;
  SerialQueue& operator=(const SerialQueue&) = delete;

  void async(std::function<void()> job);
  void sync(const std::function<void()>& job);
  bool isCurrent() const { return std::this_thread::get_id() == thread_.get_id(); }
  const std::string& label() const { return label_; }

 private:
  void loop();
  std::string label_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> jobs_;
  bool stopping_ = false;
  std::thread thread_;
};

// A fixed set of threads for short background jobs (the global concurrent queue).
class WorkerPool {
 public:
  explicit WorkerPool(size_t threads);
  ~WorkerPool();
  static WorkerPool& global();

  void async(std::function<void()> job);
  // Blocks until no job is queued or running (tests).
  void waitIdle();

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
