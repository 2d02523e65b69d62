// The voice memo overlay and the floating voice player on a manual clock, recording from and
// playing to a virtual card whose slices the test runs by hand.
#include <gtest/gtest.h>

#include <set>

#include "kwvoip/media/ms_au_card.h"
#include "kwvoip/media/ms_devices.h"
#include "platform/device.h"
#include "platform/notification_center.h"
#include "platform/threads.h"
#include "service/tests/service_test_support.h"
#include "ui/animation.h"
#include "ui/gesture.h"
#include "ui/window.h"
#include "voice/memo_views.h"
#include "voice/voice_memos.h"
#include "voice/tests/voice_test_util.h"

using namespace std::chrono;
using voicetest::waitFor;

namespace {

// Takes the memo overlay from opening to the owner's callbacks, then plays clips recorded that way
// in the floating player. Two clocks run apart: advance moves the countdown, the flips and the
// ring timer, while slices moves audio through the card, so a test can let 50 seconds pass with
// one second of sound. Encoding and decoding go on at their own pace, so tests wait for their
// counters before checking files or running more slices. The recorder and player share the one
// DQAudioMsg engine, which the fixture clears before and after each test.
struct OwnerLog {
  std::vector<std::string> calls;
  // Filled by finishRecording, or set beforehand by a test that cancels, so that clickCancel knows
  // which file to look for.
  std::optional<std::string> file;
  // Starts as true, so a cancel callback that never looked at the disk fails the check for a
  // deleted file.
  bool fileExistedAtCancel = true;
};

class MemoViewsTest : public service_test::ServiceTest {
 protected:
  void SetUp() override {
    ServiceTest::SetUp();
    platform::Device::setState(platform::Device::phone());
    // Frames are worked out from these bounds. The tablet test changes them, so they are set again
    // for each test.
    ui::Screen::main().setBounds(ui::Rect(0, 0, 320, 568));
    DQAudioMsg::clear();
    MSVirtualCardParams p;
    p.capture = "sine:1000";
    p.manual = true;
    card = ms_virtual_card_new(MS_AU_VIRTUAL_NAME, &p);
    setVoiceSoundCard(card);
    host = std::make_shared<ui::View>(ui::Rect(0, 0, 320, 568));
  }
  void TearDown() override {
    // The engine goes first, then the card is uninstalled and only then destroyed, so nothing is
    // left pointing at a card that is gone.
    DQAudioMsg::clear();
    setVoiceSoundCard(nullptr);
    ms_sound_card_destroy(card);
    platform::RunLoop::main().runPending();
    platform::Device::setState(platform::Device::phone());
    ServiceTest::TearDown();
  }
  void advance(milliseconds d) { platform::RunLoop::main().advance(d); }
  // A slice is 120 samples, so 67 of them give 8040, just over one second at 8 kHz.
  void slices(int n) {
    for (int i = 0; i < n; ++i) ms_au_card_render(card, 120);
  }
  // Both callbacks keep a reference to the log, so it must outlive any answer the overlay still
  // owes.
  VoiceMemoOwner owner(OwnerLog& log) {
    return {[&log](const std::optional<std::string>& f) {
              log.calls.push_back("finishRecording");
              log.file = f;
            },
            [&log] {
              log.calls.push_back("clickCancel");
              // The disk is checked inside the callback, because only there can the order of
              // deleting and telling be seen.
              if (log.file) log.fileExistedAtCancel = std::filesystem::exists(platform::Paths::documents() / *log.file);
            }};
  }
  // Opens an overlay and waits for its recording to start.
  std::shared_ptr<DQRecorderView> openRecording(OwnerLog& log) {
    auto v = openVoiceMemoOverlay(*host, 1002, 0, owner(log));
    v->waitForRecorderStart();
    EXPECT_TRUE(DQAudioMsg::instance()->IsRecording());
    return v;
  }
  // Looks at the five tags from |first|, 100 for the overlay and 200 for the player, and returns
  // those whose ring has pulsed at least once. Pulses add up over a view's life.
  std::set<int> pulsed(ui::View& v, int first) {
    std::set<int> out;
    for (int t = first; t < first + 5; ++t) {
      auto r = std::dynamic_pointer_cast<DQRingView>(v.viewWithTag(t));
      if (r && r->pulses() > 0) out.insert(t);
    }
    return out;
  }
  // Records a clip of about one second through the overlay; its name.
  std::string recordOneSecond() {
    OwnerLog log;
    auto v = openRecording(log);
    slices(67);
    auto w = DQAudioMsg::instance()->audiowriter();
    // 320 bytes are 160 16-bit samples, one frame; with less than that pending, the encoder has
    // taken every whole frame.
    EXPECT_TRUE(waitFor([&] { return w->pendingBytes() < 320; }));
    v->done().sendActionsForControlEvents(ui::ControlEvent::TouchUpInside);
    // The owner gets the name when the flip ends, half a second after the tap. The log is local,
    // so this must happen before the return.
    advance(milliseconds(500));
    return log.file.value_or("");
  }

  MSSoundCard* card = nullptr;
  std::shared_ptr<ui::View> host;
};

}  // namespace

TEST_F(MemoViewsTest, LeftAloneTheOverlayCountsDownFrom49AndActsAsDone) {
  OwnerLog log;
  auto v = openRecording(log);
  // The phone overlay sits on the bottom edge: its top is at 568 - 215 = 353.
  EXPECT_EQ(v->frame(), ui::Rect(0, 568 - 215, 320, 215));
  slices(67);  // 8040 samples: 62 blocks of 128, 49 frames of 160
  auto w = DQAudioMsg::instance()->audiowriter();
  // The encoder lags behind the slices; waiting for frame 49 fixes the clip's length before the
  // clock moves. No slices run after this, so the 50 seconds of countdown add no sound.
  ASSERT_TRUE(waitFor([&] { return w->encodedFrames() == 49; }));
  std::vector<std::string> shown;
  // Tick n shows 50 - n, so the first entry is 49, the sixth, shown[5], is 44 and the fiftieth is
  // 0.
  for (int tick = 0; tick < 50; ++tick) {
    advance(seconds(1));
    shown.push_back(v->countLabel().text());
  }
  EXPECT_EQ(shown.front(), "49");
  EXPECT_EQ(shown[5], "44");
  EXPECT_EQ(shown.back(), "0");
  EXPECT_FALSE(DQAudioMsg::instance()->IsRecording()) << "the tick that shows 0 ends the recording";
  EXPECT_TRUE(log.calls.empty());
  advance(milliseconds(500));
  ASSERT_EQ(log.calls, std::vector<std::string>{"finishRecording"});
  ASSERT_TRUE(log.file.has_value());
  const auto clip = voicetest::readFile(platform::Paths::documents() / *log.file);
  // 6 bytes of head and 49 frames of 21 bytes: 1035 in all.
  ASSERT_EQ(clip.size(), 6u + 49u * 21u);
  EXPECT_EQ(std::string(clip.begin(), clip.begin() + 6), "#!AMR\n");
  // The count is shared by all overlays and is back at its start once this one has finished.
  EXPECT_EQ(DQRecorderView::remainingSeconds(), 49);
  EXPECT_FALSE(v->timersRunning());
  EXPECT_EQ(v->superview(), nullptr) << "the owner's side took the overlay away";
}

TEST_F(MemoViewsTest, DoneFlipsAndTellsTheOwnerHalfASecondLaterOnce) {
  OwnerLog log;
  auto v = openRecording(log);
  slices(40);
  advance(seconds(6));
  EXPECT_EQ(v->countLabel().text(), "44");
  v->done().sendActionsForControlEvents(ui::ControlEvent::TouchUpInside);
  EXPECT_EQ(v->done().runningTransition(), ui::ViewTransition::FlipFromBottom);
  v->cancel().sendActionsForControlEvents(ui::ControlEvent::TouchUpInside);  // in the flip: nothing
  // 499 ms and then 1 ms pin the callback to exactly half a second after the tap.
  advance(milliseconds(499));
  EXPECT_TRUE(log.calls.empty());
  advance(milliseconds(1));
  ASSERT_EQ(log.calls, std::vector<std::string>{"finishRecording"});
  ASSERT_TRUE(log.file.has_value());
  EXPECT_TRUE(std::filesystem::exists(platform::Paths::documents() / *log.file));
  // Gives a leftover timer, or the cancel tapped during the flip, time to cause a second call.
  advance(seconds(5));
  EXPECT_EQ(log.calls.size(), 1u);
}

TEST_F(MemoViewsTest, CancelDeletesTheClipBeforeTheOwnerHears) {
  OwnerLog log;
  auto v = openRecording(log);
  slices(40);
  // The name is read while the writer is still there, and goes into the log so that clickCancel
  // can look for the file.
  const std::string name = DQAudioMsg::instance()->audiowriter()->getFilename();
  log.file = name;
  ASSERT_TRUE(std::filesystem::exists(platform::Paths::documents() / name));
  v->cancel().sendActionsForControlEvents(ui::ControlEvent::TouchUpInside);
  advance(milliseconds(500));
  ASSERT_EQ(log.calls, std::vector<std::string>{"clickCancel"});
  EXPECT_FALSE(log.fileExistedAtCancel);
}

// The more level, the more rings, counted from tag 100 up: 99 moves none, 1500 one, 4100 three and
// 12000 all five.
TEST_F(MemoViewsTest, RingsFollowTheLevel) {
  OwnerLog log;
  auto v = openRecording(log);
  struct Case {
    float amp;
    std::set<int> rings;
  } cases[] = {{99, {}}, {1500, {100}}, {4100, {100, 101, 102}}, {12000, {100, 101, 102, 103, 104}}};
  for (const auto& c : cases) {
    // A new overlay for each level, since a ring that pulsed once would still count in the next
    // round. Its owner is empty, so ending it calls nobody.
    auto fresh = openVoiceMemoOverlay(*host, 1002, 0, {});
    fresh->waitForRecorderStart();
    // The level is set by hand and no slices run, so the card's tone plays no part in the result.
    DQAudioMsg::instance()->setAvgAmp(c.amp);
    fresh->drawAmp();
    EXPECT_EQ(pulsed(*fresh, 100), c.rings) << c.amp;
    fresh->onClick(nullptr);
  }
  v->onClick(nullptr);
}

// Three seconds bring the first overlay to 47. The count is shared, so the second must set it
// back, or its first tick would go on from there.
TEST_F(MemoViewsTest, ASecondOverlayStartsAgainAt49) {
  OwnerLog log;
  auto v = openRecording(log);
  advance(seconds(3));
  EXPECT_EQ(v->countLabel().text(), "47");
  v->cancel().sendActionsForControlEvents(ui::ControlEvent::TouchUpInside);
  advance(milliseconds(500));
  OwnerLog second;
  auto w = openRecording(second);
  advance(seconds(1));
  EXPECT_EQ(w->countLabel().text(), "49");
}

TEST_F(MemoViewsTest, WithoutAMicrophoneNothingCountsAndDoneHandsNone) {
  MSVirtualCardParams p;
  p.manual = true;
  // This card has no microphone, so recording does not start and the label stays empty. Done still
  // answers the owner, with no file name.
  MSSoundCard* speakerOnly = ms_virtual_card_new(MS_AU_SPEAKER_NAME, &p);
  setVoiceSoundCard(speakerOnly);
  OwnerLog log;
  auto v = openVoiceMemoOverlay(*host, 1002, 0, owner(log));
  v->waitForRecorderStart();
  advance(seconds(3));
  EXPECT_EQ(v->countLabel().text(), "");
  v->done().sendActionsForControlEvents(ui::ControlEvent::TouchUpInside);
  advance(milliseconds(500));
  ASSERT_EQ(log.calls, std::vector<std::string>{"finishRecording"});
  EXPECT_EQ(log.file, std::nullopt);
  // The fixture's card is put back before the other one is destroyed; TearDown takes care of only
  // its own.
  setVoiceSoundCard(card);
  ms_sound_card_destroy(speakerOnly);
}

TEST_F(MemoViewsTest, TappedMemoPlaysToTheEndAndThePlayerCloses) {
  const std::string name = recordOneSecond();
  ASSERT_FALSE(name.empty());
  auto hooks = DQService::hooks();
  // Emptied first, so a playVoice hook in use afterwards can only be the one installVoiceMemos put
  // in.
  hooks.playVoice = nullptr;
  installVoiceMemos(hooks);
  DQService::setHooks(hooks);
  int finished = 0;
  auto& center = platform::NotificationCenter::defaultCenter();
  auto obs = platform::ScopedObserver(center, center.addObserver("NOTI_FINISHPLAYING", [&](const auto&) { ++finished; }));
  DQMsg m;
  m.attachPath = name;
  DQService::sharedService().playVoiceMsg(m);
  platform::RunLoop::main().runPending();
  auto player = currentVoicePlayer();
  ASSERT_TRUE(player);
  // Centred on the 320 x 568 screen: (320 - 290) / 2 = 15 and (568 - 200) / 2 = 184. The speaker
  // is centred in the player the same way: (290 - 72) / 2 = 109 and (200 - 72) / 2 = 64.
  EXPECT_EQ(player->frame(), ui::Rect(15, 184, 290, 200));
  EXPECT_EQ(player->speaker().frame(), ui::Rect(109, 64, 72, 72));
  EXPECT_FALSE(DQService::sharedService().window()->isHidden());
  auto engine = DQAudioMsg::instance();
  ASSERT_TRUE(engine->IsPlaying());
  auto reader = engine->audioreader();
  // Set before any slice has run; the ring timer then reads 4100 and moves three rings, as in the
  // overlay.
  engine->setAvgAmp(4100);
  advance(milliseconds(250));
  EXPECT_EQ(pulsed(*player, 200), (std::set<int>{200, 201, 202}));
  // The limit of 2000 slices is 30 seconds of sound for a clip of about one, so a clip that never
  // ends fails the test instead of hanging it. The loop leaves once everything decoded has been
  // played, and the wait below gives the engine time to notice.
  for (int i = 0; i < 2000 && engine->IsPlaying(); ++i) {
    ASSERT_TRUE(waitFor([&] { return reader->buffered() >= 240 || reader->decodedAll() || !engine->IsPlaying(); }));
    slices(1);
    if (reader->decodedAll() && reader->buffered() == 0) break;
  }
  ASSERT_TRUE(waitFor([&] { return !engine->IsPlaying(); }));
  ASSERT_TRUE(platform::RunLoop::main().runUntil([&] { return finished > 0; }));
  // One more pass, so that a second notification, if posted, would be counted.
  platform::RunLoop::main().runPending();
  EXPECT_EQ(finished, 1);
  EXPECT_EQ(currentVoicePlayer(), nullptr);
  EXPECT_TRUE(DQService::sharedService().window()->isHidden());
  EXPECT_FALSE(player->ringTimerRunning());
}

TEST_F(MemoViewsTest, ATapStopsThePlayerAtOnceAndTellsTheOwnerOnce) {
  const std::string name = recordOneSecond();
  int finished = 0;
  auto player = showVoicePlayer(name, [&] { ++finished; });
  ASSERT_TRUE(player);
  ASSERT_TRUE(DQAudioMsg::instance()->IsPlaying());
  auto tap = std::dynamic_pointer_cast<ui::TapGestureRecognizer>(player->gestureRecognizers().at(0));
  ASSERT_TRUE(tap);
  // No run loop pass follows: the engine, the speaker and the owner's callback must all be done
  // when the tap returns.
  tap->simulateTap();
  EXPECT_FALSE(DQAudioMsg::instance()->IsPlaying());
  EXPECT_FALSE(DQAudioMsg::instance()->IsOpenSpeaker());
  EXPECT_EQ(finished, 1);
  // The player is still held here, so it can be tapped and told again after closing; neither may
  // reach the owner a second time.
  tap->simulateTap();
  player->finishPlaying();  // the engine's call, had the clip ended meanwhile
  platform::RunLoop::main().runPending();
  EXPECT_EQ(finished, 1);
}

// An empty name, a parent directory or a name with a slash gives no player, yet the callback still
// runs once before the call returns, so an owner waiting for the end is not left waiting.
TEST_F(MemoViewsTest, OnlyPlainNamesPlay) {
  for (const char* bad : {"", "..", "../x", "/etc/passwd", "a/b"}) {
    int finished = 0;
    EXPECT_EQ(showVoicePlayer(bad, [&] { ++finished; }), nullptr) << bad;
    EXPECT_EQ(finished, 1);
    EXPECT_FALSE(DQAudioMsg::instance()->IsPlaying());
  }
}

TEST_F(MemoViewsTest, TabletGeometry) {
  platform::Device::setState(platform::Device::tablet());
  ui::Screen::main().setBounds(ui::Rect(0, 0, 1024, 768));
  OwnerLog log;
  auto v = openVoiceMemoOverlay(*host, 1002, 0, owner(log));
  v->waitForRecorderStart();
  // Worked out from the 1024 x 768 screen, although the host view is still 320 x 568: top at 368,
  // width 704, height 360.
  EXPECT_EQ(v->frame(), ui::Rect(0, 768 - 400, 1024 - 320, 360));
  EXPECT_EQ(v->countLabel().frame(), ui::Rect(1024.0 / 3, 360 - 200, 704 * 0.38, 40));
  EXPECT_EQ(v->done().frame(), ui::Rect(704 * 0.55, 360 * 0.73, 704 * 3.0 / 8, 54));
  auto ring = std::dynamic_pointer_cast<DQRingView>(v->viewWithTag(104));
  ASSERT_TRUE(ring);
  EXPECT_EQ(ring->radius(), 130);
  v->onClick(nullptr);
  // Built by hand without being shown, so initPlayerView must be called before its speaker and
  // rings exist.
  auto player = std::make_shared<DQPlayerView>(ui::Rect(0, 0, 290, 200));
  player->initPlayerView();
  EXPECT_EQ(player->speaker().frame(), ui::Rect(73, 28, 144, 144));
  auto pr = std::dynamic_pointer_cast<DQRingView>(player->viewWithTag(203));
  ASSERT_TRUE(pr);
  // Tag 203 is ring 3, counted from 0: radius 15 + 180 = 195 and line width 15 + 45 = 60. Its
  // frame is taller than the player's 200.
  EXPECT_EQ(pr->radius(), 15 + 60 * 3);
  EXPECT_EQ(pr->lineWidth(), 15 + 15 * 3);
  EXPECT_EQ(pr->frame(), ui::Rect(0, 0, 290, 335));
}
