// The audio units on a virtual card whose slices the test runs by hand, and the 8 kHz clip engine
// recording and playing clips through them.
#include <gtest/gtest.h>
#include <opencore-amrnb/interf_dec.h>

#include <cstring>

#include "kwvoip/media/ms_au_card.h"
#include "kwvoip/media/ms_devices.h"
#include "platform/config.h"
#include "platform/run_loop.h"
#include "voice/dq_audio_msg.h"
#include "voice/tests/manual_card.h"
#include "voice/tests/voice_test_util.h"

using voicetest::readFile;
using voicetest::waitFor;

namespace {

// Counts the calls instead of setting a flag, so that a clip reported twice is noticed.
struct CountingDelegate : DQAudioMsgDelegate {
  int finished = 0;
  void finishPlaying() override { ++finished; }
};

// The order of the teardown matters: the engine is cleared while the card still exists, since its
// units run on it, then the card goes, and last the main loop runs what is still queued so that it
// does not reach the next test. |card| only points at what |manual| owns.
class ClipEngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    DQAudioMsg::clear();
    manual = std::make_unique<voicetest::ManualCard>();
    card = manual->get();
  }
  void TearDown() override {
    DQAudioMsg::clear();
    manual.reset();
    platform::RunLoop::main().runPending();
  }
  // Runs |n| slices of |frames| frames, as the card's I/O thread would.
  void slices(int n, int frames = 120) { manual->slices(n, frames); }
  // Takes the samples out of the card: a second call gives only what was played since the first.
  std::vector<int16_t> played(int maxSamples) { return manual->played(maxSamples); }
  std::unique_ptr<voicetest::ManualCard> manual;
  // Records |seconds| of the card's tone into a clip; its name.
  std::string recordClip(double seconds) {
    auto e = DQAudioMsg::instance();
    e->openMicrophone();
    e->startAudioWriter(7);
    // One second gives 8000 / 120 = 66 slices, cut down from 66.7.
    const int n = static_cast<int>(seconds * 8000 / 120);
    slices(n);
    // The integer steps follow the audio's path. 66 slices are 7920 samples, of which the recorder
    // passes on 61 whole blocks of 128 (7808), and these hold 48 whole frames of 160. Waiting for
    // a 49th would run into the timeout.
    const int frames = n * 120 / 128 * 128 / 160;
    auto w = e->audiowriter();
    EXPECT_TRUE(waitFor([&] { return w->encodedFrames() >= frames; }));
    auto name = e->closeAudioWriter();
    e->closeMicrophone();
    return name.value_or("");
  }
  voicetest::Sandbox box;
  MSSoundCard* card = nullptr;
};

}  // namespace

TEST_F(ClipEngineTest, RecorderReblocksCaptureByRate) {
  // Both cases capture 37.5 blocks (4800 / 128 and 9600 / 256). 37 come out, and the half block
  // left at the stop is not delivered.
  struct Case {
    int rate, slice, slices, block;
  } cases[] = {{8000, 120, 40, 128}, {16000, 240, 40, 256}};
  for (const auto& c : cases) {
    Recorder r;
    r.initalizeAudio(c.rate);
    std::vector<int> sizes;
    r.setInputBlock([&](const int16_t*, int frames, int channels) {
      // Packs both values into one number, so a mono block of 128 frames reads 1281 and one
      // comparison covers size and channel count.
      sizes.push_back(frames * 10 + channels);
    });
    ASSERT_EQ(r.start(), 0);
    slices(c.slices, c.slice);
    r.stop();
    const size_t blocks = static_cast<size_t>(c.slice * c.slices / c.block);
    EXPECT_EQ(sizes, std::vector<int>(blocks, c.block * 10 + 1)) << c.rate;
  }
}

TEST_F(ClipEngineTest, PlayerPullsEachSliceFromItsBlock) {
  Player p;
  p.initalizeAudio(8000);
  std::vector<int> asked;
  int16_t next = 0;
  // |next| runs on from slice to slice, so the card's output must read 0 to 359. A slice lost,
  // repeated or swapped would show in the values.
  p.setOutputBlock([&](int16_t* s, int frames, int) {
    asked.push_back(frames);
    for (int i = 0; i < frames; ++i) s[i] = next++;
  });
  ASSERT_EQ(p.start(), 0);
  slices(3);
  p.stop();
  EXPECT_EQ(asked, (std::vector<int>{120, 120, 120}));
  const auto out = played(1000);
  ASSERT_EQ(out.size(), 360u);
  for (int i = 0; i < 360; ++i) ASSERT_EQ(out[static_cast<size_t>(i)], i);
  // Without a block the slice plays silence.
  Player q;
  q.initalizeAudio(8000);
  ASSERT_EQ(q.start(), 0);
  slices(1);
  // The first player's 360 samples were already taken out, so exactly one slice of 120 remains to
  // be seen.
  EXPECT_EQ(played(1000), std::vector<int16_t>(120, 0));
}

TEST_F(ClipEngineTest, RecordingGivesAClipAndStateRulesHold) {
  auto e = DQAudioMsg::instance();
  EXPECT_EQ(e->closeAudioWriter(), std::nullopt);
  e->openMicrophone();
  auto rec = e->recorder();
  // Set between the two openings, because an opening that built a new recorder or reset the state
  // would lose it.
  e->setRatio(2.0f);
  e->openMicrophone();  // already open: same recorder, ratio kept
  EXPECT_EQ(e->recorder(), rec);
  EXPECT_EQ(e->ratio(), 2.0f);
  e->startAudioWriter(42);
  auto w = e->audiowriter();
  ASSERT_TRUE(w);
  EXPECT_EQ(w->currentIdx(), 42);
  e->startAudioWriter(43);  // recording: ignored
  EXPECT_EQ(e->audiowriter(), w);
  EXPECT_TRUE(e->IsRecording());
  slices(200);  // 3 s: 24000 samples, 187 blocks of 128, 149 frames of 160
  ASSERT_TRUE(waitFor([&] { return w->encodedFrames() == 149; }));
  const auto name = e->closeAudioWriter();
  ASSERT_TRUE(name.has_value());
  EXPECT_FALSE(e->IsRecording());
  const auto file = readFile(box.documents() / *name);
  // The magic is 6 bytes and each frame 21, a header and 20 speech bytes, 3135 in all. The size
  // only fits if DTX replaced no frame, which holds for a steady tone.
  ASSERT_EQ(file.size(), 6u + 149u * 21u);
  EXPECT_EQ(std::string(file.begin(), file.begin() + 6), "#!AMR\n");
  e->closeMicrophone();
  EXPECT_FALSE(e->IsOpenMicrophone());
}

TEST_F(ClipEngineTest, PlaybackPutsTheDecodedClipOnTheCardAndTellsTheDelegateOnce) {
  const std::string name = recordClip(1.0);
  ASSERT_FALSE(name.empty());
  const auto path = box.documents() / name;
  const auto file = readFile(path);
  std::vector<int16_t> expect;
  void* dec = Decoder_Interface_init();
  // A fixed step of 21 is right only while each frame is a speech frame, so the header is checked
  // at each step.
  for (size_t pos = 6; pos + 21 <= file.size(); pos += 21) {
    ASSERT_EQ(file[pos], 0x2C);
    std::vector<int16_t> out(160);
    Decoder_Interface_Decode(dec, file.data() + pos, out.data(), 0);
    expect.insert(expect.end(), out.begin(), out.end());
  }
  Decoder_Interface_exit(dec);

  auto delegate = std::make_shared<CountingDelegate>();
  auto e = DQAudioMsg::instance();
  e->setDelegate(delegate);
  e->openSpeaker();
  e->startAudioReader(path.string());
  auto reader = e->audioreader();
  ASSERT_TRUE(reader);
  e->startAudioReader(path.string());  // playing: ignored
  EXPECT_EQ(e->audioreader(), reader);
  std::vector<int16_t> out;
  // Slices run once the decoder is ahead, as a card's real pace would let it be.
  while (e->IsPlaying()) {
    // A slice of 120 samples takes 240 bytes. Near the end less than that may be left, so a
    // finished decoder also lets the slice run.
    ASSERT_TRUE(waitFor([&] { return reader->buffered() >= 240 || reader->decodedAll() || !e->IsPlaying(); }));
    slices(1);
    auto s = played(4000);
    out.insert(out.end(), s.begin(), s.end());
    if (reader->decodedAll() && reader->buffered() == 0) {
      // The engine leaves the playing state a little after the last sample is taken. Waiting here
      // keeps the loop from running further slices that hold only noise.
      ASSERT_TRUE(waitFor([&] { return !e->IsPlaying(); }));
    }
  }
  ASSERT_TRUE(platform::RunLoop::main().runUntil([&] { return delegate->finished > 0; }));
  // The delegate is called from the main loop. A second call still queued would run here and spoil
  // the count of 1.
  platform::RunLoop::main().runPending();
  EXPECT_EQ(delegate->finished, 1);
  EXPECT_EQ(e->avgAmp(), 0.0f);
  // The clip's samples come out whole and in order (noise of amplitude 6 may lead).
  auto at = std::search(out.begin(), out.end(), expect.begin(), expect.begin() + 160);
  ASSERT_NE(at, out.end());
  ASSERT_GE(static_cast<size_t>(out.end() - at), expect.size());
  EXPECT_TRUE(std::equal(expect.begin(), expect.end(), at));
  e->closeSpeaker();
}

TEST_F(ClipEngineTest, ForceStopTellsNobodyAndABadClipEndsAtOnce) {
  const std::string name = recordClip(1.0);
  auto delegate = std::make_shared<CountingDelegate>();
  auto e = DQAudioMsg::instance();
  e->setDelegate(delegate);
  e->openSpeaker();
  e->startAudioReader((box.documents() / name).string());
  ASSERT_TRUE(e->IsPlaying());
  e->forceStopAudioReader();
  EXPECT_FALSE(e->IsPlaying());
  e->closeAudioReader();  // after the force stop: nothing
  // Gives a report that was queued by mistake the chance to arrive; without it the count of 0
  // would prove nothing.
  platform::RunLoop::main().runPending();
  EXPECT_EQ(delegate->finished, 0);

  // A clip that is not there ends through the clip engine: the delegate hears of it.
  e->startAudioReader((box.documents() / "0000").string());
  ASSERT_TRUE(platform::RunLoop::main().runUntil([&] { return delegate->finished == 1; }));
  EXPECT_FALSE(e->IsPlaying());
  e->closeSpeaker();
}

TEST_F(ClipEngineTest, AMicrophoneThatDoesNotOpenRecordsNothing) {
  MSVirtualCardParams p;
  p.manual = true;
  // A card made under the speaker's name only, so opening the microphone fails. The calls that
  // follow must take this quietly: no recording state, no clip name.
  MSSoundCard* speakerOnly = ms_virtual_card_new(MS_AU_SPEAKER_NAME, &p);
  setVoiceSoundCard(speakerOnly);
  auto e = DQAudioMsg::instance();
  e->openMicrophone();
  e->startAudioWriter(1);
  EXPECT_FALSE(e->IsRecording());
  EXPECT_EQ(e->closeAudioWriter(), std::nullopt);
  e->closeMicrophone();
  // The fixture's card is put back before the other is destroyed, so the engine is not left
  // pointing at a card that is gone.
  setVoiceSoundCard(card);
  ms_sound_card_destroy(speakerOnly);
}

TEST_F(ClipEngineTest, TheConfiguredCardRecordsOnItsOwnThread) {
  auto c = std::make_shared<platform::Config>();
  c->apply("sound.device = virtual\nsound.virtual.capture = sine:1000\n");
  platform::Config::setCurrent(c);
  // With no card set by hand, voiceSoundCard() takes the one from the configuration, which
  // therefore has to be current before this. Nobody runs slices in this test: the frames awaited
  // below can come only from the card's own thread.
  setVoiceSoundCard(nullptr);
  ASSERT_NE(voiceSoundCard(), nullptr);
  auto e = DQAudioMsg::instance();
  e->openMicrophone();
  e->startAudioWriter(5);
  ASSERT_TRUE(e->IsRecording());
  auto w = e->audiowriter();
  EXPECT_TRUE(waitFor([&] { return w->encodedFrames() >= 10; }));
  EXPECT_TRUE(e->closeAudioWriter().has_value());
  e->closeMicrophone();
  // The configuration is process-wide as well, and the tests that follow bring their own card.
  platform::Config::setCurrent(nullptr);
}
