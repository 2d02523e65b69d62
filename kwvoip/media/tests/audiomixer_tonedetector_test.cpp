// MSAudioMixer (bytes per tick, sums, gains, purge, silence, refusals) and MSToneDetector
// (Goertzel hits, duration, one event per run, pass-through, clearing, rates).
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "kwvoip/media/ms_audiomixer.h"
#include "kwvoip/media/ms_filters.h"
#include "kwvoip/media/ms_tonedetector.h"
#include "media_test_util.h"

namespace {

using Samples = std::vector<int16_t>;

// Copies a message's bytes out as samples, dropping an odd last byte. The message still belongs to
// the caller, who has to free it.
Samples blockOf(msgb* m) {
  const auto b = mstest::bytesOf(m);
  Samples s(b.size() / 2);
  memcpy(s.data(), b.data(), s.size() * 2);
  return s;
}

// One MSAudioMixer with queues on the listed inputs.
struct Mixer {
  // Only the listed pins get an initialised queue and a link. The others stay null in the filter,
  // which is also how the destructor knows which queues to flush.
  MSQueue in[MS_AUDIO_MIXER_MAX_INPUTS]{};
  MSQueue out{};
  MSFilter* f;
  mstest::FakeTicker ticker;
  explicit Mixer(std::initializer_list<int> pins)
      : f(ms_filter_new_from_desc(&ms_audio_mixer_desc)) {
    for (int p : pins) {
      ms_queue_init(&in[p]);
      f->inputs[p] = &in[p];
    }
    ms_queue_init(&out);
    f->outputs[0] = &out;
  }
  ~Mixer() {
    if (attached) ticker.detach(f);
    for (int p = 0; p < MS_AUDIO_MIXER_MAX_INPUTS; ++p) {
      if (f->inputs[p] == nullptr) continue;
      // The queues are members of this struct, so they are emptied and unhooked before the filter
      // is destroyed, leaving it no pointer into them.
      ms_queue_flush(&in[p]);
      f->inputs[p] = nullptr;
    }
    ms_queue_flush(&out);
    f->outputs[0] = nullptr;
    ms_filter_destroy(f);
  }
  bool attached = false;
  // Kept apart from the constructor so that a test can set gains, rate and channels before the
  // filter starts.
  void attach() {
    ticker.attach(f);
    attached = true;
  }
  void put(int pin, const Samples& s) {
    ms_queue_put(&in[pin], mstest::makeMsg(s.data(), static_cast<int>(2 * s.size())));
  }
  Samples tick() {
    ms_filter_process(f);
    auto ms = mstest::drain(&out);
    // The mixer owes exactly one message per tick, silent or not. If none came, the test fails
    // here and goes on with an empty block instead of indexing past the end.
    EXPECT_EQ(ms.size(), 1u);
    Samples s = ms.empty() ? Samples{} : blockOf(ms[0]);
    mstest::freeAll(ms);
    return s;
  }
  int gain(int pin, float g) {
    MSMixerPinGain pg{pin, g};
    return ms_filter_call_method(f, MS_AUDIO_MIXER_SET_INPUT_GAIN, &pg);
  }
};

Samples ramp(int n, int start, int step) {
  Samples s(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) s[static_cast<size_t>(i)] = static_cast<int16_t>(start + i * step);
  return s;
}

TEST(MSAudioMixer, SumsOneTicksWorthOfEveryInputAndSendsSilenceWhenNothingCame) {
  Mixer m({0, 5});
  m.attach();  // 44100 Hz mono, 10 ms: 882 bytes per tick
  EXPECT_EQ(m.tick(), Samples(441, 0));
  // a runs from -200 to 1120 and b from 7 down to -433, so the sums run from -193 to 687 and no
  // sample is clamped.
  const Samples a = ramp(441, -200, 3), b = ramp(441, 7, -1);
  m.put(0, a);
  m.put(5, b);
  Samples want(441);
  for (size_t i = 0; i < want.size(); ++i) want[i] = static_cast<int16_t>(a[i] + b[i]);
  EXPECT_EQ(m.tick(), want);
  // A part-filled input waits for a whole tick's worth.
  m.put(0, ramp(200, 1, 0));
  EXPECT_EQ(m.tick(), Samples(441, 0));
  m.put(0, ramp(241, 1, 0));
  EXPECT_EQ(m.tick(), Samples(441, 1));
  // Loud inputs clamp to ±32767.
  m.put(0, Samples(441, 30000));
  m.put(5, Samples(441, 30000));
  EXPECT_EQ(m.tick(), Samples(441, 32767));
  m.put(0, Samples(441, -30000));
  m.put(5, Samples(441, -30000));
  // The bounds are symmetric: -60000 stops at -32767, not at the lowest int16_t value.
  EXPECT_EQ(m.tick(), Samples(441, -32767));
}

TEST(MSAudioMixer, AnInputFarBehindIsEmptiedAfterItsRead) {
  Mixer m({2});
  m.attach();
  // The limit of 7056 bytes is eight ticks of 882. The samples of this tick are still delivered;
  // only the rest is thrown away, hence the silence on the next one.
  m.put(2, Samples(4000, 9));  // 8000 bytes: 7118 left after a read is above 7056
  EXPECT_EQ(m.tick(), Samples(441, 9));
  EXPECT_EQ(m.tick(), Samples(441, 0));
  // Exactly nine ticks' worth: the read leaves the limit itself, and only more than that is
  // dropped.
  m.put(2, Samples(3969, 4));  // 7938 bytes: 7056 left is kept
  EXPECT_EQ(m.tick(), Samples(441, 4));
  EXPECT_EQ(m.tick(), Samples(441, 4));
}

TEST(MSAudioMixer, GainsFormatAndRefusals) {
  Mixer m({0, 3});
  EXPECT_EQ(m.gain(3, 0.5f), 0);
  struct Refused {
    int pin;
    float gain;
  };
  // Two pins out of range, then a gain that is no number and one far too large. The refused gains
  // must leave pin 3 at 0.5, which the mix at the end shows.
  for (const Refused r : {Refused{20, 1}, Refused{-1, 1}, Refused{3, NAN}, Refused{3, 1e30f}})
    EXPECT_EQ(m.gain(r.pin, r.gain), -1) << r.pin;
  int rate = 8000, channels = 2, got = 0;
  ASSERT_EQ(ms_filter_call_method(m.f, MS_FILTER_SET_SAMPLE_RATE, &rate), 0);
  ASSERT_EQ(ms_filter_call_method(m.f, MS_FILTER_SET_NCHANNELS, &channels), 0);
  ASSERT_EQ(ms_filter_call_method(m.f, MS_FILTER_GET_SAMPLE_RATE, &got), 0);
  EXPECT_EQ(got, 8000);
  ASSERT_EQ(ms_filter_call_method(m.f, MS_FILTER_GET_NCHANNELS, &got), 0);
  EXPECT_EQ(got, 2);
  // The refused values must not disturb 8000 Hz stereo either; otherwise the tick below would not
  // be 160 samples long.
  for (int bad : {0, -1, 1 << 30}) {
    EXPECT_EQ(ms_filter_call_method(m.f, MS_FILTER_SET_SAMPLE_RATE, &bad), -1);
    EXPECT_EQ(ms_filter_call_method(m.f, MS_FILTER_SET_NCHANNELS, &bad), -1);
  }
  m.attach();  // 8000 Hz stereo: 320 bytes per tick
  m.put(0, Samples(160, 10));
  // Two messages, 8 + 152 samples, make up this input's tick, so the mixer has to read across the
  // boundary between them.
  m.put(3, Samples{-7, 7, 101, -101, 32767, -32768, 3, -3});
  m.put(3, Samples(152, 0));
  Samples want(160, 10);
  const int16_t halved[] = {-3, 3, 50, -50, 16383, -16384, 1, -1};  // truncated toward zero
  // Pin 0 keeps its full gain and adds 10: the first sample is -3 + 10 = 7, the fifth 16383 + 10 =
  // 16393.
  for (int i = 0; i < 8; ++i) want[static_cast<size_t>(i)] = static_cast<int16_t>(10 + halved[i]);
  EXPECT_EQ(m.tick(), want);
}

// One MSToneDetector with its queues on a test ticker whose time the test sets.
struct Detector {
  MSQueue in{};
  MSQueue out{};
  MSFilter* f;
  mstest::FakeTicker ticker;
  std::vector<MSToneReport> reports;
  Detector() : f(ms_filter_new_from_desc(&ms_tone_detector_desc)) {
    ms_queue_init(&in);
    ms_queue_init(&out);
    f->inputs[0] = &in;
    f->outputs[0] = &out;
    // The filter keeps this object's address for its callback, so a Detector has to stay where it
    // was built.
    ms_filter_set_notify_callback(f, onEvent, this);
    ticker.attach(f);
  }
  ~Detector() {
    ticker.detach(f);
    ms_queue_flush(&in);
    ms_queue_flush(&out);
    f->inputs[0] = nullptr;
    f->outputs[0] = nullptr;
    ms_filter_destroy(f);
  }
  // The report is copied by value, so it can be read after the callback has returned.
  static void onEvent(void* ud, MSFilter*, uint32_t id, void* arg) {
    if (id == MS_TONE_DETECTOR_EVENT)
      static_cast<Detector*>(ud)->reports.push_back(*static_cast<MSToneReport*>(arg));
  }
  void scan(const char* name, int hz, int min_ms, float amp) {
    MSToneDefinition wanted{};
    // A name that fills the field has no terminating zero, which is why the tests read it back
    // with an explicit length of 8.
    memcpy(wanted.tone_name, name, std::min(strlen(name), sizeof(wanted.tone_name)));
    wanted.frequency = hz;
    wanted.min_duration = min_ms;
    wanted.min_amplitude = amp;
    ASSERT_EQ(ms_filter_call_method(f, MS_TONE_DETECTOR_ADD_SCAN, &wanted), 0);
  }
  // Feeds the samples in one message at ticker time |ms|; returns what passed through.
  Samples feed(const Samples& s, uint64_t ms) {
    // The clock is set before the filter runs, because a report's start time is taken from it.
    ticker.t.time = ms;
    ms_queue_put(&in, mstest::makeMsg(s.data(), static_cast<int>(2 * s.size())));
    ms_filter_process(f);
    Samples passed;
    for (msgb* m : mstest::drain(&out)) {
      const Samples b = blockOf(m);
      passed.insert(passed.end(), b.begin(), b.end());
      msgb_free_chain(m);
    }
    return passed;
  }
};

// The offset is the index of the block's first sample in the whole tone, so blocks made one after
// another join without a jump in phase.
Samples tone(double hz, int n, double amp, int rate, int offset = 0) {
  Samples s(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i)
    s[static_cast<size_t>(i)] =
        static_cast<int16_t>(std::lround(amp * std::sin(2 * M_PI * hz * (i + offset) / rate)));
  return s;
}

TEST(MSToneDetector, ReportsOnceAfterTheSixthTwentyMillisecondHitWithTheRunsStart) {
  Detector d;
  // With 160-sample frames completed on ticks 1, 3, 5, 7, 9 and 11, the sixth hit falls on tick
  // 11, the first one past the 100 ms minimum.
  d.scan("dialtone", 1000, 100, 0.5f);
  // 10 ms per tick: 80 samples, so a frame is analysed every second tick.
  for (int t = 0; t < 30; ++t) {
    const Samples in = tone(1000, 80, 8000, 8000, 80 * t);
    EXPECT_EQ(d.feed(in, 5000 + 10 * static_cast<uint64_t>(t)), in);
    if (t == 10) {
      EXPECT_TRUE(d.reports.empty());  // five frames and a half: 100 ms is not above 100
    }
  }
  // Ticks 12 to 29 go on hitting, yet the run has reported once and stays silent.
  ASSERT_EQ(d.reports.size(), 1u);
  EXPECT_EQ(std::string(d.reports[0].tone_name, 8), "dialtone");
  EXPECT_EQ(d.reports[0].tone_start_time, 5010u);  // the tick that completed the first frame
  // A gap ends the run; the next run reports again.
  d.feed(Samples(160, 0), 6000);
  for (int t = 0; t < 12; ++t)
    d.feed(tone(1000, 80, 8000, 8000, 80 * t), 7000 + 10 * static_cast<uint64_t>(t));
  ASSERT_EQ(d.reports.size(), 2u);
  // The tick at 7000 brings only half a frame; the one at 7010 completes it.
  EXPECT_EQ(d.reports[1].tone_start_time, 7010u);
}

TEST(MSToneDetector, FramesThatAreNoHits) {
  struct Case {
    const char* name;
    Samples frame;  // 160 samples, repeated for 10 frames
  };
  Samples quiet = tone(1000, 160, 2.4, 8000);  // energy about 460: not above 500
  const std::vector<Case> cases = {
      {"silence", Samples(160, 0)},
      {"quiet", quiet},
      {"other tone", tone(1700, 160, 8000, 8000)},
      {"noise-like",
       [] {
         // A fixed seed gives the same samples on each run, between -8000 and 7999, so they are
         // loud enough and fail on their spread over many frequencies.
         Samples s(160);
         uint32_t x = 12345;
         for (auto& v : s) {
           x = x * 1103515245u + 12345u;
           v = static_cast<int16_t>((x >> 16) % 16000) - 8000;
         }
         return s;
       }()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Detector d;
    d.scan("t", 1000, 40, 0.5f);
    // Ten frames are 200 ms, well past the 40 ms minimum, so frames that did count as hits would
    // have been reported.
    for (int i = 0; i < 10; ++i) d.feed(c.frame, 10 * static_cast<uint64_t>(i));
    EXPECT_TRUE(d.reports.empty());
  }
  // Checks the test's own input. Rounding turns each period of 8 samples into 0, 2, 2, 2, 0, -2,
  // -2, -2, whose squares add up to 24, and 20 periods give 480.
  double e = 0;
  for (int16_t v : quiet) e += static_cast<double>(v) * v;
  EXPECT_LE(e, 500.0);
}

TEST(MSToneDetector, ClearingStopsTheAnalysisAndTheRateSetsTheFrame) {
  Detector d;
  d.scan("abcdefghij", 1000, 40, 0.5f);  // only 8 name bytes are kept
  ASSERT_EQ(ms_filter_call_method_noarg(d.f, MS_TONE_DETECTOR_CLEAR_SCANS), 0);
  for (int i = 0; i < 10; ++i)
    EXPECT_EQ(d.feed(tone(1000, 160, 8000, 8000), 10 * static_cast<uint64_t>(i)).size(), 160u);
  EXPECT_TRUE(d.reports.empty());
  d.scan("abcdefghij", 1000, 40, 0.5f);
  // The same tone that was ignored after the clearing now counts: two frames are 40 ms, which is
  // not above the minimum, and the third brings the report.
  for (int i = 0; i < 3; ++i)
    d.feed(tone(1000, 160, 8000, 8000), 100 + 20 * static_cast<uint64_t>(i));
  ASSERT_EQ(d.reports.size(), 1u);
  EXPECT_EQ(std::string(d.reports[0].tone_name, 8), "abcdefgh");
  // At 16000 Hz a frame is 320 samples and 1000 Hz is found at that rate.
  Detector w;
  int rate = 16000;
  // If the filter still reckoned with 8000 Hz, this tone would look like 500 Hz to it and never
  // match.
  ASSERT_EQ(ms_filter_call_method(w.f, MS_FILTER_SET_SAMPLE_RATE, &rate), 0);
  w.scan("khz", 1000, 40, 0.5f);
  for (int i = 0; i < 2; ++i)
    w.feed(tone(1000, 320, 8000, 16000, 320 * i), 20 * static_cast<uint64_t>(i));
  EXPECT_TRUE(w.reports.empty());
  // The third frame takes the run to 60 ms, past the minimum of 40 that two frames only equalled.
  w.feed(tone(1000, 320, 8000, 16000, 640), 40);
  EXPECT_EQ(w.reports.size(), 1u);
  rate = 0;
  EXPECT_EQ(ms_filter_call_method(w.f, MS_FILTER_SET_SAMPLE_RATE, &rate), -1);
}

}  // namespace
