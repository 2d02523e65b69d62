// The playout filter: its release rhythm, the targets by codec and network, backlog flush, trim
// and drop mode, concealment of gaps with the fade back into real audio, and spike repair.
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "kwvoip/media/ms_antijitter.h"
#include "kwvoip/media/ms_ticker.h"
#include "kwvoip/rtp/rtp_session.h"
#include "media_test_util.h"

namespace {

// Drives the playout filter tick by tick through Rig, which owns the queues, network types and
// statistics the filter points to. A test sets up the rig, calls start, pushes blocks and compares
// what tick returns, the backlog left and the filter's state. Some limits are process-wide
// variables, so they are checked or set apart from the state. At the rig's 16000 Hz a block of 320
// samples lasts 20 ms.
constexpr int kBlock = 320;

struct Rig {
  MSFilter* f = ms_filter_new_from_desc(&ms_antijitter_desc);
  MSQueue in{};
  MSQueue out{};
  mstest::FakeTicker ticker;
  int32_t stats[RTP_STAT_BLOCK_SIZE] = {};
  int32_t lo = 2, re = 2, ice = 1;
  // Attaching is left to start, so a test can still change network types or statistics before the
  // filter begins to run.
  Rig(int version = 0, int kind = RTP_CODEC_PCMU, bool withIce = true) {
    ms_queue_init(&in);
    ms_queue_init(&out);
    f->inputs[0] = &in;
    f->outputs[0] = &out;
    int rate = 16000;
    ms_filter_call_method(f, MS_FILTER_SET_SAMPLE_RATE, &rate);
    f->local_net_type = &lo;
    f->remote_net_type = &re;
    f->ice_in_use = withIce ? &ice : nullptr;
    f->session_stats = stats;
    ms_antijitter_set_codec(f, version, kind);
  }
  void start() { ticker.attach(f); }
  ~Rig() {
    ticker.detach(f);
    ms_queue_flush(&out);
    // The queues are members of the rig, so the filter is detached from them before it is
    // destroyed.
    f->inputs[0] = nullptr;
    f->outputs[0] = nullptr;
    ms_filter_destroy(f);
  }
  // The peak travels in b_meta5 and is not computed from value, so a test can choose loudness and
  // samples independently.
  void push(int n, int16_t value = 1000, uint32_t peak = 0) {
    for (int i = 0; i < n; ++i) {
      std::vector<int16_t> s(kBlock, value);
      msgb* m = mstest::makeMsg(s.data(), kBlock * 2);
      m->b_meta5 = peak;
      ms_queue_put(&in, m);
    }
  }
  // One tick; the samples of the block that left, or empty.
  std::vector<int16_t> tick() {
    ms_filter_process(f);
    std::vector<int16_t> got;
    while (msgb* m = ms_queue_get(&out)) {
      auto* p = reinterpret_cast<int16_t*>(m->b_rptr);
      got.insert(got.end(), p, p + msgb_len(m) / 2);
      msgb_free_chain(m);
    }
    return got;
  }
  int backlog() const { return in.q.q_mcount; }
  MSAntijitterState state() { return ms_antijitter_get_state(f); }
};

// The five ticks on an empty queue are not counted, so the rhythm starts with the first block.
// Eight ticks then release 4 of the 12 blocks, which leaves the backlog of 8.
TEST(Antijitter, IdleUntilTheFirstBlockThenOneBlockOnEveryOddTick) {
  Rig r;
  r.start();
  for (int i = 0; i < 5; ++i) EXPECT_TRUE(r.tick().empty());
  EXPECT_EQ(r.state().tick_count, 0u);
  r.push(12);
  std::vector<int> sizes;
  for (int i = 0; i < 8; ++i) sizes.push_back(static_cast<int>(r.tick().size()));
  EXPECT_EQ(sizes, (std::vector<int>{kBlock, 0, kBlock, 0, kBlock, 0, kBlock, 0}));
  EXPECT_EQ(r.state().tick_count, 8u);
  EXPECT_EQ(r.stats[RTP_STAT_PLAYOUT_TICKS], 8);
  EXPECT_EQ(r.stats[RTP_STAT_PLAYOUT_BACKLOG], 8);
}

// The last four columns are the expected targets and limits. Rows differing in one input show its
// effect: with version 1 and local type 1, a remote type of 0 instead of 1 raises the high target
// from 20 to 24, and version 0 instead of 1 on types 3 and 3 raises the low target from 2 to 4.
TEST(Antijitter, TargetsFollowCodecVersionNetworkTypesAndIce) {
  struct Case {
    int version, lo, re;
    bool ice;
    int kind;
    int low, high, trim, silence;
  };
  const Case cases[] = {
      {1, 3, 3, true, 4, 2, 12, 1800, 200},   {1, 2, 2, true, 4, 2, 18, 1800, 200},
      {1, 1, 1, true, 4, 8, 20, 1800, 200},   {1, 1, 0, true, 4, 8, 24, 1800, 200},
      {0, 3, 3, true, 4, 4, 14, 1800, 200},   {0, 3, 2, true, 4, 4, 18, 1800, 200},
      {0, 1, 3, true, 4, 6, 20, 1800, 200},   {1, 3, 3, false, 4, 4, 20, 2000, 800},
      {0, 3, 3, true, RTP_CODEC_AMR, 4, 14, 6500, 200},
  };
  for (const Case& c : cases) {
    Rig r(c.version, c.kind, c.ice);
    r.lo = c.lo;
    r.re = c.re;
    r.start();
    EXPECT_EQ(r.state().low_target, c.low) << c.version << " " << c.lo << " " << c.re << " " << c.ice;
    EXPECT_EQ(r.state().high_target, c.high) << c.version << " " << c.lo << " " << c.re << " " << c.ice;
    EXPECT_EQ(ms_antijitter_trim_peak_limit, c.trim);
    EXPECT_EQ(ms_antijitter_silence_peak_limit, c.silence);
  }
}

TEST(Antijitter, OpusTargetsFollowFramesPerPacketAndLocalNetwork) {
  struct Case {
    int lo, frames, low, high, margin;
  };
  const Case cases[] = {{3, 1, 4, 15, 0},   {2, 2, 4, 17, 0},   {1, 4, 8, 24, 0},    {3, 6, 6, 16, 10},
                        {2, 8, 8, 26, 20},  {1, 10, 12, 48, 20}, {1, 12, 12, 46, 20}, {3, 12, 12, 46, 20},
                        {2, 3, 4, 16, 0}};
  for (const Case& c : cases) {
    Rig r(1, RTP_CODEC_OPUS);
    r.lo = c.lo;
    // Stored before start, as the frame count is an input to the targets checked below.
    r.stats[RTP_STAT_OPUS_FRAMES_PER_PACKET] = c.frames;
    r.start();
    r.tick();
    EXPECT_EQ(r.state().low_target, c.low) << c.lo << "/" << c.frames;
    EXPECT_EQ(r.state().high_target, c.high) << c.lo << "/" << c.frames;
    EXPECT_EQ(ms_antijitter_flush_margin, c.margin) << c.lo << "/" << c.frames;
  }
}

// All 90 blocks carry a high peak, so this shows that flushing ignores loudness, unlike trimming:
// 90 are cut to 18, and the one released in the same tick leaves 17.
TEST(Antijitter, BurstAboveTheFlushLevelIsCutToTheHighTargetThenOneBlockLeaves) {
  Rig r(0, RTP_CODEC_PCMU, true);  // ICE keeps the process-wide margin
  ms_antijitter_flush_margin = 20;
  r.start();
  ASSERT_EQ(r.state().high_target, 18);
  r.push(90, 5000, 30000);  // loud blocks go too
  EXPECT_EQ(r.tick().size(), static_cast<size_t>(kBlock));
  EXPECT_EQ(r.backlog(), 17);
}

// Trimming starts at high + 8 = 28 and aims for (4 + 20) / 2 = 12. Of 30 blocks only the 14 quiet
// ones can go, so it stops at 16, and the release leaves 15.
TEST(Antijitter, TrimRemovesOnlyQuietBlocksDownToTheMiddleOfTheTargets) {
  Rig r(0, RTP_CODEC_PCMU, false);  // low 4, high 20, trim limit 2000, flush at 80
  r.start();
  r.push(14, 100, 0);      // quiet
  r.push(16, 9000, 9000);  // loud
  r.tick();
  // 30 >= 28: quiet blocks go on the way to 12, but the 16 loud ones stay; then one leaves.
  EXPECT_EQ(r.backlog(), 15);
  r.tick();
  r.tick();
  EXPECT_EQ(r.backlog(), 14);  // below high + 8 nothing more is trimmed
}

// Blocks leave on odd ticks, so the bare tick calls step over the silent even ones. Nine waiting
// blocks are not enough to end the concealment; the tenth ends it.
TEST(Antijitter, GapIsConcealedFromTheLastSampleAndPlayoutResumesWithAFadeOnceTenWait) {
  Rig r;
  r.start();
  r.push(1, 1000);
  EXPECT_EQ(r.tick(), std::vector<int16_t>(kBlock, 1000));
  r.tick();
  auto c1 = r.tick();  // the queue is empty: the first concealment block
  ASSERT_EQ(c1.size(), static_cast<size_t>(kBlock));
  // Factors in 64ths applied to the last real sample, 1000: the second gives 62000 >> 6 = 968. The
  // negative one rounds down, as the shift does: -12000 >> 6 = -188.
  const int swing[] = {64, 62, 59, 53, 45, 35, 24, 12, 0, -12};
  for (int j = 0; j < 10; ++j) EXPECT_EQ(c1[static_cast<size_t>(j)], (1000 * swing[j]) >> 6) << j;
  for (size_t j = 42; j < c1.size(); ++j) ASSERT_TRUE(c1[j] >= -12 && c1[j] <= 11) << j << " " << c1[j];
  EXPECT_EQ(r.state().underrun, 1);
  r.push(9, 2000);
  r.tick();
  auto c2 = r.tick();  // 9 waiting: still concealing, noise only
  for (int16_t v : c2) ASSERT_TRUE(v >= -12 && v <= 11);
  r.push(1, 2000);
  r.tick();
  auto back = r.tick();  // 10 waiting: real audio, faded in over 32 samples
  ASSERT_EQ(back.size(), static_cast<size_t>(kBlock));
  EXPECT_EQ(back[0], 0);
  // The fade also works in 64ths: 60000 >> 6 = 937 here, and 126000 >> 6 = 1968 at sample 31.
  EXPECT_EQ(back[10], (2000 * 30) >> 6);
  EXPECT_EQ(back[31], (2000 * 63) >> 6);
  EXPECT_EQ(back[32], 2000);
  EXPECT_EQ(r.state().underrun, 0);
}

// Starting from 12, each odd tick adds a block before one leaves, so the filter sees 13 every time
// and 12 remain. That steady surplus over the low target of 4 is what drop mode reacts to, with a
// budget of 9.
TEST(Antijitter, SteadyBacklogAboveTheLowTargetIsDrainedOfQuietBlocksFromTheThirdWindow) {
  Rig r(0, RTP_CODEC_PCMU, false);  // low 4, high 20
  r.start();
  r.push(12, 10, 0);
  bool dropped = false;
  // Starts above any backlog reached here, so the first value after the drop replaces it.
  int minBacklog = 100;
  for (int t = 1; t <= 700; ++t) {
    if (t % 2 == 1 && !dropped) r.push(1, 10, 0);  // one in, one out: the backlog holds
    r.tick();
    if (r.state().drop_mode) {
      EXPECT_GE(t, 599);
      // The backlog seen before each release never fell below 13: budget 13 - low.
      EXPECT_EQ(r.state().drop_budget, 13 - 4);
      dropped = true;
    }
    if (dropped) minBacklog = std::min(minBacklog, r.backlog());
  }
  ASSERT_TRUE(dropped);
  EXPECT_LE(minBacklog, 8);
  EXPECT_GE(minBacklog, 0);
}

// A spike is replaced by the mean of its neighbours when both lie beyond 3000 on the opposite
// side. In the third group one neighbour is only 2000, so -3500 stays instead of becoming 3250.
TEST(Antijitter, SingleSampleSpikesBetweenOppositeNeighboursAreSmoothed) {
  Rig r;
  r.start();
  std::vector<int16_t> s(kBlock, 0);
  s[10] = -4000, s[11] = 5000, s[12] = -5000;   // 11 repaired to (-4000 + -5000) / 2
  s[20] = 3500, s[21] = -3500, s[22] = 4500;    // 21 repaired to 4000
  s[30] = 2000, s[31] = -3500, s[32] = 4500;    // neighbour not beyond 3000: kept
  ms_queue_put(&r.in, mstest::makeMsg(s.data(), kBlock * 2));
  auto out = r.tick();
  ASSERT_EQ(out.size(), static_cast<size_t>(kBlock));
  EXPECT_EQ(out[11], -4500);
  EXPECT_EQ(out[21], 4000);
  EXPECT_EQ(out[31], -3500);
}

}  // namespace
