// The MP3 memo recorder and its panel on a manual clock, recording from a virtual card whose
// slices the test runs by hand; lame, mpg123 and sox make and check MP3s apart from our code.
#include <gtest/gtest.h>

#include "kwvoip/media/ms_au_card.h"
#include "kwvoip/media/ms_devices.h"
#include "platform/device.h"
#include "service/tests/service_test_support.h"
#include "ui/alert_controller.h"
#include "voice/memo_views.h"
#include "voice/mq_recorder.h"
#include "voice/voice_memos.h"
#include "voice/tests/voice_test_util.h"

using namespace std::chrono;
using voicetest::run;
using voicetest::soxStat;
using voicetest::waitFor;

namespace {

// Drives the MP3 memo recorder, its panel and the floating player through whole recordings and
// playbacks. The fixture installs a manual virtual card that feeds a 1 kHz tone: record() renders
// slices, so audio time passes by rendering, while the panel's timers pass by advancing the main
// run loop. The conversion to MP3 ends in its own time, so written() runs the loop until the
// recorder reports the file. MQRecorder is one shared instance, so TearDown must stop it and wait
// for its converter before the card is destroyed.
class Mp3MemoTest : public service_test::ServiceTest {
 protected:
  void SetUp() override {
    ServiceTest::SetUp();
    ASSERT_EQ(run("lame --version"), 0) << "lame is needed (Debian package lame)";
    ASSERT_EQ(run("mpg123 --version"), 0) << "mpg123 is needed (Debian package mpg123)";
    ASSERT_EQ(run("sox --version"), 0) << "sox is needed";
    platform::Device::setState(platform::Device::phone());
    MSVirtualCardParams p;
    p.capture = "sine:1000";
    // With manual set, slices run when the test calls ms_au_card_render, so the length of a
    // recording depends on the number of slices and not on the machine's speed.
    p.manual = true;
    card = ms_virtual_card_new(MS_AU_VIRTUAL_NAME, &p);
    setVoiceSoundCard(card);
    host = std::make_shared<ui::View>(ui::Rect(0, 0, 320, 568));
  }
  void TearDown() override {
    auto& r = MQRecorder::shareInstance();
    r.stopAudio();
    // The converter of the last recording has finished before the card goes.
    bool idle = false;
    r.whenWritten([&](const std::optional<std::string>&) { idle = true; });
    platform::RunLoop::main().runUntil([&] { return idle; }, seconds(60));
    r.stopAudio();
    // The voice code must drop its pointer first, as the next line destroys the card behind it.
    setVoiceSoundCard(nullptr);
    ms_sound_card_destroy(card);
    platform::RunLoop::main().runPending();
    ServiceTest::TearDown();
  }
  // |ms| milliseconds of the card's 1 kHz tone at 44100 Hz, 10 ms a slice.
  void record(int ms) {
    // A slice is 441 frames, which is 10 ms at 44100 Hz: record(300) renders 30 slices. A
    // remainder below 10 ms is dropped, so record(1505) gives 1500 ms.
    for (int i = 0; i < ms / 10; ++i) ms_au_card_render(card, 441);
  }
  // Turns the whenWritten callback into a return value by running the main loop until it fires. A
  // wait of more than 120 s adds a failure and returns nothing.
  std::optional<std::string> written() {
    std::optional<std::string> out;
    bool done = false;
    MQRecorder::shareInstance().whenWritten([&](const std::optional<std::string>& f) {
      out = f;
      done = true;
    });
    EXPECT_TRUE(platform::RunLoop::main().runUntil([&] { return done; }, seconds(120)));
    return out;
  }
  std::string path(const std::string& name) { return (platform::Paths::documents() / name).string(); }

  MSSoundCard* card = nullptr;
  std::shared_ptr<ui::View> host;
};

}  // namespace

TEST_F(Mp3MemoTest, AShortRecordingIsConvertedAfterTheStopAndHoldsItsLength) {
  auto& r = MQRecorder::shareInstance();
  r.recordAudio();
  ASSERT_TRUE(r.isRecording());
  const std::string tmp = r.soundFilePath();
  EXPECT_EQ(tmp, (platform::Paths::root() / "tmp" / "selfRecord.caf").string());
  record(300);
  // 30 slices of 441 frames are 13230 frames, and 13230 / 44100 is 0.3 s. The clock is not
  // advanced in this test, so the time has to come from the samples.
  EXPECT_NEAR(r.currentTime(), 0.3, 1e-9);
  const std::string name = r.stopAudio();
  EXPECT_EQ(name.substr(name.size() - 4), ".mp3");
  // The first character that is not a digit must be the dot of the extension, so the name is
  // digits and ".mp3" alone.
  EXPECT_EQ(name.find_first_not_of("0123456789"), name.size() - 4);
  const auto file = written();
  ASSERT_EQ(file, name);
  // 0.3 s of 44100 Hz stereo 16-bit after the 4096-byte header: all encoded after the stop.
  EXPECT_EQ(std::filesystem::file_size(tmp), 4096u + 52920u);
  EXPECT_EQ(r.convertedBytes(), 52920);

  const std::string wav = (platform::Paths::root() / "memo.wav").string();
  std::string out;
  ASSERT_EQ(run("mpg123 -q -w " + wav + " " + path(name), &out), 0) << out;
  // MP3 holds whole frames of 1152 samples and the encoder adds delay and padding, so the decoded
  // length is not exact; 0.08 s is about three such frames.
  EXPECT_NEAR(soxStat(wav, "Length (seconds)"), 0.3, 0.08);
}

TEST_F(Mp3MemoTest, TheToneSurvivesTheConversion) {
  auto& r = MQRecorder::shareInstance();
  r.recordAudio();
  record(2000);
  r.stopAudio();
  const auto file = written();
  ASSERT_TRUE(file);
  const std::string wav = (platform::Paths::root() / "memo.wav").string();
  ASSERT_EQ(run("mpg123 -q -w " + wav + " " + path(*file)), 0);
  EXPECT_NEAR(soxStat(wav, "Length (seconds)"), 2.0, 0.08);
  const std::string clean = (platform::Paths::root() / "clean.wav").string();
  ASSERT_EQ(run("sox -n -r 44100 -b 16 -c 1 " + clean + " synth 2 sine 1000 vol 0.25"), 0);
  // The rough frequency is an estimate, so the memo is compared with the same estimate of a clean
  // tone and not with 1000. The second from 0.5 to 1.5 leaves out both ends of the recording.
  const double want = soxStat(clean, "Rough   frequency", "trim 0.5 1");
  EXPECT_NEAR(soxStat(wav, "Rough   frequency", "remix 1 trim 0.5 1"), want, want * 0.02);
}

TEST_F(Mp3MemoTest, OneMinuteShowsTheLimitAlertAndActsAsDone) {
  std::vector<std::string> calls;
  std::optional<std::string> sent;
  auto panel = openMp3MemoPanel(*host, 1002, 0,
                                {[&](const std::optional<std::string>& f) {
                                   calls.push_back("finishRecording");
                                   sent = f;
                                 },
                                 [&] { calls.push_back("clickCancel"); }});
  ASSERT_TRUE(MQRecorder::shareInstance().isRecording());
  EXPECT_EQ(panel->timeLabel().text(), "0:00");
  // Each second is stepped twice: record() brings the samples and advance() fires the panel's
  // timers. 59 rounds stop one second short of the limit.
  for (int s = 1; s <= 59; ++s) {
    record(1000);
    platform::RunLoop::main().advance(seconds(1));
  }
  EXPECT_EQ(panel->timeLabel().text(), "0:59");
  EXPECT_EQ(panel->limitAlert(), nullptr);
  record(1000);
  platform::RunLoop::main().advance(seconds(1));
  EXPECT_EQ(panel->timeLabel().text(), "1:00");
  ASSERT_TRUE(panel->limitAlert());
  EXPECT_EQ(panel->limitAlert()->alertTitle(), "时间超过限制!");
  EXPECT_EQ(panel->limitAlert()->message(), std::nullopt);
  ASSERT_EQ(panel->limitAlert()->actions().size(), 1u);
  EXPECT_EQ(panel->limitAlert()->actions()[0]->title(), "确定");
  // The recording has ended by the time the alert is up, before its button is pressed. The test
  // never presses it, yet finishRecording must still come.
  EXPECT_FALSE(MQRecorder::shareInstance().isRecording());
  platform::RunLoop::main().advance(milliseconds(500));
  ASSERT_TRUE(platform::RunLoop::main().runUntil([&] { return !calls.empty(); }, seconds(120)));
  // Comparing the whole list also shows that clickCancel was not called and that finishRecording
  // came once.
  EXPECT_EQ(calls, std::vector<std::string>{"finishRecording"});
  ASSERT_TRUE(sent);
  EXPECT_TRUE(std::filesystem::exists(path(*sent))) << "Done hands a written file";
}

TEST_F(Mp3MemoTest, CancelRemovesTheMp3EvenWhenItIsWrittenLate) {
  std::vector<std::string> calls;
  auto panel = openMp3MemoPanel(*host, 1002, 0, {[&](const std::optional<std::string>&) { calls.push_back("finish"); },
                                                 [&] { calls.push_back("clickCancel"); }});
  record(1500);
  // The name is taken while the recording still runs, since it is needed after the cancel to look
  // for the file.
  const std::string name = MQRecorder::shareInstance().mp3FileString();
  panel->cancel().sendActionsForControlEvents(ui::ControlEvent::TouchUpInside);
  platform::RunLoop::main().advance(milliseconds(500));
  ASSERT_TRUE(platform::RunLoop::main().runUntil([&] { return !calls.empty(); }, seconds(60)));
  EXPECT_EQ(calls, std::vector<std::string>{"clickCancel"});
  // Checked once clickCancel has come, so the file must be gone by the time the caller is told.
  EXPECT_FALSE(std::filesystem::exists(path(name)));
  panel->done().sendActionsForControlEvents(ui::ControlEvent::TouchUpInside);  // after the end: nothing
  // Time passes and queued tasks run before the count is read, so a late second callback would be
  // caught.
  platform::RunLoop::main().advance(seconds(1));
  platform::RunLoop::main().runPending();
  EXPECT_EQ(calls.size(), 1u);
}

TEST_F(Mp3MemoTest, ALameMadeMp3PlaysOnTheCardButNotWhileRecording) {
  const std::string wav = (platform::Paths::root() / "src.wav").string();
  const std::string mp3 = path("1700000000000000.mp3");
  ASSERT_EQ(run("sox -n -r 44100 -b 16 -c 1 " + wav + " synth 1 sine 1000 vol 0.5"), 0);
  std::string out;
  ASSERT_EQ(run("lame --quiet " + wav + " " + mp3, &out), 0) << out;
  auto& r = MQRecorder::shareInstance();

  r.recordAudio();
  r.playAudio("file://" + mp3);
  EXPECT_FALSE(r.isPlaying()) << "recording: playAudio does nothing";
  r.stopAudio();
  // Kept for the check at the end, where stopAudio must still name this recording and not the file
  // being played.
  const auto last = written();

  std::atomic<int> ended{0};
  r.playAudio("file://" + mp3, [&] { ++ended; });
  ASSERT_TRUE(r.isPlaying());
  std::vector<int16_t> played;
  // The loop renders the card but does not run the main loop, so the end must be reported without
  // it. The cap of 200 slices is 2 s, twice the tone's length.
  for (int i = 0; i < 200 && ended.load() == 0; ++i) {
    ms_au_card_render(card, 441);
    std::vector<int16_t> s(4410);
    // The ring is read in bytes: 4410 samples are 8820 bytes, and half of got is the number of
    // samples really read. A slice brings 441, so the buffer has ample room.
    const int got = ms_virtual_card_read_ring(card, reinterpret_cast<uint8_t*>(s.data()), 8820);
    played.insert(played.end(), s.begin(), s.begin() + got / 2);
  }
  EXPECT_EQ(ended.load(), 1);
  EXPECT_FALSE(r.isPlaying());
  EXPECT_NEAR(played.size() / 44100.0, 1.05, 0.1);
  const std::string raw = (platform::Paths::root() / "played.raw").string();
  voicetest::writeFile(raw, std::vector<uint8_t>(reinterpret_cast<uint8_t*>(played.data()),
                                                 reinterpret_cast<uint8_t*>(played.data() + played.size())));
  const double want = soxStat(wav, "Rough   frequency", "trim 0.2 0.6");
  // The raw file has no header, so sox is told the rate, the sample format and the channel count.
  EXPECT_NEAR(soxStat("-t raw -r 44100 -e signed -b 16 -c 1 " + raw, "Rough   frequency", "trim 0.2 0.6"), want, want * 0.02);

  // stopAudio while playing stops the playback and gives the last MP3's name.
  r.playAudio("file://" + mp3);
  ASSERT_TRUE(r.isPlaying());
  EXPECT_EQ(r.stopAudio(), last.value_or(""));
  EXPECT_FALSE(r.isPlaying());
}

TEST_F(Mp3MemoTest, TheFloatingPlayerPlaysMp3MemosThroughTheMp3Player) {
  const std::string wav = (platform::Paths::root() / "src.wav").string();
  ASSERT_EQ(run("sox -n -r 44100 -b 16 -c 1 " + wav + " synth 0.5 sine 600 vol 0.5"), 0);
  ASSERT_EQ(run("lame --quiet " + wav + " " + path("1700000000000001.mp3")), 0);
  int finished = 0;
  auto player = showVoicePlayer("1700000000000001.mp3", [&] { ++finished; });
  ASSERT_TRUE(player);
  // The two checks tell the players apart: the MP3 recorder plays while DQAudioMsg stays silent.
  EXPECT_TRUE(MQRecorder::shareInstance().isPlaying());
  EXPECT_FALSE(DQAudioMsg::instance()->IsPlaying());
  for (int i = 0; i < 200 && MQRecorder::shareInstance().isPlaying(); ++i) ms_au_card_render(card, 441);
  // The slices have been rendered by now, so the loop runs to let the player's finish callback
  // arrive.
  ASSERT_TRUE(platform::RunLoop::main().runUntil([&] { return finished > 0; }));
  EXPECT_EQ(finished, 1);
  // A memo that is not an MP3 at all plays nothing and closes at once.
  voicetest::writeFile(path("1700000000000002.mp3"), {1, 2, 3, 4});
  auto bad = showVoicePlayer("1700000000000002.mp3", [&] { ++finished; });
  // The count goes on from the first memo, so the second finish makes it 2. No slice is rendered
  // here: the close must not depend on the card.
  ASSERT_TRUE(platform::RunLoop::main().runUntil([&] { return finished > 1; }));
}
