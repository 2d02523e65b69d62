// Serial queues keep order across threads; tracked threads never outlive joinAll.
#include "platform/threads.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

namespace platform {
namespace {

// Eight producers queue 200 numbered jobs each, and the order is read back per producer, since
// nothing is promised between producers.
TEST(SerialQueue, RunsJobsOneAtATimeInOrderPerProducer) {
  std::map<int, std::vector<int>> seen;  // touched only on the queue
  std::atomic<int> inside{0};
  bool overlapped = false;
  {
    SerialQueue q("db");
    std::vector<std::thread> producers;
    for (int p = 0; p < 8; ++p) {
      producers.emplace_back([&, p] {
        for (int i = 0; i < 200; ++i) {
          q.async([&, p, i] {
            // fetch_add gives the count before the add, so anything but 0 means another job is
            // still inside.
            if (inside.fetch_add(1) != 0) overlapped = true;
            seen[p].push_back(i);
            inside.fetch_sub(1);
          });
        }
      });
    }
    for (auto& t : producers) t.join();
    // The producers are joined, so this job comes after the 1600 they queued, and sync returns
    // only once those have run.
    q.sync([] {});
  }
  EXPECT_FALSE(overlapped);
  for (int p = 0; p < 8; ++p) {
    ASSERT_EQ(seen[p].size(), 200u);
    for (int i = 0; i < 200; ++i) EXPECT_EQ(seen[p][i], i);
  }
}

TEST(SerialQueue, SyncFromInsideAJobRunsInline) {
  SerialQueue q("db");
  int value = 0;
  // The inner sync must see that it is inside a job and call straight through: queued, it would
  // wait for the outer job, which is waiting for it.
  q.sync([&] { q.sync([&] { value = 7; }); });
  EXPECT_EQ(value, 7);
}

TEST(SerialQueue, SyncAndAsyncJobsNeverOverlapAndSyncFollowsTheCallersEarlierJobs) {
  SerialQueue q("db");
  std::atomic<int> inside{0};
  std::atomic<bool> overlapped{false};
  std::atomic<bool> outsideTheQueue{false};
  std::map<int, int> lastAsync;  // producer → last async job run; touched only inside jobs
  std::vector<std::thread> producers;
  for (int p = 0; p < 6; ++p) {
    producers.emplace_back([&, p] {
      for (int i = 0; i < 300; ++i) {
        auto body = [&] {
          if (inside.fetch_add(1) != 0) overlapped = true;
          if (!q.isCurrent()) outsideTheQueue = true;
          inside.fetch_sub(1);
        };
        if (i % 3 == 0) {
          q.async([&, p, i, body] {
            body();
            lastAsync[p] = i;
          });
        } else {
          // The last async index before i: 4 and 5 both give 3, as those two sync calls follow
          // async job 3.
          int expected = i - i % 3;
          q.sync([&, p, expected, body] {
            body();
            // Whether run here or on the queue's thread, this producer's earlier async job ran.
            if (lastAsync[p] != expected) overlapped = true;
          });
        }
      }
    });
  }
  for (auto& t : producers) t.join();
  q.sync([] {});
  EXPECT_FALSE(overlapped);
  EXPECT_FALSE(outsideTheQueue);
  EXPECT_FALSE(q.isCurrent());
}

TEST(SerialQueue, RunHereIfIdleRunsOnTheCallerOnlyWhenNothingIsQueuedOrRunning) {
  SerialQueue q("db");
  // Idle: the job runs here, as a job of the queue, but not on its thread.
  std::thread::id ranOn;
  // Both start at the wrong answer, so a job that was not run would fail the checks as well.
  bool current = false, own = true;
  EXPECT_TRUE(q.runHereIfIdle([&] {
    ranOn = std::this_thread::get_id();
    current = q.isCurrent();
    own = q.isOwnThread();
  }));
  EXPECT_EQ(ranOn, std::this_thread::get_id());
  EXPECT_TRUE(current);
  EXPECT_FALSE(own);
  // While a job runs on the queue's thread: refused at once, and not run.
  std::mutex mu;
  std::condition_variable cv;
  bool started = false, release = false, ownInJob = false;
  // Parks the queue's thread inside a job until release is set; the wait gives up mu, so the test
  // can go on meanwhile.
  q.async([&] {
    std::unique_lock lock(mu);
    ownInJob = q.isOwnThread();
    started = true;
    cv.notify_all();
    cv.wait(lock, [&] { return release; });
  });
  {
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return started; });
  }
  bool ran = false;
  EXPECT_FALSE(q.runHereIfIdle([&] { ran = true; }));
  std::atomic<bool> queuedRan{false};
  q.async([&] { queuedRan = true; });
  {
    std::lock_guard lock(mu);
    release = true;
  }
  cv.notify_all();
  // Waits behind the job queued above; ran still being false afterwards shows that the refused job
  // was not kept for later either.
  q.sync([] {});
  EXPECT_FALSE(ran);
  EXPECT_TRUE(ownInJob);
  EXPECT_TRUE(queuedRan);
  EXPECT_FALSE(q.isOwnThread());
}

TEST(WorkerPool, WaitIdleSeesEveryJob) {
  std::atomic<int> n{0};
  // The jobs hold n by reference, so waitIdle has to outlast the last of them before n goes away.
  for (int i = 0; i < 100; ++i) WorkerPool::global().async([&] { n.fetch_add(1); });
  WorkerPool::global().waitIdle();
  EXPECT_EQ(n.load(), 100);
}

TEST(TrackedThreads, JoinAllStopsEveryThread) {
  for (int i = 0; i < 3; ++i) {
    // The body ends only on a stop request, so joinAll would hang here if it joined without asking
    // first.
    TrackedThreads::spawn("worker", [](std::stop_token st) {
      while (!st.stop_requested()) std::this_thread::yield();
    });
  }
  TrackedThreads::joinAll();
  EXPECT_EQ(TrackedThreads::liveCount(), 0u);
}

}  // namespace
}  // namespace platform
