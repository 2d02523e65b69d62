// The sound manager: its queue, the ringtone's repeat, the voice-mail greeting and its beep
// notice, the greeting's language, the keypad files, routing and the microphone check, on a
// recording output and the manual clock; and the ring-back through the media engine into a file
// sound card, measured with sox.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "calls/sound_manager.h"
#include "calls/tovo_manager.h"
#include "kwvoip/media/ms_au_card.h"
#include "kwvoip/media/ms_devices.h"
#include "kwvoip/media/ms_filter.h"
#include "kwvoip/media/ms_filters.h"
#include "kwvoip/media/ms_ticker.h"
#include "platform/clock.h"
#include "platform/config.h"
#include "platform/log.h"
#include "platform/paths.h"
#include "platform/notification_center.h"
#include "platform/run_loop.h"
#include "service/sound_manager.h"
#include "store/preference.h"
#include "utils/preferred_languages.h"

namespace {

using namespace std::chrono_literals;

// Records what the manager asks of its output; a sound plays until the test finishes it.
class RecordingOutput : public SoundOutput {
 public:
  std::vector<std::string> events;
  bool playing = false;
  bool grant = true;
  void startPlayer(const std::string& path, int loops) override {
    playing = true;
    events.push_back("player " + name(path) + (loops ? " loops " + std::to_string(loops) : ""));
  }
  void stopPlayer() override {
    playing = false;
    events.push_back("stop");
  }
  bool isPlaying() const override { return playing; }
  void playSystemSound(const std::string& path) override { events.push_back("system " + name(path)); }
  void disposeSystemSound() override { events.push_back("dispose"); }
  void setSpeaker(bool on) override { events.push_back(on ? "speaker on" : "speaker off"); }
  void requestRecordPermission(std::function<void(bool)> answer) override { answer(grant); }

 private:
  static std::string name(const std::string& path) {
    const std::string dir = SoundManager::resourceDirectory();
    return path.rfind(dir, 0) == 0 ? path.substr(dir.size()) : path;
  }
};

class SoundManagerTest : public ::testing::Test {
 public:
  std::shared_ptr<platform::ManualClock> clock = std::make_shared<platform::ManualClock>();
  std::shared_ptr<RecordingOutput> out = std::make_shared<RecordingOutput>();
  int beeps = 0;
  std::unique_ptr<platform::ScopedObserver> observer;

  void SetUp() override {
    platform::Clock::setCurrent(clock);
    platform::RunLoop::resetMainForTesting();
    platform::RunLoop::main();  // this thread is the main thread
    SoundManager::resetForTesting();
    SoundManager::setOutput(out);
    auto& center = platform::NotificationCenter::defaultCenter();
    observer = std::make_unique<platform::ScopedObserver>(
        center, center.addObserver("NOTI_VOICEMAILBEEP", [this](const platform::Notification&) { ++beeps; }));
  }
  void TearDown() override {
    observer.reset();
    SoundManager::resetForTesting();
    PreferredLanguages::setForTesting({});
    platform::RunLoop::resetMainForTesting();
    platform::Clock::setCurrent(nullptr);
  }
  // The player finishes its sound.
  void finish(bool ok = true) {
    out->playing = false;
    SoundManager::audioPlayerDidFinishPlayingSuccessfully(ok);
  }
  void advance(std::chrono::milliseconds d) { platform::RunLoop::main().advance(d); }
};

TEST_F(SoundManagerTest, Cases) {
  struct Case {
    const char* name;
    std::function<void(SoundManagerTest&)> run;
    std::vector<std::string> events;
    int beeps;
  };
  const Case cases[] = {
      {"three queued sounds play in order, each after the previous one ends",
       [](SoundManagerTest& t) {
         SoundManager::playWithPath("/a.wav");
         SoundManager::playbeginsound();
         SoundManager::playendsound();
         SoundManager::playWithPath("/d.wav");
         EXPECT_EQ(SoundManager::list(), (std::deque<std::string>{SoundManager::resourceDirectory() + "/wts.mp3",
                                                                 SoundManager::resourceDirectory() + "/wtf.mp3",
                                                                 "/d.wav"}));
         t.finish();
         t.finish();
         t.finish();
         t.finish();
       },
       {"player /a.wav", "player /wts.mp3", "player /wtf.mp3", "player /d.wav", "stop"},
       0},
      {"a non-queued sound replaces the playing one at once and leaves the queue",
       [](SoundManagerTest& t) {
         SoundManager::playWithPath("/a.wav");
         SoundManager::playWithPath("/b.wav");
         SoundManager::playBusy();
         EXPECT_EQ(SoundManager::list(), (std::deque<std::string>{"/b.wav"}));
         t.finish();
       },
       {"player /a.wav", "player /busy.mp3", "player /b.wav"},
       0},
      {"the greeting posts the beep notice when it ends well",
       [](SoundManagerTest& t) {
         SoundManager::playVoiceMailIntro();
         EXPECT_TRUE(SoundManager::voiceMail());
         t.finish();
         EXPECT_FALSE(SoundManager::voiceMail());
       },
       {"player /voicemail_en.mp3", "stop"},
       1},
      {"a greeting that fails posts nothing",
       [](SoundManagerTest& t) {
         SoundManager::playVoiceMailIntro();
         t.finish(false);
       },
       {"player /voicemail_en.mp3", "stop"},
       0},
      {"a greeting cut off by another sound: that sound's end posts the notice",
       [](SoundManagerTest& t) {
         SoundManager::playVoiceMailIntro();
         SoundManager::playBusy();
         EXPECT_EQ(t.beeps, 0);
         EXPECT_TRUE(SoundManager::voiceMail());
         t.finish();
       },
       {"player /voicemail_en.mp3", "player /busy.mp3", "stop"},
       1},
      {"the ringtone stopped within 4 s sounds once",
       [](SoundManagerTest& t) {
         SoundManager::playRingTone();
         t.advance(3900ms);
         SoundManager::stopPlayEverything();
         t.advance(20s);
       },
       {"system /ringtone.caf", "stop", "dispose"},
       0},
      {"the ringtone repeats every 4 s with the speaker on",
       [](SoundManagerTest& t) {
         SoundManager::playRingTone();
         t.advance(8s);
         SoundManager::stopPlayEverything();
         t.advance(8s);
       },
       {"system /ringtone.caf", "speaker on", "system /ringtone.caf", "speaker on", "system /ringtone.caf",
        "stop", "dispose"},
       0},
      {"keypad index 10 plays file 00, 9 plays 10, 11 plays 11, 0 plays 01; others nothing",
       [](SoundManagerTest&) {
         for (int key : {10, 9, 11, 0, 12, -1}) SoundManager::playDTMFTone(key);
       },
       {"system /DTMF_00.wav", "system /DTMF_10.wav", "system /DTMF_11.wav", "system /DTMF_01.wav"},
       0},
      {"the ring-back picks file (random mod 7) + 1 and queues",
       [](SoundManagerTest&) {
         SoundManager::setRandom([] { return 13u; });
         SoundManager::playRingBack();
         SoundManager::setRandom([] { return 0xFFFFFFFFu; });  // 4294967295 % 7 = 3
         SoundManager::playRingBack();
         EXPECT_EQ(SoundManager::list(), (std::deque<std::string>{SoundManager::resourceDirectory() + "/ringback4.mp3"}));
       },
       {"player /ringback7.mp3"},
       0},
      {"message sounds are system sounds; routing both ways",
       [](SoundManagerTest&) {
         SoundManager::playSendMsg();
         SoundManager::playRecvMsg();
         SoundManager::openSpeaker();
         SoundManager::closeSpeaker();
       },
       {"system /sendbeep.mp3", "system /sms.caf", "speaker on", "speaker off"},
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SoundManager::resetForTesting();
    SoundManager::setOutput(out);
    out->events.clear();
    out->playing = false;
    beeps = 0;
    c.run(*this);
    EXPECT_EQ(out->events, c.events);
    EXPECT_EQ(beeps, c.beeps);
  }
}

TEST_F(SoundManagerTest, GreetingLanguageIsTheFirstMatchingBeginning) {
  const struct {
    std::vector<std::string> languages;
    const char* file;
  } cases[] = {
      {{"pt-BR", "en"}, "/voicemail_pt.mp3"},
      {{"it-IT", "pt"}, "/voicemail_en.mp3"},  // only the first language counts
      {{"en-GB"}, "/voicemail_en-GB.mp3"},
      {{"en-US"}, "/voicemail_en.mp3"},
      {{"zh-Hans-CN"}, "/voicemail_zh.mp3"},
      {{"tr"}, "/voicemail_tr.mp3"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.languages.front());
    PreferredLanguages::setForTesting(c.languages);
    out->events.clear();
    SoundManager::playVoiceMailIntro();
    EXPECT_EQ(out->events, std::vector<std::string>{std::string("player ") + c.file});
    EXPECT_TRUE(std::filesystem::exists(SoundManager::resourceDirectory() + c.file));
  }
}

TEST_F(SoundManagerTest, EveryFileTheManagerNamesExists) {
  const std::string dir = SoundManager::resourceDirectory();
  for (int n = 1; n <= 7; ++n) EXPECT_TRUE(std::filesystem::exists(dir + "/ringback" + std::to_string(n) + ".mp3")) << n;
  for (int key = 0; key < 12; ++key) EXPECT_TRUE(std::filesystem::exists(dir + SoundManager::dtmfFileName(key))) << key;
  for (const char* f : {"/ringtone.caf", "/busy.mp3", "/sendbeep.mp3", "/sms.caf", "/wts.mp3", "/wtf.mp3"}) {
    EXPECT_TRUE(std::filesystem::exists(dir + f)) << f;
  }
}

TEST_F(SoundManagerTest, RefusedMicrophoneAnswersNoAndShowsTheAlertOnMain) {
  std::vector<std::string> alert;
  SoundManager::setAlertPresenter([&](const std::string& title, const std::string& message, const std::string& cancel) {
    alert = {title, message, cancel};
  });
  EXPECT_TRUE(SoundManager::detectMicrophoneEnbled());
  platform::RunLoop::main().runPending();
  EXPECT_TRUE(alert.empty());

  out->grant = false;
  EXPECT_FALSE(SoundManager::detectMicrophoneEnbled());
  EXPECT_TRUE(alert.empty()) << "the alert waits for the main loop";
  platform::RunLoop::main().runPending();
  ASSERT_EQ(alert.size(), 3u);
  EXPECT_FALSE(alert[0].empty());
  EXPECT_EQ(alert[2], "Dismiss");
}

TEST_F(SoundManagerTest, MessageSoundAskedForOffMainPlaysOnTheMainLoop) {
  std::thread worker([] {
    SoundManager::openSpeaker();
    SoundManager::playRecvMsg();
  });
  worker.join();
  EXPECT_EQ(SoundManager::played(), 1);
  EXPECT_TRUE(out->events.empty()) << "the output is touched on the main thread only";
  platform::RunLoop::main().runPending();
  EXPECT_EQ(out->events, (std::vector<std::string>{"speaker on", "system /sms.caf"}));
}

// The real main loop on this thread, a fresh manager, and a speaker file card writing what it plays
// into a WAV in a directory of its own; the test destroys the card, the scene the rest.
struct FileCardScene {
  FileCardScene() {
    platform::Clock::setCurrent(nullptr);
    platform::RunLoop::resetMainForTesting();
    platform::RunLoop::main();  // this thread is the main thread
    SoundManager::resetForTesting();
    std::string tmpl = ::testing::TempDir() + "zuna-sounds-XXXXXX";
    if (::mkdtemp(tmpl.data()) == nullptr) return;
    dir = tmpl;
    wav = (dir / "card.wav").string();
    MSVirtualCardParams p;
    p.playback = "wav:" + wav;
    card = ms_virtual_card_new(MS_AU_SPEAKER_NAME, &p);
  }
  ~FileCardScene() {
    SoundManager::resetForTesting();
    platform::RunLoop::resetMainForTesting();
    if (!dir.empty()) std::filesystem::remove_all(dir);
  }
  FileCardScene(const FileCardScene&) = delete;
  FileCardScene& operator=(const FileCardScene&) = delete;
  std::shared_ptr<MediaSoundOutput> output() const { return std::make_shared<MediaSoundOutput>(card); }
  std::filesystem::path dir;
  std::string wav;
  MSSoundCard* card = nullptr;
};

// sox finds the ring-back's 425 Hz tone, for more than half a second, in what a file card played
// (the silence before it cut off).
void expectRingBackIn(const std::string& wav) {
  const std::string cmd = "sox '" + wav + "' -n silence 1 0.02 2% 1 0.05 2% stat 2>&1";
  FILE* pipe = ::popen(cmd.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string stat;
  char buf[256];
  while (std::fgets(buf, sizeof buf, pipe) != nullptr) stat += buf;
  ASSERT_EQ(::pclose(pipe), 0) << "sox failed: " << stat;
  std::smatch m;
  ASSERT_TRUE(std::regex_search(stat, m, std::regex(R"(Rough\s+frequency:\s+(\d+))"))) << stat;
  const double hz = std::stod(m[1]);
  EXPECT_NEAR(hz, 425.0, 425.0 * 0.02) << stat;
  ASSERT_TRUE(std::regex_search(stat, m, std::regex(R"(Length \(seconds\):\s+([0-9.]+))"))) << stat;
  EXPECT_GT(std::stod(m[1]), 0.5) << stat;
}

// The media engine plays the ring-back into a file card; sox finds the 425 Hz tone in what the
// card played.
TEST(SoundManagerMedia, RingBackReachesTheCard) {
  FileCardScene scene;
  ASSERT_NE(scene.card, nullptr);
  MSSoundCard* card = scene.card;
  auto output = scene.output();
  {
    // No ticker wakes for the sounds while none plays.
    EXPECT_FALSE(output->hasTicker());
    SoundManager::setOutput(output);
    SoundManager::setRandom([] { return 0u; });
    SoundManager::playRingBack();
    EXPECT_TRUE(output->isPlaying());
    EXPECT_TRUE(output->sounding());
    EXPECT_TRUE(output->hasTicker());
    EXPECT_TRUE(platform::RunLoop::main().runUntil([&] { return !output->isPlaying(); }, 20s))
        << "the ring-back never finished";
    EXPECT_FALSE(output->sounding()) << "a quiet manager leaves the card to the call";
    EXPECT_FALSE(output->hasTicker());
  }

  expectRingBackIn(scene.wav);

  // A system sound joins the ticker and leaves it at its end by itself.
  SoundManager::playSendMsg();
  EXPECT_TRUE(output->sounding());
  EXPECT_TRUE(platform::RunLoop::main().runUntil([&] { return !output->sounding(); }, 20s))
      << "the message beep kept the card";
  SoundManager::setOutput(nullptr);
  output.reset();
  ms_sound_card_destroy(card);

}

// A call's stream at 16000 Hz held the card and let it go: the ring-back that plays next runs
// the card at its own 8000 Hz, so sox still finds 425 Hz (at the call's rate it would be 850 Hz).
TEST(SoundManagerMedia, ASoundAfterACallPlaysAtItsOwnRate) {
  FileCardScene scene;
  ASSERT_NE(scene.card, nullptr);
  MSSoundCard* card = scene.card;
  auto output = scene.output();
  {
    // The call: its writer at its rate behind a source (a player with nothing open), on a ticker
    // of its own, then gone.
    MSTicker* ticker = ms_ticker_new();
    MSFilter* source = ms_filter_new_from_desc(&ms_file_player_desc);
    MSFilter* call = ms_sound_card_create_writer(card);
    int rate = 16000;
    ASSERT_EQ(ms_filter_call_method(call, MS_FILTER_SET_SAMPLE_RATE, &rate), 0);
    ms_filter_link(source, 0, call, 0);
    ms_ticker_attach(ticker, source);
    MSAuCardState held{};
    // The ticker's thread starts the card's unit.
    EXPECT_TRUE(platform::RunLoop::main().runUntil(
        [&] { return ms_au_card_get_state(card, &held) == 0 && held.unit_started == 1; }, 20s));
    ms_ticker_detach(ticker, source);
    ms_ticker_destroy(ticker);
    ms_filter_unlink(source, 0, call, 0);
    ms_filter_destroy(source);
    ms_filter_destroy(call);
    ASSERT_EQ(ms_au_card_get_state(card, &held), 0);
    EXPECT_EQ(held.unit_started, 0);
  }
  SoundManager::setOutput(output);
  SoundManager::setRandom([] { return 0u; });
  SoundManager::playRingBack();
  EXPECT_TRUE(platform::RunLoop::main().runUntil([&] { return !output->isPlaying(); }, 20s))
      << "the ring-back never finished";
  SoundManager::setOutput(nullptr);
  output.reset();
  ms_sound_card_destroy(card);
  expectRingBackIn(scene.wav);

}

// sox's RMS amplitude of |wav| through a band-pass of |low|..|high| Hz, or -1 when sox fails.
double bandRms(const std::string& wav, int low, int high) {
  const std::string cmd = "sox '" + wav + "' -n sinc " + std::to_string(low) + "-" + std::to_string(high) + " stat 2>&1";
  FILE* pipe = ::popen(cmd.c_str(), "r");
  if (pipe == nullptr) return -1;
  std::string stat;
  char buf[256];
  while (std::fgets(buf, sizeof buf, pipe) != nullptr) stat += buf;
  if (::pclose(pipe) != 0) return -1;
  std::smatch m;
  if (!std::regex_search(stat, m, std::regex(R"(RMS\s+amplitude:\s+([0-9.e+-]+))"))) return -1;
  return std::stod(m[1]);
}

// A call's stream at 16000 Hz plays a 1000 Hz tone on the card while the ring-back (8000 Hz)
// starts: the card plays both at once, each at its own pitch (the ring-back at the call's rate
// would be 850 Hz), and the ring-back for its whole second.
TEST(SoundManagerMedia, ASoundDuringACallIsMixedWithItAtItsOwnPitch) {
  FileCardScene scene;
  ASSERT_NE(scene.card, nullptr);
  MSSoundCard* card = scene.card;
  auto output = scene.output();
  const std::string tone = (scene.dir / "call.wav").string();
  ASSERT_EQ(std::system(("sox -q -n -r 16000 -c 1 -b 16 -e signed-integer '" + tone + "' synth 6 sine 1000 vol 0.3").c_str()), 0);
  MSTicker* ticker = ms_ticker_new();
  MSFilter* source = ms_filter_new_from_desc(&ms_file_player_desc);
  MSFilter* call = ms_sound_card_create_writer(card);
  int rate = 16000;
  ASSERT_EQ(ms_filter_call_method(call, MS_FILTER_SET_SAMPLE_RATE, &rate), 0);
  ASSERT_EQ(ms_filter_call_method(source, MS_FILE_PLAYER_OPEN, const_cast<char*>(tone.c_str())), 0);
  ms_filter_call_method_noarg(source, MS_FILE_PLAYER_START);
  ms_filter_link(source, 0, call, 0);
  ms_ticker_attach(ticker, source);
  MSAuCardState held{};
  EXPECT_TRUE(platform::RunLoop::main().runUntil(
      [&] { return ms_au_card_get_state(card, &held) == 0 && held.unit_started == 1; }, 20s));
  EXPECT_EQ(held.unit_rate, 16000u);

  SoundManager::setOutput(output);
  SoundManager::setRandom([] { return 0u; });
  SoundManager::playRingBack();
  EXPECT_TRUE(platform::RunLoop::main().runUntil([&] { return !output->isPlaying(); }, 20s))
      << "the ring-back never finished";
  ASSERT_EQ(ms_au_card_get_state(card, &held), 0);
  EXPECT_EQ(held.unit_rate, 16000u) << "the sound ran at the call's rate, not the call at the sound's";
  SoundManager::setOutput(nullptr);
  output.reset();
  ms_ticker_detach(ticker, source);
  ms_ticker_destroy(ticker);
  ms_filter_unlink(source, 0, call, 0);
  ms_filter_destroy(source);
  ms_filter_destroy(call);
  ms_sound_card_destroy(card);

  const double call1000 = bandRms(scene.wav, 950, 1050), ring425 = bandRms(scene.wav, 400, 450),
               octave850 = bandRms(scene.wav, 800, 900);
  EXPECT_GT(call1000, 0.05) << "the call's tone";
  EXPECT_GT(ring425, 0.05) << "the ring-back's tone";
  EXPECT_LT(octave850, ring425 / 5) << "the ring-back an octave high";
  // The ring-back alone (the band around it), from its start to its end: its whole second.
  const std::string cmd = "sox '" + scene.wav + "' -n sinc 400-450 silence 1 0.02 2% 1 0.05 2% stat 2>&1";
  FILE* pipe = ::popen(cmd.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string stat;
  char buf[256];
  while (std::fgets(buf, sizeof buf, pipe) != nullptr) stat += buf;
  ASSERT_EQ(::pclose(pipe), 0) << stat;
  std::smatch m;
  ASSERT_TRUE(std::regex_search(stat, m, std::regex(R"(Length \(seconds\):\s+([0-9.]+))"))) << stat;
  EXPECT_NEAR(std::stod(m[1]), 1.0, 0.15) << stat;
}

// With the media engine started, the output goes to the card calls use; that card captures, so
// the microphone check grants.
TEST(SoundManagerMedia, InstallTakesTheCallCardOfTheStartedEngine) {
  SoundManager::resetForTesting();
  ms_init();
  ASSERT_NE(ms_au_card_for_calls(), nullptr);
  EXPECT_TRUE(MediaSoundOutput::install());
  EXPECT_TRUE(SoundManager::detectMicrophoneEnbled());
  SoundManager::resetForTesting();
  ms_exit();
}

// A playback-only card refuses the microphone.
TEST(SoundManagerMedia, PlaybackOnlyCardRefusesTheMicrophone) {
  SoundManager::resetForTesting();
  MSVirtualCardParams p;
  MSSoundCard* card = ms_virtual_card_new(MS_AU_SPEAKER_NAME, &p);
  ASSERT_NE(card, nullptr);
  SoundManager::setOutput(std::make_shared<MediaSoundOutput>(card));
  EXPECT_FALSE(SoundManager::detectMicrophoneEnbled());
  SoundManager::resetForTesting();
  platform::RunLoop::resetMainForTesting();
  ms_sound_card_destroy(card);
}

}  // namespace

namespace {

using namespace std::chrono_literals;

// 10 ms windows of a 16-bit mono WAV whose level is well above silence.
int soundingWindows(const std::string& wav, int rate) {
  FILE* f = std::fopen(wav.c_str(), "rb");
  if (f == nullptr) return -1;
  std::vector<int16_t> s;
  int16_t buf[4096];
  std::fseek(f, 44, SEEK_SET);
  for (size_t n; (n = std::fread(buf, 2, 4096, f)) > 0;) s.insert(s.end(), buf, buf + n);
  std::fclose(f);
  const size_t w = static_cast<size_t>(rate / 100);
  int loud = 0;
  for (size_t at = 0; at + w <= s.size(); at += w) {
    double sum = 0;
    for (size_t i = at; i < at + w; ++i) sum += double(s[i]) * s[i];
    if (std::sqrt(sum / double(w)) > 1000) ++loud;
  }
  return loud;
}

// The engine bridge puts the sound output on the card of the engine it starts (a file card
// here), and takes it away before that engine goes: the ring tone plays while the engine runs,
// nothing plays after its destroy, and a restarted engine's card adds to the same file.
TEST(SoundManagerEngine, RingTonePlaysOnTheRunningEngineAndNothingAfterItsDestroy) {
  std::string tmpl = ::testing::TempDir() + "zuna-engine-sounds-XXXXXX";
  ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
  const std::filesystem::path dir = tmpl;
  const std::string wav = (dir / "card.wav").string();
  platform::Paths::setRootForTesting(dir / "home");
  Preference::resetForTesting();
  auto config = std::make_shared<platform::Config>();
  ASSERT_TRUE(config->apply("sound.device = virtual\nsound.virtual.playback = wav:" + wav + "\n").empty());
  platform::Config::setCurrent(config);
  auto clock = std::make_shared<platform::ManualClock>();
  platform::Clock::setCurrent(clock);
  platform::RunLoop::resetMainForTesting();
  auto& loop = platform::RunLoop::main();
  SoundManager::resetForTesting();
  TovoManager::resetForTesting();

  auto cardReleased = [] {
    MSAuCardState s{};
    return ms_au_card_get_state(ms_au_card_for_calls(), &s) == 0 && s.unit_started == 0;
  };
  // 10 ms windows at 8 kHz that the card dropped because the media ticker fell behind and caught
  // up in a burst (a loaded machine): those never reach the file, so each ring's count is what
  // sounded plus what was dropped.
  auto lateBytes = [] {
    MSAuCardState s{};
    return ms_au_card_get_state(ms_au_card_for_calls(), &s) == 0 ? s.late_flushed_bytes : 0u;
  };
  int dropped = 0;
  // One ring of 0.8 s at the files' 8 kHz, to its end (the card lets go of its unit). The
  // player's end reaches the main loop through the engine's events, which its 0.1 s step pumps;
  // the media ticker gets as much real time between steps, so the ring's 4 s repeat stays far.
  auto ringOnce = [&] {
    const uint32_t lateBefore = lateBytes();
    SoundManager::playRingTone();
    EXPECT_FALSE(cardReleased()) << "the ring tone did not reach the engine's card";
    for (int i = 0; i < 400 && !cardReleased(); ++i) {
      loop.advance(100ms);
      loop.runUntil(cardReleased, 100ms);
    }
    EXPECT_TRUE(cardReleased()) << "the ring tone never ended";
    dropped = static_cast<int>((lateBytes() - lateBefore) / 160);
    SoundManager::stopPlayEverything();
  };

  TovoManager::instance().mVoipType = 0;  // no account: nothing registers
  TovoManager::instance().startLibtovovoip();
  ASSERT_NE(TovoManager::runningCore(), nullptr);
  ringOnce();
  const int first = soundingWindows(wav, 8000);
  EXPECT_NEAR(first + dropped, 80, 8) << "one ring (" << dropped << " windows dropped late)";

  TovoManager::instance().destroyLibtovovoip();
  SoundManager::playRingTone();  // the engine's card is gone: no output, nothing plays
  loop.runPending();
  SoundManager::stopPlayEverything();
  EXPECT_EQ(soundingWindows(wav, 8000), first);

  TovoManager::instance().mVoipType = 0;
  TovoManager::instance().startLibtovovoip();
  ringOnce();
  EXPECT_NEAR(soundingWindows(wav, 8000) - first + dropped, 80, 8)
      << "the restarted engine's card adds a whole ring to the file (" << dropped << " windows dropped late)";
  TovoManager::instance().destroyLibtovovoip();

  SoundManager::resetForTesting();
  TovoManager::resetForTesting();
  platform::RunLoop::resetMainForTesting();
  platform::Clock::setCurrent(nullptr);
  platform::Config::setCurrent(nullptr);
  Preference::resetForTesting();
  platform::Paths::setRootForTesting({});
  std::filesystem::remove_all(dir);
}

// A sound device that never answers (here ALSA's file plug-in writing into a pipe nobody reads,
// as a busy device or a sound server that is not there): the ring-back of a call screen and the
// engine's end return at once, the log says why nothing sounds, and the engine runs on. The
// screen's steps run on a thread of their own so that a stall fails the case instead of hanging it.
TEST(SoundManagerEngine, ADeviceThatNeverAnswersStallsNeitherTheMainLoopNorTheCall) {
  std::string tmpl = ::testing::TempDir() + "zuna-engine-deaf-XXXXXX";
  ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
  const std::filesystem::path dir = tmpl;
  const std::string fifo = (dir / "device").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  platform::Paths::setRootForTesting(dir / "home");
  Preference::resetForTesting();
  auto config = std::make_shared<platform::Config>();
  ASSERT_TRUE(config->apply("sound.device = alsa\nsound.alsa.device = file:FILE=" + fifo + ",FORMAT=raw\n").empty());
  platform::Config::setCurrent(config);
  std::string logs;
  platform::Log::setCaptureForTesting(&logs);

  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
  bool engineRan = false;
  std::thread mainLoop([&] {
    platform::RunLoop::resetMainForTesting();
    platform::RunLoop::main();  // this thread is the main thread
    SoundManager::resetForTesting();
    TovoManager::resetForTesting();
    TovoManager::instance().mVoipType = 0;
    TovoManager::instance().startLibtovovoip();
    SoundManager::playRingBack();
    platform::RunLoop::main().runPending();
    SoundManager::stopPlayEverything();
    const bool ran = TovoManager::runningCore() != nullptr;
    TovoManager::instance().destroyLibtovovoip();
    SoundManager::resetForTesting();
    TovoManager::resetForTesting();
    platform::RunLoop::resetMainForTesting();
    std::lock_guard lock(mu);
    engineRan = ran;
    done = true;
    cv.notify_all();
  });
  bool returned = false;
  {
    std::unique_lock lock(mu);
    returned = cv.wait_for(lock, std::chrono::seconds(20), [&] { return done; });
  }
  EXPECT_TRUE(returned) << "the ring-back or the engine's end waited for the sound device";
  if (!returned) {
    // Read the pipe until the stalled steps end, so that the case can end.
    const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    char buf[4096];
    for (;;) {
      {
        std::lock_guard lock(mu);
        if (done) break;
      }
      pollfd p{reader, POLLIN, 0};
      if (::poll(&p, 1, 50) > 0 && ::read(reader, buf, sizeof buf) < 0) break;
    }
    ::close(reader);
  }
  mainLoop.join();
  platform::Log::setCaptureForTesting(nullptr);
  EXPECT_TRUE(engineRan) << "the engine stopped with the sound device";
  EXPECT_NE(logs.find("sound device file:FILE=" + fifo + ",FORMAT=raw does not answer"), std::string::npos) << logs;
  platform::Config::setCurrent(nullptr);
  Preference::resetForTesting();
  platform::Paths::setRootForTesting({});
  std::filesystem::remove_all(dir);
}

}  // namespace
