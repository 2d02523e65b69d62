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

// Runs jobs one at a time, in the order they were queued, on a thread of its own.
// async/sync are thread-safe. sync runs inline when called from the queue's own thread, so a job
// may call back into code that itself uses sync. The destructor runs what is queued, then joins.
class SerialQueue {
 public:
  explicit SerialQueue(std::string label) : label_(std::move(label)), worker_(1) {}

  void async(std::function<void()> job) { worker_.async(std::move(job)); }
  void sync(const std::function<void()>& job);
  bool isCurrent() const { return worker_.isPoolThread(); }
  const std::string& label() const { return label_; }

 private:
  std::string label_;
  WorkerPool worker_;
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
