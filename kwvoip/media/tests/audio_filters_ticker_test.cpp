// The echo canceller and the equalizer on a running ticker thread while another thread
// reconfigures them, as the call engine does during a call.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "kwvoip/media/ms_equalizer.h"
#include "kwvoip/media/ms_filters.h"
#include "kwvoip/media/ms_speexec.h"
#include "kwvoip/media/ms_ticker.h"
#include "media_test_util.h"

namespace {

// A source putting 10 ms of 16 kHz noise on each linked output per tick, counting its ticks.
struct Source {
  std::mutex m;
  std::condition_variable cv;
  int ticks = 0;
  // Only sourceProcess touches this state, so it needs no lock. The fixed start value makes the
  // noise the same on each run.
  uint32_t seed = 1;
};

void sourceProcess(MSFilter* f) {
  auto* s = static_cast<Source*>(f->data);
  for (int o = 0; o < f->desc->noutputs; ++o) {
    // The equalizer test links output 0 alone, so output 1 is null there and its 160 seed steps
    // are skipped too.
    if (f->outputs[o] == nullptr) continue;
    msgb* m = msgb_alloc(320, 0);
    auto* p = reinterpret_cast<int16_t*>(m->b_wptr);
    for (int i = 0; i < 160; ++i) {
      s->seed = s->seed * 1664525u + 1013904223u;
      // The top 16 bits, 0 to 65535, move down to the full int16_t range: 0 becomes -32768 and
      // 65535 becomes 32767.
      p[i] = static_cast<int16_t>(static_cast<int32_t>(s->seed >> 16) - 32768);
    }
    // 160 samples of 2 bytes. A new message counts as empty until its write pointer moves past the
    // data.
    m->b_wptr += 320;
    ms_queue_put(f->outputs[o], m);
  }
  // The tick is counted after its blocks are queued, so a tick the waiter sees has already put out
  // its noise.
  std::lock_guard<std::mutex> g(s->m);
  ++s->ticks;
  s->cv.notify_all();
}

MSFilterDesc kSource = {200,     "TestNoise", "test",        MS_FILTER_OTHER, nullptr, 0,       2,
                        nullptr, nullptr,     sourceProcess, nullptr,         nullptr, nullptr, 0};

// Waits until the source has run |n| ticks, calling |poke| between checks.
template <typename Poke>
void runWhile(Source& s, int n, Poke poke) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  for (int i = 0;; ++i) {
    {
      std::unique_lock<std::mutex> lk(s.m);
      if (s.ticks >= n) return;
      // FAIL returns from runWhile alone, so the calling test still goes on to detach and destroy
      // its ticker.
      if (std::chrono::steady_clock::now() > deadline) FAIL() << "ticker stalled at " << s.ticks;
      // Short waits let the other thread keep reconfiguring; the bound is the deadline.
      s.cv.wait_for(lk, std::chrono::milliseconds(2));
    }
    // The lock is released by now, so the source can count further ticks while poke reconfigures
    // the filters.
    poke(i);
  }
}

TEST(AudioFiltersOnATicker, CancellerSettingsChangeWhileTheGraphRuns) {
  Source src;
  MSFilter* source = ms_filter_new_from_desc(&kSource);
  source->data = &src;
  MSFilter* ec = ms_filter_new_from_desc(&ms_speex_ec_desc);
  MSFilter* sink0 = ms_filter_new_from_desc(&ms_void_sink_desc);
  MSFilter* sink1 = ms_filter_new_from_desc(&ms_void_sink_desc);
  ms_filter_link(source, 0, ec, 0);
  ms_filter_link(source, 1, ec, 1);
  ms_filter_link(ec, 0, sink0, 0);
  ms_filter_link(ec, 1, sink1, 0);
  MSTicker* t = ms_ticker_new();
  ASSERT_EQ(ms_ticker_attach(t, source), 0);
  const int before = ms_speex_ec_get_mic_count();
  runWhile(src, 60, [&](int i) {
    // i = 0 gives off, 320 and 50; i = 1 gives on, 160 and 51. The tail stays within 50 to 249.
    int on = i % 3 != 0 ? 1 : 0, frame = (i % 2 != 0) ? 160 : 320, tail = 50 + i % 200;
    EXPECT_EQ(ms_filter_call_method(ec, MS_SPEEX_EC_ENABLE_CANCELLER, &on), 0);
    EXPECT_EQ(ms_filter_call_method(ec, MS_ECHO_CANCELLER_SET_FRAMESIZE, &frame), 0);
    EXPECT_EQ(ms_filter_call_method(ec, MS_ECHO_CANCELLER_SET_TAIL_LENGTH, &tail), 0);
    ms_speex_ec_set_session_info(ec, i, 1);
  });
  // The graph leaves the ticker before its links are undone, since a tick in between would process
  // filters whose queues are going away. The source's data is on this stack frame and must outlast
  // the last tick as well.
  ms_ticker_detach(t, source);
  ms_ticker_destroy(t);
  EXPECT_GT(ms_speex_ec_get_mic_count(), before);
  ms_filter_unlink(source, 0, ec, 0);
  ms_filter_unlink(source, 1, ec, 1);
  ms_filter_unlink(ec, 0, sink0, 0);
  ms_filter_unlink(ec, 1, sink1, 0);
  for (MSFilter* f : {source, ec, sink0, sink1}) ms_filter_destroy(f);
}

TEST(AudioFiltersOnATicker, EqualizerBandsChangeWhileTheGraphRuns) {
  Source src;
  MSFilter* source = ms_filter_new_from_desc(&kSource);
  source->data = &src;
  MSFilter* eq = ms_filter_new_from_desc(&ms_equalizer_desc);
  MSFilter* sink = ms_filter_new_from_desc(&ms_void_sink_desc);
  ms_filter_link(source, 0, eq, 0);
  ms_filter_link(eq, 0, sink, 0);
  MSTicker* t = ms_ticker_new();
  ASSERT_EQ(ms_ticker_attach(t, source), 0);
  runWhile(src, 60, [&](int i) {
    // The frequency walks in steps of 37 and wraps inside 100 to 3999: i = 105 gives 3985 and i =
    // 106 gives 122. The gain alternates between a slight cut and a slight boost.
    MSEqBand b{static_cast<float>(100 + (i * 37) % 3900), (i % 2 != 0) ? 1.05f : 0.95f, 200};
    EXPECT_EQ(ms_filter_call_method(eq, MS_EQUALIZER_SET_GAIN, &b), 0);
    int active = i % 5 != 0 ? 1 : 0;
    EXPECT_EQ(ms_filter_call_method(eq, MS_EQUALIZER_SET_ACTIVE, &active), 0);
  });
  ms_ticker_detach(t, source);
  ms_ticker_destroy(t);
  ms_filter_unlink(source, 0, eq, 0);
  ms_filter_unlink(eq, 0, sink, 0);
  for (MSFilter* f : {source, eq, sink}) ms_filter_destroy(f);
}

}  // namespace
