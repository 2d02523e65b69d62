// MSVolume: level, static and dB gains, echo limiter hold and fast rise, noise gate, DC removal,
// mute and the refused settings.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "kwvoip/media/ms_filters.h"
#include "kwvoip/media/ms_volume.h"
#include "media_test_util.h"

namespace {

// One MSVolume with its own input and output queues.
struct Vol {
  MSQueue in{};
  MSQueue out{};
  MSFilter* f;
  mstest::FakeTicker ticker;
  explicit Vol(int rate = 8000) : f(ms_filter_new_from_desc(&ms_volume_desc)) {
    ms_queue_init(&in);
    ms_queue_init(&out);
    f->inputs[0] = &in;
    f->outputs[0] = &out;
    EXPECT_EQ(ms_filter_call_method(f, MS_FILTER_SET_SAMPLE_RATE, &rate), 0);
    ticker.attach(f);
  }
  ~Vol() {
    ms_queue_flush(&in);
    ms_queue_flush(&out);
    f->inputs[0] = nullptr;
    f->outputs[0] = nullptr;
    ms_filter_destroy(f);
  }
  // Feeds one message of n samples, runs a tick and returns every output block.
  std::vector<std::vector<int16_t>> run(const std::vector<int16_t>& samples) {
    ms_queue_put(&in, mstest::makeMsg(samples.data(), static_cast<int>(2 * samples.size())));
    ms_filter_process(f);
    std::vector<std::vector<int16_t>> blocks;
    for (msgb* m : mstest::drain(&out)) {
      const auto b = mstest::bytesOf(m);
      std::vector<int16_t> s(b.size() / 2);
      memcpy(s.data(), b.data(), b.size());
      blocks.push_back(s);
      msgb_free_chain(m);
    }
    return blocks;
  }
  std::vector<int16_t> runOne(int16_t value, int n = 80) {
    auto blocks = run(std::vector<int16_t>(static_cast<size_t>(n), value));
    EXPECT_EQ(blocks.size(), 1u);
    return blocks.empty() ? std::vector<int16_t>{} : blocks[0];
  }
  float energy() {
    float e = 0;
    EXPECT_EQ(ms_filter_call_method(f, MS_VOLUME_GET_LINEAR, &e), 0);
    return e;
  }
  int call(uint32_t id, float v) { return ms_filter_call_method(f, id, &v); }
  int calli(uint32_t id, int v) { return ms_filter_call_method(f, id, &v); }
};

TEST(MSVolume, DefaultPassesUnchangedWhileEnergyFollowsTheLevel) {
  Vol v;
  const std::vector<int16_t> in = {1000, -1000, 1000, -1000, 7, 0, -32768, 32767};
  const auto out = v.run(in);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0], in);
  Vol w;
  const float level = (1000.0f + 1.0f) / 22937.6f;
  w.runOne(1000);
  EXPECT_NEAR(w.energy(), 0.2f * level, 1e-6);
  w.runOne(1000);
  EXPECT_NEAR(w.energy(), 0.36f * level, 1e-6);
  float db = 0;
  EXPECT_EQ(ms_filter_call_method(w.f, MS_VOLUME_GET, &db), 0);
  EXPECT_NEAR(db, 10.0f * std::log10(0.36f * level), 1e-4);
}

TEST(MSVolume, StaticGainDoublesAndClamps) {
  Vol v;
  EXPECT_EQ(v.call(MS_VOLUME_SET_GAIN, 2.0f), 0);
  struct Case {
    int16_t in, out;
  };
  const Case cases[] = {{100, 200},       {-100, -200},   {16383, 32766},   {20000, 32767},
                        {-20000, -32767}, {32767, 32767}, {-32768, -32767}, {0, 0}};
  std::vector<int16_t> in;
  for (const Case& c : cases) in.push_back(c.in);
  const auto out = v.run(in);
  ASSERT_EQ(out.size(), 1u);
  for (size_t i = 0; i < in.size(); ++i) EXPECT_EQ(out[0][i], cases[i].out) << cases[i].in;
}

TEST(MSVolume, DbGainAndRefusedSettings) {
  Vol v;
  EXPECT_EQ(v.call(MS_VOLUME_SET_DB_GAIN, 3.0103f), 0);
  float g = 0;
  EXPECT_EQ(ms_filter_call_method(v.f, MS_VOLUME_GET_GAIN, &g), 0);
  EXPECT_NEAR(g, 2.0f, 1e-4);
  EXPECT_EQ(ms_filter_call_method(v.f, MS_VOLUME_GET_GAIN_DB, &g), 0);
  EXPECT_NEAR(g, 3.0103f, 1e-4);

  struct Case {
    uint32_t id;
    float value;
    int result;
  };
  const Case cases[] = {
      {MS_VOLUME_SET_EA_THRESHOLD, 1.5f, -1}, {MS_VOLUME_SET_EA_THRESHOLD, -0.1f, -1},
      {MS_VOLUME_SET_EA_THRESHOLD, NAN, -1},  {MS_VOLUME_SET_EA_THRESHOLD, 1.0f, 0},
      {MS_VOLUME_SET_EA_SPEED, 0.6f, -1},     {MS_VOLUME_SET_EA_SPEED, -0.1f, -1},
      {MS_VOLUME_SET_EA_SPEED, 0.5f, 0}};
  for (const Case& c : cases) EXPECT_EQ(v.call(c.id, c.value), c.result) << std::hex << c.id;
  // A peer must be another MSVolume: its private data is read directly.
  MSFilter* tee = ms_filter_new_from_desc(&ms_tee_desc);
  EXPECT_EQ(ms_filter_call_method(v.f, MS_VOLUME_SET_PEER, tee), -1);
  ms_filter_destroy(tee);
}

TEST(MSVolume, FloorGainZeroIsStoredAsTheDefaultFloor) {
  Vol v;
  EXPECT_EQ(v.calli(MS_VOLUME_ENABLE_NOISE_GATE, 1), 0);
  EXPECT_EQ(v.call(MS_VOLUME_SET_NOISE_GATE_FLOORGAIN, 0.0f), 0);
  // The gain starts at the floor 0.005 and rises by 40 %: 0.007 → Q12 28.
  const auto out = v.runOne(10000);
  EXPECT_EQ(out[0], 10000 * 28 / 4096);
}

// Far-end audio loud on the peer: the gain falls 40 % per block to static / (1 + p × force),
// holds 200 ms after the peer goes quiet, then rises by 120 % per block back to static.
TEST(MSVolume, EchoLimiterReducesHoldsAndRisesFast) {
  Vol mic;
  Vol spk;
  ASSERT_EQ(ms_filter_call_method(mic.f, MS_VOLUME_SET_PEER, spk.f), 0);
  for (int i = 0; i < 40; ++i) spk.runOne(16000);
  const float p = spk.energy();
  ASSERT_GT(p, 0.5f);

  const float target = 1.0f / (1.0f + p * 4.0f);
  const auto first = mic.run(std::vector<int16_t>(160, 10000));  // 20 ms leaves as two 10 ms
  ASSERT_EQ(first.size(), 2u);
  ASSERT_EQ(first[0].size(), 80u);
  EXPECT_EQ(first[0][0], 10000 * static_cast<int>(0.6f * 4096) / 4096);
  EXPECT_EQ(first[1][0], 10000 * static_cast<int>(0.36f * 4096) / 4096);
  const int16_t reduced = static_cast<int16_t>(10000 * static_cast<int>(target * 4096) / 4096);
  EXPECT_EQ(mic.runOne(10000)[0], reduced);

  // Peer goes quiet (its energy drops below the echo threshold on the next block).
  while (spk.energy() > 0.1f) spk.runOne(0);
  for (int held = 0; held < 20; ++held) EXPECT_EQ(mic.runOne(10000)[0], reduced) << held;
  const float risen = std::fmin(target * 2.2f, 1.0f);
  EXPECT_EQ(mic.runOne(10000)[0],
            static_cast<int16_t>(10000 * static_cast<int>(risen * 4096) / 4096));
  EXPECT_EQ(mic.runOne(10000)[0], 10000);
}

// The automatic gain control works in 10 ms blocks and divides the target by 1 + level × 2 ×
// static.
TEST(MSVolume, AgcLowersTheGainAsTheLevelRises) {
  Vol v(16000);
  ASSERT_EQ(v.calli(MS_VOLUME_ENABLE_AGC, 1), 0);
  ASSERT_EQ(v.calli(MS_VOLUME_SET_MUTE, 1), 0);                 // no effect in block mode
  const auto blocks = v.run(std::vector<int16_t>(480, 10000));  // 30 ms at 16 kHz
  ASSERT_EQ(blocks.size(), 3u);
  ASSERT_EQ(blocks[0].size(), 160u);
  const float level = 10001.0f / 22937.6f;
  const float target = 1.0f / (1.0f + level * 2.0f);
  EXPECT_EQ(blocks[0][0], 10000 * static_cast<int>(0.6f * 4096) / 4096);
  EXPECT_EQ(blocks[1][0], 10000 * static_cast<int>(target * 4096) / 4096);
  EXPECT_EQ(blocks[2][0], blocks[1][0]);
  EXPECT_TRUE(v.run(std::vector<int16_t>(100, 10000)).empty());  // waits for a whole block
  EXPECT_EQ(v.run(std::vector<int16_t>(60, 10000)).size(), 1u);
}

TEST(MSVolume, NoiseGateHolds400msThenDecaysTowardTheFloor) {
  Vol v;
  ASSERT_EQ(v.calli(MS_VOLUME_ENABLE_NOISE_GATE, 1), 0);
  for (int i = 0; i < 20; ++i) v.runOne(10000);  // speech: the gain climbs back to 1.0
  EXPECT_EQ(v.runOne(10000)[0], 10000);
  for (int held = 0; held < 40; ++held) EXPECT_EQ(v.runOne(2000)[0], 2000) << held;  // below 0.1
  float gate = 1.0f;
  for (int step = 0; step < 6; ++step) {
    gate = 0.75f * gate + 0.25f * 0.005f;
    EXPECT_EQ(v.runOne(2000)[0], 2000 * static_cast<int>(gate * 4096) / 4096) << step;
  }
}

TEST(MSVolume, DcRemovalFollowsTheBlockMean) {
  Vol v;
  ASSERT_EQ(v.calli(MS_VOLUME_REMOVE_DC, 1), 0);
  EXPECT_EQ(v.runOne(1000)[0], 1000);
  EXPECT_EQ(v.runOne(1000)[0], 1000 - 125);  // estimate (7 × 0 + 1000) / 8
  EXPECT_EQ(v.runOne(1000)[0], 1000 - (7 * 125 + 1000) / 8);
}

TEST(MSVolume, MuteZeroesOnlyInPassThroughMode) {
  struct Case {
    bool peer;
    int16_t expected;
  };
  for (const Case& c : {Case{false, 0}, Case{true, 500}}) {
    Vol v;
    Vol peer;
    ASSERT_EQ(v.calli(MS_VOLUME_SET_MUTE, 1), 0);
    if (c.peer) {
      ASSERT_EQ(ms_filter_call_method(v.f, MS_VOLUME_SET_PEER, peer.f), 0);
    }
    const auto out = v.runOne(500);
    EXPECT_EQ(out[0], c.expected) << c.peer;
  }
}

}  // namespace
