// Ordering and threading of the main loop's posted work and timers.
#include "platform/run_loop.h"
#include "platform/threads.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stop_token>
#include <thread>
#include <vector>

namespace platform {
namespace {
using namespace std::chrono_literals;

class ManualLoop : public ::testing::Test {
 protected:
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
  RunLoop loop{*clock};
};

TEST_F(ManualLoop, FiresExactlyTheDueTimersInDueOrder) {
  std::vector<std::string> fired;
  MonoTime start = clock->monotonic();
  std::vector<Duration> seenAt;
  loop.postAfter(20s, [&] { fired.push_back("20s"); });
  loop.postAfter(5s, [&] { fired.push_back("5s"); seenAt.push_back(clock->monotonic() - start); });
  loop.postAfter(15s, [&] { fired.push_back("15s-a"); });
  loop.postAfter(15s, [&] { fired.push_back("15s-b"); });
  auto every4 = loop.scheduleTimer(4s, true, [&](Timer&) { fired.push_back("tick"); });

  loop.advance(15s);
  EXPECT_EQ(fired, (std::vector<std::string>{"tick", "5s", "tick", "tick", "15s-a", "15s-b"}));
  ASSERT_EQ(seenAt.size(), 1u);
  EXPECT_EQ(seenAt[0], 5s);  // each timer sees the clock at its own due time
  EXPECT_EQ(clock->monotonic() - start, 15s);

  every4->cancel();
  fired.clear();
  loop.advance(10s);
  EXPECT_EQ(fired, (std::vector<std::string>{"20s"}));
}

TEST_F(ManualLoop, TimerCancelledFromItsOwnCallbackStops) {
  int count = 0;
  loop.scheduleTimer(1s, true, [&](Timer& t) {
    if (++count == 3) t.cancel();
  });
  loop.advance(10s);
  EXPECT_EQ(count, 3);
  EXPECT_EQ(loop.scheduledTimerCount(), 0u);
}

TEST_F(ManualLoop, TimerScheduledFromACallbackFiresInTheSameAdvance) {
  std::vector<int> fired;
  loop.postAfter(1s, [&] {
    fired.push_back(1);
    loop.postAfter(1s, [&] { fired.push_back(2); });
  });
  loop.advance(2s);
  EXPECT_EQ(fired, (std::vector<int>{1, 2}));
}

TEST_F(ManualLoop, ZeroDelayRunsWithoutAdvancing) {
  bool ran = false;
  loop.postAfter(0s, [&] { ran = true; });
  loop.runPending();
  EXPECT_TRUE(ran);
}

// A worker's pause on a manual clock lasts until the test moves the clock to its end.
TEST(ClockSleep, AManualClockWakesASleeperOnlyWhenMovedToItsEnd) {
  auto clock = std::make_shared<ManualClock>();
  Clock::setCurrent(clock);
  std::atomic<bool> woke{false};
  bool reached = false;
  std::thread worker([&] {
    reached = sleepFor(100ms);
    woke = true;
  });
  clock->waitForSleeps(1);
  clock->advance(99ms);
  EXPECT_FALSE(woke);
  clock->advance(1ms);
  worker.join();
  EXPECT_TRUE(reached);
  // No time to wait does not wait.
  EXPECT_TRUE(sleepFor(0ms));
  Clock::setCurrent(nullptr);
}

TEST(ClockSleep, AStopEndsTheSleepOnEitherClock) {
  for (bool manual : {true, false}) {
    SCOPED_TRACE(manual ? "manual clock" : "system clock");
    auto clock = std::make_shared<ManualClock>();
    if (manual) Clock::setCurrent(clock);
    std::stop_source stop;
    std::atomic<int> result{-1};
    std::thread worker([&] { result = sleepFor(std::chrono::hours(1), stop.get_token()); });
    if (manual) clock->waitForSleeps(1);
    stop.request_stop();
    worker.join();
    EXPECT_EQ(result, 0);
    Clock::setCurrent(nullptr);
  }
}

TEST(RunLoop, RunOnMainAndWaitIsInlineOnTheLoopThread) {
  RunLoop loop;
  bool ran = false;
  loop.runOnMainAndWait([&] { ran = true; });  // would deadlock if it posted
  EXPECT_TRUE(ran);
}

TEST(RunLoop, RunOnMainAndWaitFromAWorkerRunsOnTheLoopThread) {
  RunLoop loop;
  std::thread::id ranOn;
  bool workerDone = false;
  std::thread worker([&] {
    loop.runOnMainAndWait([&] { ranOn = std::this_thread::get_id(); });
    loop.post([&] { workerDone = true; });
  });
  EXPECT_TRUE(loop.runUntil([&] { return workerDone; }));
  worker.join();
  EXPECT_EQ(ranOn, std::this_thread::get_id());
}

// A worker that finishes after the loop it reports to was destroyed (a test's loop torn down
// while a request is still out): its post is dropped instead of reaching freed memory.
TEST(RunLoop, PosterDeliversWhileTheLoopLivesAndDropsAfterwards) {
  std::shared_ptr<RunLoop::Poster> poster;
  int ran = 0;
  {
    RunLoop loop;
    poster = loop.poster();
    std::thread([&] { poster->post([&] { ++ran; }); }).join();
    EXPECT_EQ(loop.runPending(), 1u);
    EXPECT_EQ(ran, 1);
  }
  auto dropped = std::make_shared<int>(0);
  std::thread([&] { poster->post([dropped] { ++*dropped; }); }).join();
  EXPECT_EQ(ran, 1);
  EXPECT_EQ(*dropped, 0);
  EXPECT_EQ(dropped.use_count(), 1);  // the dropped callback was not kept anywhere
}

TEST(RunLoop, RealTimersFireAndStopEndsRun) {
  RunLoop loop;
  std::vector<int> order;
  std::thread([&] { loop.post([&] { order.push_back(0); }); }).join();
  loop.postAfter(20ms, [&] { order.push_back(2); loop.stop(); });
  loop.postAfter(1ms, [&] { order.push_back(1); });
  loop.run();
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
}

// A screen refresh that settles the interface turns the loop from inside a callback: a stop asked
// for just before, in the same turn, must still end run(), with nothing more run.
TEST(RunLoop, StopHoldsWhenALaterCallbackTurnsTheLoop) {
  RunLoop loop;
  int turnsAfterStop = 0;
  bool settled = false, guardFired = false;
  loop.postAfter(1ms, [&] {
    loop.stop();
    loop.post([&] { ++turnsAfterStop; });
    // Later in the same turn: the refresh settles the interface.
    loop.runPending();
    EXPECT_FALSE(loop.runUntil([] { return false; }, 1ms));
    settled = true;
  });
  // Were the stop lost, run() would go on: this ends it, so the test fails instead of hanging.
  auto guard = loop.postAfter(5s, [&] {
    guardFired = true;
    loop.stop();
  });
  loop.run();
  guard->cancel();
  EXPECT_TRUE(settled);
  EXPECT_FALSE(guardFired);
  EXPECT_EQ(turnsAfterStop, 0);
  // The stop is spent: the next run() turns the loop again.
  loop.postAfter(1ms, [&] { loop.stop(); });
  loop.run();
  EXPECT_EQ(turnsAfterStop, 1);
}

TEST(Liveness, DropsCallbacksAfterTheOwnerIsGone) {
  int calls = 0;
  std::function<void()> cb;
  {
    Liveness alive;
    cb = alive.wrap([&] { ++calls; });
    cb();
  }
  cb();
  EXPECT_EQ(calls, 1);
}

}  // namespace
}  // namespace platform
