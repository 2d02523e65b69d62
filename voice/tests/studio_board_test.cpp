// The radio page, its tuner strips and volume knob on the manual clock; the walkie-talkie client
// against the development server on loopback where the page's server side matters.
#include <gtest/gtest.h>

#include <cmath>

#include "channel/channel_settings.h"
#include "devserver/walkie/server.h"
#include "platform/device.h"
#include "service/tests/service_test_support.h"
#include "store/preference.h"
#include "ui/application.h"
#include "utils/preferred_languages.h"
#include "voice/dq_audio_16k.h"
#include "voice/dq_rwt_socket.h"
#include "voice/dq_wt_view.h"
#include "voice/studio_board.h"
#include "voice/tests/walkie_screen_test.h"

using namespace std::chrono;

namespace {

// Tests the radio page, its tuner strips and volume knob, and the pad version with a picker. Tunes
// notes what a strip tells its delegate, while StudioTest runs a walkie-talkie server on loopback
// and points the client's settings at it; RadioPadTest adds the pad. Time-driven steps such as the
// tuning delay, the count-down and the button lock are moved by advance(), while logins and joins
// cross a socket and are awaited with runUntil. The pages read their stored preferences on
// opening, so a test writes those first.
struct Tunes : DQStudioTuneDelegate {
  std::vector<std::string> said;
  void beginFlashing() override { said.push_back("flash"); }
  void beginTuning() override { said.push_back("tune"); }
};

class StudioTest : public voicetest::WalkieScreenTest {
 protected:
  void SetUp() override {
    WalkieScreenTest::SetUp();
    walkie_server::Options o;
    // The client's config below must carry the same three key words, since commands are built and
    // read with them.
    o.keyWords = {0x01020304, 0x05060708, 0x090a0b0c};
    server = std::make_unique<walkie_server::Server>(o);
    server->addUser(1001, "pw");
    ASSERT_TRUE(server->start());
    settings.writeInt("myIDX", 1001);
    settings.writeString("myPassword", "pw");
    settings.writeString("RWTServerIP", "127.0.0.1");
    // The port is asked of the running server, so start() has to come before the settings are
    // written.
    settings.writeInt("RWTServerPort", server->port());
    DQRWTSocketHooks h;
    // The hook reads the member at each call, so a test brings the network up or down by setting
    // network.
    h.internetAvailable = [this] { return network; };
    h.netType = [] { return 3; };
    RWTConfig config;
    config.keyWords = {0x01020304, 0x05060708, 0x090a0b0c};
    useClient(h, config);
  }
  void TearDown() override {
    // The page goes first and the server last, so the page and the client are taken down while
    // what they talk to still exists.
    board.reset();
    PreferredLanguages::setForTesting({});
    WalkieScreenTest::TearDown();
    server.reset();
  }
  std::shared_ptr<StudioBoard> open() {
    board = std::make_shared<StudioBoard>();
    board->view();
    // The page becomes ready in a task queued on the main loop; without this run ready() would not
    // hold yet.
    platform::RunLoop::main().runPending();
    EXPECT_TRUE(board->ready());
    return board;
  }
  // Opened and shown with the network up: logged in, and the accepted login has told the page,
  // which tunes its channel.
  bool openShown() {
    network = true;
    open();
    board->viewWillAppear(false);
    board->viewDidAppear(false);
    // The login is a real exchange with the server, so it is waited for; the half second after it
    // belongs to the manual clock.
    if (!platform::RunLoop::main().runUntil([&] { return client->isLogged(); }, seconds(5))) return false;
    advance(milliseconds(500));
    return true;
  }
  std::vector<std::string> digits() { return {board->digitImage(0), board->digitImage(1), board->digitImage(2)}; }

  std::unique_ptr<walkie_server::Server> server;
  bool network = false;
  std::shared_ptr<StudioBoard> board;
};

}  // namespace

TEST(StudioTuner, StripsSnapToWholeEntries) {
  DQStudioChannelTable channel(ui::Rect(0, 0, 300, 40), false);
  DQStudioCountryTable language(ui::Rect(0, 0, 300, 40), false);
  // An entry of the channel strip is 54 wide: 80 is 1.48 entries and gives 1, 26 is 0.48 and gives
  // 0. On the language strip 70 gives 2 with dragEnd and 1 without, so the flag matters at the
  // same offset. Offsets below zero give 0.
  struct Case {
    DQStudioStrip* strip;
    double offset;
    bool dragEnd;
    int32_t position;
  } cases[] = {{&channel, 80, true, 1},    {&channel, 26, true, 0},   {&channel, 80, false, 1},
               {&channel, -5, true, 0},    {&language, 100, true, 2}, {&language, 100, false, 2},
               {&language, 70, true, 2},   {&language, 70, false, 1}, {&language, -1, false, 0}};
  for (const auto& c : cases) EXPECT_EQ(c.strip->snapAt(c.offset, c.dragEnd), c.position) << c.offset;
  // The strip has four rows more than the 18 languages of the pad's picker; row 20, with the code
  // x3, is one of those.
  EXPECT_EQ(language.rows().size(), 22u);
  EXPECT_EQ(channel.rows().size(), 13u);
  EXPECT_EQ(studio::languageCode(2), "fr");
  EXPECT_EQ(studio::languageCode(12), "ru");
  EXPECT_EQ(studio::languageName(12).substr(0, 1), "P");  // a Latin capital P
  EXPECT_EQ(studio::languageCode(20), "x3");
  // The region does not hinder the match: "ko-KR" finds the row of "ko".
  EXPECT_EQ(studio::languagePositionFor("ko-KR"), 7);
  EXPECT_EQ(studio::languagePositionFor("x1"), -1) << "the blank rows are never chosen";
}

TEST_F(StudioTest, AStripTunesOnlyWhenItRestsOnAnotherEntry) {
  DQStudioChannelTable strip(ui::Rect(0, 0, 300, 40), false);
  Tunes tunes;
  strip.setTuneDelegate(&tunes);
  strip.setContentOffset({80, 0});
  // Coming to rest moves the strip from 80 to 54, the start of entry 1, at once; the delegate
  // hears of it a full second later.
  strip.scrollViewDidEndDecelerating(strip);
  EXPECT_EQ(strip.contentOffset().x, 54);
  advance(milliseconds(999));
  EXPECT_TRUE(tunes.said.empty());
  advance(milliseconds(1));
  EXPECT_EQ(tunes.said, (std::vector<std::string>{"flash", "tune"}));
  EXPECT_EQ(strip.position(), 1);
  // 60 snaps back to 54, which is still entry 1, so no new tuning is due.
  strip.setContentOffset({60, 0});
  // The false says that no deceleration follows, so the end of the drag is itself the moment of
  // rest.
  strip.scrollViewDidEndDraggingWillDecelerate(strip, false);
  advance(seconds(1));
  EXPECT_EQ(tunes.said.size(), 2u) << "back on the entry it rested on";
}

TEST_F(StudioTest, TheKnobSetsTheVolumeWithinItsTurn) {
  // Stored before the knob is made, because the knob takes its first angle from this value.
  Preference::writeFloatWithVal("AmpRatio", 1.0f);
  DQStudioVolume knob(ui::Rect(0, 0, 100, 100));
  EXPECT_NEAR(knob.angle(), 2.17196, 1e-6);
  // Clockwise in small steps around the centre (41, 50), far past the end.
  knob.touchBegan({41 + 40, 50});
  // 60 steps of 0.1 make 6 radians, nearly a full circle. The y axis points down, so a growing
  // angle turns clockwise on the screen. The ratio must stop at 1.8 however far the finger goes
  // on.
  for (int i = 1; i <= 60; ++i) {
    const double a = i * 0.1;
    knob.touchMoved({41 + 40 * std::cos(a), 50 + 40 * std::sin(a)});
  }
  knob.touchEnded();
  EXPECT_NEAR(DQAudioMsg::instance()->ratio(), 1.8, 1e-4);
  // The ratio is also stored, so the limit has to hold for the preference as well as for the
  // player.
  EXPECT_NEAR(Preference::readFloatWithDefault("AmpRatio", 0), 1.8, 1e-4);
}

TEST_F(StudioTest, FirstOpeningPicksTheDeviceLanguage) {
  // A known language stores its row on opening. An unknown one leaves -1 in place and falls back
  // to English when the page first tunes.
  struct Case {
    const char* device;
    const char* code;
    int64_t stored;  // -1: nothing stored before the first tuning
  } cases[] = {{"fr-FR", "fr", 2}, {"xx-YY", "en", -1}};
  for (const auto& c : cases) {
    // Puts back the mark for "nothing chosen", since the first case stores row 2 and the second
    // would open with it.
    Preference::writeIntWithVal("StudioLang", -1);
    PreferredLanguages::setForTesting({c.device});
    open();
    EXPECT_EQ(Preference::readIntWithDefault("StudioLang", -1), c.stored) << c.device;
    // The first tuning comes within this second and writes the language code. In the second case
    // "fr" is still stored from the first, so "en" shows that a new value was written.
    advance(seconds(1));
    EXPECT_EQ(Preference::readStringWithDefault("StudioLanguage", ""), c.code) << c.device;
    EXPECT_EQ(Preference::readIntWithDefault("StudioChannel", -1), 0) << c.device;
    board.reset();
  }
}

TEST_F(StudioTest, DisplayDigitsAndLamps) {
  open();
  struct Case {
    int n;
    std::vector<std::string> images;
  } cases[] = {{7, {"seg0.png", "seg0.png", "seg7.png"}},
               {48, {"seg0.png", "seg4.png", "seg8.png"}},
               {1234, {"seg2.png", "seg3.png", "seg4.png"}},
               {-1, {"sega.png", "sega.png", "sega.png"}}};
  for (const auto& c : cases) {
    board->setLEDNum(c.n);
    EXPECT_EQ(digits(), c.images) << c.n;
  }
  board->refreshRoomMemberCount(7);
  EXPECT_EQ(digits(), (std::vector<std::string>{"seg0.png", "seg0.png", "seg7.png"}));
  // The count is kept outside the page object, which lets a page opened later start from it.
  EXPECT_EQ(StudioBoard::lastMemberCount(), 7);
  EXPECT_EQ(board->lights(), "000") << "not logged in";
  // Flashing must not light a lamp either while the client is not logged in.
  board->beginFlashing();
  EXPECT_EQ(board->lights(), "000");
}

TEST_F(StudioTest, ATalkHeldToTheEndReleasesItselfAndLocksTheButton) {
  open();
  ASSERT_TRUE(board->holdBtn()->touchDown());
  EXPECT_TRUE(DQAudio16K::instance()->IsRecording());
  EXPECT_EQ(board->lights(), "030");
  EXPECT_EQ(digits(), (std::vector<std::string>{"seg0.png", "seg4.png", "seg8.png"}));
  std::vector<int> shown;
  // The count starts at 48 and the first second shows 47, so the 48th shows 0 and ends the talk.
  // The button is never released by the test.
  for (int s = 0; s < 48; ++s) {
    advance(seconds(1));
    shown.push_back(board->recTime());
  }
  EXPECT_EQ(shown.front(), 47);
  EXPECT_EQ(shown.back(), 0);
  EXPECT_FALSE(board->talking());
  EXPECT_FALSE(DQAudio16K::instance()->IsRecording());
  EXPECT_EQ(beeps, (std::vector<std::string>{"begin", "end"}));
  EXPECT_FALSE(board->holdBtn()->isEnabled());
  // A full talk of 48 s locks the button for 7 s, checked to the millisecond on both sides.
  advance(milliseconds(6999));
  EXPECT_FALSE(board->holdBtn()->isEnabled());
  advance(milliseconds(1));
  EXPECT_TRUE(board->holdBtn()->isEnabled());
}

TEST_F(StudioTest, ShownThePageTunesAndLeavingDisconnectsAtOnce) {
  ASSERT_TRUE(openShown());
  ASSERT_TRUE(platform::RunLoop::main().runUntil([&] { return StudioBoard::lastMemberCount() == 1; }, seconds(5)));
  EXPECT_EQ(board->lights(), "111");
  // The channel word is the two letters of the language code followed by the channel number: 0x65
  // 0x6E is "en", and row 0 of the strip is channel 1.
  EXPECT_EQ(server->membersOf(0x656E0001), 1u);
  board->viewDidDisappear(false);
  EXPECT_FALSE(client->isLogged());
  // The client is logged out at once, but the server learns of it over the socket and so is waited
  // for.
  ASSERT_TRUE(platform::RunLoop::main().runUntil([&] { return !server->isOnline(1001); }, seconds(5)));
  // Opened again, it shows the last count until a new one comes.
  board.reset();
  // Releasing the page after it has disappeared must not log out a second time.
  EXPECT_EQ(logouts, 1);
  // With the network down no login can bring a fresh count, so the 001 must come from the kept
  // one.
  network = false;
  open();
  EXPECT_EQ(digits(), (std::vector<std::string>{"seg0.png", "seg0.png", "seg1.png"}));
}

TEST_F(StudioTest, APressRightAfterARetuneWaitsOutTheLockAndRunsOneCountDown) {
  ASSERT_TRUE(openShown());
  ASSERT_TRUE(platform::RunLoop::main().runUntil([&] { return server->membersOf(0x656E0001) == 1; }, seconds(5)));
  auto* talk = board->holdBtn();
  ASSERT_TRUE(talk->touchDown());
  advance(seconds(3));
  ASSERT_TRUE(talk->touchUp(true));
  // A talk of 3 s locks the button for 3 s; the page is tuned to channel 2 meanwhile.
  auto* strip = board->channelStrip();
  // 54 is one entry to the right, row 1, which is channel 2.
  strip->setContentOffset({54, 0});
  strip->scrollViewDidEndDecelerating(*strip);
  // One second for the strip's tuning delay, and then 250 ms between leaving the old channel and
  // joining the new one.
  advance(seconds(1));
  advance(milliseconds(250));  // the join follows the leave
  ASSERT_TRUE(platform::RunLoop::main().runUntil(
      [&] { return server->membersOf(0x656E0002) == 1 && server->membersOf(0x656E0001) == 0; }, seconds(5)));
  EXPECT_FALSE(talk->touchDown()) << "still locked 1.25 s after the release";
  // 1250 ms have passed since the release, so 1749 more make 2999 and the last millisecond
  // completes the 3 s lock. The retune must neither shorten nor lengthen it.
  advance(milliseconds(1749));
  EXPECT_FALSE(talk->touchDown());
  advance(milliseconds(1));
  ASSERT_TRUE(talk->touchDown());
  EXPECT_TRUE(board->talking());
  // A second press while talking starts nothing more: the seconds count down one at a time.
  EXPECT_TRUE(talk->touchDown());
  std::vector<int> shown;
  for (int s = 0; s < 3; ++s) {
    advance(seconds(1));
    shown.push_back(board->recTime());
  }
  // A second timer started by the extra press would take two off each second and show 46, 44, 42.
  EXPECT_EQ(shown, (std::vector<int>{47, 46, 45}));
  ASSERT_TRUE(talk->touchUp(true));
  EXPECT_FALSE(DQAudio16K::instance()->IsRecording());
  advance(seconds(3));
  ASSERT_TRUE(talk->touchDown());
  advance(seconds(1));
  EXPECT_EQ(board->recTime(), 47) << "one count-down for the next talk too";
  // The extra press adds no "begin", and the third talk is still open, so its "end" is missing.
  EXPECT_EQ(beeps, (std::vector<std::string>{"begin", "end", "begin", "end", "begin"}));
}

TEST_F(StudioTest, ThePageGoingAfterTheServiceMakesNoNewService) {
  // The program ending: the service goes first, the windows and their pages after it.
  DQWTTalkHooks t;
  // The talk view is given the fixture's own client and a silent beep, so neither has to be
  // fetched from the service that is about to go.
  t.client = [this]() -> DQRWTSocket& { return *client; };
  t.beep = [](bool) {};
  DQWTTalkView::setHooks(std::move(t));
  open();
  DQService::resetForTesting();
  board.reset();
  // The page's own teardown must not bring the service back to life.
  EXPECT_FALSE(DQService::exists());
}

namespace {

class RadioPadTest : public StudioTest {
 protected:
  void TearDown() override {
    // The pad uses the client and the server, so it is released before the base class takes them
    // down.
    pad.reset();
    StudioTest::TearDown();
  }
  void openPad() {
    pad = std::make_shared<RadioPadViewController>();
    pad->view();
    platform::RunLoop::main().runPending();
  }
  std::shared_ptr<RadioPadViewController> pad;
};

}  // namespace

TEST_F(RadioPadTest, ThePickerTunesItsChannelAndLeavesTheLanguageSetting) {
  // The stored code and the stored row disagree on purpose: row 1 is "es". Joining "es" shows that
  // the pad goes by the row, and "en" at the end shows that it leaves the code alone.
  Preference::writeStringWithVal("StudioLanguage", "en");
  Preference::writeIntWithVal("StudioLang", 1);
  Preference::writeIntWithVal("StudioChannel", 3);
  // The count outlives a page and may come from an earlier test, so it is compared with its value
  // here and not with a fixed number.
  const int phoneCount = StudioBoard::lastMemberCount();
  network = true;
  openPad();
  auto* picker = pad->picker();
  ASSERT_EQ(picker->numberOfComponents(), 2);
  EXPECT_EQ(picker->numberOfRowsInComponent(0), 18);
  EXPECT_EQ(picker->numberOfRowsInComponent(1), 10);
  EXPECT_EQ(picker->titleForRow(3, 0), "中文");
  EXPECT_EQ(picker->titleForRow(17, 0), studio::languageName(17));
  EXPECT_EQ(picker->titleForRow(9, 1), "10");
  EXPECT_EQ(picker->visibleText(), "[Espãnol] | [4]");
  pad->viewDidAppear(false);
  ASSERT_TRUE(platform::RunLoop::main().runUntil([&] { return client->isLogged(); }, seconds(5)));
  advance(milliseconds(500));  // the accepted login tells the pad, which tunes
  // "es" channel 4, then the server's count of one listener shown as text.
  ASSERT_TRUE(platform::RunLoop::main().runUntil([&] { return server->membersOf(0x65730004) == 1; }, seconds(5)));
  ASSERT_TRUE(platform::RunLoop::main().runUntil([&] { return pad->peopleText() == "1"; }, seconds(5)));
  EXPECT_EQ(StudioBoard::lastMemberCount(), phoneCount) << "the phone page's count is its own";

  // Each turn moves one wheel and the other keeps its row: "fr" with row 3 is 0x66720004, and row
  // 9 then makes it 0x6672000A, channel 10.
  struct Turn {
    int wheel, row;
    uint32_t channel;  // the channel word joined afterwards
    int64_t lang, ch;  // the stored rows
  } turns[] = {{0, 2, 0x66720004, 2, 3}, {1, 9, 0x6672000A, 2, 9}, {0, 7, 0x6B6F000A, 7, 9}};
  uint32_t before = 0x65730004;
  for (const auto& t : turns) {
    ASSERT_TRUE(picker->turnTo(t.wheel, t.row));
    // The picker tunes as soon as it is turned, without the strip's one-second delay.
    advance(milliseconds(250));  // the join follows the leave
    // Both counts are awaited: the new channel has been joined and the previous one has been left.
    ASSERT_TRUE(platform::RunLoop::main().runUntil(
        [&] { return server->membersOf(t.channel) == 1 && server->membersOf(before) == 0; }, seconds(5)))
        << std::hex << t.channel;
    EXPECT_EQ(Preference::readIntWithDefault("StudioLang", -1), t.lang);
    EXPECT_EQ(Preference::readIntWithDefault("StudioChannel", -1), t.ch);
    before = t.channel;
  }
  EXPECT_EQ(Preference::readStringWithDefault("StudioLanguage", ""), "en");
  EXPECT_FALSE(picker->turnTo(1, 10)) << "no eleventh channel";
  // A disabled picker refuses a row that does exist, and its selection stays at row 9.
  picker->setEnabled(false);
  EXPECT_FALSE(picker->turnTo(1, 0));
  EXPECT_EQ(picker->selectedRowInComponent(1), 9);

  // The slider sets the playback volume within the knob's range.
  struct Slide {
    float to, ratio;
  } slides[] = {{1.5f, 1.5f}, {3.0f, 1.8f}, {-1.0f, 0.0f}};
  for (const auto& s : slides) {
    pad->volume()->slideTo(s.to);
    EXPECT_NEAR(DQAudioMsg::instance()->ratio(), s.ratio, 1e-6) << s.to;
    EXPECT_NEAR(Preference::readFloatWithDefault("AmpRatio", -1), s.ratio, 1e-6) << s.to;
  }
}

TEST_F(RadioPadTest, ATalkCountsDownInThePeopleLabelBeepsAndLocksTheButton) {
  // A talk of 24 s locks the button for 5 s and one of 48 s for 7 s, so the lock grows with the
  // talk but not in proportion.
  struct Case {
    int heldSeconds;  // 48: held to the end, the talk releases itself
    const char* atRelease;
    milliseconds lock;
  } cases[] = {{24, "24", milliseconds(5000)}, {48, "0", milliseconds(7000)}};
  for (const auto& c : cases) {
    beeps.clear();
    openPad();
    ASSERT_TRUE(pad->ready());
    pad->refreshRoomMemberCount(5);
    EXPECT_EQ(pad->peopleText(), "5");
    auto* talk = pad->holdBtn();
    ASSERT_TRUE(talk->touchDown());
    EXPECT_TRUE(DQAudio16K::instance()->IsRecording());
    EXPECT_EQ(pad->peopleText(), "48");
    EXPECT_EQ(beeps, (std::vector<std::string>{"begin"}));
    // A count that arrives during a talk is kept without being shown; the label turns to 6 once
    // the talk is over.
    pad->refreshRoomMemberCount(6);
    EXPECT_EQ(pad->peopleText(), "48") << "the seconds stay while talking";
    // Stops one second before the release: 23 steps of a 24 s talk leave 48 - 24 + 1 = 25 in the
    // label, and 47 steps of a full one leave 1.
    for (int s = 1; s < c.heldSeconds; ++s) advance(seconds(1));
    EXPECT_EQ(pad->peopleText(), std::to_string(48 - c.heldSeconds + 1));
    advance(seconds(1));
    // At 48 the last second ends the talk by itself and the label is back on the count, so the
    // seconds are read and the button released for the shorter talk alone.
    if (c.heldSeconds < 48) {
      EXPECT_EQ(pad->peopleText(), c.atRelease);
      ASSERT_TRUE(talk->touchUp(true));
    }
    EXPECT_FALSE(pad->talking()) << c.heldSeconds;
    EXPECT_FALSE(DQAudio16K::instance()->IsRecording());
    EXPECT_EQ(beeps, (std::vector<std::string>{"begin", "end"}));
    EXPECT_EQ(pad->peopleText(), "6") << "the last count again";
    EXPECT_EQ(RadioPadViewController::lastMemberCount(), 6);
    EXPECT_FALSE(talk->touchDown());
    advance(c.lock - milliseconds(1));
    EXPECT_FALSE(talk->isEnabled()) << c.heldSeconds;
    advance(milliseconds(1));
    EXPECT_TRUE(talk->isEnabled()) << c.heldSeconds;
    EXPECT_EQ(RadioPadViewController::instance(), nullptr);
    EXPECT_EQ(StudioBoard::instance(), nullptr) << "no stream goes to the pad";
    pad.reset();
  }
}

TEST_F(RadioPadTest, APressBeforeTheAudioIsPreparedDoesNothing) {
  pad = std::make_shared<RadioPadViewController>();
  pad->view();
  EXPECT_FALSE(pad->ready());
  // Called directly, since the guard must hold in the method itself. The queued tasks have not
  // run, so the pad is not ready and neither a beep nor a recording may start.
  pad->startRecording();
  EXPECT_FALSE(pad->talking());
  EXPECT_FALSE(DQAudio16K::instance()->IsRecording());
  EXPECT_TRUE(beeps.empty());
  platform::RunLoop::main().runPending();
  // The refused press leaves no lock behind: once the queued tasks have run, the button can be
  // used.
  EXPECT_TRUE(pad->holdBtn()->isEnabled());
}
