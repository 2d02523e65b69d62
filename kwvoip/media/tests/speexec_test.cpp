// MSSpeexEC: far-end pass-through, the microphone low-pass and gain (levels, clipping, long
// messages), the ignored canceller settings, and speexdsp's canceller removing a delayed,
// attenuated echo of the far end.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "kwvoip/media/ms_filters.h"
#include "kwvoip/media/ms_speexec.h"
#include "media_test_util.h"

namespace {

using Samples = std::vector<int16_t>;

// One MSSpeexEC with its four queues.
struct Ec {
  MSQueue in[2]{};
  MSQueue out[2]{};
  MSFilter* f;
  mstest::FakeTicker ticker;
  Ec() : f(ms_filter_new_from_desc(&ms_speex_ec_desc)) {
    for (int i = 0; i < 2; ++i) {
      ms_queue_init(&in[i]);
      ms_queue_init(&out[i]);
      f->inputs[i] = &in[i];
      f->outputs[i] = &out[i];
    }
    ticker.attach(f);
  }
  ~Ec() {
    ticker.detach(f);
    for (int i = 0; i < 2; ++i) {
      ms_queue_flush(&in[i]);
      ms_queue_flush(&out[i]);
      f->inputs[i] = nullptr;
      f->outputs[i] = nullptr;
    }
    ms_filter_destroy(f);
  }
  int calli(uint32_t id, int v) { return ms_filter_call_method(f, id, &v); }
  // Puts the far-end and microphone blocks (either may be empty) and runs one tick.
  void tick(const Samples& far, const Samples& mic) {
    if (!far.empty())
      ms_queue_put(&in[0], mstest::makeMsg(far.data(), static_cast<int>(2 * far.size())));
    if (!mic.empty())
      ms_queue_put(&in[1], mstest::makeMsg(mic.data(), static_cast<int>(2 * mic.size())));
    ms_filter_process(f);
  }
  // Every sample that left output |pin|, messages in order.
  Samples take(int pin, int* messages = nullptr) {
    Samples s;
    auto ms = mstest::drain(&out[pin]);
    if (messages != nullptr) *messages = static_cast<int>(ms.size());
    for (msgb* m : ms) {
      const auto b = mstest::bytesOf(m);
      const size_t at = s.size();
      s.resize(at + b.size() / 2);
      memcpy(s.data() + at, b.data(), b.size() / 2 * 2);
    }
    mstest::freeAll(ms);
    return s;
  }
};

Samples tone(double hz, int n, double amp, int rate = 16000) {
  Samples s(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i)
    s[static_cast<size_t>(i)] =
        static_cast<int16_t>(std::lround(amp * std::sin(2 * M_PI * hz * i / rate)));
  return s;
}

double rms(const Samples& s, size_t from, size_t to) {
  double acc = 0;
  for (size_t i = from; i < to; ++i) acc += static_cast<double>(s[i]) * s[i];
  return std::sqrt(acc / static_cast<double>(to - from));
}

TEST(MSSpeexEC, FarEndPassesByteForByteWhileTheMicrophoneIsConditioned) {
  Ec ec;
  const Samples far = {1, -1, 32767, -32768, 0, 12345, -7, 4};
  const Samples mic(320, 1000);
  ec.tick(far, mic);
  int messages = 0;
  EXPECT_EQ(ec.take(0, &messages), far);
  EXPECT_EQ(messages, 1);
  const Samples out = ec.take(1, &messages);
  EXPECT_EQ(messages, 1);
  ASSERT_EQ(out.size(), 320u);
  EXPECT_NE(out[0], 1000);  // the low-pass starts from silence
  EXPECT_EQ(ms_speex_ec_get_mic_count(), 1);
}

// A constant input settles at its low-passed value times 1.5, clipped to ±32760.
TEST(MSSpeexEC, ConstantMicrophoneSettlesAtOneAndAHalfTimesClipped) {
  struct Case {
    int16_t in;
    int16_t settled;
  };
  for (const Case c : {Case{1000, 1500}, Case{-1000, -1500}, Case{32767, 32760},
                       Case{-32768, -32760}, Case{20000, 30000}, Case{0, 0}}) {
    SCOPED_TRACE(c.in);
    Ec ec;
    for (int i = 0; i < 5; ++i) ec.tick({}, Samples(320, c.in));
    const Samples out = ec.take(1);
    ASSERT_EQ(out.size(), 1600u);
    for (size_t i = 1300; i < out.size(); ++i) ASSERT_NEAR(out[i], c.settled, 1) << i;
  }
}

// With the shaping switched off (a file plays in place of the microphone) microphone audio
// leaves as it came, full scale included; switched on again, it is shaped again.
TEST(MSSpeexEC, MicrophoneShapingOffPassesTheAudioUnchanged) {
  Ec ec;
  EXPECT_EQ(ec.calli(MS_SPEEX_EC_ENABLE_MIC_SHAPING, 0), 0);
  const Samples loud = tone(1000, 320, 23170);  // -3 dBFS
  const Samples edges = {32767, -32768, 1, -1, 0, 12345};
  ec.tick({}, loud);
  ec.tick({}, edges);
  Samples want = loud;
  want.insert(want.end(), edges.begin(), edges.end());
  EXPECT_EQ(ec.take(1), want);
  EXPECT_EQ(ms_speex_ec_get_mic_count(), 2);
  EXPECT_EQ(ec.calli(MS_SPEEX_EC_ENABLE_MIC_SHAPING, 1), 0);
  for (int i = 0; i < 5; ++i) ec.tick({}, Samples(320, 1000));
  const Samples shaped = ec.take(1);
  ASSERT_EQ(shaped.size(), 1600u);
  EXPECT_NEAR(shaped.back(), 1500, 1);
}

// The low-pass leaves speech frequencies alone and takes about 14 dB off 7 kHz (before the
// 1.5 gain, i.e. about 10.5 dB off overall).
TEST(MSSpeexEC, LowPassResponseAtSixteenKilohertz) {
  struct Case {
    double hz;
    double db;  // output level over input level, gain included
    double tol;
  };
  const double gain_db = 20 * std::log10(1.5);
  for (const Case c : {Case{300, gain_db, 0.2}, Case{1000, gain_db, 0.2}, Case{2900, gain_db, 0.2},
                       Case{7000, gain_db - 14, 1.0}}) {
    SCOPED_TRACE(c.hz);
    Ec ec;
    const Samples in = tone(c.hz, 16000, 8000);
    for (size_t i = 0; i < in.size(); i += 320)
      ec.tick({},
              Samples(in.begin() + static_cast<long>(i), in.begin() + static_cast<long>(i + 320)));
    const Samples out = ec.take(1);
    ASSERT_EQ(out.size(), in.size());
    EXPECT_NEAR(20 * std::log10(rms(out, 1600, 16000) / rms(in, 1600, 16000)), c.db, c.tol);
  }
}

// Messages longer than the low-pass's 640-sample piece are filtered whole, with the history
// running on across pieces and messages exactly as for short messages.
TEST(MSSpeexEC, LongMessagesAreFilteredLikeTheSameAudioInShortMessages) {
  const Samples in = tone(440, 2000, 30000);
  Ec whole;
  whole.tick({}, in);
  int messages = 0;
  const Samples a = whole.take(1, &messages);
  EXPECT_EQ(messages, 1);
  Ec split;
  for (size_t i = 0; i < in.size(); i += 250)
    split.tick({},
               Samples(in.begin() + static_cast<long>(i), in.begin() + static_cast<long>(i + 250)));
  EXPECT_EQ(a, split.take(1));
  // An odd trailing byte stays as it was.
  Ec odd;
  uint8_t bytes[5] = {0x10, 0x00, 0x20, 0x00, 0x7f};
  ms_queue_put(&odd.in[1], mstest::makeMsg(bytes, 5));
  ms_filter_process(odd.f);
  auto ms = mstest::drain(&odd.out[1]);
  ASSERT_EQ(ms.size(), 1u);
  const auto b = mstest::bytesOf(ms[0]);
  ASSERT_EQ(b.size(), 5u);
  EXPECT_EQ(b[4], 0x7f);
  mstest::freeAll(ms);
}

// Without the canceller switched on, every canceller setting is taken and changes nothing.
TEST(MSSpeexEC, CancellerSettingsAreAcceptedAndChangeNothingOnTheCardsOwnCanceller) {
  const Samples mic = tone(1000, 640, 9000);
  const Samples far = tone(500, 640, 9000);
  Ec plain;
  plain.tick(far, mic);
  Ec tuned;
  struct Call {
    uint32_t id;
    int value;
  };
  for (const Call c :
       {Call{MS_FILTER_SET_SAMPLE_RATE, 16000}, Call{MS_ECHO_CANCELLER_SET_DELAY, 60},
        Call{MS_ECHO_CANCELLER_SET_FRAMESIZE, 128}, Call{MS_ECHO_CANCELLER_SET_TAIL_LENGTH, 300}}) {
    EXPECT_EQ(tuned.calli(c.id, c.value), 0) << std::hex << c.id;
  }
  uint8_t flag = 1;
  EXPECT_EQ(ms_filter_call_method(tuned.f, MS_ECHO_CANCELLER_OPTION_3, &flag), 0);
  EXPECT_EQ(ms_filter_call_method(tuned.f, MS_ECHO_CANCELLER_OPTION_4, &flag), 0);
  ms_speex_ec_set_session_info(tuned.f, 1, 1);
  tuned.tick(far, mic);
  EXPECT_EQ(tuned.take(0), plain.take(0));
  EXPECT_EQ(tuned.take(1), plain.take(1));
  int on = -1;
  EXPECT_EQ(ms_filter_call_method(tuned.f, MS_SPEEX_EC_GET_CANCELLER, &on), 0);
  EXPECT_EQ(on, 0);
  // Values no canceller could use are refused and leave the previous ones.
  EXPECT_EQ(tuned.calli(MS_ECHO_CANCELLER_SET_DELAY, -5), -1);
  EXPECT_EQ(tuned.calli(MS_ECHO_CANCELLER_SET_TAIL_LENGTH, 1 << 30), -1);
  EXPECT_EQ(tuned.calli(MS_ECHO_CANCELLER_SET_FRAMESIZE, -1), -1);
  EXPECT_EQ(tuned.calli(MS_FILTER_SET_SAMPLE_RATE, 0), -1);
}

// Speech-like far-end audio: noise shaped by a slowly varying envelope, reproducible.
Samples farEnd(int n, unsigned seed) {
  std::mt19937 rng(seed);
  std::normal_distribution<double> noise(0, 1);
  Samples s(static_cast<size_t>(n));
  double lp = 0;
  for (int i = 0; i < n; ++i) {
    lp = 0.7 * lp + 0.3 * noise(rng);
    const double env = 0.55 + 0.45 * std::sin(2 * M_PI * 3.0 * i / 16000);
    s[static_cast<size_t>(i)] =
        static_cast<int16_t>(std::clamp(6000.0 * env * lp, -32000.0, 32000.0));
  }
  return s;
}

// The microphone hears the far end |echo_ms| later, attenuated and slightly smeared.
Samples echoOf(const Samples& far, int echo_ms) {
  const size_t d = static_cast<size_t>(16 * echo_ms);
  Samples mic(far.size(), 0);
  for (size_t i = d + 1; i < far.size(); ++i)
    mic[i] = static_cast<int16_t>(0.4 * far[i - d] + 0.15 * far[i - d - 1]);
  return mic;
}

// Runs far end and microphone through one filter in 20 ms blocks; returns the microphone output.
Samples runEcho(const Samples& far, const Samples& mic, bool cancel, int delay_ms, int tail_ms) {
  Ec ec;
  EXPECT_EQ(ec.calli(MS_FILTER_SET_SAMPLE_RATE, 16000), 0);
  EXPECT_EQ(ec.calli(MS_ECHO_CANCELLER_SET_DELAY, delay_ms), 0);
  EXPECT_EQ(ec.calli(MS_ECHO_CANCELLER_SET_TAIL_LENGTH, tail_ms), 0);
  EXPECT_EQ(ec.calli(MS_SPEEX_EC_ENABLE_CANCELLER, cancel ? 1 : 0), 0);
  Samples out;
  for (size_t i = 0; i + 320 <= far.size(); i += 320) {
    ec.tick(Samples(far.begin() + static_cast<long>(i), far.begin() + static_cast<long>(i + 320)),
            Samples(mic.begin() + static_cast<long>(i), mic.begin() + static_cast<long>(i + 320)));
    const Samples o = ec.take(1);
    out.insert(out.end(), o.begin(), o.end());
    EXPECT_EQ(ec.take(0).size(), 320u);
  }
  return out;
}

TEST(MSSpeexEC, SpeexCancellerTakesTenDecibelsOffAConvergedEcho) {
  struct Case {
    int echo_ms;
    int delay_ms;  // the stream's delay setting
    int tail_ms;
    bool within_reach;  // the echo falls inside delay .. delay + tail
  };
  // The last two cases differ only by the delay setting that lines the reference up with the echo.
  for (const Case c : {Case{30, 0, 0, true}, Case{8, 0, 128, true}, Case{150, 120, 100, true},
                       Case{150, 0, 100, false}}) {
    SCOPED_TRACE(c.echo_ms);
    const Samples far = farEnd(16000 * 8, 7);
    const Samples mic = echoOf(far, c.echo_ms);
    const Samples plain = runEcho(far, mic, false, c.delay_ms, c.tail_ms);
    const Samples cancelled = runEcho(far, mic, true, c.delay_ms, c.tail_ms);
    ASSERT_EQ(plain.size(), cancelled.size());
    const size_t from = plain.size() - 16000 * 3;  // the last 3 s, once converged
    const double reduction = 20 * std::log10(rms(plain, from, plain.size()) /
                                             std::max(1.0, rms(cancelled, from, cancelled.size())));
    if (c.within_reach) {
      EXPECT_GE(reduction, 10.0);
    } else {
      EXPECT_LT(reduction, 6.0);
    }
    printf("echo %d ms, delay %d ms, tail %d ms: %.1f dB less\n", c.echo_ms, c.delay_ms, c.tail_ms,
           reduction);
  }
}

// Near-end speech still gets through a converged canceller; the microphone output comes
// in 10 ms frames, each counted.
TEST(MSSpeexEC, NearEndSpeechSurvivesTheCanceller) {
  const Samples far = farEnd(16000 * 6, 11);
  Samples mic = echoOf(far, 20);
  const Samples near = tone(700, 16000, 6000);
  const size_t at = 16000 * 5;
  for (size_t i = 0; i < near.size(); ++i)
    mic[at + i] = static_cast<int16_t>(std::clamp(mic[at + i] + near[i], -32000, 32000));
  const Samples out = runEcho(far, mic, true, 0, 0);
  ASSERT_EQ(out.size(), far.size());
  const double near_out = rms(out, at + 3200, at + 16000);
  const double echo_out = rms(out, at - 12800, at);
  EXPECT_GT(20 * std::log10(near_out / std::max(1.0, echo_out)), 10.0);
  EXPECT_GT(near_out, 0.3 * 1.5 * rms(near, 3200, 16000));
  EXPECT_EQ(ms_speex_ec_get_mic_count(), static_cast<int>(far.size() / 160));  // 10 ms frames
}

// Switching the canceller off and on mid-stream drops only what the old canceller still held.
TEST(MSSpeexEC, CancellerSwitchesBetweenBlocks) {
  Ec ec;
  EXPECT_EQ(ec.calli(MS_SPEEX_EC_ENABLE_CANCELLER, 1), 0);
  EXPECT_EQ(ec.calli(MS_ECHO_CANCELLER_SET_FRAMESIZE, 160), 0);
  ec.tick(Samples(320, 100), Samples(480, 100));
  int messages = 0;
  EXPECT_EQ(ec.take(1, &messages).size(), 480u);
  EXPECT_EQ(messages, 3);
  ec.tick(Samples(320, 100), Samples(100, 100));  // held: less than a frame
  EXPECT_TRUE(ec.take(1).empty());
  EXPECT_EQ(ec.calli(MS_SPEEX_EC_ENABLE_CANCELLER, 0), 0);
  ec.tick(Samples(320, 100), Samples(320, 100));
  EXPECT_EQ(ec.take(1, &messages).size(), 320u);
  EXPECT_EQ(messages, 1);
  EXPECT_EQ(ec.take(0).size(), 960u);
}

}  // namespace
