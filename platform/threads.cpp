/*
 * Runs jobs off the calling thread and lets a worker pause on the current clock. A serial queue
 * has one busy flag that either its own thread or a synchronous caller claims under the mutex, so
 * jobs may run on either thread without overlapping. The pool's threads share one job list and
 * count running jobs for waitIdle. Tracked threads sit in a process-wide registry until joinAll
 * asks them to stop and joins them.
 */
#include "platform/threads.h"

#include <algorithm>
#include <atomic>
#include <future>
#include <utility>

namespace platform {

bool sleepFor(Duration d, std::stop_token stop) {
  const Clock& clock = Clock::current();
  const MonoTime until = clock.monotonic() + d;
  if (const auto* manual = dynamic_cast<const ManualClock*>(&clock)) {
    // The wait is the manual clock's own, so a stop request has to wake it for the predicate to be
    // read again.
    std::stop_callback waken(stop, [manual] { manual->wake(); });
    return manual->sleepUntil(until, [&stop] { return stop.stop_requested(); });
  }
  std::mutex mu;
  std::condition_variable_any never;
  std::unique_lock lock(mu);
  // Only a stop ends the wait before |until|.
  never.wait_until(lock, stop, until, [] { return false; });
  return !stop.stop_requested();
}

void postAndWait(const std::function<void(std::function<void()>)>& post, const std::function<void()>& job) {
  std::promise<void> done;
  auto future = done.get_future();
  // The lambda holds done and job by reference, which works because get() keeps this frame alive
  // until it has run. post must therefore run it once: if it were dropped, the wait would not end.
  post([&] {
    try {
      job();
      done.set_value();
    } catch (...) {
      done.set_exception(std::current_exception());
    }
  });
  future.get();
}

namespace {
// The queue whose job the calling thread is running, if any.
thread_local const SerialQueue* t_currentQueue = nullptr;
}  // namespace

SerialQueue::SerialQueue(std::string label) : label_(std::move(label)), thread_([this] { loop(); }) {}

SerialQueue::~SerialQueue() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  cv_.notify_all();
  thread_.join();
}

bool SerialQueue::isCurrent() const { return t_currentQueue == this; }

void SerialQueue::runAsCurrent(const std::function<void()>& job) {
  struct Scope {
    const SerialQueue* saved;
    // Saving the old value instead of clearing it lets a job of one queue run another queue's job
    // inline and still be current on the first afterwards.
    explicit Scope(const SerialQueue* q) : saved(std::exchange(t_currentQueue, q)) {}
    ~Scope() { t_currentQueue = saved; }
  } scope(this);
  job();
}

// The job must not throw: nothing in loop() catches, and an exception leaving a thread ends the
// program.
void SerialQueue::async(std::function<void()> job) {
  {
    std::lock_guard lock(mu_);
    jobs_.push_back(std::move(job));
  }
  cv_.notify_all();
}

void SerialQueue::sync(const std::function<void()>& job) {
  if (isCurrent()) {
    job();
    return;
  }
  if (runHereIfIdle(job)) return;
  postAndWait([this](std::function<void()> fn) { async(std::move(fn)); }, job);
}

bool SerialQueue::runHereIfIdle(const std::function<void()>& job) {
  {
    std::lock_guard lock(mu_);
    // Waiting jobs count too, or this call would overtake them.
    if (busy_ || !jobs_.empty()) return false;
    busy_ = true;
  }
  // Gives the claim back when the job throws, too; by then runAsCurrent has already restored the
  // thread's mark.
  struct Release {
    SerialQueue* q;
    ~Release() {
      bool wake;
      {
        std::lock_guard lock(q->mu_);
        q->busy_ = false;
        // Only the queue's thread waits on cv_, and only for jobs (or the stop): a call that
        // found the queue idle wakes it just when jobs came meanwhile.
        wake = !q->jobs_.empty() || q->stopping_;
      }
      if (wake) q->cv_.notify_all();
    }
  } release{this};
  runAsCurrent(job);
  return true;
}

void SerialQueue::loop() {
  for (;;) {
    std::function<void()> job;
    {
      std::unique_lock lock(mu_);
      // Stopping alone does not end the loop: the list must be empty and a caller's inline job
      // finished.
      cv_.wait(lock, [&] { return (!busy_ && !jobs_.empty()) || (stopping_ && jobs_.empty() && !busy_); });
      if (jobs_.empty()) return;
      job = std::move(jobs_.front());
      jobs_.pop_front();
      busy_ = true;
    }
    runAsCurrent(job);
    {
      std::lock_guard lock(mu_);
      busy_ = false;
    }
    cv_.notify_all();
  }
}

WorkerPool::WorkerPool(size_t threads) {
  threads = std::max<size_t>(threads, 1);
  for (size_t i = 0; i < threads; ++i) threads_.emplace_back([this] { loop(); });
}

WorkerPool::~WorkerPool() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  cv_.notify_all();
  for (auto& t : threads_) t.join();
}

WorkerPool& WorkerPool::global() {
  // hardware_concurrency may answer 0, hence the floor of 2.
  static WorkerPool pool(std::max(2u, std::thread::hardware_concurrency()));
  return pool;
}

void WorkerPool::async(std::function<void()> job) {
  {
    std::lock_guard lock(mu_);
    jobs_.push_back(std::move(job));
  }
  cv_.notify_one();
}

bool WorkerPool::isPoolThread() const {
  const auto self = std::this_thread::get_id();
  for (const auto& t : threads_) {
    if (t.get_id() == self) return true;
  }
  return false;
}

// Not for use inside a pool job: that job counts in running_, so the wait would not end.
void WorkerPool::waitIdle() {
  std::unique_lock lock(mu_);
  idle_cv_.wait(lock, [&] { return jobs_.empty() && running_ == 0; });
}

void WorkerPool::loop() {
  for (;;) {
    std::function<void()> job;
    {
      std::unique_lock lock(mu_);
      cv_.wait(lock, [&] { return stopping_ || !jobs_.empty(); });
      if (jobs_.empty()) return;
      job = std::move(jobs_.front());
      jobs_.pop_front();
      // Counted under the same lock as the pop, so waitIdle cannot see an empty list with this job
      // not yet counted.
      ++running_;
    }
    job();
    {
      std::lock_guard lock(mu_);
      --running_;
      if (jobs_.empty() && running_ == 0) idle_cv_.notify_all();
    }
  }
}

namespace {
struct Registry {
  std::mutex mu;
  std::vector<std::pair<std::string, std::jthread>> threads;
  std::atomic<size_t> live{0};
};
Registry& registry() {
  static Registry r;
  return r;
}
}  // namespace

void TrackedThreads::spawn(std::string name, std::function<void(std::stop_token)> body) {
  auto& r = registry();
  std::lock_guard lock(r.mu);
  // Raised before the thread exists: the thread lowers it at its end, and lowering first would
  // wrap the unsigned count.
  r.live.fetch_add(1);
  r.threads.emplace_back(std::move(name), std::jthread([body = std::move(body)](std::stop_token st) {
                           body(st);
                           registry().live.fetch_sub(1);
                         }));
}

void TrackedThreads::joinAll() {
  // Taken out under the lock but joined outside it, so a body that calls spawn meanwhile cannot
  // deadlock with the join.
  std::vector<std::pair<std::string, std::jthread>> threads;
  {
    auto& r = registry();
    std::lock_guard lock(r.mu);
    threads.swap(r.threads);
  }
  // All are asked before the first join, so they wind down together.
  for (auto& [name, t] : threads) t.request_stop();
  threads.clear();  // jthread joins on destruction
}

size_t TrackedThreads::liveCount() { return registry().live.load(); }

}  // namespace platform
