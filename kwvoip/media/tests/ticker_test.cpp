// The ticker (run order, forced pass, re-runs, the opus catch-up rule, attach and detach, load),
// the bufferizer, the event queue ring and the concealment clock.
#include "kwvoip/media/ms_ticker.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "kwvoip/media/ms_bufferizer.h"
#include "kwvoip/media/ms_concealer.h"
#include "kwvoip/media/ms_event_queue.h"
#include "kwvoip/media/ms_filter.h"
#include "kwvoip/rtp/rtp_scheduler.h"
#include "media_test_util.h"

namespace {

// Lets the test run the ticker one tick at a time: the tick wait blocks until granted.
struct Stepper {
  std::mutex m;
  std::condition_variable cv;
  int granted = 0;
  int done = 0;  // ticks whose graph run finished
  bool stopping = false;

  static int wait(void* ud, uint64_t) {
    auto* s = static_cast<Stepper*>(ud);
    std::unique_lock<std::mutex> lk(s->m);
    s->done++;
    s->cv.notify_all();
    s->cv.wait(lk, [s] { return s->granted > 0 || s->stopping; });
    if (s->granted > 0) s->granted--;
    return 0;
  }
  // Runs n more ticks and waits until they are over.
  void step(int n = 1) {
    std::unique_lock<std::mutex> lk(m);
    int target = done + n;
    granted += n;
    cv.notify_all();
    ASSERT_TRUE(cv.wait_for(lk, std::chrono::seconds(30), [&] { return done >= target; }));
  }
  void waitIdle() {
    std::unique_lock<std::mutex> lk(m);
    ASSERT_TRUE(cv.wait_for(lk, std::chrono::seconds(30), [&] { return done >= 1; }));
  }
  void stop() {
    std::lock_guard<std::mutex> lk(m);
    stopping = true;
    cv.notify_all();
  }
};

struct SteppedTicker {
  Stepper stepper;
  MSTicker* t;
  SteppedTicker() {
    MSTickerParams p{0, "test"};
    t = ms_ticker_new_with_clock(&p, nullptr, nullptr, Stepper::wait, &stepper);
    stepper.waitIdle();  // the first (empty) tick has run
  }
  ~SteppedTicker() {
    stepper.stop();
    ms_ticker_destroy(t);
  }
};

// Filters that log their runs and pass one message along per input message.
std::vector<std::string> g_log;
std::mutex g_log_lock;
void logRun(MSFilter* f) {
  std::lock_guard<std::mutex> g(g_log_lock);
  g_log.push_back(static_cast<const char*>(f->data));
}
void sourceProcess(MSFilter* f) {
  logRun(f);
  for (int i = 0; i < f->desc->noutputs; ++i)
    if (f->outputs[i] != nullptr) ms_queue_put(f->outputs[i], msgb_alloc(4, 0));
}
void passProcess(MSFilter* f) {
  logRun(f);
  // Takes one message per call from the first input that has one: a process that leaves
  // input behind is called again in the same tick.
  for (int i = 0; i < f->desc->ninputs; ++i) {
    if (f->inputs[i] == nullptr) continue;
    if (msgb* m = ms_queue_get(f->inputs[i])) {
      bool sent = false;
      for (int o = 0; o < f->desc->noutputs && !sent; ++o)
        if (f->outputs[o] != nullptr) {
          ms_queue_put(f->outputs[o], m);
          sent = true;
        }
      if (!sent) msgb_free(m);
      return;
    }
  }
}
std::vector<std::string> takeLog() {
  std::lock_guard<std::mutex> g(g_log_lock);
  auto out = g_log;
  g_log.clear();
  return out;
}

MSFilterDesc kSource = {200, "Src", "", MS_FILTER_OTHER, nullptr, 0, 2, nullptr, nullptr, sourceProcess, nullptr, nullptr, nullptr, 0};
MSFilterDesc kPass = {201, "Pass", "", MS_FILTER_OTHER, nullptr, 2, 2, nullptr, nullptr, passProcess, nullptr, nullptr, nullptr, 0};
MSFilterDesc kQuiet = {203, "Quiet", "", MS_FILTER_OTHER, nullptr, 0, 1, nullptr, nullptr, logRun, nullptr, nullptr, nullptr, 0};
MSFilterDesc kOpus = {MS_OPUS_DEC_ID, "MSOpusDec", "", MS_FILTER_DECODER, "opus", 1, 1, nullptr, nullptr, passProcess, nullptr, nullptr, nullptr, 0};

struct Graph {
  std::vector<MSFilter*> filters;
  MSFilter* add(MSFilterDesc* d, const char* name) {
    MSFilter* f = ms_filter_new_from_desc(d);
    f->data = const_cast<char*>(name);
    filters.push_back(f);
    return f;
  }
  ~Graph() {
    for (MSFilter* f : filters)
      for (int i = 0; i < f->desc->noutputs; ++i)
        if (f->outputs[i] != nullptr) ms_filter_unlink(f, i, f->outputs[i]->next.filter, f->outputs[i]->next.pin);
    for (MSFilter* f : filters) ms_filter_destroy(f);
  }
};

TEST(TickerRtpScheduler, EachTickRunsOneSchedulerTickAndDestroyHandsThemBack) {
  session_scheduler* sched = session_scheduler_new();
  session_scheduler_start(sched);
  auto a = std::make_unique<SteppedTicker>();
  SteppedTicker b;
  EXPECT_FALSE(ms_ticker_drive_rtp_scheduler(a->t, nullptr));
  ASSERT_TRUE(ms_ticker_drive_rtp_scheduler(a->t, sched));
  EXPECT_TRUE(ms_ticker_drive_rtp_scheduler(a->t, sched));
  EXPECT_FALSE(ms_ticker_drive_rtp_scheduler(b.t, sched));  // one driver per scheduler
  EXPECT_EQ(b.t->rtp_sched, nullptr);
  const uint32_t before = session_scheduler_time(sched);
  a->stepper.step(3);
  EXPECT_EQ(session_scheduler_time(sched), before + 30);
  b.stepper.step(2);  // not the driver
  EXPECT_EQ(session_scheduler_time(sched), before + 30);
  a.reset();  // the scheduler's own thread takes the ticks back; another ticker may drive
  EXPECT_TRUE(ms_ticker_drive_rtp_scheduler(b.t, sched));
  b.stepper.stop();
  ms_ticker_destroy(b.t);
  b.t = nullptr;
  session_scheduler_destroy(sched);
}

TEST(MSTicker, ChainRunsSourceFirstOncePerTick) {
  SteppedTicker st;
  Graph g;
  MSFilter* s = g.add(&kSource, "S");
  MSFilter* a = g.add(&kPass, "A");
  MSFilter* b = g.add(&kPass, "B");
  ms_filter_link(s, 0, a, 0);
  ms_filter_link(a, 0, b, 0);
  EXPECT_EQ(ms_ticker_attach(st.t, b), 0);
  EXPECT_EQ(b->ticker, st.t);
  st.stepper.step(2);
  ms_ticker_detach(st.t, s);
  EXPECT_EQ(b->ticker, nullptr);
  auto log = takeLog();
  // The attach may land before or after an already started tick: whole ticks of three.
  ASSERT_GE(log.size(), 3u);
  ASSERT_EQ(log.size() % 3, 0u);
  for (size_t i = 0; i < log.size(); i += 3) EXPECT_EQ((std::vector<std::string>{log[i], log[i + 1], log[i + 2]}), (std::vector<std::string>{"S", "A", "B"}));
  // Nothing runs after detach returned.
  st.stepper.step(2);
  EXPECT_TRUE(takeLog().empty());
}

TEST(MSTicker, TwoProducerFilterRunsAfterBothWhicheverSourceComesFirst) {
  SteppedTicker st;
  Graph g;
  MSFilter* s1 = g.add(&kSource, "S1");
  MSFilter* s2 = g.add(&kSource, "S2");
  MSFilter* j = g.add(&kPass, "J");
  ms_filter_link(s1, 0, j, 0);
  ms_filter_link(s2, 0, j, 1);
  ms_ticker_attach_multiple(st.t, s1, s2, nullptr);  // one graph: s2 is skipped as already attached
  takeLog();
  st.stepper.step(1);
  auto log = takeLog();
  // J processes twice (one call per waiting message) but only after both sources ran.
  EXPECT_EQ(log, (std::vector<std::string>{"S1", "S2", "J", "J"}));
  ms_ticker_detach(st.t, j);
}

TEST(MSTicker, CycleRunsOncePerTickInTheForcedPass) {
  SteppedTicker st;
  Graph g;
  MSFilter* s = g.add(&kSource, "S");
  MSFilter* a = g.add(&kPass, "A");
  MSFilter* b = g.add(&kPass, "B");
  ms_filter_link(s, 0, a, 0);
  ms_filter_link(a, 0, b, 0);
  ms_filter_link(b, 0, a, 1);  // b feeds back into a
  ms_ticker_attach(st.t, s);
  st.stepper.step(1);
  takeLog();
  st.stepper.step(1);
  auto log = takeLog();
  ms_ticker_detach(st.t, s);
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.front(), "S");
  int as = 0, bs = 0, ss = 0;
  for (auto& n : log) {
    as += n == "A";
    bs += n == "B";
    ss += n == "S";
  }
  EXPECT_EQ(ss, 1);
  EXPECT_GE(as, 1);
  EXPECT_GE(bs, 1);
}

TEST(MSTicker, FilterLeavingInputIsCalledAgainInTheSameTick) {
  SteppedTicker st;
  Graph g;
  MSFilter* s = g.add(&kSource, "S");
  MSFilter* a = g.add(&kPass, "A");
  ms_filter_link(s, 0, a, 0);
  for (int i = 0; i < 3; ++i) ms_queue_put(a->inputs[0], msgb_alloc(1, 0));
  ms_ticker_attach(st.t, s);
  st.stepper.step(1);
  ms_ticker_detach(st.t, s);
  auto log = takeLog();
  int runs = 0;
  for (auto& n : log) runs += n == "A";
  EXPECT_GE(runs, 4);  // 3 waiting + 1 from the source, one per call
  EXPECT_EQ(ms_queue_count(a->inputs[0]), 0);
}

TEST(MSTicker, OpusDecoderRunsOnceMoreWhileCatchUpIsRaised) {
  SteppedTicker st;
  Graph g;
  MSFilter* q = g.add(&kQuiet, "Q");  // a source that produces nothing
  MSFilter* o = g.add(&kOpus, "O");
  ms_filter_link(q, 0, o, 0);
  ms_ticker_attach(st.t, q);
  st.stepper.step(1);
  takeLog();
  ms_decoder_catchup.store(1);
  st.stepper.step(1);
  auto log = takeLog();
  EXPECT_EQ(log, (std::vector<std::string>{"Q", "O"}));
  EXPECT_EQ(ms_decoder_catchup.load(), 0);
  st.stepper.step(1);
  log = takeLog();
  EXPECT_EQ(log, (std::vector<std::string>{"Q"}));
  ms_ticker_detach(st.t, q);
}

TEST(MSTicker, GraphWithoutSourceAttachesNothingAndDetachFails) {
  SteppedTicker st;
  Graph g;
  MSFilter* a = g.add(&kPass, "A");
  MSFilter* b = g.add(&kPass, "B");
  ms_filter_link(a, 0, b, 0);
  EXPECT_EQ(ms_ticker_attach(st.t, a), 0);
  EXPECT_EQ(a->ticker, nullptr);
  a->ticker = st.t;  // as if attached
  EXPECT_EQ(ms_ticker_detach(st.t, a), -1);
  a->ticker = nullptr;
}

// A filter that holds the ticker thread for 6 ms of the monotonic clock each time it runs.
void busyProcess(MSFilter*) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(6);
  while (std::chrono::steady_clock::now() < until) {
  }
}
MSFilterDesc kBusy = {205, "Busy", "", MS_FILTER_OTHER, nullptr, 0, 0, nullptr, nullptr, busyProcess, nullptr, nullptr, nullptr, 0};

// The load is the share of the 10 ms tick spent running the graph, averaged as
// 0.9 × previous + 0.1 × this tick's: ten ticks of at least 6 ms give at least
// 60 × (1 − 0.9^10) ≈ 39 %.
TEST(MSTicker, LoadIsTheShareOfTheTickSpentInTheGraph) {
  SteppedTicker st;
  MSFilter* f = ms_filter_new_from_desc(&kBusy);
  ms_ticker_attach(st.t, f);
  st.stepper.step(10);
  EXPECT_GE(ms_ticker_get_average_load(st.t), 39.0);
  ms_ticker_detach(st.t, f);
  ms_filter_destroy(f);
}

TEST(MSTicker, RealClockKeepsTime) {
  MSTicker* t = ms_ticker_new();
  ms_ticker_set_name(t, "Audio MSTicker");
  EXPECT_STREQ(t->name, "Audio MSTicker");
  Graph g;
  MSFilter* s = g.add(&kSource, "S");
  ms_ticker_attach(t, s);
  // Wait (bounded) for a few ticks of real time.
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < end) {
    std::lock_guard<std::mutex> lk(t->lock);
    if (t->ticks > 10) break;
  }
  ms_ticker_detach(t, s);
  EXPECT_GT(t->ticks, 10u);
  EXPECT_GE(ms_global_tick.load(), 10u);
  ms_ticker_destroy(t);
  takeLog();
}

// A late ticker runs the ticks it owes back to back: every tick number and every 10 ms of
// virtual time is run once, none skipped.
std::atomic<uint64_t> g_manualMs{1000};
uint64_t manualClock(void*) { return g_manualMs.load(); }
std::vector<std::pair<uint32_t, uint64_t>> g_runs;  // (tick, virtual time), ticker thread only
void recordTick(MSFilter* f) { g_runs.push_back({f->ticker->ticks, f->ticker->time}); }
MSFilterDesc kRecorder = {204, "Rec", "", MS_FILTER_OTHER, nullptr, 0, 0, nullptr, nullptr, recordTick, nullptr, nullptr, nullptr, 0};

TEST(MSTicker, LateTickerCatchesUpWithoutSkippingTicks) {
  MSTickerParams p{0, "late"};
  MSTicker* t = ms_ticker_new_with_clock(&p, manualClock, nullptr, nullptr, nullptr);
  MSFilter* f = ms_filter_new_from_desc(&kRecorder);
  ms_ticker_attach(t, f);
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < end) {  // the thread has taken its origin
    std::lock_guard<std::mutex> lk(t->lock);
    if (!g_runs.empty()) break;
  }
  g_manualMs.store(1000 + 300);  // the wall clock jumps 300 ms ahead
  while (std::chrono::steady_clock::now() < end) {
    std::lock_guard<std::mutex> lk(t->lock);
    if (t->time >= 300) break;
  }
  ms_ticker_detach(t, f);
  ms_ticker_destroy(t);
  ms_filter_destroy(f);
  ASSERT_GE(g_runs.size(), 20u);
  for (size_t i = 1; i < g_runs.size(); ++i) {
    EXPECT_EQ(g_runs[i].first, g_runs[i - 1].first + 1);
    EXPECT_EQ(g_runs[i].second, g_runs[i - 1].second + 10);
  }
  EXPECT_EQ(g_runs.front().second, 10u * (g_runs.front().first - 2));
}

TEST(MSTicker, RealtimePriorityTickerRunsWithOrWithoutPermission) {
  setenv("MS_TICKER_SCHEDPRIO", "5", 1);
  MSTickerParams p{MS_TICKER_PRIO_HIGH, "rt"};
  MSTicker* t = ms_ticker_new_with_params(&p);
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < end) {
    std::lock_guard<std::mutex> lk(t->lock);
    if (t->ticks > 2) break;
  }
  EXPECT_GT(t->ticks, 2u);
  ms_ticker_destroy(t);
}

// ---------------------------------------------------------------- bufferizer

TEST(MSBufferizer, ReadsExactlyOrNothingAcrossMessages) {
  MSBufferizer* b = ms_bufferizer_new();
  std::vector<uint8_t> m1(160), m2(140);
  for (size_t i = 0; i < m1.size(); ++i) m1[i] = static_cast<uint8_t>(i);
  for (size_t i = 0; i < m2.size(); ++i) m2[i] = static_cast<uint8_t>(200 + i);
  ms_bufferizer_put(b, mstest::makeMsg(m1));
  ms_bufferizer_put(b, mstest::makeMsg(m2));
  uint8_t out[400];
  EXPECT_EQ(ms_bufferizer_read(b, out, 320), 0);
  EXPECT_EQ(ms_bufferizer_get_avail(b), 300);
  ASSERT_EQ(ms_bufferizer_read(b, out, 200), 200);
  EXPECT_EQ(out[159], 159);
  EXPECT_EQ(out[160], 200);
  EXPECT_EQ(ms_bufferizer_get_avail(b), 100);
  ASSERT_EQ(ms_bufferizer_read(b, out, 100), 100);
  EXPECT_EQ(out[0], static_cast<uint8_t>(200 + 40));
  ms_bufferizer_destroy(b);
}

TEST(MSBufferizer, ChainsAndEmptyBlocksArePassedOver) {
  MSBufferizer b;
  ms_bufferizer_init(&b);
  msgb* m = mstest::makeMsg("ab", 2);
  m->b_cont = msgb_alloc(8, 0);  // empty block in the middle
  m->b_cont->b_cont = mstest::makeMsg("cd", 2);
  ms_bufferizer_put(&b, m);
  ms_bufferizer_put(&b, msgb_alloc(4, 0));  // an empty message
  ms_bufferizer_put(&b, mstest::makeMsg("e", 1));
  uint8_t out[8] = {};
  ASSERT_EQ(ms_bufferizer_read(&b, out, 5), 5);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(out), 5), "abcde");
  EXPECT_EQ(ms_bufferizer_get_avail(&b), 0);
  MSQueue q;
  ms_queue_init(&q);
  ms_queue_put(&q, mstest::makeMsg("xyz", 3));
  ms_bufferizer_put_from_queue(&b, &q);
  EXPECT_EQ(ms_bufferizer_get_avail(&b), 3);
  ms_bufferizer_flush(&b);
  EXPECT_EQ(ms_bufferizer_get_avail(&b), 0);
  ms_bufferizer_uninit(&b);
}

// ---------------------------------------------------------------- event queue

struct Delivered {
  std::vector<std::pair<uint32_t, std::vector<uint8_t>>> events;
};
void collect(void* ud, MSFilter*, uint32_t id, void* arg) {
  auto* d = static_cast<Delivered*>(ud);
  std::vector<uint8_t> bytes;
  if (arg != nullptr) bytes.assign(static_cast<uint8_t*>(arg), static_cast<uint8_t*>(arg) + (id & 0xFF));
  d->events.push_back({id, bytes});
}

MSFilterDesc kEventer = {202, "Ev", "", MS_FILTER_OTHER, nullptr, 0, 0, nullptr, nullptr, sourceProcess, nullptr, nullptr, nullptr, 0};

TEST(MSEventQueue, FullRingDropsThenPumpDeliversInOrder) {
  MSEventQueue* q = ms_event_queue_new();
  MSFilter* f = ms_filter_new_from_desc(&kEventer);
  Delivered d;
  ms_filter_set_notify_callback(f, collect, &d);
  for (uint32_t i = 0; i < 513; ++i) ms_event_queue_write(q, f, (i + 1) << 8, nullptr);
  ms_event_queue_pump(q);
  ASSERT_EQ(d.events.size(), 512u);
  for (uint32_t i = 0; i < 512; ++i) EXPECT_EQ(d.events[i].first, (i + 1) << 8);
  // After skip nothing is delivered.
  ms_event_queue_write(q, f, 0x100, nullptr);
  ms_event_queue_skip(q);
  d.events.clear();
  ms_event_queue_pump(q);
  EXPECT_TRUE(d.events.empty());
  // Arguments are copies; a filter without callback is consumed silently.
  int v = 77;
  ms_event_queue_write(q, f, MS_FILTER_EVENT(202, 1, int), &v);
  MSFilter* mute = ms_filter_new_from_desc(&kEventer);
  ms_event_queue_write(q, mute, 0x100, nullptr);
  v = 0;
  ms_event_queue_pump(q);
  ASSERT_EQ(d.events.size(), 1u);
  EXPECT_EQ(d.events[0].second, (std::vector<uint8_t>{77, 0, 0, 0}));
  ms_event_queue_pump(q);
  EXPECT_EQ(d.events.size(), 1u);
  ms_filter_destroy(f);
  ms_filter_destroy(mute);
  ms_event_queue_destroy(q);
}

// Records of mixed sizes written and pumped in random bursts wrap the ring many times; every
// record the queue accepted comes out once, in order and intact.
TEST(MSEventQueue, RingWrappedManyTimesNeverOverwritesUnreadRecords) {
  MSEventQueue* q = ms_event_queue_new();
  MSFilter* f = ms_filter_new_from_desc(&kEventer);
  Delivered d;
  ms_filter_set_notify_callback(f, collect, &d);
  std::mt19937 rng(1234);
  std::vector<std::vector<uint8_t>> accepted;
  uint32_t serial = 0;
  for (int round = 0; round < 400; ++round) {
    int burst = static_cast<int>(rng() % 200);
    for (int i = 0; i < burst; ++i) {
      int argsize = 4 + static_cast<int>(rng() % 200);
      std::vector<uint8_t> arg(static_cast<size_t>(argsize));
      ++serial;
      for (int k = 0; k < argsize; ++k) arg[static_cast<size_t>(k)] = static_cast<uint8_t>(serial * 7 + static_cast<uint32_t>(k));
      memcpy(arg.data(), &serial, 4);
      int before = q->freeroom;
      ms_event_queue_write(q, f, (7u << 8) | static_cast<uint32_t>(argsize), arg.data());
      if (q->freeroom != before) accepted.push_back(arg);
    }
    if (rng() % 3 == 0) ms_event_queue_pump(q);
  }
  ms_event_queue_pump(q);
  ASSERT_EQ(d.events.size(), accepted.size());
  for (size_t i = 0; i < accepted.size(); ++i) ASSERT_EQ(d.events[i].second, accepted[i]) << "record " << i;
  EXPECT_EQ(q->freeroom, q->size);
  EXPECT_GT(accepted.size(), 5000u);  // the ring went round many times
  ms_filter_destroy(f);
  ms_event_queue_destroy(q);
}

// ---------------------------------------------------------------- concealment clock

TEST(MSConcealer, ReportsTheLossLengthWhenAPacketComesBack) {
  MSConcealerContext* c = ms_concealer_context_new(100);
  EXPECT_EQ(ms_concealer_inc_sample_time(c, 1000, 20, 1), 0u);
  EXPECT_EQ(c->sample_time, 1020u);
  c->plc_start_time = 1040;
  EXPECT_EQ(ms_concealer_inc_sample_time(c, 1100, 20, 0), 0u);
  EXPECT_EQ(ms_concealer_inc_sample_time(c, 1120, 20, 1), 80u);
  c->plc_start_time = 1200;
  EXPECT_EQ(ms_concealer_inc_sample_time(c, 2000, 20, 1), 100u);  // limited to the longest
  ms_concealer_context_destroy(c);
}

}  // namespace
