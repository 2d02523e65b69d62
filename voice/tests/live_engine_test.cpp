// The 16 kHz live engine on a virtual card whose slices the test runs by hand: a talk becomes
// Speex batches for the walkie-talkie client, and received batches play on the loudspeaker.
#include <gtest/gtest.h>

#include <cmath>

#include "platform/run_loop.h"
#include "voice/dq_audio_16k.h"
#include "voice/tests/manual_card.h"
#include "voice/tests/voice_test_util.h"

using voicetest::waitFor;

namespace {

struct LiveDelegate : DQAudio16KDelegate {
  int finished = 0;
  void finishPlaying() override { ++finished; }
};

class LiveEngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    DQAudio16K::clear();
    card = std::make_unique<voicetest::ManualCard>();
    sink = std::make_shared<RecordingPacketSink>(true);
    LivePacketSink::setCurrent(sink);
  }
  void TearDown() override {
    DQAudio16K::clear();
    LivePacketSink::setCurrent(nullptr);
    card.reset();
    platform::RunLoop::main().runPending();
  }
  void slices(int n) { card->slices(n, 240); }
  std::vector<int16_t> played(int maxSamples) { return card->played(maxSamples); }
  voicetest::Sandbox box;
  std::unique_ptr<voicetest::ManualCard> card;
  std::shared_ptr<RecordingPacketSink> sink;
};

// Upward zero crossings per second over |seconds| of |s| at 16 kHz, from 0.1 s after the first
// loud sample (the reader's start-up noise before it is quiet); 0 without enough loud samples.
double toneOf(const std::vector<int16_t>& s, double seconds) {
  size_t from = 0;
  while (from < s.size() && std::abs(s[from]) < 2000) ++from;
  from += 1600;
  const size_t n = size_t(seconds * 16000);
  if (from + n > s.size()) return 0;
  int crossings = 0;
  for (size_t i = from + 1; i < from + n; ++i)
    if (s[i - 1] < 0 && s[i] >= 0) ++crossings;
  return crossings / seconds;
}

TEST_F(LiveEngineTest, ATalkBecomesBatchesThatPlayBackAsTheSameTone) {
  auto e = DQAudio16K::instance();
  EXPECT_EQ(e->sampleRate(), 16000);
  e->openMicrophone();
  e->startAudioWriter(1002);
  ASSERT_TRUE(e->IsRecording());
  // 1.2 s of the card's 1 kHz tone: two full batches, then the rest with the end byte.
  slices(80);
  auto w = e->audiowriter();
  ASSERT_TRUE(waitFor([&] { return w->encodedFrames() >= 55; }));
  EXPECT_EQ(e->closeAudioWriter().value_or("none"), "");  // no file in live mode
  e->closeMicrophone();
  auto packets = sink->packets();
  ASSERT_EQ(packets.size(), 3u);
  for (size_t i = 0; i < packets.size(); ++i) {
    EXPECT_EQ(packets[i].seq, int32_t(i));
    EXPECT_EQ(packets[i].receiver, 1002);
  }
  EXPECT_EQ(packets.back().payload.back(), 0xFF);

  // The first batch arrives before the screen made its reader: it waits and plays first.
  auto delegate = std::make_shared<LiveDelegate>();
  e->setDelegate(delegate);
  e->addLivePacket(packets[0].payload);
  EXPECT_EQ(e->waitingPackets(), 1u);
  e->openSpeaker();
  e->startAudioReader();
  ASSERT_TRUE(e->IsPlaying());
  EXPECT_EQ(e->waitingPackets(), 0u);
  e->addLivePacket(packets[1].payload);
  e->addLivePacket(packets[2].payload);
  auto reader = e->audioreader();
  std::vector<int16_t> out;
  while (e->IsPlaying()) {
    ASSERT_TRUE(waitFor([&] { return reader->buffered() >= 480 || reader->decodedAll() || !e->IsPlaying(); }));
    slices(1);
    auto s = played(4000);
    out.insert(out.end(), s.begin(), s.end());
    if (reader->decodedAll() && reader->buffered() == 0) ASSERT_TRUE(waitFor([&] { return !e->IsPlaying(); }));
  }
  ASSERT_TRUE(platform::RunLoop::main().runUntil([&] { return delegate->finished > 0; }));
  // Every encoded frame came out (20 ms each), carrying the tone.
  EXPECT_GE(out.size(), size_t(w->encodedFrames()) * 320);
  EXPECT_NEAR(toneOf(out, 0.8), 1000.0, 20.0);
  e->closeSpeaker();
}

TEST_F(LiveEngineTest, StateRulesOfTheLiveEngine) {
  auto e = DQAudio16K::instance();
  auto delegate = std::make_shared<LiveDelegate>();
  e->setDelegate(delegate);
  // Closing a writer that is not there: no name, not recording.
  EXPECT_FALSE(e->closeAudioWriter().has_value());
  EXPECT_FALSE(e->IsRecording());
  // A writer needs the microphone.
  e->startAudioWriter(5);
  EXPECT_FALSE(e->IsRecording());
  // A reader without a player: closing stops it, keeps it, tells nobody.
  e->startAudioReader();
  auto reader = e->audioreader();
  ASSERT_TRUE(reader);
  EXPECT_TRUE(reader->playing());
  e->closeAudioReader();
  EXPECT_FALSE(e->IsPlaying());
  EXPECT_FALSE(reader->playing());
  EXPECT_EQ(e->audioreader(), reader);
  platform::RunLoop::main().runPending();
  EXPECT_EQ(delegate->finished, 0);
  // Packets waiting for a reader are bounded.
  for (int i = 0; i < 20; ++i) e->addLivePacket({uint8_t(i)});
  EXPECT_EQ(e->waitingPackets(), DQAudio16K::kMaxPackets);
  e->openMicrophone();
  e->openSpeaker();
  DQAudio16K::clear();
  auto fresh = DQAudio16K::instance();
  EXPECT_NE(fresh, e);
  EXPECT_FALSE(fresh->IsOpenMicrophone());
  EXPECT_FALSE(fresh->IsOpenSpeaker());
  EXPECT_FALSE(fresh->IsPlaying());
  EXPECT_FALSE(fresh->IsRecording());
  EXPECT_EQ(fresh->waitingPackets(), 0u);
}

}  // namespace
