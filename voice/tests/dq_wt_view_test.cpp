// The walkie-talkie pop-up and its clip queue on the manual clock, the engines on a hand-run
// virtual card; the client is not connected, so presence comes from the test.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "channel/channel_settings.h"
#include "platform/device.h"
#include "platform/paths.h"
#include "service/tests/service_test_support.h"
#include "voice/dq_audio_16k.h"
#include "voice/dq_rwt_socket.h"
#include "voice/dq_wt_queue.h"
#include "voice/dq_wt_view.h"
#include "voice/tests/walkie_screen_test.h"
#include "voice/tests/voice_test_util.h"

using namespace std::chrono;

namespace {

// Drives the talk pop-up through its hold button and checks what comes out: clips handed to
// sendClip, beeps, clip files on disk and the friends whose names are looked up. The fixture's
// hooks read and write its own maps and vectors, so a test sets a friend's presence before a touch
// and reads the results after it. Time moves only through advance, and posted work runs when the
// main run loop is run. The clip queue and the audio engines are shared by the whole process, so a
// test must not leave clips behind for the next.
struct Host : DQWTDelegate {
  int closed = 0;
  void closeWT() override { ++closed; }
};

class WalkiePopupTest : public voicetest::WalkieScreenTest {
 protected:
  void SetUp() override {
    WalkieScreenTest::SetUp();
    // The queue outlives a test, and a pop-up plays what it finds there when it opens, so a
    // leftover clip would add names and playback to the next test.
    DQWTQueue::getQ().clear();
    DQRWTSocketHooks h;
    h.internetAvailable = [] { return false; };  // never connects
    // The map's operator[] gives 0 to a friend no test has set, so this hook returns a value for
    // everyone; 0 is the presence for which a talk is recorded as a clip.
    h.rwtstatusOf = [this](int32_t i) -> std::optional<int> { return presence[i]; };
    DQWTTalkHooks t;
    t.sendClip = [this](const DQMsg& m) { sent.push_back(m); };
    // Each lookup is logged, which lets a test read the order in which the pop-up turned to its
    // friends.
    t.nickname = [this](int32_t i) {
      shownFriends.push_back(i);
      return "friend" + std::to_string(i);
    };
    // Writes into the map that rwtstatusOf reads, so a status the pop-up sets is seen by its next
    // query and by the test.
    t.setRwtstatus = [this](int32_t i, int s) { presence[i] = s; };
    useClient(h, RWTConfig{}, t);
  }
  void TearDown() override {
    popup.reset();
    DQWTQueue::getQ().clear();
    WalkieScreenTest::TearDown();
  }
  // Clips queued before this call start playing without a consumeQueue call. The run loop pass
  // lets work posted by show() finish before ready() is checked.
  std::shared_ptr<DQWTTalkView> open(int32_t idx) {
    popup = std::make_shared<DQWTTalkView>(ui::Rect(0, 268, 320, 300));
    popup->setDelegate(&host);
    popup->setCurrentUserIdx(idx);
    popup->show();
    platform::RunLoop::main().runPending();
    EXPECT_TRUE(popup->ready());
    EXPECT_EQ(DQWTTalkView::instance(), popup);
    return popup;
  }
  // A file in Documents that is no clip: its playback ends at once.
  std::string badClip(const std::string& name) {
    std::ofstream(platform::Paths::documents() / name) << "not a clip";
    return name;
  }
  // A clip of |frames| silent frames: it plays only as far as the card's slices take it.
  std::string longClip(const std::string& name, int frames) {
    // Binary mode keeps the bytes as written: 6 for the head line, then 21 for each frame, so 50
    // frames make 6 + 50 * 21 = 1056 bytes.
    std::ofstream out(platform::Paths::documents() / name, std::ios::binary);
    out << "#!AMR\n";
    for (int i = 0; i < frames; ++i) out << '\x2c' << std::string(20, '\0');
    return name;
  }
  // Pushes the message and then its sender, as a pair. The pop-up is not told: a test must open
  // one, or call consumeQueue or clipQueued.
  void queueClip(int32_t sender, const std::string& file) {
    DQMsg m;
    m.idx = sender;
    m.attachment = 4;
    m.content = "(iPh)";
    m.attachPath = file;
    DQWTQueue::getQ().push(m);
    DQWTQueue::getQ().pushIDX(sender);
  }
  // Counts by extension, so a helper file such as waiting.clip does not count as a recorded clip.
  size_t clipFiles() {
    size_t n = 0;
    for (const auto& e : std::filesystem::directory_iterator(platform::Paths::documents()))
      if (e.path().extension() == ".amr") ++n;
    return n;
  }

  std::map<int32_t, int> presence;
  std::vector<DQMsg> sent;
  std::vector<int32_t> shownFriends;
  Host host;
  std::shared_ptr<DQWTTalkView> popup;
};

}  // namespace

TEST_F(WalkiePopupTest, AReleaseBeforeTheFirstTickSendsNothing) {
  auto v = open(1002);
  queueClip(9, badClip("waiting.clip"));
  ASSERT_TRUE(v->holdBtn()->touchDown());
  EXPECT_TRUE(v->talking());
  EXPECT_FALSE(v->useRealTime());
  EXPECT_TRUE(DQAudioMsg::instance()->IsRecording());
  // One millisecond short of the first tick, the longest hold that still counts as too short to
  // send.
  advance(milliseconds(999));
  ASSERT_TRUE(v->holdBtn()->touchUp(true));
  EXPECT_FALSE(v->talking());
  EXPECT_FALSE(v->isBusy());
  EXPECT_EQ(beeps, (std::vector<std::string>{"begin", "end"}));
  // Runs well past the tick that was pending, so a timer left running would show up as a sent clip
  // or a shorter queue.
  advance(seconds(2));
  EXPECT_TRUE(sent.empty());
  EXPECT_EQ(DQWTQueue::getQ().size(), 1u) << "no queue playback after a release before the first tick";
  EXPECT_EQ(clipFiles(), 0u);
}

// After n seconds the label shows 50 - n: 49 after 1, 1 after 49 and 0 after 50. No release is
// needed; the last tick itself stops the talk and sends the clip.
TEST_F(WalkiePopupTest, HeldThroughTheCountDownTheTalkEndsAfterTheTickShowingZero) {
  auto v = open(1002);
  ASSERT_TRUE(v->holdBtn()->touchDown());
  advance(seconds(1));
  EXPECT_EQ(v->countText(), "49");
  advance(seconds(48));
  EXPECT_EQ(v->countText(), "1");
  EXPECT_TRUE(v->talking());
  advance(seconds(1));
  EXPECT_EQ(v->countText(), "0");
  EXPECT_FALSE(v->talking());
  ASSERT_EQ(sent.size(), 1u);
  // In an outgoing message idx is the friend the pop-up is open for, not the speaker.
  EXPECT_EQ(sent[0].idx, 1002);
  EXPECT_EQ(sent[0].attachment, 4);
  EXPECT_EQ(sent[0].content, "(iPh)");
  EXPECT_EQ(sent[0].type, 2);
  EXPECT_EQ(sent[0].read, 1);
  ASSERT_TRUE(sent[0].attachPath);
  EXPECT_TRUE(std::filesystem::exists(platform::Paths::documents() / *sent[0].attachPath));
}

TEST_F(WalkiePopupTest, PresenceChoosesLiveOrClipAndAnOutsideReleaseCancels) {
  struct Case {
    int presence;
    bool live;
  } cases[] = {{0, false}, {2, true}, {3, true}};
  for (const auto& c : cases) {
    presence[1002] = c.presence;
    // The first round opens the pop-up and the others reuse it, so the choice must follow the
    // presence at the touch, not the one at opening.
    auto v = popup ? popup : open(1002);
    ASSERT_TRUE(v->holdBtn()->touchDown()) << c.presence;
    EXPECT_EQ(v->useRealTime(), c.live);
    EXPECT_EQ(DQAudio16K::instance()->IsRecording(), c.live);
    EXPECT_EQ(DQAudioMsg::instance()->IsRecording(), !c.live);
    advance(seconds(3));
    // False is a release outside the button. At three seconds the hold is past the first tick, so
    // only the place of the release keeps the clip from being sent.
    ASSERT_TRUE(v->holdBtn()->touchUp(false));
    EXPECT_FALSE(DQAudio16K::instance()->IsRecording());
    EXPECT_FALSE(DQAudioMsg::instance()->IsRecording());
    EXPECT_FALSE(v->isBusy());
  }
  EXPECT_TRUE(sent.empty());
  EXPECT_EQ(clipFiles(), 0u) << "a cancelled clip is deleted";
  // Three starts and no "end": a cancelled talk closes without the second beep that a release on
  // the button gives.
  EXPECT_EQ(beeps, (std::vector<std::string>{"begin", "begin", "begin"}));
}

TEST_F(WalkiePopupTest, QueuedClipsPlayInOrderForTheirSenders) {
  queueClip(11, badClip("a.amr"));
  queueClip(12, badClip("b.amr"));
  queueClip(13, badClip("c.amr"));
  shownFriends.clear();
  auto v = open(1002);
  // Both conditions are needed: a clip leaves the queue when its playback starts, so an empty
  // queue may still have its last clip playing.
  ASSERT_TRUE(platform::RunLoop::main().runUntil([&] { return DQWTQueue::getQ().size() == 0 && !v->isBusy(); }));
  // 1002 comes from opening the pop-up, then one lookup follows for each clip in queue order.
  EXPECT_EQ(shownFriends, (std::vector<int32_t>{1002, 11, 12, 13}));
  EXPECT_EQ(v->displayName(), "friend13");
  EXPECT_TRUE(v->holdBtn()->isEnabled());
}

TEST_F(WalkiePopupTest, AQueueCallDuringPlaybackWaitsForItsEnd) {
  auto v = open(1002);
  queueClip(21, longClip("long.amr", 50));
  queueClip(22, badClip("next.amr"));
  v->consumeQueue();
  EXPECT_TRUE(DQAudioMsg::instance()->IsPlaying());
  EXPECT_FALSE(v->holdBtn()->isEnabled());
  EXPECT_EQ(v->displayName(), "friend21");
  // The first call took friend 21's clip off the queue; this one finds the pop-up busy and must
  // leave friend 22's clip there, so the size stays 1.
  v->consumeQueue();
  EXPECT_EQ(DQWTQueue::getQ().size(), 1u);
  // The card plays the clip out.
  auto reader = DQAudioMsg::instance()->audioreader();
  // Each round waits for 240 decoded samples, two slices' worth, or for the end of decoding, so
  // the card does not outrun the decoder. played() then empties the ring; its samples are not
  // needed.
  while (DQAudioMsg::instance()->IsPlaying()) {
    ASSERT_TRUE(voicetest::waitFor([&] { return reader->buffered() >= 240 || reader->decodedAll(); }));
    card->slices(1, 120);
    card->played(4000);
  }
  ASSERT_TRUE(platform::RunLoop::main().runUntil([&] { return DQWTQueue::getQ().size() == 0 && !v->isBusy(); }));
  EXPECT_EQ(v->displayName(), "friend22");
}

TEST_F(WalkiePopupTest, AClipQueuedWhileActivePlaysInTheOpenPopupOrOneOpenedForItsSender) {
  // The service's page opens the pop-up it is asked for.
  struct Pages : DQServiceDelegate {
    std::vector<int32_t> asked;
    void popupWTView(int32_t idx) override {
      asked.push_back(idx);
      DQWTTalkView::openOverlay(idx);
    }
  } pages;
  DQService::sharedService().setUIDelegate(&pages);
  // Two clips come in one turn: one pop-up opens, for the first's sender, and plays both.
  queueClip(31, badClip("first.amr"));
  // No pop-up is open, so the request to the page is left for the run loop. The second clip is
  // announced before the loop runs and must not bring a second request.
  DQWTTalkView::clipQueued(31);
  queueClip(32, badClip("second.amr"));
  DQWTTalkView::clipQueued(32);
  shownFriends.clear();
  ASSERT_TRUE(platform::RunLoop::main().runUntil([] { return DQWTQueue::getQ().size() == 0; }));
  EXPECT_EQ(pages.asked, (std::vector<int32_t>{31}));
  auto opened = DQWTTalkView::instance();
  ASSERT_TRUE(opened);
  EXPECT_EQ(shownFriends, (std::vector<int32_t>{31, 32}));
  // A busy pop-up would leave the next clip in the queue, so the test waits until it is idle.
  ASSERT_TRUE(platform::RunLoop::main().runUntil([&] { return !opened->isBusy(); }));
  // The open pop-up plays the next one at once, for its sender.
  queueClip(33, badClip("third.amr"));
  // With an idle pop-up the clip is taken inside this call: the queue is empty right after it,
  // with no run loop pass between.
  DQWTTalkView::clipQueued(33);
  EXPECT_EQ(DQWTQueue::getQ().size(), 0u);
  EXPECT_EQ(opened->displayName(), "friend33");
  EXPECT_EQ(pages.asked.size(), 1u);
  // The delegate is a local object, so the service must drop it before the test returns.
  DQService::sharedService().setUIDelegate(nullptr);
  // This pop-up was opened by the page and is not in the fixture's popup member, so TearDown does
  // not close it.
  opened->quit();
}

TEST_F(WalkiePopupTest, AStreamFromAnotherFriendTakesThePopupUntilItEnds) {
  auto v = open(1002);
  // Set to 0 first, so the 3 seen below can only have been written by the pop-up through
  // setRwtstatus.
  presence[77] = 0;
  v->incomingStream(77);
  EXPECT_EQ(v->displayName(), "friend77");
  EXPECT_EQ(v->currentUserIdx(), 77);
  EXPECT_EQ(presence[77], 3);
  EXPECT_FALSE(v->holdBtn()->isEnabled());
  EXPECT_FALSE(v->holdBtn()->touchDown()) << "no talk while a stream plays";
  EXPECT_TRUE(DQAudio16K::instance()->IsPlaying());
  // Called by hand in place of the engine, which reports the end of a stream through it.
  v->finishPlaying();
  EXPECT_TRUE(v->holdBtn()->isEnabled());
  EXPECT_FALSE(v->isBusy());
}

TEST_F(WalkiePopupTest, ClosingMidTalkEndsTheTalkAndLogsOutLater) {
  presence[1002] = 0;
  auto v = open(1002);
  ASSERT_TRUE(v->holdBtn()->touchDown());
  advance(seconds(5));
  // Five seconds in, a release on the button would have sent the clip; closing drops it and
  // deletes its file instead.
  v->close();
  EXPECT_FALSE(v->talking());
  EXPECT_TRUE(sent.empty());
  EXPECT_EQ(clipFiles(), 0u);
  EXPECT_FALSE(v->isShown());
  EXPECT_EQ(host.closed, 0);
  // The delegate call and the logout come after a delay. The test still holds the view here, so
  // instance() is empty because of the close and not because the view was destroyed.
  advance(milliseconds(400));
  EXPECT_EQ(host.closed, 1);
  EXPECT_EQ(logouts, 1);
  EXPECT_EQ(DQWTTalkView::instance(), nullptr);
}

// pop and popIDX read the front pair without removing it; only removeOne drops it, message and
// sender together. An empty queue gives no value, and removeOne on it does nothing.
TEST(WalkieClipQueue, PairsEachClipWithItsSender) {
  DQWTQueue q;
  EXPECT_FALSE(q.pop());
  EXPECT_FALSE(q.popIDX());
  q.removeOne();
  DQMsg a, b;
  a.idx = 5;
  a.attachPath = "a.amr";
  b.idx = 6;
  b.attachPath = "b.amr";
  q.push(a);
  // The named sender wins over the message's own idx: popIDX gives 50 here although a.idx is 5.
  q.pushIDX(50);
  q.push(b);  // its sender not named: the message's own
  EXPECT_EQ(q.size(), 2u);
  EXPECT_EQ(q.pop()->attachPath, "a.amr");
  EXPECT_EQ(q.popIDX(), 50);
  EXPECT_EQ(q.size(), 2u);
  q.removeOne();
  EXPECT_EQ(q.pop()->attachPath, "b.amr");
  EXPECT_EQ(q.popIDX(), 6);
  q.removeOne();
  EXPECT_EQ(q.size(), 0u);
  EXPECT_FALSE(q.popIDX());
}
