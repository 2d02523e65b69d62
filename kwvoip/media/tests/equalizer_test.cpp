// MSEqualizer: the fixed-point inverse real FFT and the taps against double-precision
// references, the flat response, peaking bands and their read-back, the active switch, rate
// changes, refused bands and clamping.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "kwvoip/media/ms_equalizer.h"
#include "kwvoip/media/ms_filters.h"
#include "media_test_util.h"

namespace {

using Samples = std::vector<int16_t>;

// The unnormalised inverse real DFT of a packed spectrum, in double precision.
std::vector<double> referenceInverse(const std::vector<int16_t>& spectrum) {
  const int n = static_cast<int>(spectrum.size());
  std::vector<double> x(static_cast<size_t>(n));
  for (int t = 0; t < n; ++t) {
    // Element 0 is DC and the last element is the Nyquist bin, whose cosine is +1 on even samples
    // and -1 on odd ones. Between them, elements 2k-1 and 2k hold the real and imaginary part of
    // bin k.
    double acc = spectrum[0] + ((t % 2) != 0 ? -1.0 : 1.0) * spectrum[static_cast<size_t>(n - 1)];
    for (int k = 1; k < n / 2; ++k) {
      const double a = 2 * M_PI * k * t / n;
      // The packed form leaves out the conjugate twin of bins 1 to n/2-1, so these count twice:
      // bin 5 alone at 1000 gives 2000 * cos(2 * pi * 5 * t / 128).
      acc += 2 * (spectrum[static_cast<size_t>(2 * k - 1)] * std::cos(a) -
                  spectrum[static_cast<size_t>(2 * k)] * std::sin(a));
    }
    x[static_cast<size_t>(t)] = acc;
  }
  return x;
}

TEST(EqualizerFft, InverseRealFftMatchesADoublePrecisionReference) {
  struct Case {
    const char* name;
    int n;
    int amplitude;  // random bins in ±amplitude; 0: the fixed pattern below
    int pattern;    // 0 flat 156, 1 one bin, 2 Nyquist only, 3 imaginary part only
  };
  // Outputs are sums over the bins, so random amplitudes shrink as n grows. At 1024 points with
  // ±12 the largest possible output is about 24 + 1022 * 12 * 1.414 = 17367, inside 16 bits; the
  // reference does not saturate, so a clamped output would show up as an error.
  for (const Case c :
       {Case{"flat128", 128, 0, 0}, Case{"onebin128", 128, 0, 1}, Case{"nyquist64", 64, 0, 2},
        Case{"imag128", 128, 0, 3}, Case{"random128", 128, 200, 0}, Case{"random8", 8, 3000, 0},
        Case{"random1024", 1024, 12, 0}, Case{"random4", 4, 8000, 0}}) {
    SCOPED_TRACE(c.name);
    std::vector<int16_t> spectrum(static_cast<size_t>(c.n), 0);
    if (c.amplitude > 0) {
      // Seeding with the size gives a case the same bins on each run, so a failure can be
      // reproduced.
      std::mt19937 rng(static_cast<unsigned>(c.n));
      std::uniform_int_distribution<int> d(-c.amplitude, c.amplitude);
      for (auto& v : spectrum) v = static_cast<int16_t>(d(rng));
    } else if (c.pattern == 0) {
      spectrum[0] = 156;
      // The step of two touches the real parts and, because n-1 is odd, the Nyquist element too.
      // Imaginary parts stay 0, which makes the result a single impulse at t = 0.
      for (int i = 1; i < c.n; i += 2) spectrum[static_cast<size_t>(i)] = 156;
    } else if (c.pattern == 1) {
      // Real part of bin 5, at index 2k-1 = 9.
      spectrum[2 * 5 - 1] = 1000;
    } else if (c.pattern == 2) {
      spectrum[static_cast<size_t>(c.n - 1)] = 300;
    } else {
      // Imaginary part of bin 3, at index 2k = 6; the inverse is then +1400 * sin(2 * pi * 3 * t /
      // 128), which catches a wrong sign on the sine term.
      spectrum[2 * 3] = -700;
    }
    std::vector<int16_t> out(static_cast<size_t>(c.n), 0);
    ASSERT_EQ(ms_equalizer_inverse_real_fft(spectrum.data(), out.data(), c.n), 0);
    const auto ref = referenceInverse(spectrum);
    double worst = 0;
    for (int i = 0; i < c.n; ++i)
      worst = std::max(worst, std::fabs(out[static_cast<size_t>(i)] - ref[static_cast<size_t>(i)]));
    // Q15 twiddles: their relative error times the largest output, plus the final rounding.
    double peak = 0;
    for (double v : ref) peak = std::max(peak, std::fabs(v));
    // For flat128 the peak is 19968, so the limit is 1 + 7 * 19968 / 16384, about 9.5. For
    // nyquist64 it is only 1 + 6 * 300 / 16384, about 1.1.
    EXPECT_LE(worst, 1.0 + std::log2(c.n) * peak / 16384.0) << worst;
    // The random cases carry pattern 0 as well, so the amplitude has to be tested to single out
    // the flat one.
    if (c.pattern == 0 && c.amplitude == 0) {
      // Sample 0 adds DC, Nyquist and twice the 63 bins between: 156 * (2 + 126) = 19968. It must
      // be exact, where the bound above would allow about 9 off.
      EXPECT_EQ(out[0], c.n * 156);
    }
  }
}

TEST(EqualizerFft, OutOfRangeResultsSaturateAndBadSizesAreRefused) {
  std::vector<int16_t> spectrum(128, 1000);  // every bin 1000 + 1000j: far beyond 16 bits at t = 0
  // With the imaginary parts cleared, DC, 63 real parts and Nyquist remain at 1000, so sample 0
  // would be 1000 * 128 = 128000 and has to stop at 32767.
  for (size_t i = 2; i < spectrum.size(); i += 2) spectrum[i] = 0;
  std::vector<int16_t> out(128, 0);
  ASSERT_EQ(ms_equalizer_inverse_real_fft(spectrum.data(), out.data(), 128), 0);
  EXPECT_EQ(out[0], 32767);
  spectrum.assign(128, 0);
  spectrum[0] = -1000;
  spectrum[127] = -1000;
  // The mirrored spectrum drives sample 0 to -128000. The transform saturates at -32768, while the
  // filter's own output stops at -32767, as the clamping test further down expects.
  for (size_t i = 1; i < 127; i += 2) spectrum[i] = -1000;
  ASSERT_EQ(ms_equalizer_inverse_real_fft(spectrum.data(), out.data(), 128), 0);
  EXPECT_EQ(out[0], -32768);
  // 6 and 100 are no powers of two; 0, 2 and 8192 lie outside the accepted range. The buffers hold
  // 128 values, so the 8192 call relies on the size being refused before any data is touched.
  for (int bad : {0, 2, 6, 100, 8192})
    EXPECT_EQ(ms_equalizer_inverse_real_fft(spectrum.data(), out.data(), bad), -1) << bad;
}

// One MSEqualizer with its queues.
struct Eq {
  MSQueue in{};
  MSQueue out{};
  MSFilter* f;
  // The queues are set up before they are hung on the pins; the filter is driven by hand through
  // run(), with no ticker or neighbour.
  Eq() : f(ms_filter_new_from_desc(&ms_equalizer_desc)) {
    ms_queue_init(&in);
    ms_queue_init(&out);
    f->inputs[0] = &in;
    f->outputs[0] = &out;
  }
  ~Eq() {
    // Both queues are members of this object and not made by a link, so they are emptied and taken
    // off the pins before the filter goes.
    ms_queue_flush(&in);
    ms_queue_flush(&out);
    f->inputs[0] = nullptr;
    f->outputs[0] = nullptr;
    ms_filter_destroy(f);
  }
  // Returns the method's own result, 0 for a band taken and -1 for one refused, so that tests can
  // check both.
  int band(float hz, float gain, float width) {
    MSEqBand b{hz, gain, width};
    return ms_filter_call_method(f, MS_EQUALIZER_SET_GAIN, &b);
  }
  float gainAt(float hz) {
    // Gain -1 and width 5 are values a correct read-back cannot leave standing: the method must
    // overwrite the gain and set the width to 0.
    MSEqBand b{hz, -1, 5};
    EXPECT_EQ(ms_filter_call_method(f, MS_EQUALIZER_GET_GAIN, &b), 0);
    EXPECT_EQ(b.width, 0.0f);
    return b.gain;
  }
  std::vector<float> dump() {
    int n = 0;
    // The count comes first because the dump call is given a bare pointer and no length; the
    // vector has to have room for as many floats as the filter reports.
    EXPECT_EQ(ms_filter_call_method(f, MS_EQUALIZER_GET_NUM_FREQUENCIES, &n), 0);
    std::vector<float> g(static_cast<size_t>(n), -1);
    EXPECT_EQ(ms_filter_call_method(f, MS_EQUALIZER_DUMP_STATE, g.data()), 0);
    return g;
  }
  // Feeds s in messages of block samples, one process call per message, and joins what comes out.
  // Filter history survives between calls, so a second run continues the same stream.
  Samples run(const Samples& s, int block = 160) {
    Samples o;
    for (size_t i = 0; i < s.size(); i += static_cast<size_t>(block)) {
      // The last message may be short: 1000 samples in blocks of 333 go in as 333, 333, 333 and 1.
      const size_t end = std::min(s.size(), i + static_cast<size_t>(block));
      ms_queue_put(&in, mstest::makeMsg(s.data() + i, static_cast<int>(2 * (end - i))));
      ms_filter_process(f);
      for (msgb* m : mstest::drain(&out)) {
        const auto b = mstest::bytesOf(m);
        const size_t at = o.size();
        // Sizes are in samples here and in bytes in the message, hence the division by two and the
        // copy of whole samples only.
        o.resize(at + b.size() / 2);
        memcpy(o.data() + at, b.data(), b.size() / 2 * 2);
        msgb_free_chain(m);
      }
    }
    return o;
  }
};

Samples tone(double hz, int n, double amp, int rate) {
  Samples s(static_cast<size_t>(n));
  // The phase starts at 0, and amp must stay within 32767 because the cast to 16 bits does not
  // clamp.
  for (int i = 0; i < n; ++i)
    s[static_cast<size_t>(i)] =
        static_cast<int16_t>(std::lround(amp * std::sin(2 * M_PI * hz * i / rate)));
  return s;
}

double rms(const Samples& s, size_t from) {
  double acc = 0;
  // Skipping the first samples keeps the start-up of the filter out of the level. The index from
  // must be below s.size(), as the difference is the divisor.
  for (size_t i = from; i < s.size(); ++i) acc += static_cast<double>(s[i]) * s[i];
  return std::sqrt(acc / static_cast<double>(s.size() - from));
}

TEST(MSEqualizer, NewEqualizerIsFlatDelaysBySixtyFourAndScalesByAboutOnePointTwoTwo) {
  Eq eq;
  const auto g = eq.dump();
  ASSERT_EQ(g.size(), 64u);
  // Table entries are whole numbers: unity is 20000 / 128 = 156.25, stored as 156, and reads back
  // as 156 * 128 / 20000 = 0.9984.
  for (float v : g) EXPECT_FLOAT_EQ(v, 0.9984f);
  int16_t taps[128];
  ASSERT_EQ(ms_equalizer_get_taps(eq.f, taps, 128), 128);
  // The flat table transforms to one impulse of 156 * 128 = 19968, moved to the middle tap where
  // the window is 1.
  EXPECT_NEAR(taps[64], 19968, 2);
  for (int i = 0; i < 128; ++i) {
    if (i != 64) {
      EXPECT_LE(std::abs(taps[i]), 1) << i;
    }
  }
  std::mt19937 rng(3);
  std::uniform_int_distribution<int> d(-20000, 20000);
  Samples in(1000);
  for (auto& v : in) v = static_cast<int16_t>(d(rng));
  // Blocks of 333 do not divide 1000, so the 64-sample delay only comes out right if history is
  // carried from block to block.
  const Samples out = eq.run(in, 333);
  ASSERT_EQ(out.size(), in.size());
  for (size_t i = 0; i < 64; ++i) EXPECT_LE(std::abs(out[i]), 8) << i;
  for (size_t i = 64; i < out.size(); ++i) {
    // Taps count 16384 as one, so the flat gain is 19968 / 16384 = 1.21875: an input of 20000
    // gives 24375, delayed by 64 samples.
    const double want = std::clamp(in[i - 64] * taps[64] / 16384.0, -32767.0, 32767.0);
    ASSERT_NEAR(out[i], want, 8) << i;
  }
}

// The taps are the windowed, centred inverse transform of the gain table, here rebuilt from
// the gains the filter reports and transformed in double precision.
TEST(MSEqualizer, TapsMatchADoublePrecisionReferenceOfTheGainTable) {
  struct Band {
    float hz, gain, width;
  };
  const std::vector<std::vector<Band>> cases = {
      {},
      {{1000, 2.0f, 200}},
      {{300, 0.25f, 100}, {2500, 3.0f, 500}},
      {{0, 4.0f, 300}, {1500, 0.1f, 150}},
  };
  for (size_t c = 0; c < cases.size(); ++c) {
    SCOPED_TRACE(c);
    Eq eq;
    for (const Band& b : cases[c]) ASSERT_EQ(eq.band(b.hz, b.gain, b.width), 0);
    const auto g = eq.dump();
    std::vector<int16_t> table(128, 0);
    // Undoes the gain scaling, 0.9984 * 20000 / 128 = 156, and puts bin k at its real-part slot.
    // The imaginary slots stay 0, so the impulse is symmetric around its centre.
    for (int k = 0; k < 64; ++k)
      table[static_cast<size_t>(k == 0 ? 0 : 2 * k - 1)] =
          static_cast<int16_t>(std::lround(g[static_cast<size_t>(k)] * 20000.0 / 128));
    // The dump covers bins 0 to 63, so the Nyquist value has to be filled in by hand.
    table[127] = 156;  // no band here reaches the Nyquist bin
    const auto impulse = referenceInverse(table);
    int16_t taps[128];
    ASSERT_EQ(ms_equalizer_get_taps(eq.f, taps, 128), 128);
    for (int i = 0; i < 128; ++i) {
      // The half-turn shift puts impulse[0] at tap 64, and the window rises from 0.08 at tap 0 to
      // 1 at tap 64.
      const double want = impulse[static_cast<size_t>((i + 64) % 128)] *
                          (0.54 - 0.46 * std::cos(2 * M_PI * i / 128));
      ASSERT_NEAR(taps[i], want, 1.5) << "tap " << i;
    }
  }
}

TEST(MSEqualizer, PeakingBandRaisesItsBinAndNeighboursAndTheFilteredLevel) {
  Eq eq;
  ASSERT_EQ(eq.band(1000, 2.0f, 200), 0);
  // At 8000 Hz a bin is 8000 / 128 = 62.5 Hz wide, so 1000 Hz is bin 16, and 312 * 128 / 20000 =
  // 1.9968.
  EXPECT_FLOAT_EQ(eq.gainAt(1000), 1.9968f);  // bin 16: 156 -> 312
  const auto g = eq.dump();
  EXPECT_FLOAT_EQ(g[16], 312 * 128 / 20000.0f);
  EXPECT_GT(g[15], 1.1f * 0.9984f);
  EXPECT_GT(g[17], 1.1f * 0.9984f);
  // The two loops check that the gain never rises again while moving away from bin 16 on either
  // side.
  for (int k = 17; k < 30; ++k)
    EXPECT_LE(g[static_cast<size_t>(k + 1)], g[static_cast<size_t>(k)]) << k;
  for (int k = 3; k < 16; ++k)
    EXPECT_LE(g[static_cast<size_t>(k - 1)], g[static_cast<size_t>(k)]) << k;
  EXPECT_FLOAT_EQ(g[0], 0.9984f);  // DC is never shaped
  EXPECT_FLOAT_EQ(g[40], 0.9984f);
  EXPECT_FLOAT_EQ(g[2], 0.9984f);
  // The filtered level follows: 1000 Hz comes out twice as loud as 3000 Hz.
  const double at1k = rms(eq.run(tone(1000, 4000, 5000, 8000)), 500);
  // A second equalizer with the same band keeps the 1000 Hz tail out of the 3000 Hz measurement;
  // 3000 Hz is bin 48, outside the peak.
  Eq other;
  ASSERT_EQ(other.band(1000, 2.0f, 200), 0);
  const double at3k = rms(other.run(tone(3000, 4000, 5000, 8000)), 500);
  EXPECT_NEAR(at1k / at3k, 2.0, 0.2);
  EXPECT_NEAR(at3k / (5000 / std::sqrt(2.0)), 1.22, 0.05);
  // A band added while filtering takes effect from the next block on.
  Eq live;
  const double before = rms(live.run(tone(1000, 4000, 5000, 8000)), 500);
  // The same filter keeps running. The 500 samples skipped in the next measurement also drop the
  // ones still filtered with old history.
  ASSERT_EQ(live.band(1000, 0.5f, 200), 0);
  const double after = rms(live.run(tone(1000, 4000, 5000, 8000)), 500);
  EXPECT_NEAR(after / before, 0.5, 0.05);
}

TEST(MSEqualizer, BandsCombineAndFrequenciesMapToBins) {
  Eq eq;
  ASSERT_EQ(eq.band(1000, 2.0f, 200), 0);
  ASSERT_EQ(eq.band(1000, 2.0f, 200), 0);
  // Bands on the same bin multiply: 156 becomes 312, then 624, which reads back as 3.9936.
  EXPECT_NEAR(eq.gainAt(1000), 624 * 128 / 20000.0f, 1e-4);
  struct Case {
    float hz;
    float gain;  // read back from a new equalizer after a 0.5 band centred on |hz|
  };
  // 5000 Hz lies beyond 4000 Hz and is centred on bin 63; -10 Hz maps to no bin.
  for (const Case c :
       {Case{5000, 78 * 128 / 20000.0f}, Case{3968, 78 * 128 / 20000.0f}, Case{-10, 0}}) {
    SCOPED_TRACE(c.hz);
    Eq e;
    // A frequency without a bin is still accepted with 0; it changes nothing that can be read back
    // and its gain reads as 0.
    EXPECT_EQ(e.band(c.hz, 0.5f, 100), 0);
    EXPECT_FLOAT_EQ(e.gainAt(c.hz), c.gain);
  }
  // A rate change keeps the table bin by bin: bin 16 now stands for 2000 Hz.
  int rate = 16000;
  ASSERT_EQ(ms_filter_call_method(eq.f, MS_FILTER_SET_SAMPLE_RATE, &rate), 0);
  // At 16000 Hz a bin spans 125 Hz, so 2000 Hz is bin 16 with the doubled bands and 1000 Hz is bin
  // 8, which they left flat.
  EXPECT_NEAR(eq.gainAt(2000), 624 * 128 / 20000.0f, 1e-4);
  EXPECT_FLOAT_EQ(eq.gainAt(1000), 0.9984f);
  rate = 0;
  EXPECT_EQ(ms_filter_call_method(eq.f, MS_FILTER_SET_SAMPLE_RATE, &rate), -1);
}

TEST(MSEqualizer, BandsThatAreNoBandsAreRefused) {
  Eq eq;
  const auto before = eq.dump();
  struct Case {
    float hz, gain, width;
  };
  // A negative gain and values that are not finite are refused, whichever of the fields tried here
  // holds them.
  for (const Case c : {Case{1000, -1, 100}, Case{NAN, 2, 100}, Case{1000, NAN, 100},
                       Case{INFINITY, 2, 100}, Case{1000, INFINITY, 100}, Case{1000, 2, NAN}}) {
    EXPECT_EQ(eq.band(c.hz, c.gain, c.width), -1);
  }
  // Comparing the whole table shows that a refused band leaves no partial change behind.
  EXPECT_EQ(eq.dump(), before);
  // Extreme but real bands are taken and saturate the table instead of wrapping.
  EXPECT_EQ(eq.band(1000, 1e9f, 1e9f), 0);
  EXPECT_FLOAT_EQ(eq.gainAt(1000), 32767 * 128 / 20000.0f);
}

TEST(MSEqualizer, InactivePassesUnchangedAndLoudInputClamps) {
  Eq eq;
  int off = 0;
  ASSERT_EQ(ms_filter_call_method(eq.f, MS_EQUALIZER_SET_ACTIVE, &off), 0);
  // At 32000 an active equalizer would scale to 39000 and clamp, so equality proves that samples
  // bypass both the taps and the 64-sample delay.
  const Samples in = tone(440, 640, 32000, 8000);
  EXPECT_EQ(eq.run(in), in);
  int on = 1;
  ASSERT_EQ(ms_filter_call_method(eq.f, MS_EQUALIZER_SET_ACTIVE, &on), 0);
  const Samples loud = eq.run(Samples(400, 32767));
  ASSERT_EQ(loud.size(), 400u);
  // From index 64 on the middle tap sees the loud input; starting at 70 leaves a small margin
  // after that.
  for (size_t i = 70; i < loud.size(); ++i) ASSERT_EQ(loud[i], 32767) << i;  // 1.22 x full scale
  const Samples low = eq.run(Samples(400, -32768));
  // The history still holds +32767 when this run starts. Once it has moved past the middle tap,
  // -32768 * 1.22 clamps to -32767, so the output range is symmetric.
  for (size_t i = 70; i < low.size(); ++i) ASSERT_EQ(low[i], -32767) << i;
}

}  // namespace
