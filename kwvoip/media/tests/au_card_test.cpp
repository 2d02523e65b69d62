// The "AU" sound cards: the playback and capture rules of a slice, the unit's lifetime between
// the two filters, interruptions and restarts on 100 ms ticks, the virtual card's sources and
// sinks, detection and the choice of the calls' card from the configuration, and the I/O thread
// on the virtual card and on ALSA's null PCM.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <thread>
#include <vector>

#include "kwvoip/media/ms_au_card.h"
#include "kwvoip/media/ms_filters.h"
#include "kwvoip/media/ms_ticker.h"
#include "kwvoip/media/tests/media_test_util.h"
#include "platform/config.h"

namespace {

using mstest::FakeTicker;
using mstest::TempDir;

constexpr int kSlice = 240;  // frames of a 15 ms slice at 16 kHz
constexpr int kSliceBytes = 480;

MSAuCardState state(MSSoundCard* c) {
  MSAuCardState s{};
  EXPECT_EQ(ms_au_card_get_state(c, &s), 0);
  return s;
}

// One card with its two filters, a feeding filter ahead of the writer and a sink behind the
// reader, on a ticker whose time the test sets.
struct Rig {
  MSSoundCard* card;
  MSFilter* reader;
  MSFilter* writer;
  MSFilter* feed;  // its output 0 feeds the writer
  MSFilter* sink;  // takes the reader's output
  FakeTicker ticker;

  explicit Rig(MSSoundCard* c) : card(c) {
    reader = ms_sound_card_create_reader(card);
    writer = ms_sound_card_create_writer(card);
    feed = ms_filter_new_from_desc(&ms_tee_desc);
    sink = ms_filter_new_from_desc(&ms_void_sink_desc);
    ms_filter_link(feed, 0, writer, 0);
    ms_filter_link(reader, 0, sink, 0);
  }
  ~Rig() {
    ms_filter_unlink(feed, 0, writer, 0);
    ms_filter_unlink(reader, 0, sink, 0);
    for (MSFilter* f : {reader, writer, feed, sink}) ms_filter_destroy(f);
    ms_sound_card_destroy(card);
  }
  void play(const std::vector<uint8_t>& bytes) {
    ms_queue_put(writer->inputs[0], mstest::makeMsg(bytes));
    ms_filter_process(writer);
  }
  // Runs the reader's process at ticker time |ms| and returns what it put out.
  std::vector<msgb*> capture_at(uint64_t ms) {
    ticker.t.time = ms;
    ms_filter_process(reader);
    return mstest::drain(reader->outputs[0]);
  }
  std::vector<uint8_t> played(int max = 1 << 20) {
    std::vector<uint8_t> out(static_cast<size_t>(max));
    out.resize(static_cast<size_t>(ms_virtual_card_read_ring(card, out.data(), max)));
    return out;
  }
};

MSVirtualCardParams manual(const std::string& capture = "silence",
                           const std::string& playback = "ring") {
  MSVirtualCardParams p;
  p.capture = capture;
  p.playback = playback;
  p.manual = true;
  return p;
}

std::vector<uint8_t> pattern(int n, int seed) {
  std::vector<uint8_t> v(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) v[static_cast<size_t>(i)] = static_cast<uint8_t>(i * 7 + seed);
  return v;
}

// A mono 16-bit WAV of |samples| at |rate|.
void write_wav(const std::string& path, int rate, const std::vector<int16_t>& samples) {
  std::vector<uint8_t> h(44);
  auto le32 = [&](int at, uint32_t v) {
    for (int i = 0; i < 4; ++i) h[static_cast<size_t>(at + i)] = static_cast<uint8_t>(v >> (8 * i));
  };
  const uint32_t data = static_cast<uint32_t>(samples.size() * 2);
  memcpy(h.data(), "RIFF", 4);
  le32(4, 36 + data);
  memcpy(h.data() + 8, "WAVEfmt ", 8);
  le32(16, 16);
  le32(20, 1 | (1u << 16));
  le32(24, static_cast<uint32_t>(rate));
  le32(28, static_cast<uint32_t>(rate * 2));
  le32(32, 2 | (16u << 16));
  memcpy(h.data() + 36, "data", 4);
  le32(40, data);
  const auto* p = reinterpret_cast<const uint8_t*>(samples.data());
  h.insert(h.end(), p, p + data);
  mstest::writeFile(path, h);
}

// Frequency from the rising zero crossings of 16-bit samples.
double frequency(const std::vector<int16_t>& s, int rate) {
  int first = -1, last = -1, n = 0;
  for (size_t i = 1; i < s.size(); ++i) {
    if (s[i - 1] < 0 && s[i] >= 0) {
      if (first < 0) first = static_cast<int>(i);
      last = static_cast<int>(i);
      ++n;
    }
  }
  if (n < 2) return 0;
  return (n - 1) * static_cast<double>(rate) / (last - first);
}

std::vector<int16_t> samples_of(const std::vector<msgb*>& blocks) {
  std::vector<int16_t> out;
  for (msgb* m : blocks) {
    auto b = mstest::bytesOf(m);
    const auto* p = reinterpret_cast<const int16_t*>(b.data());
    out.insert(out.end(), p, p + b.size() / 2);
  }
  return out;
}

TEST(AuCardPlayback, SliceTakesExactlyOneSliceSilenceWhenShortFlushBeyondTenSlices) {
  struct Case {
    int held;
    int left;     // bytes held after the slice
    bool silent;  // the slice played silence
  } cases[] = {
      {1000, 520, false},
      {400, 400, true},
      {5281 + kSliceBytes, 0, false},     // 11 slices and a byte late after the read: flushed
      {4800 + kSliceBytes, 4800, false},  // exactly ten slices: kept
      {kSliceBytes, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.held);
    MSVirtualCardParams p = manual();
    Rig rig(ms_virtual_card_new(MS_AU_RECEIVER_NAME, &p));
    rig.ticker.attach(rig.writer);
    const auto bytes = pattern(c.held, c.held);
    rig.play(bytes);
    ASSERT_EQ(state(rig.card).playback_bytes, c.held);
    ASSERT_EQ(ms_au_card_render(rig.card, kSlice), 0);
    const MSAuCardState s = state(rig.card);
    EXPECT_EQ(s.playback_bytes, c.left);
    EXPECT_EQ(s.silent_frames, c.silent ? static_cast<uint32_t>(kSlice) : 0u);
    const auto out = rig.played();
    ASSERT_EQ(out.size(), static_cast<size_t>(kSliceBytes));
    if (c.silent) {
      EXPECT_EQ(out, std::vector<uint8_t>(kSliceBytes, 0));
    } else {
      EXPECT_EQ(out, std::vector<uint8_t>(bytes.begin(), bytes.begin() + kSliceBytes));
    }
    rig.ticker.detach(rig.writer);
  }
}

// |n| 16-bit samples of |value|, as bytes.
std::vector<uint8_t> level(int n, int16_t value) {
  std::vector<int16_t> v(static_cast<size_t>(n), value);
  const auto* p = reinterpret_cast<const uint8_t*>(v.data());
  return std::vector<uint8_t>(p, p + v.size() * 2);
}

// A second writer of a rig's card (a sound beside a call), fed by the test.
struct SecondWriter {
  MSFilter* writer;
  MSFilter* feed;
  explicit SecondWriter(MSSoundCard* card)
      : writer(ms_sound_card_create_writer(card)), feed(ms_filter_new_from_desc(&ms_tee_desc)) {
    ms_filter_link(feed, 0, writer, 0);
  }
  ~SecondWriter() {
    ms_filter_unlink(feed, 0, writer, 0);
    ms_filter_destroy(feed);
    ms_filter_destroy(writer);
  }
  void play(const std::vector<uint8_t>& bytes) {
    ms_queue_put(writer->inputs[0], mstest::makeMsg(bytes));
    ms_filter_process(writer);
  }
};

// A call's stream and a sound that starts while it plays, both writing one card: each slice
// carries the sum of both (clipped to 16 bits); a writer short of a slice adds nothing and keeps
// its bytes; either one leaving takes only its own bytes with it.
TEST(AuCardPlayback, AWriterStartedWhileAnotherPlaysIsMixedIntoItsSlices) {
  struct Case {
    const char* name;
    int16_t call, sound;
    int soundBytes;
    int16_t played;
  } cases[] = {
      {"both a slice", 1000, 300, kSliceBytes, 1300},
      {"opposite signs", 1000, -3000, kSliceBytes, -2000},
      {"clipped high", 30000, 10000, kSliceBytes, 32767},
      {"clipped low", -30000, -10000, kSliceBytes, -32768},
      {"sound short of a slice", 1000, 300, kSliceBytes - 2, 1000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MSVirtualCardParams p = manual();
    Rig rig(ms_virtual_card_new(MS_AU_RECEIVER_NAME, &p));
    SecondWriter sound(rig.card);
    rig.ticker.attach(rig.writer);
    rig.ticker.attach(sound.writer);
    rig.play(level(kSlice, c.call));
    const auto soundBytes = level(kSlice, c.sound);
    sound.play(std::vector<uint8_t>(soundBytes.begin(), soundBytes.begin() + c.soundBytes));
    EXPECT_EQ(state(rig.card).playback_bytes, kSliceBytes) << "the call's bytes stay apart from the sound's";
    ASSERT_EQ(ms_au_card_render(rig.card, kSlice), 0);
    EXPECT_EQ(rig.played(), level(kSlice, c.played));
    EXPECT_EQ(state(rig.card).silent_frames, 0u);

    // The sound leaves with what it had left; the call's next bytes play as they are.
    rig.play(level(kSlice, c.call));
    rig.ticker.detach(sound.writer);
    EXPECT_EQ(state(rig.card).playback_bytes, kSliceBytes);
    ASSERT_EQ(ms_au_card_render(rig.card, kSlice), 0);
    EXPECT_EQ(rig.played(), level(kSlice, c.call));
    rig.ticker.detach(rig.writer);
  }
}

// The first writer leaving hands the card's playback buffer to the one mixed into it, with the
// bytes that one had still to play.
TEST(AuCardPlayback, TheMixedWriterTakesThePlaybackOverWhenTheFirstLeaves) {
  MSVirtualCardParams p = manual();
  Rig rig(ms_virtual_card_new(MS_AU_RECEIVER_NAME, &p));
  SecondWriter sound(rig.card);
  rig.ticker.attach(rig.writer);
  rig.ticker.attach(sound.writer);
  rig.play(level(kSlice, 1000));
  const auto two = pattern(2 * kSliceBytes, 5);
  sound.play(two);
  rig.ticker.detach(rig.writer);
  const MSAuCardState s = state(rig.card);
  EXPECT_EQ(s.writing, 1);
  EXPECT_EQ(s.unit_started, 1) << "the sound keeps the unit";
  EXPECT_EQ(s.playback_bytes, 2 * kSliceBytes) << "the sound's bytes, the call's gone";
  ASSERT_EQ(ms_au_card_render(rig.card, kSlice), 0);
  ASSERT_EQ(ms_au_card_render(rig.card, kSlice), 0);
  EXPECT_EQ(rig.played(), two);
  // A writer joining now is mixed into the sound's slices.
  rig.ticker.attach(rig.writer);
  EXPECT_EQ(state(rig.card).playback_bytes, 0);
  sound.play(level(kSlice, 7));
  rig.play(level(kSlice, 5));
  ASSERT_EQ(ms_au_card_render(rig.card, kSlice), 0);
  EXPECT_EQ(rig.played(), level(kSlice, 12));
  rig.ticker.detach(rig.writer);
  rig.ticker.detach(sound.writer);
  EXPECT_EQ(state(rig.card).unit_started, 0);
}

TEST(AuCardUnit, LivesFromFirstPreprocessToLastPostprocessAndFlushesStaleAudio) {
  MSVirtualCardParams p = manual("sine:1000");
  Rig rig(ms_virtual_card_new(MS_AU_RECEIVER_NAME, &p));
  rig.ticker.attach(rig.writer);
  MSAuCardState s = state(rig.card);
  EXPECT_EQ(s.unit_started, 1);
  EXPECT_EQ(s.session_active, 1);
  rig.play(pattern(960, 1));
  rig.ticker.attach(rig.reader);
  s = state(rig.card);
  EXPECT_EQ(s.unit_starts, 1) << "the second filter uses the unit the first one made";
  EXPECT_EQ(s.reading, 1);
  EXPECT_EQ(s.writing, 1);

  ASSERT_EQ(ms_au_card_render(rig.card, kSlice), 0);
  ASSERT_EQ(ms_au_card_render(rig.card, kSlice), 0);
  EXPECT_EQ(state(rig.card).capture_blocks, 2);
  rig.ticker.detach(rig.reader);
  s = state(rig.card);
  EXPECT_EQ(s.unit_started, 1) << "playback keeps the unit";
  EXPECT_EQ(s.capture_blocks, 0);
  rig.play(pattern(480, 2));
  rig.ticker.detach(rig.writer);
  s = state(rig.card);
  EXPECT_EQ(s.unit_started, 0);
  EXPECT_EQ(s.unit_releases, 1);
  EXPECT_EQ(s.session_active, 0);
  EXPECT_EQ(s.playback_bytes, 0);

  // Attached again: a new unit, and audio left from before is not played.
  rig.play(pattern(480, 3));
  rig.ticker.attach(rig.writer);
  s = state(rig.card);
  EXPECT_EQ(s.unit_starts, 2);
  EXPECT_EQ(s.playback_bytes, 0);
  rig.ticker.detach(rig.writer);
}

// The program's sounds (8000 Hz) and a call's stream (16000 Hz) on one card: the call joins a
// unit the sound started, then the sound stops while the call goes on.
TEST(AuCardUnit, ACallJoiningASoundRunsAtItsRateAndOutlivesTheSound) {
  MSVirtualCardParams p = manual("sine:1000");
  Rig rig(ms_virtual_card_new(MS_AU_RECEIVER_NAME, &p));
  MSFilter* sound = ms_sound_card_create_writer(rig.card);
  int rate = 8000;
  ASSERT_EQ(ms_filter_call_method(sound, MS_FILTER_SET_SAMPLE_RATE, &rate), 0);
  rig.ticker.attach(sound);
  ASSERT_EQ(ms_au_card_render(rig.card, 120), 0);

  rate = 16000;
  ASSERT_EQ(ms_filter_call_method(rig.writer, MS_FILTER_SET_SAMPLE_RATE, &rate), 0);
  rig.ticker.attach(rig.writer);
  rig.ticker.attach(rig.reader);
  EXPECT_EQ(state(rig.card).writing, 2);
  // The call's capture is its tone at the call's rate (a unit left at 8000 Hz would give it
  // twice as high, and half as many samples a second).
  for (int i = 0; i < 20; ++i) ASSERT_EQ(ms_au_card_render(rig.card, kSlice), 0);
  auto blocks = rig.capture_at(10);
  EXPECT_NEAR(frequency(samples_of(blocks), 16000), 1000.0, 5.0);
  mstest::freeAll(blocks);

  // The sound ends; the call still writes and its audio is played.
  rig.ticker.detach(sound);
  EXPECT_EQ(state(rig.card).writing, 1);
  EXPECT_EQ(state(rig.card).unit_started, 1);
  rig.played();
  const auto call = pattern(kSliceBytes, 9);
  rig.play(call);
  ASSERT_EQ(ms_au_card_render(rig.card, kSlice), 0);
  EXPECT_EQ(rig.played(), call);

  rig.ticker.detach(rig.reader);
  rig.ticker.detach(rig.writer);
  EXPECT_EQ(state(rig.card).unit_started, 0);
  ms_filter_destroy(sound);
}

TEST(AuCardCapture, BlocksReachTheGraphAndAreCounted) {
  MSVirtualCardParams p = manual("sine:1000");
  Rig rig(ms_virtual_card_new(MS_AU_RECEIVER_NAME, &p));
  rig.ticker.attach(rig.reader);
  EXPECT_EQ(ms_au_captured_blocks.load(), 0u);
  for (int i = 0; i < 40; ++i) ASSERT_EQ(ms_au_card_render(rig.card, kSlice), 0);
  auto blocks = rig.capture_at(10);
  ASSERT_EQ(blocks.size(), 40u);
  for (msgb* m : blocks) EXPECT_EQ(msgb_len(m), kSliceBytes);
  EXPECT_EQ(ms_au_captured_blocks.load(), 40u);
  EXPECT_NEAR(frequency(samples_of(blocks), 16000), 1000.0, 5.0);
  mstest::freeAll(blocks);
  rig.ticker.detach(rig.reader);
}

TEST(AuCardCapture, SpeakerCardNeverCaptures) {
  MSVirtualCardParams p = manual("sine:1000");
  Rig rig(ms_virtual_card_new(MS_AU_SPEAKER_NAME, &p));
  rig.ticker.attach(rig.writer);
  rig.ticker.attach(rig.reader);
  EXPECT_EQ(state(rig.card).playback_only, 1);
  rig.play(pattern(960, 4));
  for (int i = 0; i < 5; ++i) ASSERT_EQ(ms_au_card_render(rig.card, kSlice), 0);
  EXPECT_TRUE(rig.capture_at(10).empty());
  EXPECT_EQ(rig.played().size(), 5u * kSliceBytes) << "it still plays";
  rig.ticker.detach(rig.reader);
  rig.ticker.detach(rig.writer);
}

TEST(AuCardInterruption, UnitRestartsOnTheFirstHundredMsTickAndRetriesFailedStarts) {
  struct Case {
    int failing;            // starts that fail after the interruption
    uint64_t restarted_at;  // ticker time of the successful restart
  } cases[] = {{0, 200}, {2, 400}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.failing);
    MSVirtualCardParams p = manual("sine:500");
    Rig rig(ms_virtual_card_new(MS_AU_RECEIVER_NAME, &p));
    rig.ticker.attach(rig.reader);
    ms_au_card_interrupt(rig.card, 1);
    ms_au_card_render(rig.card, kSlice);
    EXPECT_TRUE(rig.capture_at(100).empty()) << "a stopped unit captures nothing";
    p.failing_starts = c.failing;
    ASSERT_EQ(ms_virtual_card_configure(rig.card, &p), 0);
    // The next unit start happens on the same back end: the failure count comes from the card.
    ms_au_card_interrupt(rig.card, 0);
    EXPECT_EQ(state(rig.card).restart_pending, 1);
    bool restarted = false;
    for (uint64_t t = 110; t <= 600 && !restarted; t += 10) {
      auto out = rig.capture_at(t);
      mstest::freeAll(out);
      if (state(rig.card).restart_pending == 0) {
        EXPECT_EQ(t, c.restarted_at);
        restarted = true;
      }
    }
    EXPECT_TRUE(restarted);
    ASSERT_EQ(ms_au_card_render(rig.card, kSlice), 0);
    auto out = rig.capture_at(610);
    EXPECT_EQ(out.size(), 1u);
    mstest::freeAll(out);
    rig.ticker.detach(rig.reader);
  }
}

TEST(AuCardMethods, RateSetOnOneFilterIsTheCardsForBoth) {
  MSVirtualCardParams p = manual();
  Rig rig(ms_virtual_card_new(MS_AU_RECEIVER_NAME, &p));
  int rate = 8000;
  EXPECT_EQ(ms_filter_call_method(rig.writer, MS_FILTER_SET_SAMPLE_RATE, &rate), 0);
  int got = 0;
  EXPECT_EQ(ms_filter_call_method(rig.reader, MS_FILTER_GET_SAMPLE_RATE, &got), 0);
  EXPECT_EQ(got, 8000);
  int ch = 1;
  EXPECT_EQ(ms_filter_call_method(rig.writer, MS_FILTER_SET_NCHANNELS, &ch), 0);
  EXPECT_EQ(ms_filter_call_method(rig.reader, MS_FILTER_GET_LATENCY, &got), -1);
  // At 8000 Hz a slice is 120 frames.
  rig.ticker.attach(rig.reader);
  ASSERT_EQ(ms_au_card_render(rig.card, 120), 0);
  auto out = rig.capture_at(10);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(msgb_len(out[0]), 240);
  mstest::freeAll(out);
  rig.ticker.detach(rig.reader);
}

TEST(VirtualCard, WavCaptureIsResampledToTheCardRateAndPlaybackWavIsWritten) {
  TempDir dir;
  // One second of 1000 Hz at 8 kHz in; the card runs at 16 kHz.
  std::vector<int16_t> tone(8000);
  for (size_t i = 0; i < tone.size(); ++i)
    tone[i] = static_cast<int16_t>(12000 * std::sin(2 * M_PI * 1000 * i / 8000.0));
  write_wav(dir.file("in.wav"), 8000, tone);
  MSVirtualCardParams p = manual("wav:" + dir.file("in.wav"), "wav:" + dir.file("out.wav"));
  Rig rig(ms_virtual_card_new(MS_AU_RECEIVER_NAME, &p));
  rig.ticker.attach(rig.writer);
  rig.ticker.attach(rig.reader);
  const auto bytes = pattern(10 * kSliceBytes, 9);
  rig.play(bytes);
  std::vector<msgb*> all;
  for (int i = 0; i < 80; ++i) {  // 1.2 s: the file ends and silence follows
    ASSERT_EQ(ms_au_card_render(rig.card, kSlice), 0);
    for (msgb* m : rig.capture_at(10 * static_cast<uint64_t>(i))) all.push_back(m);
  }
  const auto got = samples_of(all);
  ASSERT_EQ(got.size(), 80u * kSlice);
  const std::vector<int16_t> tone_part(got.begin() + 1600, got.begin() + 14400);
  EXPECT_NEAR(frequency(tone_part, 16000), 1000.0, 5.0);
  for (size_t i = 17000; i < got.size(); ++i)
    ASSERT_EQ(got[i], 0) << "past the end: silence at " << i;
  mstest::freeAll(all);
  rig.ticker.detach(rig.reader);
  rig.ticker.detach(rig.writer);

  const auto wav = mstest::readFile(dir.file("out.wav"));
  ASSERT_EQ(wav.size(), 44u + 80u * kSliceBytes);
  EXPECT_EQ(memcmp(wav.data(), "RIFF", 4), 0);
  EXPECT_EQ(mstest::le32(wav.data() + 24), 16000u);
  EXPECT_EQ(mstest::le32(wav.data() + 40), 80u * kSliceBytes);
  EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), wav.begin() + 44));
}

// A second unit on the same file (the next sound, or a card of a restarted engine) adds to what
// the first one played; at another rate its samples are resampled to the file's first rate.
TEST(VirtualCard, PlaybackWavKeepsEarlierUnitsAndTakesLaterOnesAtItsRate) {
  TempDir dir;
  const std::string out = "wav:" + dir.file("out.wav");
  const auto first = pattern(4 * kSliceBytes, 3);
  {
    MSVirtualCardParams p = manual("silence", out);
    Rig rig(ms_virtual_card_new(MS_AU_SPEAKER_NAME, &p));
    rig.ticker.attach(rig.writer);
    rig.play(first);
    for (int i = 0; i < 4; ++i) ASSERT_EQ(ms_au_card_render(rig.card, kSlice), 0);
    rig.ticker.detach(rig.writer);  // the unit is released
    rig.ticker.attach(rig.writer);  // and set up again on the same card
    rig.play(first);
    for (int i = 0; i < 4; ++i) ASSERT_EQ(ms_au_card_render(rig.card, kSlice), 0);
    rig.ticker.detach(rig.writer);
  }
  auto wav = mstest::readFile(dir.file("out.wav"));
  ASSERT_EQ(wav.size(), 44u + 8u * kSliceBytes);
  EXPECT_TRUE(std::equal(first.begin(), first.end(), wav.begin() + 44));
  EXPECT_TRUE(std::equal(first.begin(), first.end(), wav.begin() + 44 + 4 * kSliceBytes));

  // A new card on the same file at 8 kHz: 0.5 s of 1000 Hz become 0.5 s at 16 kHz.
  std::vector<int16_t> tone(4000);
  for (size_t i = 0; i < tone.size(); ++i)
    tone[i] = static_cast<int16_t>(12000 * std::sin(2 * M_PI * 1000 * i / 8000.0));
  {
    MSVirtualCardParams p = manual("silence", out);
    Rig rig(ms_virtual_card_new(MS_AU_SPEAKER_NAME, &p));
    int rate = 8000;
    ms_filter_call_method(rig.writer, MS_FILTER_SET_SAMPLE_RATE, &rate);
    rig.ticker.attach(rig.writer);
    const auto* b = reinterpret_cast<const uint8_t*>(tone.data());
    for (int i = 0; i < 4000 / 120; ++i) {  // slice by slice: the card drops a late backlog
      rig.play(std::vector<uint8_t>(b + i * 240, b + (i + 1) * 240));
      ASSERT_EQ(ms_au_card_render(rig.card, 120), 0);
    }
    rig.ticker.detach(rig.writer);
  }
  wav = mstest::readFile(dir.file("out.wav"));
  EXPECT_EQ(mstest::le32(wav.data() + 24), 16000u) << "the file keeps its first rate";
  const size_t added = wav.size() - 44 - 8 * kSliceBytes;
  EXPECT_NEAR(static_cast<double>(added), 2.0 * 3960 * 2, 64.0) << "0.495 s at 16 kHz";
  EXPECT_EQ(mstest::le32(wav.data() + 40), wav.size() - 44);
  EXPECT_TRUE(std::equal(first.begin(), first.end(), wav.begin() + 44)) << "the first unit's audio stays";
  std::vector<int16_t> later(added / 2);
  memcpy(later.data(), wav.data() + 44 + 8 * kSliceBytes, added);
  EXPECT_NEAR(frequency(std::vector<int16_t>(later.begin() + 400, later.end()), 16000), 1000.0, 5.0);
}

TEST(VirtualCard, PipeCaptureTakesWhatTheWriterGaveAndPadsWithSilence) {
  TempDir dir;
  const std::string fifo = dir.file("mic");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  MSVirtualCardParams p = manual("pipe:" + fifo);
  Rig rig(ms_virtual_card_new(MS_AU_RECEIVER_NAME, &p));
  rig.ticker.attach(rig.reader);
  const int w = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
  ASSERT_GE(w, 0);
  const auto bytes = pattern(kSliceBytes + 101, 5);  // a slice, then 50 samples and half a sample
  ASSERT_EQ(write(w, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  ASSERT_EQ(ms_au_card_render(rig.card, kSlice), 0);
  ASSERT_EQ(ms_au_card_render(rig.card, kSlice), 0);
  const uint8_t last = 0x77;
  ASSERT_EQ(write(w, &last, 1), 1);
  ASSERT_EQ(ms_au_card_render(rig.card, kSlice), 0);
  auto out = rig.capture_at(10);
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(mstest::bytesOf(out[0]),
            std::vector<uint8_t>(bytes.begin(), bytes.begin() + kSliceBytes));
  auto second = mstest::bytesOf(out[1]);
  EXPECT_TRUE(
      std::equal(bytes.begin() + kSliceBytes, bytes.begin() + kSliceBytes + 100, second.begin()));
  EXPECT_TRUE(std::all_of(second.begin() + 100, second.end(), [](uint8_t b) { return b == 0; }));
  auto third = mstest::bytesOf(out[2]);
  EXPECT_EQ(third[0], bytes.back()) << "the half sample waited for its other byte";
  EXPECT_EQ(third[1], last);
  mstest::freeAll(out);
  close(w);
  rig.ticker.detach(rig.reader);
}

TEST(AuCardDetection, BackEndAndCallsCardFollowTheConfiguration) {
  struct Case {
    const char* conf;
    int receiver_backend;
    const char* calls_card;
  } cases[] = {
      {"sound.device = virtual\n", MS_AU_BACKEND_VIRTUAL, "AU: Audio Unit Receiver"},
      {"sound.alsa.device = null\n", MS_AU_BACKEND_ALSA, "AU: Audio Unit Receiver"},
      {"sound.alsa.device = none\nsound.card = Audio Unit Virtual\n", MS_AU_BACKEND_VIRTUAL,
       "AU: Audio Unit Virtual"},
      {"sound.alsa.device = null\nsound.card = AU: Audio Unit Speaker\n", MS_AU_BACKEND_ALSA,
       "AU: Audio Unit Speaker"},
      {"sound.device = virtual\nsound.card = No Such Card\n", MS_AU_BACKEND_VIRTUAL,
       "AU: Audio Unit Receiver"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.conf);
    auto cfg = std::make_shared<platform::Config>();
    ASSERT_TRUE(cfg->apply(c.conf).empty());
    platform::Config::setCurrent(cfg);
    ms_init();
    MSSoundCardManager* m = ms_sound_card_manager_get();
    MSSoundCard* receiver = ms_sound_card_manager_get_card(m, "AU: Audio Unit Receiver");
    ASSERT_NE(receiver, nullptr);
    EXPECT_EQ(ms_sound_card_manager_get_default_card(m), receiver);
    EXPECT_EQ(ms_au_card_backend(receiver), c.receiver_backend);
    EXPECT_EQ(ms_au_card_has_builtin_echo_canceller(receiver),
              c.receiver_backend == MS_AU_BACKEND_VIRTUAL ? 1 : 0);
    EXPECT_EQ(ms_au_card_backend(ms_sound_card_manager_get_card(m, "AU: Audio Unit Virtual")),
              MS_AU_BACKEND_VIRTUAL);
    EXPECT_STREQ(ms_sound_card_get_string_id(ms_au_card_for_calls()), c.calls_card);
    ms_exit();
  }
  platform::Config::setCurrent(nullptr);
}

// Waits (bounded) until |done| holds, looking every few ms.
template <typename F>
bool wait_for(F done, int seconds = 20) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// A running graph: the card's capture looped into its playback on a real ticker.
struct LiveLoop {
  MSSoundCard* card;
  MSFilter* reader;
  MSFilter* writer;
  MSTicker* ticker;
  explicit LiveLoop(MSSoundCard* c) : card(c) {
    reader = ms_sound_card_create_reader(card);
    writer = ms_sound_card_create_writer(card);
    ms_filter_link(reader, 0, writer, 0);
    ticker = ms_ticker_new();
    ms_ticker_attach(ticker, reader);
  }
  ~LiveLoop() {
    ms_ticker_detach(ticker, reader);
    ms_ticker_destroy(ticker);
    ms_filter_unlink(reader, 0, writer, 0);
    ms_filter_destroy(reader);
    ms_filter_destroy(writer);
    ms_sound_card_destroy(card);
  }
};

TEST(AuCardIoThread, VirtualCardLoopsItsSineIntoTheRing) {
  MSVirtualCardParams p;
  p.capture = "sine:800";
  LiveLoop loop(ms_virtual_card_new(MS_AU_RECEIVER_NAME, &p));
  std::vector<uint8_t> got;
  ASSERT_TRUE(wait_for([&] {
    std::vector<uint8_t> b(16000);
    b.resize(static_cast<size_t>(ms_virtual_card_read_ring(loop.card, b.data(), 16000)));
    got.insert(got.end(), b.begin(), b.end());
    // A second of audio that is not silence any more.
    return std::count_if(got.begin(), got.end(), [](uint8_t v) { return v != 0; }) > 32000 / 2;
  }));
  EXPECT_GT(ms_au_captured_blocks.load(), 0u);
  // Every play is one whole slice: the captured slices are the ring's slices that are not the
  // silence of a short playback buffer; in order, they are the tone without a gap.
  std::vector<int16_t> tone;
  for (size_t at = 0; at + kSliceBytes <= got.size(); at += kSliceBytes) {
    const auto* p = reinterpret_cast<const int16_t*>(got.data() + at);
    if (std::all_of(p, p + kSlice, [](int16_t v) { return v == 0; })) continue;
    tone.insert(tone.end(), p, p + kSlice);
  }
  ASSERT_GE(tone.size(), 16000u / 2);
  EXPECT_NEAR(frequency(tone, 16000), 800.0, 5.0);
}

TEST(AuCardIoThread, DeviceInterruptionStopsTheThreadAndTheCaptureFilterRestartsIt) {
  MSVirtualCardParams p;
  p.capture = "sine:800";
  p.interrupt_at_slice = 10;
  LiveLoop loop(ms_virtual_card_new(MS_AU_RECEIVER_NAME, &p));
  MSAuCardState s{};
  ASSERT_TRUE(
      wait_for([&] { return ms_au_card_get_state(loop.card, &s) == 0 && s.unit_restarts == 1; }));
  EXPECT_EQ(s.unit_starts, 1) << "a restart, not a new unit";
  const uint32_t before = ms_au_captured_blocks.load();
  EXPECT_GE(before, 9u);
  ASSERT_TRUE(wait_for([&] { return ms_au_captured_blocks.load() >= before + 20; }))
      << "capture goes on";
  ms_au_card_get_state(loop.card, &s);
  EXPECT_EQ(s.restart_pending, 0);
}

TEST(AuCardIoThread, AlsaNullPcmRunsTheUnit) {
  LiveLoop loop(ms_alsa_card_new(MS_AU_RECEIVER_NAME, "null"));
  ASSERT_EQ(ms_au_card_backend(loop.card), MS_AU_BACKEND_ALSA);
  EXPECT_EQ(ms_au_card_describe(loop.card), "ALSA PCM null");
  ASSERT_TRUE(wait_for([] { return ms_au_captured_blocks.load() >= 30; }));
  const MSAuCardState s = state(loop.card);
  EXPECT_EQ(s.unit_started, 1);
  EXPECT_EQ(s.restart_pending, 0);
}

TEST(AuCardIoThread, AlsaPcmThatCannotOpenLeavesTheGraphRunningSilent) {
  LiveLoop loop(ms_alsa_card_new(MS_AU_RECEIVER_NAME, "zuna_no_such_pcm"));
  MSAuCardState s{};
  ASSERT_TRUE(
      wait_for([&] { return ms_au_card_get_state(loop.card, &s) == 0 && s.unit_started == 1; }));
  EXPECT_EQ(ms_au_captured_blocks.load(), 0u);
}

}  // namespace
