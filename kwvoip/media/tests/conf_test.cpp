// MSConf: pacing by pin 0, the mix of the others clamped to ±32000, missing and stopped pins,
// rate changes and refusals, direct mode, trimming a pin that ran ahead, statistics and the
// level events.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "kwvoip/media/ms_conf.h"
#include "kwvoip/media/ms_filters.h"
#include "media_test_util.h"

namespace {

using Samples = std::vector<int16_t>;

// One MSConf with queues on the listed pins.
struct Conf {
  MSQueue in[MS_CONF_MAX_PINS]{};
  MSQueue out[MS_CONF_MAX_PINS]{};
  MSFilter* f;
  mstest::FakeTicker ticker;
  std::vector<MSConfLevel> levels;
  explicit Conf(std::initializer_list<int> pins) : f(ms_filter_new_from_desc(&ms_conf_desc)) {
    for (int p : pins) {
      ms_queue_init(&in[p]);
      ms_queue_init(&out[p]);
      f->inputs[p] = &in[p];
      f->outputs[p] = &out[p];
    }
    ms_filter_set_notify_callback(f, onEvent, this);
    ticker.attach(f);
  }
  ~Conf() {
    ticker.detach(f);
    for (int p = 0; p < MS_CONF_MAX_PINS; ++p) {
      if (f->inputs[p] == nullptr) continue;
      ms_queue_flush(&in[p]);
      ms_queue_flush(&out[p]);
      f->inputs[p] = nullptr;
      f->outputs[p] = nullptr;
    }
    ms_filter_destroy(f);
  }
  static void onEvent(void* ud, MSFilter*, uint32_t id, void* arg) {
    if (id == MS_CONF_CHANNEL_LEVEL)
      static_cast<Conf*>(ud)->levels.push_back(*static_cast<MSConfLevel*>(arg));
  }
  void put(int pin, const Samples& s) {
    ms_queue_put(&in[pin], mstest::makeMsg(s.data(), static_cast<int>(2 * s.size())));
  }
  void tick() { ms_filter_process(f); }
  // The blocks that left output |pin|.
  std::vector<Samples> take(int pin) {
    std::vector<Samples> blocks;
    for (msgb* m : mstest::drain(&out[pin])) {
      const auto b = mstest::bytesOf(m);
      Samples s(b.size() / 2);
      memcpy(s.data(), b.data(), s.size() * 2);
      blocks.push_back(s);
      msgb_free_chain(m);
    }
    return blocks;
  }
  int stat(uint32_t id, int pin) { return ms_filter_call_method(f, id, &pin); }
  int calli(uint32_t id, int v) { return ms_filter_call_method(f, id, &v); }
};

// A grain whose samples tell the pin and the grain number apart.
Samples grain(int pin, int number, int n = 160, int scale = 1) {
  Samples s(static_cast<size_t>(n));
  for (int j = 0; j < n; ++j)
    s[static_cast<size_t>(j)] = static_cast<int16_t>(scale * (pin * 1000 + number * 10 + j % 7));
  return s;
}

Samples sumOf(const Samples& a, const Samples& b) {
  Samples s(a.size());
  for (size_t j = 0; j < a.size(); ++j)
    s[j] = static_cast<int16_t>(std::clamp(a[j] + b[j], -32000, 32000));
  return s;
}

TEST(MSConf, EachOutputCarriesTheOthersOncePinZeroHasMoreThanAGrain) {
  Conf c({0, 1, 2});
  c.put(0, grain(0, 0));
  c.put(1, grain(1, 0));
  c.put(2, grain(2, 0));
  c.tick();
  for (int p = 0; p < 3; ++p) EXPECT_TRUE(c.take(p).empty()) << p;
  for (int t = 1; t < 5; ++t) {
    for (int p = 0; p < 3; ++p) c.put(p, grain(p, t));
    c.tick();
    // The first mixing tick catches up with both buffered grains.
    const int first = t == 1 ? 0 : t;
    for (int p = 0; p < 3; ++p) {
      const auto blocks = c.take(p);
      ASSERT_EQ(blocks.size(), t == 1 ? 2u : 1u) << p;
      for (size_t b = 0; b < blocks.size(); ++b) {
        const int g = first + static_cast<int>(b);
        const int o1 = (p + 1) % 3, o2 = (p + 2) % 3;
        EXPECT_EQ(blocks[b], sumOf(grain(o1, g), grain(o2, g))) << "pin " << p << " grain " << g;
      }
    }
  }
  EXPECT_EQ(c.stat(MS_CONF_GET_PROCESSED, 1), 5);
  // Loud pins are limited to ±32000, not ±32767.
  Conf loud({0, 1, 2});
  for (int t = 0; t < 2; ++t) {
    loud.put(0, Samples(160, 100));
    loud.put(1, Samples(160, 20000));
    loud.put(2, Samples(160, 15000));
    loud.tick();
  }
  const auto o0 = loud.take(0);
  ASSERT_EQ(o0.size(), 2u);
  EXPECT_EQ(o0[0], Samples(160, 32000));
  EXPECT_EQ(loud.take(1)[0], Samples(160, 15100));
  Conf neg({0, 1, 2});
  for (int t = 0; t < 2; ++t) {
    neg.put(0, Samples(160, 0));
    neg.put(1, Samples(160, -20000));
    neg.put(2, Samples(160, -20000));
    neg.tick();
  }
  EXPECT_EQ(neg.take(0)[0], Samples(160, -32000));
}

TEST(MSConf, APinThatStopsIsMissedMixedAsSilenceAndStopsSpeakingAfterFifteen) {
  Conf c({0, 1, 2});
  ASSERT_EQ(c.calli(MS_CONF_SET_DIRECT_MODE, 1), 0);
  for (int t = 0; t < 3; ++t) {
    for (int p = 0; p < 3; ++p) c.put(p, grain(p, t));
    c.tick();
  }
  for (int p = 0; p < 3; ++p) c.take(p);
  // Pin 2 falls silent: pins 0 and 1 go on.
  for (int t = 3; t < 3 + 16; ++t) {
    c.put(0, grain(0, t));
    c.put(1, grain(1, t));
    c.tick();
    EXPECT_EQ(c.stat(MS_CONF_GET_MISSED, 2), t - 2);
    const auto o0 = c.take(0);
    ASSERT_EQ(o0.size(), 1u) << t;
    EXPECT_EQ(o0[0], grain(1, t));  // pin 1 plus silence
    const auto o2 = c.take(2);
    ASSERT_EQ(o2.size(), 1u) << t;
    EXPECT_EQ(o2[0], sumOf(grain(0, t), grain(1, t)));
    c.take(1);
  }
  // More than 15 missed grains: pin 2 no longer speaks, one remote speaker is left and direct
  // mode forwards between pins 0 and 1 only.
  c.put(0, grain(0, 19));
  c.put(1, grain(1, 19));
  c.tick();
  EXPECT_TRUE(c.take(2).empty());
  const auto o0 = c.take(0);
  ASSERT_EQ(o0.size(), 1u);
  EXPECT_EQ(o0[0], grain(1, 19));
  const auto o1 = c.take(1);
  ASSERT_EQ(o1.size(), 1u);
  EXPECT_EQ(o1[0], grain(0, 19));
}

TEST(MSConf, RateSetsTheGrainDropsBufferedAudioAndRefusesOverflowingRates) {
  Conf c({0, 1});
  c.put(0, grain(0, 0));
  c.put(1, grain(1, 0));
  c.tick();
  ASSERT_EQ(c.calli(MS_FILTER_SET_SAMPLE_RATE, 16000), 0);
  c.put(0, grain(0, 1, 320));
  c.put(1, grain(1, 1, 320));
  c.tick();
  EXPECT_TRUE(c.take(0).empty());  // the 8 kHz grain went with the reset: one grain held
  c.put(0, grain(0, 2, 320));
  c.put(1, grain(1, 2, 320));
  c.tick();
  const auto o1 = c.take(1);
  ASSERT_EQ(o1.size(), 2u);
  EXPECT_EQ(o1[0], grain(0, 1, 320));
  EXPECT_EQ(c.stat(MS_CONF_GET_PROCESSED, 0), 2);
  c.take(0);
  struct Case {
    int rate;
    int result;
  };
  for (const Case k : {Case{128000, 0}, Case{128001, -1}, Case{1 << 30, -1}, Case{50, 0},
                       Case{49, -1}, Case{0, -1}, Case{-8000, -1}}) {
    EXPECT_EQ(c.calli(MS_FILTER_SET_SAMPLE_RATE, k.rate), k.result) << k.rate;
  }
  // The largest grain (2560 samples) mixes without running past the channel buffers.
  ASSERT_EQ(c.calli(MS_FILTER_SET_SAMPLE_RATE, 128000), 0);
  for (int t = 0; t < 2; ++t) {
    c.put(0, Samples(2560, 1));
    c.put(1, Samples(2560, 2));
    c.tick();
  }
  const auto big = c.take(0);
  ASSERT_EQ(big.size(), 2u);
  EXPECT_EQ(big[1], Samples(2560, 2));
}

TEST(MSConf, DirectModeForwardsUnmixedUntilASecondRemotePinSpeaks) {
  Conf c({0, 1, 3});
  ASSERT_EQ(c.calli(MS_CONF_SET_DIRECT_MODE, 1), 0);
  c.put(0, grain(0, 0));
  c.put(0, grain(0, 1));
  c.put(1, grain(1, 0));
  c.tick();
  auto o0 = c.take(0);
  ASSERT_EQ(o0.size(), 1u);
  EXPECT_EQ(o0[0], grain(1, 0));
  auto o1 = c.take(1);
  ASSERT_EQ(o1.size(), 2u);
  EXPECT_EQ(o1[0], grain(0, 0));
  EXPECT_EQ(o1[1], grain(0, 1));
  EXPECT_TRUE(c.take(3).empty());
  // Pin 3 speaks: back to mixing, everyone hears the others.
  for (int t = 2; t < 4; ++t) {
    c.put(0, grain(0, t));
    c.put(1, grain(1, t - 1));
    c.put(3, grain(3, t - 2));
    c.tick();
  }
  o0 = c.take(0);
  ASSERT_FALSE(o0.empty());
  EXPECT_EQ(o0.back(), sumOf(grain(1, 2), grain(3, 1)));
  EXPECT_FALSE(c.take(3).empty());
}

TEST(MSConf, APinFarAheadOfPinZeroIsTrimmedAndItsNewestGrainMixed) {
  Conf c({0, 3});
  c.put(0, grain(0, 0));
  c.put(0, grain(0, 1));
  for (int g = 0; g < 11; ++g) c.put(3, grain(3, g));  // 10 more than pin 0 holds after its read
  c.tick();
  EXPECT_EQ(c.stat(MS_CONF_GET_DISCARDED, 3), 10);
  EXPECT_EQ(c.stat(MS_CONF_GET_PROCESSED, 3), 2);
  const auto o0 = c.take(0);
  ASSERT_EQ(o0.size(), 2u);
  EXPECT_EQ(o0[0], grain(3, 9));  // the last grain read while catching up
  EXPECT_EQ(o0[1], grain(3, 10));
  EXPECT_EQ(c.stat(MS_CONF_GET_DISCARDED, 0), 0);
}

TEST(MSConf, StatisticsAndLevelEvents) {
  Conf c({0, 1});
  for (int pin : {-1, 128, 1 << 20, 2, 127}) {
    EXPECT_EQ(c.stat(MS_CONF_GET_MISSED, pin), -1) << pin;
    EXPECT_EQ(c.stat(MS_CONF_GET_DISCARDED, pin), -1) << pin;
    EXPECT_EQ(c.stat(MS_CONF_GET_PROCESSED, pin), -1) << pin;
  }
  for (int t = 0; t < 2; ++t) {
    c.put(0, Samples(160, 100));
    c.put(1, Samples(160, 1000));
    c.tick();
  }
  ASSERT_EQ(c.levels.size(), 4u);  // two grains of two pins
  EXPECT_EQ(c.levels[0].pin, 0);
  EXPECT_EQ(c.levels[1].pin, 1);
  EXPECT_NEAR(c.levels[1].energy, 1e6 * (1 - std::pow(0.99, 160)), 1e6 * 1e-4);
  EXPECT_NEAR(c.levels[3].energy, 1e6 * (1 - std::pow(0.99, 320)), 1e6 * 1e-4);
  EXPECT_EQ(c.stat(MS_CONF_GET_MISSED, 0), 0);
  EXPECT_EQ(c.stat(MS_CONF_GET_PROCESSED, 0), 2);
  // The switch setters reset the channels: counts and buffered audio go, so the grain pin 0
  // held is not there to make two with the next one.
  for (uint32_t id :
       {MS_CONF_ENABLE_VAD, MS_CONF_SET_AGC_LEVEL, MS_CONF_SET_MAX_GAIN, MS_CONF_ENABLE_HALF_DUPLEX,
        MS_CONF_SET_VAD_PROB_START, MS_CONF_SET_VAD_PROB_CONTINUE}) {
    SCOPED_TRACE(id);
    Conf r({0, 1});
    r.put(0, Samples(160, 1));
    r.put(1, Samples(160, 1));
    r.tick();
    EXPECT_EQ(r.calli(id, 1), 0);
    EXPECT_EQ(r.stat(MS_CONF_GET_MISSED, 0), 0);
    r.put(0, Samples(160, 1));
    r.tick();
    EXPECT_TRUE(r.take(1).empty());
    r.put(0, Samples(160, 1));
    r.tick();
    EXPECT_EQ(r.take(1).size(), 2u);
  }
}

}  // namespace
