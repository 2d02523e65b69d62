// The call screen over the recording VoIP library on the manual clock: the progress codes, the
// engine's states, the endings and their delays, End on a paid call that is still contacting,
// the talk timer with per-minute charging, voice mail, the history row and the call-log message
// at the teardown, the return address of a web call, and the control row's frames.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "calls/calling_board.h"
#include "calls/cr_history_controller.h"
#include "calls/dq_call.h"
#include "calls/tests/call_screen_base.h"
#include "platform/device.h"
#include "platform/paths.h"
#include "platform/threads.h"
#include "service/sound_manager.h"
#include "store/preference.h"
#include "store/users.h"
#include "ui/animation.h"
#include "ui/application.h"
#include "ui/driver.h"
#include "ui/shared_alerts.h"
#include "ui/window.h"

namespace {

using namespace std::chrono_literals;

// Fixture that replaces the outside of the call screen with recorders: sounds, stored messages,
// history rows, opened pages and microphone steps land in the vectors below. A case shows a screen
// with show() or paidCall(), drives it with notifications, engine messages or taps, moves the
// manual clock with advance() or ticks(), and then compares the records with the screen's own
// state.
class CallingBoardTest : public calltest::CallScreenBase {
 public:  // the cases' steps reach the fixture
  std::vector<std::string> sent, sounds, opened;
  std::mutex mu;  // the worker threads' records below
  std::vector<DQMsg> stored;
  std::vector<std::string> recorder;
  // Counts only the NOTI_MSGRECVED posts whose userInfo is 1; posts with another value are ignored
  // by the observer.
  int msgRecved = 0;
  struct HistoryUpdate {
    int32_t duration;
    std::string name;
    double cost;
    int64_t rowid;
  };
  std::vector<HistoryUpdate> history;
  std::vector<int64_t> refreshed;
  // What the closeAudioWriter hook returns as the name of the finished recording. A case that
  // records voice mail sets it, and creates the file of that name, before the recording is closed.
  std::string recordedFile;
  std::unique_ptr<platform::ScopedObserver> recvObserver;
  // The hooks installed by SetUp; a case that wants one of the program's own drops it and
  // installs the rest again.
  DQCallHooks callHooks;
  // Like callHooks, a copy taken before the set is moved into the program, so a case can null or
  // replace one hook and install the rest unchanged.
  DQCallingBoardHooks boardHooks;

  // The base is set up first because the hook set starts from its quietCallHooks(). All recorders
  // are in place before a case can show a screen.
  void SetUp() override {
    calltest::CallScreenBase::SetUp();
    SoundManager::setPlayer([this](const std::string& what) { sounds.push_back(what); });
    // The peer of the app calls: idx 1001 is the default of show(), and the address "bob.tester"
    // is what connect() and the engine messages name as the call's user.
    auto bob = std::make_shared<ZunaUser>();
    bob->setIdx(1001);
    bob->setAddress("bob.tester");
    bob->setNickname("Bob");
    bob->setStatus(3);
    // The shared user list is changed under the users lock.
    DQLock::withUsers([&] { AllUsers::getList().push_back(bob); });

    DQCallHooks h = quietCallHooks();
    h.sendCallTerminate = [this] { sent.push_back("740"); };
    h.enterStreamsRunning = [this] { sent.push_back("streams running"); };
    callHooks = h;
    DQCall::setHooks(std::move(h));

    DQCallingBoardHooks b;
    b.insertMessage = [this](const DQMsg& m) {
      std::lock_guard lock(mu);
      stored.push_back(m);
      // The row id is derived from the count after the push, so the first stored message gets 71,
      // the second 72. The send hook records this id, which lets a case see that a message was
      // stored before it was sent.
      return int64_t(70 + stored.size());
    };
    b.sendAttachedMessage = [this](const DQMsg& m) {
      std::lock_guard lock(mu);
      recorder.push_back("send " + std::to_string(m._id));
    };
    b.updateHistory = [this](int32_t d, const std::string& n, double c, int64_t r) { history.push_back({d, n, c, r}); };
    b.refreshCredit = [this](int64_t row) { refreshed.push_back(row); };
    b.conferenceServerAddress = [] {};
    b.openURL = [this](const std::string& url) { opened.push_back(url); };
    b.openMicrophone = [this] {
      std::lock_guard lock(mu);
      recorder.push_back("open microphone");
    };
    b.startAudioWriter = [this](int32_t idx, int rate) {
      std::lock_guard lock(mu);
      recorder.push_back("writer " + std::to_string(idx) + " " + std::to_string(rate));
    };
    b.closeAudioWriter = [this] {
      std::lock_guard lock(mu);
      recorder.push_back("close writer");
      return recordedFile;
    };
    b.closeMicrophone = [this] {
      std::lock_guard lock(mu);
      recorder.push_back("close microphone");
    };
    boardHooks = b;
    DQCallingBoard::setHooks(std::move(b));
    auto& center = platform::NotificationCenter::defaultCenter();
    recvObserver = std::make_unique<platform::ScopedObserver>(
        center, center.addObserver("NOTI_MSGRECVED", [this](const platform::Notification& n) {
          std::lock_guard lock(mu);
          if (n.userInfo == 1) ++msgRecved;
        }));
  }

  void TearDown() override {
    // The hooks capture this and are called from worker threads, so the workers must finish before
    // the fixture and its vectors go away.
    platform::TrackedThreads::joinAll();
    // The observer's callback writes to this fixture too, so it is removed before the base takes
    // the rest down.
    recvObserver.reset();
    calltest::CallScreenBase::TearDown();
  }

  // The engine in |mode| and a screen for a call in |direction| shown on it.
  DQCallingBoard& show(int mode, int direction, int32_t idx = 1001, std::function<void(DQCallingBoard&)> set = {}) {
    DQCall::instance().startService(mode);
    // The engine is started and reported as registered before the screen exists, so a case starts
    // with a screen over a ready engine.
    voip->raiseRegistration(2);
    auto b = std::make_shared<DQCallingBoard>();
    b->setCurrentIdx(idx);
    b->setDirection(direction);
    // The extra settings go in before the screen is presented, because values such as
    // setNoControls() decide how it looks when it appears.
    if (set) set(*b);
    present(b);
    return *board;
  }
  // A paid call to |number| with |prefix|, in class |cls|, with |credit| dollars.
  DQCallingBoard& paidCall(const std::string& number, const std::string& prefix, int cls = 0, float credit = 1.0f) {
    // Credit and class are written before the screen is built, so the rate, the credit label and
    // the class banner can be checked as soon as paidCall() returns.
    Preference::writeFloatWithVal("Credit", credit);
    Preference::writeIntWithVal("ClassSelection", cls);
    // Mode 2 with idx 0: a paid call is known by its number and belongs to no app user.
    auto& b = show(2, 2, 0, [&](DQCallingBoard& b) {
      b.setPhoneNumber(number);
      b.setPrefixNumber(prefix);
      b.setCountryName("TAIWAN");
      b.setDisplayName(number);
    });
    DQCall::instance().makeWebCall(number);
    return b;
  }
  // The engine reports the call's media running for |peer|.
  void connect(const std::string& peer = "bob.tester") { board->kernelMessageForUserWithMessage(7, peer, "Streams running"); }
  void advance(platform::Duration d) { platform::RunLoop::main().advance(d); }
  // Moves the clock in n steps of one second, one for each tick of the talk timer: after
  // connect(), ticks(65) leaves the status at 01:05.
  void ticks(int n) {
    for (int i = 0; i < n; ++i) advance(1s);
  }
  // Matches a part of the recorded name, so a case can ask for "ringtone" or "voicemail_" without
  // knowing the full file name.
  bool heard(const std::string& part) const {
    for (const auto& s : sounds) {
      if (s.find(part) != std::string::npos) return true;
    }
    return false;
  }
  // Without a second argument the code is a JSON null, which stands for a notification that
  // carries no code.
  void post(const std::string& name, nlohmann::json code = {}) {
    platform::NotificationCenter::defaultCenter().post(name, nullptr, std::move(code));
  }
  static std::string text(const char* key) { return ui::localizedText(key); }
};

// ---- call progress ----

TEST_F(CallingBoardTest, ProgressCodesShowTheirStatusAndCollectTheirTagsInDebugMode) {
  // The mood text switches the debug mode: four exclamation marks turn it on here, while the three
  // of "busy!!!" in the next case do not.
  Preference::writeStringWithVal("myMood", "away!!!!");
  auto& b = show(0, 2);
  struct Case {
    int code;
    std::string status;  // after "LINE_STATUS"
    std::string tag;     // appended by "LINE_NOTIF"
  };
  const std::vector<Case> cases = {
      {1, "SR", "SR"},         {2, "160", "160"},
      {3, text("SendingInvite"), "730"}, {4, text("WaitingForResponse"), "I"},
      {5, "700", "700"},       {6, "MM", "MM"},
      {7, "AP", "AP"},         {8, "RC", "RC"},
      {9, "OE", "OE"},         {10, "Logged", "Logged"},
      {11, text("WaitingForInvite"), "720"}, {13, "750", "750"},
      {14, text("SendingPush"), "790"}, {15, "750C", "750C"},
  };
  // LINE_STATUS replaces the status, but LINE_NOTIF adds to the debug text with a leading comma.
  // After codes 1 and 2 the status is "160" and the debug text is ",SR,160".
  std::string tags;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    post("LINE_STATUS", std::to_string(c.code));
    EXPECT_EQ(b.statusText(), c.status);
    post("LINE_NOTIF", std::to_string(c.code));
    tags += "," + c.tag;
    EXPECT_EQ(b.debugText(), tags);
  }
  // Codes outside 1..15, or none, change nothing.
  for (const char* bad : {"0", "16", "x", "", "-1", "123"}) {
    post("LINE_STATUS", bad);
    post("LINE_NOTIF", bad);
  }
  // Code 15 was the last valid one, so its status must still stand after the invalid codes.
  EXPECT_EQ(b.statusText(), "750C");
  EXPECT_EQ(b.debugText(), tags);
  // Ten seconds is well past the 1 s and 1.5 s ending delays, so an end scheduled by one of the
  // codes would show up here.
  advance(10s);
  EXPECT_EQ(dismissed, 0) << "no code but 12 ends the call";
}

TEST_F(CallingBoardTest, NotifTagsAreCollectedOnlyInDebugMode) {
  for (bool debug : {true, false}) {
    SCOPED_TRACE(debug);
    Preference::writeStringWithVal("myMood", debug ? "!!!!" : "busy!!!");
    auto& b = show(0, 2);
    post("LINE_NOTIF", "1");
    post("LINE_NOTIF", "5");
    EXPECT_EQ(b.debugText(), debug ? ",SR,700" : "");
    // Each round ends its own screen, and the 2 s let delayed work of the call run out before the
    // next screen is shown.
    b.endCalling();
    advance(2s);
  }
}

// Every cause that ends a call, with its delay: not a millisecond before, and then at once.
TEST_F(CallingBoardTest, EndingCausesEndTheCallAfterTheirDelays) {
  // One row for each cause. The cause receives the fixture and not a screen, because the screen is
  // created anew for each row after the table is built.
  struct Case {
    std::string name;
    int direction;
    bool noControls;
    std::function<void(CallingBoardTest&)> cause;
    platform::Duration delay;  // from the cause
    std::string status;        // shown meanwhile ("" unchanged)
    std::string sound;         // heard ("" none asked)
  };
  const std::vector<Case> cases = {
      {"busy", 2, false, [](auto& t) { t.post("LINE_BUSY"); }, 1s, text("LineIsBusy"), "busy.mp3"},
      {"peer ended an incoming call", 1, false, [](auto& t) { t.post("LINE_END"); }, 1s, text("CallEnd"), ""},
      {"registration failed", 2, false, [](auto& t) { t.post("LINE_STATUS", "12"); }, 1500ms, text("CallFailed"), ""},
      {"declined", 2, false,
       [](auto& t) {
         // Code 2 comes first and names bob as the user of the outgoing call; the end with code 13
         // then names the same user. The next test sends the same end for carol, and that call
         // goes on.
         t.board->kernelMessageForUserWithMessage(2, "bob.tester", "");
         t.board->kernelMessageForUserWithMessage(13, "bob.tester", "Call declined.");
       },
       1500ms, text("LineIsBusy"), "busy.mp3"},
      {"ended by the engine", 1, false,
       [](auto& t) {
         // No code 2 is sent for this incoming call, so the engine's current user is set directly
         // and the end that follows matches it.
         DQCall::instance().setCurrentUser("bob.tester");
         t.board->kernelMessageForUserWithMessage(13, "bob.tester", "Call terminated");
       },
       1500ms, text("CallEnd"), ""},
      {"End of the caller", 2, false, [](auto& t) { ASSERT_TRUE(t.driver.tap("over")); }, 1500ms, "", ""},
      {"End of the callee", 1, false, [](auto& t) { ASSERT_TRUE(t.driver.tap("end")); }, 1500ms, "", ""},
      {"accepted from a notification, never reported", 1, true, [](auto&) {}, 60s, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    dismissed = 0;
    sounds.clear();
    auto& b = show(0, c.direction, 1001, [&](DQCallingBoard& b) { b.setNoControls(c.noControls); });
    // Read after the screen is shown, since the text depends on the direction. It is the expected
    // value for the causes that leave the status as it was.
    const std::string before = b.statusText();
    c.cause(*this);
    EXPECT_EQ(b.statusText(), c.status.empty() ? before : c.status);
    if (!c.sound.empty()) {
      EXPECT_TRUE(heard(c.sound));
    }
    advance(c.delay - 1ms);
    EXPECT_EQ(dismissed, 0);
    advance(1ms);
    EXPECT_EQ(dismissed, 1);
    EXPECT_FALSE(DQCallingBoard::viewLoaded()) << "the teardown clears the current screen";
  }
}

// The counterpart of the ending causes: each event resembles one that ends a call but differs in
// direction, in user or in the presence of the controls. Screen and status must stay, and voice
// mail is set only where the row says so.
TEST_F(CallingBoardTest, WhatDoesNotEndACall) {
  struct Case {
    std::string name;
    int direction;
    std::function<void(CallingBoardTest&)> cause;
    bool voiceMail;
  };
  const std::vector<Case> cases = {
      {"the peer's end of an outgoing call waits for the engine", 2, [](auto& t) { t.post("LINE_END"); }, false},
      {"another user's end", 2,
       [](auto& t) {
         t.board->kernelMessageForUserWithMessage(2, "bob.tester", "");
         t.board->kernelMessageForUserWithMessage(13, "carol", "Call declined.");
       },
       false},
      {"another user not found sets voice mail only", 2,
       [](auto& t) {
         t.board->kernelMessageForUserWithMessage(2, "bob.tester", "");
         t.board->kernelMessageForUserWithMessage(12, "carol", "Not found");
       },
       true},
      {"protect time of a screen with its controls", 1, [](auto& t) { t.advance(60s); }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto& b = show(0, c.direction);
    const std::string before = b.statusText();
    c.cause(*this);
    // Longer than the 1.5 s ending delay, so a wrongly scheduled end would have run by now. In the
    // protect time row the clock stands at 65 s.
    advance(5s);
    EXPECT_EQ(dismissed, 0);
    EXPECT_EQ(b.statusText(), before);
    EXPECT_EQ(b.usingVoiceMail(), c.voiceMail);
    b.endCalling();
    // Reset after endCalling(), because that call dismisses the screen at once and would otherwise
    // be counted against the next row.
    dismissed = 0;
  }
}

// Code 12 for the call's own user sets voice mail and also ends the call after 1.5 s. The same
// code for another user, as in the test above, sets voice mail and leaves the call running.
TEST_F(CallingBoardTest, VoiceMailReportsOfTheCallKeepTheStatusAndEndIt) {
  for (const std::string message : {"Not found", "No response", "Request Timeout"}) {
    SCOPED_TRACE(message);
    dismissed = 0;
    auto& b = show(0, 2);
    b.kernelMessageForUserWithMessage(2, "bob.tester", "");
    EXPECT_EQ(b.statusText(), text("Calling"));
    b.kernelMessageForUserWithMessage(12, "bob.tester", message);
    EXPECT_TRUE(b.usingVoiceMail());
    EXPECT_EQ(b.statusText(), text("Calling"));
    advance(1500ms);
    EXPECT_EQ(dismissed, 1);
  }
}

TEST_F(CallingBoardTest, ProgressPostedOnAWorkerThreadReachesTheScreenOnTheMainLoop) {
  auto& b = show(0, 2);
  const std::string before = b.statusText();
  // The thread is joined before the check, so the post has certainly happened. An unchanged status
  // then proves that the update is queued for the main loop, not that the worker was slow.
  std::thread([] { platform::NotificationCenter::defaultCenter().post("LINE_STATUS", nullptr, "4"); }).join();
  EXPECT_EQ(b.statusText(), before) << "not touched from the worker";
  platform::RunLoop::main().runPending();
  EXPECT_EQ(b.statusText(), text("WaitingForResponse"));
  // The invitation's timeout ends the call from a worker: the end runs on the main loop.
  std::thread([&b] { b.endCalling(); }).join();
  // The worker's endCalling() has returned, yet nothing is dismissed and the board still counts as
  // active until the loop runs its pending work.
  EXPECT_EQ(dismissed, 0);
  EXPECT_TRUE(DQCallingBoard::boardActive());
  platform::RunLoop::main().runPending();
  EXPECT_EQ(dismissed, 1);
}

TEST_F(CallingBoardTest, EndingTwiceEndsOnce) {
  auto& b = show(0, 2);
  // A current call is needed here, as the case counts how often the engine is told to terminate
  // it.
  tovoCall* call = voip->makeCall("bob.tester");
  voip->setCurrentCall(call);
  ASSERT_TRUE(driver.tap("over"));
  // Ends the call at once while the end scheduled by the press is still 1.5 s away. That delayed
  // end then finds the call over, and the third end after it also has no effect.
  b.endCalling();
  advance(1500ms);
  b.endCalling();
  EXPECT_EQ(dismissed, 1);
  EXPECT_EQ(voip->terminated().size(), 1u);
  EXPECT_EQ(sent, std::vector<std::string>{"740"}) << "the peer is told once, as End was pressed";
}

// End on a paid call while its gateway is still contacting: the press is kept until the block
// clears; a second press ends it.
TEST_F(CallingBoardTest, PaidEndWhileContacting) {
  struct Case {
    std::string name;
    std::function<void(CallingBoardTest&)> then;  // 5 s after the press
    platform::Duration remaining;                 // from then to the end
  };
  const std::vector<Case> cases = {
      {"the peer rings", [](auto& t) { t.board->displayStatus("Remote ringing."); }, 1500ms},
      {"another status", [](auto& t) { t.board->displayStatus("Call ringing"); }, 1500ms},
      {"a second press", [](auto& t) { ASSERT_TRUE(t.driver.tap("over")); }, 1500ms},
      // The protect procedure 60 s after the screen appeared clears the block.
      {"the protect procedure", [](auto&) {}, 54500ms},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    dismissed = 0;
    auto& b = paidCall("+886912345678", "+886");
    // A status with "Contacting" sets the block on hanging up. The rows then clear it in different
    // ways, and each end still comes 1.5 s after the block is cleared or overridden.
    b.displayStatus("Contacting sip:886912345678@gw");
    EXPECT_TRUE(b.rejectHangingUp());
    // The press falls 2 s after the screen appeared and the row's cause at 7 s. The protect
    // procedure at 60 s is then 53 s away, and with the 1.5 s ending delay this gives the 54500 ms
    // of the last row.
    advance(2s);
    ASSERT_TRUE(driver.tap("over"));
    advance(5s);
    EXPECT_EQ(dismissed, 0) << "the call goes on";
    c.then(*this);
    advance(c.remaining - 1ms);
    EXPECT_EQ(dismissed, 0);
    advance(1ms);
    EXPECT_EQ(dismissed, 1);
  }
}

// ---- answer ----

TEST_F(CallingBoardTest, IncomingCallIsAnsweredAfterHalfASecondAndConnects) {
  auto& b = show(0, 1);
  tovoCall* call = voip->makeCall("bob.tester");
  voip->setCurrentCall(call);
  // State 1 announces the incoming call to the screen, which must already be the engine's call
  // delegate to receive it.
  voip->raiseCall(call, 1);
  EXPECT_EQ(TovoManager::instance().callDelegate(), &b);
  EXPECT_EQ(b.statusText(), text("IncomingCall"));
  ASSERT_TRUE(driver.tap("Answer"));
  EXPECT_TRUE(b.answered());
  // The press marks the screen as answered at once, but the engine accepts the call only 500 ms
  // later. The two steps of 499 ms and 1 ms pin that delay from both sides.
  advance(499ms);
  EXPECT_TRUE(voip->accepted().empty());
  advance(1ms);
  EXPECT_EQ(voip->accepted(), std::vector<tovoCall*>{call});
  // State 7 reports the media running. It starts the talk time at 00:00 and replaces Answer and
  // the callee's End with the single End button of a connected call.
  voip->raiseCall(call, 7);
  EXPECT_EQ(b.statusText(), "00:00");
  EXPECT_TRUE(b.streamRunning());
  EXPECT_TRUE(b.answerButton()->isHidden());
  EXPECT_FALSE(b.overButton()->isHidden());
  EXPECT_TRUE(b.hangupButton()->isHidden());
  EXPECT_EQ(sent, std::vector<std::string>{"streams running"});
  ticks(65);
  EXPECT_EQ(b.statusText(), "01:05");
}

TEST_F(CallingBoardTest, NotificationScreenShowsItsControlsWhenTheEngineHasTheCall) {
  auto& b = show(0, 1, 1001, [](DQCallingBoard& b) { b.setNoControls(true); });
  EXPECT_TRUE(b.answerButton()->isHidden());
  EXPECT_TRUE(b.hangupButton()->isHidden());
  EXPECT_FALSE(b.connectingLabel()->isHidden());
  // Cleared so that a ringtone heard below can only come from the engine's report.
  sounds.clear();
  b.incomingCallReceived("bob.tester");
  EXPECT_FALSE(b.answerButton()->isHidden());
  EXPECT_FALSE(b.hangupButton()->isHidden());
  EXPECT_TRUE(b.connectingLabel()->isHidden());
  EXPECT_TRUE(heard("ringtone"));
  EXPECT_EQ(b.statusText(), text("IncomingCall"));
  // The same 60 s end a notification screen whose call the engine never reported; see the last row
  // of the ending causes.
  advance(60s);
  EXPECT_EQ(dismissed, 0) << "reported: the protect procedure leaves it";
  b.endCalling();
}

// An incoming call's screen shown at the call request, before the engine had the call: the
// engine's report rings in the foreground (once, however often it comes), not in the background,
// and not once answered.
TEST_F(CallingBoardTest, IncomingScreenRingsWhenTheEngineHasTheCallInTheForeground) {
  struct Case {
    std::string what;
    bool inactive;
    bool answerFirst;
    size_t ringtones;
  } cases[] = {
      {"foreground", false, false, 1},
      {"background", true, false, 0},
      {"answered before the engine had the call", false, true, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Starts from the fixture's recording hooks and changes only the application state, so the
    // other recorders stay in use.
    DQCallHooks h = callHooks;
    const bool inactive = c.inactive;
    // The flag is captured by value, because the hook stays installed after this round of the
    // loop.
    h.applicationInactive = [inactive] { return inactive; };
    DQCall::setHooks(h);
    sounds.clear();
    auto& b = show(0, 1);
    EXPECT_FALSE(heard("ringtone")) << "no ringtone before the engine has the call";
    if (c.answerFirst) ASSERT_TRUE(driver.tap("Answer"));
    // Cleared again after the optional answer, so that the count below covers nothing but the
    // sounds of the two reports.
    sounds.clear();
    b.incomingCallReceived("bob.tester");
    // Reported twice on purpose: the foreground row must still count one ringtone.
    b.incomingCallReceived("bob.tester");
    EXPECT_EQ(static_cast<size_t>(std::count_if(sounds.begin(), sounds.end(),
                                                [](const std::string& s) { return s.find("ringtone") != std::string::npos; })),
              c.ringtones)
        << testing::PrintToString(sounds);
    b.endCalling();
  }
}

TEST_F(CallingBoardTest, ReturnFromTheMemberPickerRestartsNothing) {
  auto& b = show(0, 2);
  EXPECT_TRUE(heard("ringback"));
  EXPECT_TRUE(b.protectTimerRunning());
  // The protect timer started when the screen first appeared. With 50 s gone before the return and
  // 10 s after it, it runs out at 60 s; a timer restarted by the return would still be running
  // until 110 s.
  advance(50s);
  sounds.clear();
  b.setAddingMember(true);
  // The return from the picker is played by calling viewDidAppear() a second time on the same
  // screen, with the adding-member flag set.
  b.viewDidAppear(false);
  EXPECT_TRUE(sounds.empty()) << "no ring-back again";
  advance(10s);
  EXPECT_FALSE(b.protectTimerRunning()) << "the first protect timer ran out at 60 s";
}

// A monitoring invitation ("issecurity") joins the room at once only when it comes from the user
// this device guards; any other rings with Answer like every invitation.
TEST_F(CallingBoardTest, MonitoringInvitationJoinsAtOnceOnlyFromTheGuardedUser) {
  struct Case {
    std::string name;
    int32_t guarded;  // 0: this device guards nobody
    bool joinsAtOnce;
  };
  const std::vector<Case> cases = {
      {"no guarded user", 0, false},
      {"another guarded user", 1003, false},
      {"the guarded user", 1001, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new set and not the fixture's copy: the message and history hooks return without
    // recording, and the guarded user differs from row to row.
    DQCallingBoardHooks h;
    h.guardedUser = [g = c.guarded] { return g; };
    h.conferenceServerAddress = [] {};
    h.insertMessage = [](const DQMsg&) { return int64_t(1); };
    h.updateHistory = [](int32_t, const std::string&, double, int64_t) {};
    DQCallingBoard::setHooks(std::move(h));
    // These preferences describe the waiting invitation and are written before show(), since the
    // screen decides as it appears whether it rings or joins.
    Preference::writeBoolWithVal("issecurity", true);
    Preference::writeBoolWithVal("incomingChatroom", true);
    Preference::writeStringWithVal("joinChatroomServer", "127.0.0.1:5070");
    // The recorded invites add up over the rows, so each row compares the growth and not the
    // total.
    const size_t invitesBefore = voip->invites().size();
    // The invitation is shown with direction 2, like an outgoing call. fakeIncoming() tells
    // whether the screen nevertheless rings like an incoming one.
    auto& b = show(3, 2, 1001, [](DQCallingBoard& b) { b.setPhoneNumber("10070001001"); });
    EXPECT_EQ(b.fakeIncoming(), !c.joinsAtOnce);
    advance(500ms);
    EXPECT_EQ(b.answerButton()->isHidden(), c.joinsAtOnce) << "an invitation offers Answer";
    // Gives a join that needs no press time to send its invite. A ringing invitation must have
    // sent none after 3.5 s without an answer.
    advance(3s);
    EXPECT_EQ(voip->invites().size() - invitesBefore, c.joinsAtOnce ? 1u : 0u);
    b.endCalling();
    EXPECT_FALSE(Preference::readBool("issecurity")) << "cleared at the end";
  }
}

// An invitation's screen still ringing 30 s after it joined its room ends; one that was answered,
// one of another room and a monitoring one stay.
TEST_F(CallingBoardTest, UnansweredInvitationEndsThirtySecondsAfterJoining) {
  struct Case {
    std::string name;
    int32_t timedOutRoom;
    bool answered, monitoring, ends;
  };
  const std::vector<Case> cases = {
      {"unanswered", 1001, false, false, true},
      {"answered", 1001, true, false, false},
      {"another room", 1002, false, false, false},
      {"monitoring", 1001, false, true, false},
  };
  // Each row joins room 1001 and starts a 30 s timeout, which ends the screen only if it names the
  // same room, is unanswered and is not monitoring.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DQCallingBoardHooks h;
    // Guarding nobody makes each of these invitations ring, which is the state the timeout is
    // meant for.
    h.guardedUser = [] { return 0; };
    h.conferenceServerAddress = [] {};
    h.insertMessage = [](const DQMsg&) { return int64_t(1); };
    h.updateHistory = [](int32_t, const std::string&, double, int64_t) {};
    DQCallingBoard::setHooks(std::move(h));
    Preference::writeBoolWithVal("incomingChatroom", true);
    Preference::writeStringWithVal("joinChatroomServer", "127.0.0.1:5070");
    dismissed = 0;
    auto& b = show(3, 2, 1001, [](DQCallingBoard& b) { b.setPhoneNumber("10070001001"); });
    DQCallingBoard::scheduleJoinChatroomTimeout(c.timedOutRoom);
    // Both conditions are set after the timeout was scheduled, so they can take effect only if the
    // timeout looks at them when it fires.
    b.setAnswered(c.answered);
    Preference::writeBoolWithVal("issecurity", c.monitoring);
    advance(30s - 1ms);
    EXPECT_FALSE(DQCallingBoard::hungUpByUser());
    EXPECT_EQ(DQCallingBoard::getCallingBoard().get(), &b) << "still ringing just before 30 s";
    // Reaches 30 s exactly; the further 5 s leave room for a delayed end before the result is
    // checked.
    advance(1ms);
    advance(5s);
    EXPECT_EQ(dismissed, c.ends ? 1 : 0);
    EXPECT_EQ(DQCallingBoard::viewLoaded(), !c.ends);
    // The rows that survive the timeout still have a screen, which must be closed before the next
    // one is shown.
    if (!c.ends) b.endCalling();
    advance(5s);
    Preference::writeBoolWithVal("issecurity", false);
  }
}

// ---- talk time and charging ----

TEST_F(CallingBoardTest, PaidCallIsChargedPerStartedMinute) {
  // The first tick charges minute 0, and each full minute after it charges one more, so the
  // charges are seconds / 60 + 1. For 59 s that is 1, for 60 s it is 2 and for 125 s it is 3.
  struct Case {
    int seconds;
    int charges;
  };
  // A mobile number of Taiwan: the mobile rate of class 0, $0.072 a minute.
  for (const auto& c : std::vector<Case>{{1, 1}, {59, 1}, {60, 2}, {119, 2}, {125, 3}}) {
    SCOPED_TRACE(c.seconds);
    dismissed = 0;
    auto& b = paidCall("+886912345678", "+886", 0, 1.0f);
    connect();
    ticks(c.seconds);
    // For 125 s the cost is 3 * 0.072 = 0.216 and the credit falls from 1.0 to 0.784. Cost and
    // credit must move together, compared with a small tolerance for the float arithmetic.
    EXPECT_NEAR(b.cost(), c.charges * 0.072, 1e-5);
    EXPECT_NEAR(Preference::readFloat("Credit"), 1.0 - c.charges * 0.072, 1e-5);
    EXPECT_EQ(b.minuteCount(), c.seconds / 60);
    b.endCalling();
  }
}

TEST_F(CallingBoardTest, RateByNumberAndClass) {
  struct Case {
    std::string number, prefix;
    int cls;
    float rate;
  };
  // The mobile and the fixed numbers share the prefix +886, so the rate has to be chosen from the
  // whole number and the class, not from the prefix alone.
  const std::vector<Case> cases = {
      {"+886912345678", "+886", 0, 0.072f},    // mobile number: the mobile rate
      {"+886912345678", "+886", 1, 0.10287f},  // premium
      {"+886223456789", "+886", 0, 0.0162f},   // fixed line: the prefix's country, fixed rate
      {"+886223456789", "+886", 2, 0.01885f},
      {"+9991234567", "+999", 0, 0.005f},      // no country: the fallback
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.number + " class " + std::to_string(c.cls));
    auto& b = paidCall(c.number, c.prefix, c.cls);
    // The rate is already fixed before the call connects. One tick then charges exactly one
    // minute, so the cost equals the rate.
    EXPECT_FLOAT_EQ(b.ratePerMinute(), c.rate);
    connect();
    ticks(1);
    EXPECT_FLOAT_EQ(b.cost(), c.rate);
    b.endCalling();
  }
}

TEST_F(CallingBoardTest, CreditAtTheFloorEndsThePaidCallAtTheNextTick) {
  // The floor is -0.02 and belongs to the ending side. At -0.019 the first tick still charges,
  // taking the credit to -0.091, and the second ends the call without charging again. At -0.02 and
  // below the first tick ends it with no cost.
  for (float credit : {-0.019f, -0.02f, -0.5f}) {
    SCOPED_TRACE(credit);
    dismissed = 0;
    auto& b = paidCall("+886912345678", "+886", 0, credit);
    connect();
    ticks(1);
    if (credit > -0.02f) {
      EXPECT_EQ(dismissed, 0) << "the call goes on";
      EXPECT_NEAR(Preference::readFloat("Credit"), credit - 0.072, 1e-5) << "charged below zero";
      ticks(1);
      EXPECT_EQ(dismissed, 1) << "the next tick finds the credit below the floor";
      EXPECT_NEAR(b.cost(), 0.072, 1e-5);
    } else {
      EXPECT_EQ(dismissed, 1) << "ended at once";
      EXPECT_FLOAT_EQ(b.cost(), 0);
    }
  }
}

TEST_F(CallingBoardTest, PaidCallScreenShowsCreditCountryAndClass) {
  auto& b = paidCall("+886912345678", "+886", 1, 2.5f);
  EXPECT_EQ(b.creditLabel()->text(), "Credit: $2.500");
  EXPECT_FALSE(b.creditLabel()->isHidden());
  EXPECT_EQ(b.countryLabel()->text(), "TAIWAN");
  ASSERT_FALSE(b.classBanner()->isHidden());
  EXPECT_EQ(b.classBanner()->currentTitle(), text("PremiumClass"));
  advance(3s);
  // After 3 s the banner flips away from the bottom in 2 s, and is hidden then.
  EXPECT_EQ(b.classBanner()->runningTransition(), ui::ViewTransition::FlipFromBottom);
  EXPECT_FALSE(b.classBanner()->isHidden());
  // Stops 1 ms before the end of the flip, 4.999 s after the screen appeared; the next millisecond
  // must both hide the banner and clear its transition.
  advance(1999ms);
  EXPECT_FALSE(b.classBanner()->isHidden()) << "hidden before its flip ended";
  advance(1ms);
  EXPECT_TRUE(b.classBanner()->isHidden()) << "shown after its flip";
  EXPECT_EQ(b.classBanner()->runningTransition(), ui::ViewTransition::None);
  connect();
  ticks(1);
  // 2.5 less one minute at the premium rate, 0.10287, is 2.39713, shown with three decimals.
  EXPECT_EQ(b.creditLabel()->text(), "Credit: $2.397");
}

// The screen's animations run over their lengths on the loop's clock: the panel's 2 s fade in
// as the screen appears, a 0.5 s flip of Answer and of the callee's End when pressed.
TEST_F(CallingBoardTest, PanelFadeAndButtonFlipsRunOverTheirLengths) {
  // Counts the running animations of one kind and length. The lengths asked for, 2.0 and 0.5, are
  // exact in binary, so comparing them with == is sound.
  auto running = [](const std::string& kind, double seconds) {
    int n = 0;
    for (const auto& a : ui::Animations::running()) n += a.kind == kind && a.duration == seconds ? 1 : 0;
    return n;
  };
  auto& b = show(0, 1);
  EXPECT_EQ(running("timed", 2.0), 1) << "the panel's fade in";
  // The alpha already holds its final value while the fade is still running, so only the list of
  // running animations tells how far the fade has got.
  EXPECT_DOUBLE_EQ(b.panel()->alpha(), 1.0);
  tovoCall* call = voip->makeCall("bob.tester");
  voip->setCurrentCall(call);
  voip->raiseCall(call, 1);
  advance(1999ms);
  EXPECT_EQ(running("timed", 2.0), 1) << "the fade ended early";
  advance(1ms);
  EXPECT_EQ(running("timed", 2.0), 0) << "the fade outlasted its 2 s";

  ASSERT_TRUE(driver.tap("Answer"));
  EXPECT_EQ(b.answerButton()->transitionsStarted(), 1);
  EXPECT_EQ(running("flip-from-bottom", 0.5), 1) << "the Answer button's flip";
  advance(499ms);
  EXPECT_EQ(running("flip-from-bottom", 0.5), 1);
  advance(1ms);
  EXPECT_EQ(running("flip-from-bottom", 0.5), 0);

  // Called directly, without a tap, before any media is reported, so the callee's own End button
  // is still the one in use and is the one that flips.
  b.buttonHangup();
  EXPECT_EQ(b.hangupButton()->transitionsStarted(), 1) << "the callee's End flips";
  EXPECT_EQ(running("flip-from-bottom", 0.5), 1);
  advance(500ms);
  EXPECT_EQ(running("flip-from-bottom", 0.5), 0);
}

// The dial pad's road: the engine restarts in the paid-call mode, then the screen comes.
TEST_F(CallingBoardTest, PaidCallScreenAfterTheEngineRestartEndsByEnd) {
  DQCall::instance().startService(0);
  voip->raiseRegistration(2);
  Preference::writeFloatWithVal("Credit", 1.0f);
  // The callback builds the screen only once the engine is back in mode 2, so the web call is not
  // placed on the engine that is being replaced.
  DQCall::instance().startService(2, [this] {
    auto b = std::make_shared<DQCallingBoard>();
    b->setDirection(2);
    b->setPhoneNumber("+886912345678");
    b->setPrefixNumber("+886");
    b->setCountryName("TAIWAN");
    present(b);
    DQCall::instance().makeWebCall("+886912345678");
  });
  advance(3s);
  ASSERT_TRUE(board);
  EXPECT_FALSE(board->classBanner()->isHidden());
  // If the screen appeared S seconds after the restart began, its banner flips from S + 3 to S +
  // 5. The check at 6 s sees the flip when S is above 1 and at most 3, and by 8 s the flip is
  // over.
  advance(3s);
  EXPECT_EQ(board->classBanner()->runningTransition(), ui::ViewTransition::FlipFromBottom);
  advance(2s);
  EXPECT_TRUE(board->classBanner()->isHidden()) << "shown after its 2 s flip";
  ASSERT_TRUE(driver.tap("End"));
  advance(1500ms);
  EXPECT_EQ(dismissed, 1);
  // The call never connected, yet its teardown still updates the history row, with a no-break
  // space between the prefix and the rest of the number.
  ASSERT_EQ(history.size(), 1u);
  EXPECT_EQ(history[0].name, "+886\u00a0912345678");
}

// ---- voice mail ----

TEST_F(CallingBoardTest, VoiceMailRecordsAMinuteAndKeepsWhatIsLongEnough) {
  // The sizes on either side of the limit: a recording of 2047 bytes is dropped, one of 2048 bytes
  // is stored and sent.
  for (uintmax_t bytes : {2047u, 2048u}) {
    SCOPED_TRACE(bytes);
    {
      // The lock is held only for this block. The voice mail's workers need the same mutex for
      // their own records, and joinAll() below waits for them.
      std::lock_guard lock(mu);
      recorder.clear();
      stored.clear();
    }
    dismissed = 0;
    recordedFile = "vm" + std::to_string(bytes) + ".amr";
    std::filesystem::create_directories(platform::Paths::documents());
    // The recorder is a hook and writes no sound, so the file it claims to have written is created
    // here with the size under test.
    std::ofstream(platform::Paths::documents() / recordedFile) << std::string(bytes, 'x');
    auto& b = show(0, 2);
    b.kernelMessageForUserWithMessage(2, "bob.tester", "");
    b.kernelMessageForUserWithMessage(12, "carol", "Not found");  // another user: voice mail only
    ASSERT_TRUE(b.usingVoiceMail());
    b.enterVoiceMail();
    // Opening the microphone is recorded from a worker thread, so it is waited for before the beep
    // starts the recording.
    platform::TrackedThreads::joinAll();
    EXPECT_TRUE(heard("voicemail_"));
    post("NOTI_VOICEMAILBEEP");
    EXPECT_EQ(b.statusText(), "00:00");
    EXPECT_TRUE(b.recordingVoiceMail());
    ticks(59);
    EXPECT_EQ(b.statusText(), "00:59");
    // The sixtieth tick ends the recording: the status changes at once and the screen goes 1 s
    // later.
    ticks(1);
    EXPECT_EQ(b.statusText(), text("CallEnd"));
    advance(999ms);
    EXPECT_EQ(dismissed, 0);
    advance(1ms);
    EXPECT_EQ(dismissed, 1);
    // Joined before the lock is taken. The workers lock the same mutex to leave their records, so
    // joining them while holding it would deadlock.
    platform::TrackedThreads::joinAll();
    std::lock_guard lock(mu);
    EXPECT_EQ(recorder[0], "open microphone");
    EXPECT_EQ(recorder[1], "writer 1001 8000");
    EXPECT_EQ(recorder[2], "close writer");
    EXPECT_EQ(recorder[3], "close microphone");
    std::vector<DQMsg> voice;
    for (const auto& m : stored) {
      // The teardown may store a call-log message as well, which has attachment 0, so only the
      // messages with attachment 1 count as voice mail.
      if (m.attachment == 1) voice.push_back(m);
    }
    if (bytes == 2047) {
      EXPECT_TRUE(voice.empty());
      // The four recorder steps and nothing after them: no message was sent.
      EXPECT_EQ(recorder.size(), 4u);
    } else {
      ASSERT_EQ(voice.size(), 1u);
      EXPECT_EQ(voice[0].content, "(Vm)");
      EXPECT_EQ(voice[0].idx, 1001);
      EXPECT_EQ(voice[0].type, 2);
      EXPECT_EQ(voice[0].attachPath, recordedFile);
      EXPECT_EQ(recorder.back().rfind("send ", 0), 0u) << "stored, then sent";
    }
  }
}

// The press only schedules the end, so the screen is still there when enterVoiceMail() is called.
// The press alone must be enough to keep the greeting from playing.
TEST_F(CallingBoardTest, VoiceMailIsNotEnteredAfterTheUserHungUp) {
  auto& b = show(0, 2);
  ASSERT_TRUE(driver.tap("over"));
  sounds.clear();
  b.enterVoiceMail();
  EXPECT_FALSE(heard("voicemail_"));
}

// ---- teardown ----

TEST_F(CallingBoardTest, CallLogMessageOfAOneToOneCall) {
  struct Case {
    int direction;
    int connectedSeconds;  // -1: never connected
    int32_t idx;
    std::optional<std::string> content;
  };
  const std::string duration = text("Duration");
  // The content starts with a mark for an outgoing, an answered incoming or a missed call. The
  // duration follows only if the call connected, with the minutes padded to two places, as in "
  // 1:05" and " 10:00". With idx 0 there is no user to log the call for, so nothing is stored.
  const std::vector<Case> cases = {
      {2, 65, 1001, "(COt) " + duration + "  1:05"},
      {2, -1, 1001, "(COt)"},
      {1, 65, 1001, "(ICc) " + duration + "  1:05"},
      {1, 600, 1001, "(ICc) " + duration + " 10:00"},
      {1, -1, 1001, "(MdC) " + text("MissedCall")},
      {2, 65, 0, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.content.value_or("none"));
    {
      std::lock_guard lock(mu);
      stored.clear();
      msgRecved = 0;
    }
    auto& b = show(0, c.direction, c.idx);
    if (c.connectedSeconds >= 0) {
      connect();
      ticks(c.connectedSeconds);
    }
    // Set after the ticks and right before the end, so the message's date can be compared exactly.
    // It is the time of the end less 120 s for each row, whatever the talk time was.
    clock->setWall(std::chrono::system_clock::from_time_t(1700000000));
    b.endCalling();
    // The message and its NOTI_MSGRECVED may come from a worker, so the records are read only
    // after the workers have finished.
    platform::TrackedThreads::joinAll();
    std::lock_guard lock(mu);
    if (!c.content) {
      EXPECT_TRUE(stored.empty());
      EXPECT_EQ(msgRecved, 0);
      continue;
    }
    ASSERT_EQ(stored.size(), 1u);
    const DQMsg& m = stored[0];
    EXPECT_EQ(m.content, *c.content);
    EXPECT_EQ(m.idx, c.idx);
    EXPECT_EQ(m.type, c.direction);
    EXPECT_EQ(m.status, 1);
    EXPECT_EQ(m.read, 1);
    EXPECT_EQ(m.attachment, 0);
    EXPECT_EQ(m.date, std::chrono::system_clock::from_time_t(1700000000 - 120));
    EXPECT_EQ(msgRecved, 1);
  }
}

TEST_F(CallingBoardTest, PaidCallTeardownWritesTheHistoryRowRefreshesTheCreditAndDestroysTheEngine) {
  auto& b = paidCall("+886912345678", "+886", 0, 1.0f);
  connect();
  // 61 s reach into the second minute, which makes two charges of 0.072.
  ticks(61);
  ASSERT_TRUE(driver.tap("over"));
  // The clock runs on for 1.5 s after the press, yet the history row below holds 61 s: the talk
  // time stops at End and not at the teardown.
  advance(1500ms);
  ASSERT_EQ(dismissed, 1);
  ASSERT_EQ(history.size(), 1u);
  EXPECT_EQ(history[0].duration, 61);
  EXPECT_EQ(history[0].name, "+886\u00a0912345678");
  EXPECT_NEAR(history[0].cost, 2 * 0.072, 1e-5);
  EXPECT_EQ(history[0].rowid, 41);
  // The credit refresh is given the same row id that the history update used.
  EXPECT_EQ(refreshed, std::vector<int64_t>{41});
  EXPECT_EQ(voip->count("core_destroy"), 1u);
  EXPECT_FALSE(DQCallingBoard::viewLoaded());
  EXPECT_FALSE(b.streamRunning());
  platform::TrackedThreads::joinAll();
  std::lock_guard lock(mu);
  EXPECT_TRUE(stored.empty()) << "a paid call writes no chat message";
}

// With the program's own history store: the row the paid call writes under the dialled number
// is renamed at the teardown, and the history picker lists it under that name.
TEST_F(CallingBoardTest, PaidCallHistoryRowIsListedUnderItsTeardownName) {
  // A null hook selects the program's own implementation. Both the insert and the update must be
  // the real ones, since the update has to find the row that the insert wrote.
  callHooks.insertHistory = nullptr;
  DQCall::setHooks(callHooks);
  boardHooks.updateHistory = nullptr;
  DQCallingBoard::setHooks(boardHooks);
  paidCall("+886912345678", "+886", 0, 1.0f);
  connect();
  ticks(65);
  ASSERT_TRUE(driver.tap("over"));
  advance(1500ms);
  ASSERT_EQ(dismissed, 1);
  CRHistoryController picker;
  const auto& rows = picker.historyList();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].name, "+886\u00a0912345678");
  // Only the name is rewritten with the no-break space; the number stays as dialled.
  EXPECT_EQ(rows[0].phonenum, "+886912345678");
  EXPECT_EQ(rows[0].duration, 65);
  // Minutes 0 and 1 at Taiwan's class-0 mobile rate.
  EXPECT_NEAR(rows[0].cost.value_or(0.0), 2 * 0.072, 1e-5);
}

// The opposite of the paid call's teardown: in mode 0 the engine survives the end, and neither
// credit nor history is touched.
TEST_F(CallingBoardTest, UnconnectedAppCallKeepsTheEngine) {
  auto& b = show(0, 2);
  b.endCalling();
  EXPECT_EQ(voip->count("core_destroy"), 0u);
  EXPECT_TRUE(refreshed.empty());
  EXPECT_TRUE(history.empty());
}

TEST_F(CallingBoardTest, ReturnAddressOfAWebCall) {
  struct Case {
    std::optional<std::string> stored;
    std::optional<std::string> opened;
  };
  const std::vector<Case> cases = {
      {"http%3A%2F%2Fshop.example.com%2Fback%3Fx%3D1", "http://shop.example.com/back?x=1"},
      {"https://shop.example.com/thanks", "https://shop.example.com/thanks"},
      {"http://[::1]:8080/", "http://[::1]:8080/"},
      {"shop.example.com/back", std::nullopt},
      {"javascript:alert(1)", std::nullopt},
      {"file:///etc/passwd", std::nullopt},
      {"http://", std::nullopt},
      {"http:// evil", std::nullopt},
      {std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored.value_or("(none)"));
    opened.clear();
    Preference::writeStringWithVal("ReturnURL", c.stored);
    auto& b = show(1, 2, 0, [](DQCallingBoard& b) { b.setPhoneNumber("webshop"); });
    b.endCalling();
    EXPECT_EQ(opened, c.opened ? std::vector<std::string>{*c.opened} : std::vector<std::string>{});
    // The stored address is removed whether or not it was opened, so it cannot act on a later
    // call.
    EXPECT_FALSE(Preference::readString("ReturnURL").has_value());
  }
}

// ---- layout ----

TEST_F(CallingBoardTest, ControlRowFrames) {
  struct Case {
    std::string name;
    bool tablet;
    int mode, direction;
    double rowWidth;
    std::vector<double> toggleXs;
    double y;  // of the toggles in the row
  };
  // Phone 375 wide: three toggles from (375 - 205) / 2 = 85, two from (375 - 130) / 2 = 122.5,
  // a step of 75; a tablet's 500-point row: four toggles of 68 from (500 - 272 - 60) / 2 = 84, a
  // step of 88.
  const std::vector<Case> cases = {
      {"paid call, phone", false, 2, 2, 375, {85, 160, 235}, 80},
      {"conference, tablet", true, 3, 2, 500, {84, 172, 260, 348}, 100},
      {"app call, phone", false, 0, 1, 375, {122.5, 197.5}, 80},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The device is chosen before the screen is shown, because the frames are worked out from its
    // size.
    platform::Device::setState(c.tablet ? platform::Device::tablet() : platform::Device::phone());
    auto& b = show(c.mode, c.direction, c.mode == 0 ? 1001 : 0);
    EXPECT_EQ(b.buttonRow()->frame().width(), c.rowWidth);
    std::vector<double> xs;
    for (auto* t : b.toggles()) {
      // Toggles that a mode does not use stay in the list but are hidden, and the visible ones are
      // centred without them. The app call therefore has two positions, 122.5 and 197.5.
      if (t->isHidden()) continue;
      xs.push_back(t->frame().x());
      EXPECT_EQ(t->frame().y(), c.y);
    }
    EXPECT_EQ(xs, c.toggleXs);
    b.endCalling();
  }
}

TEST_F(CallingBoardTest, IncomingCallOnAPhoneShowsAnswerAndEndSideBySide) {
  auto& b = show(0, 1);
  // On the 375 wide phone the callee's End starts at 225 and ends at 345, which leaves the same
  // margin of 30 as Answer has on the left.
  const double r = b.buttonRow()->frame().width();
  EXPECT_EQ(b.answerButton()->frame(), ui::Rect(30, 160, 120, 44));
  EXPECT_EQ(b.hangupButton()->frame(), ui::Rect(r - 150, 160, 120, 44));
  EXPECT_FALSE(b.answerButton()->isHidden());
  EXPECT_TRUE(b.overButton()->isHidden());
  EXPECT_EQ(b.panel()->frame(), ui::Rect((375 - 300) / 2.0, (667 - 180) / 2.0, 300, 100));
  connect();
  // Once connected, the single End is 240 wide and centred in the row, at x = 67.5 for a width of
  // 375.
  EXPECT_EQ(b.overButton()->frame(), ui::Rect((r - 240) / 2, 160, 240, 44)) << "the connected form";
  // The screen was shown with direction 1, yet it reports itself as outgoing once connected, since
  // it has taken the form of the caller's screen. Code that needs the original direction cannot
  // rely on this value after the connection.
  EXPECT_TRUE(b.isOutgoing());
}

}  // namespace
