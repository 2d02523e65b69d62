// The call controller over the recording VoIP library on the manual clock: the engine start and
// its restart pause, the user-to-user set-up's waits and limits, the web, paid, conference and
// room calls, the INVITE step, incoming calls and strangers, the missed call as a message, and the
// microphone check before a call.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "calls/dq_call.h"
#include "calls/calling_board.h"
#include "calls/tests/call_fixture.h"
#include "service/sound_manager.h"
#include "store/users.h"
#include "ui/application.h"

namespace {

using namespace std::chrono_literals;
using calltest::RecordingVoip;

class DQCallTest : public calltest::CallFixture {
 protected:
  // What went to the channel, with the poll (100 ms steps since the call) it went at.
  std::vector<std::string> sent;
  int polls = 0;
  bool calleeReady = false, conflicting = false, inactive = false, micGranted = true;
  std::string remoteServer;
  std::vector<std::string> parsed, history, launched;
  int cancelledNotifications = 0;

  void SetUp() override {
    calltest::CallFixture::SetUp();
    AllUsers::resetForTesting();
    DQCall::resetForTesting();
    SoundManager::resetForTesting();
    addUser(1001, "bob.tester", "Bob", 3);
    addUser(1002, "", "No Address", 0);
    DQCallHooks h;
    h.send700 = [this](int32_t peer) { sent.push_back("700 " + std::to_string(peer) + " @" + std::to_string(polls)); };
    h.send150 = [this](int32_t peer) { sent.push_back("150 " + std::to_string(peer) + " @" + std::to_string(polls)); };
    h.calleeReady = [this] { return calleeReady; };
    h.endConflictingCall = [this] { return conflicting; };
    h.remoteSipServer = [this] { return remoteServer; };
    h.clearIncomingRinging = [this] { sent.push_back("ringing cleared"); };
    h.applicationInactive = [this] { return inactive; };
    h.netType = [] { return 3; };
    h.launchCallingBoard = [this](std::shared_ptr<DQCallingBoard> b) {
      launched.push_back(b->displayName() + " dir " + std::to_string(b->direction()) + " idx " +
                         std::to_string(b->currentIdx()));
    };
    h.parseMessage = [this](const std::string& text) { parsed.push_back(text); };
    h.cancelLocalNotifications = [this] { ++cancelledNotifications; };
    h.insertHistory = [this](const std::string& name) {
      history.push_back(name);
      return int64_t(40 + history.size());
    };
    h.askMicrophone = [this](std::function<void(bool)> answer) {
      platform::RunLoop::main().post([this, answer] { answer(micGranted); });
    };
    DQCall::setHooks(std::move(h));
  }
  void TearDown() override {
    DQCall::resetForTesting();
    SoundManager::resetForTesting();
    AllUsers::resetForTesting();
    calltest::CallFixture::TearDown();
  }

  static void addUser(int32_t idx, const std::string& address, const std::string& nickname, int status) {
    auto u = std::make_shared<ZunaUser>();
    u->setIdx(idx);
    u->setAddress(address);
    u->setNickname(nickname);
    u->setStatus(status);
    DQLock::withUsers([&] { AllUsers::getList().push_back(u); });
  }

  // The engine in |mode|, registered unless told otherwise.
  void startEngine(int mode, bool registered = true) {
    DQCall::instance().startService(mode);
    ASSERT_NE(TovoManager::runningCore(), nullptr);
    if (registered) voip->raiseRegistration(2);
  }
  // |n| polls of 100 ms on the main loop's clock.
  void poll(int n) {
    for (int i = 0; i < n; ++i) {
      ++polls;
      platform::RunLoop::main().advance(100ms);
    }
  }
  void settle() { platform::RunLoop::main().runPending(); }
  std::vector<std::string> invited() const {
    std::vector<std::string> out;
    for (const auto& i : voip->invites()) out.push_back(i.to + (i.video ? " video" : ""));
    return out;
  }
};

// The user-to-user set-up: each wait's limit, what stops it, and where the INVITE goes.
TEST_F(DQCallTest, UserCallWaitsInTheirLimitsAndInvitesThePeersServer) {
  struct Case {
    std::string name;
    bool registered;
    int readyAt;      // the callee's 730 at this poll (-1: never)
    int serverAt;     // the 160 at this poll (-1: never)
    int hangUpAt;     // terminateCall at this poll (-1: never)
    int run;          // polls the test lets pass
    std::vector<std::string> sent;
    std::vector<std::string> invites;
  } cases[] = {
      {"all at once", true, 0, 0, -1, 1, {"700 1001 @0", "150 1001 @0"}, {"sip:bob.tester@peer.example:5061"}},
      {"ready after 3 s, server after 4 s more", true, 30, 40, -1, 100, {"700 1001 @0", "150 1001 @31"},
       {"sip:bob.tester@peer.example:5061"}},
      // 15 s of registration wait, then 50 s of callee wait, then the server at once.
      {"never registered, never ready", false, -1, 0, -1, 700, {"700 1001 @0", "150 1001 @650"},
       {"sip:bob.tester@peer.example:5061"}},
      // No 160: "150" again at poll 125 of its wait, the own server after 250.
      {"no 160", true, 0, -1, -1, 300, {"700 1001 @0", "150 1001 @0", "150 1001 @125"},
       {"sip:bob.tester@127.0.0.1:5061"}},
      // A hang-up in the callee wait ends the set-up at the next poll: no 150, no INVITE.
      {"hang-up while waiting for the callee", true, -1, 0, 20, 30, {"700 1001 @0", "ringing cleared"}, {}},
      {"hang-up while waiting for the server", true, 0, -1, 20, 300, {"700 1001 @0", "150 1001 @0", "ringing cleared"}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sent.clear();
    polls = 0;
    calleeReady = c.readyAt == 0;
    remoteServer = c.serverAt == 0 ? "peer.example:5061" : "";
    voip.reset();
    voip = std::make_unique<RecordingVoip>();
    TovoManager::resetForTesting();
    startEngine(0, c.registered);
    DQCall::instance().makeCall(1001);
    settle();  // the microphone's answer
    for (int i = 0; i < c.run && DQCall::instance().settingUp() > 0; ++i) {
      if (polls == c.hangUpAt) DQCall::instance().terminateCall();
      if (polls == c.readyAt) calleeReady = true;
      if (c.serverAt > 0 && polls == c.readyAt + c.serverAt) remoteServer = "peer.example:5061";
      poll(1);
    }
    EXPECT_EQ(DQCall::instance().settingUp(), 0u) << "the set-up did not end";
    if (c.hangUpAt >= 0) {
      EXPECT_LE(polls, c.hangUpAt + 1) << "a hang-up ends the set-up within one poll";
    }
    EXPECT_EQ(sent, c.sent);
    EXPECT_EQ(invited(), c.invites);
    EXPECT_EQ(voip->offThreadEntries(), 0u);
    if (!c.invites.empty()) {
      EXPECT_EQ(voip->netTypes(), (std::vector<std::pair<int, int>>{{3, 3}}));
      EXPECT_EQ(lineNotifs.back(), "4");
    }
  }
}

TEST_F(DQCallTest, PeerWithoutAddressGetsTheRequestButNoInvite) {
  startEngine(0);
  DQCall::instance().makeCall(1002);
  settle();
  poll(10);
  EXPECT_EQ(sent, (std::vector<std::string>{"700 1002 @0"}));
  EXPECT_TRUE(voip->invites().empty());
  EXPECT_EQ(DQCall::instance().settingUp(), 0u);
}

TEST_F(DQCallTest, ConflictingCallEndsTheSetUpWithoutServerRequest) {
  startEngine(0);
  DQCall::instance().makeCall(1001);
  settle();
  poll(5);
  conflicting = true;
  poll(1);
  EXPECT_EQ(DQCall::instance().settingUp(), 0u);
  EXPECT_NE(logs.find("dqcall end conflicting call"), std::string::npos);
  EXPECT_EQ(sent, (std::vector<std::string>{"700 1001 @0"}));
  EXPECT_TRUE(voip->invites().empty());
}

TEST_F(DQCallTest, VideoCallInvitesWithVideoOn) {
  startEngine(0);
  TovoManager::instance().setUseVideoCall(true);
  calleeReady = true;
  remoteServer = "peer.example:5061";
  DQCall::instance().makeCall(1001);
  settle();
  EXPECT_EQ(invited(), (std::vector<std::string>{"sip:bob.tester@peer.example:5061 video"}));
  EXPECT_EQ(voip->videoSwitches().back(), std::make_pair(true, true));
}

TEST_F(DQCallTest, ExistingCallSkipsTheInviteAndPostsNothing) {
  startEngine(0);
  voip->setCurrentCall(voip->makeCall("carol"));
  calleeReady = true;
  remoteServer = "peer.example:5061";
  lineNotifs.clear();
  DQCall::instance().makeCall(1001);
  settle();
  EXPECT_TRUE(voip->invites().empty());
  EXPECT_EQ(std::count(lineNotifs.begin(), lineNotifs.end(), "4"), 0);
}

// The microphone answers before anything goes out; a refusal shows the alert and places no call.
TEST_F(DQCallTest, RefusedMicrophonePlacesNoCall) {
  startEngine(0);
  calleeReady = true;
  remoteServer = "peer.example:5061";
  micGranted = false;
  DQCall::instance().makeCall(1001);
  EXPECT_TRUE(sent.empty()) << "nothing before the platform answers";
  settle();
  poll(5);
  EXPECT_TRUE(sent.empty());
  EXPECT_TRUE(voip->invites().empty());
}

// Web, paid and conference calls: the history row, the "+" rule, the server and the 2 s pause.
TEST_F(DQCallTest, WebPaidAndConferenceCallsInviteAfterTheirPauseAndWriteTheirRow) {
  Preference::writeStringWithVal("myConferenceServerAddress", "conf.example:5060");
  Preference::writeIntWithVal("myIDX", 1234);
  struct Case {
    int mode;
    std::string text;
    std::vector<std::string> history;
    std::string invite;
  } cases[] = {
      {2, "+4930123456", {"+4930123456"}, "sip:4930123456@gw.example.net:5060"},
      {2, "004930123456", {"004930123456"}, "sip:004930123456@gw.example.net:5060"},
      {3, "10071234567", {"Conference call"}, "sip:10071234567@conf.example:5060"},
      {1, "+1555", {}, "sip:+1555@webcall.example.net"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("mode " + std::to_string(c.mode) + " " + c.text);
    history.clear();
    voip.reset();
    voip = std::make_unique<RecordingVoip>();
    TovoManager::resetForTesting();
    startEngine(c.mode);
    DQCall::instance().makeWebCall(c.text);
    EXPECT_EQ(history, c.history);
    if (!c.history.empty()) {
      EXPECT_EQ(DQCall::instance().rowid(), int64_t(41));
    }
    poll(19);
    EXPECT_TRUE(voip->invites().empty()) << "the INVITE waits 2 s";
    poll(1);
    EXPECT_EQ(invited(), std::vector<std::string>{c.invite});
    EXPECT_EQ(voip->videoSwitches().back(), std::make_pair(false, false));
  }
}

// The registration's report ends the wait for it at once, not at the next poll: the 2 s pause
// before the INVITE counts from the report.
TEST_F(DQCallTest, ARegistrationReportedBetweenPollsEndsTheWaitAtOnce) {
  Preference::writeStringWithVal("myConferenceServerAddress", "conf.example:5060");
  startEngine(3, false);
  DQCall::instance().makeWebCall("10071234567");
  auto& loop = platform::RunLoop::main();
  loop.advance(130ms);
  voip->raiseRegistration(2);
  loop.advance(1999ms);
  EXPECT_TRUE(voip->invites().empty()) << "the INVITE waits 2 s from the registration";
  loop.advance(1ms);
  EXPECT_EQ(invited(), std::vector<std::string>{"sip:10071234567@conf.example:5060"});
  EXPECT_EQ(DQCall::instance().settingUp(), 0u);
  // A later registration finds nothing waiting.
  voip->raiseRegistration(2);
  EXPECT_EQ(voip->invites().size(), 1u);
}

// The callee's 730 and its server's 160 end their waits when their notices come, between polls.
TEST_F(DQCallTest, TheCalleesAnswersEndTheirWaitsWhenTheirNoticesCome) {
  startEngine(0);
  DQCall::instance().makeCall(1001);
  settle();
  auto& loop = platform::RunLoop::main();
  loop.advance(30ms);
  EXPECT_EQ(sent, (std::vector<std::string>{"700 1001 @0"}));
  calleeReady = true;
  platform::NotificationCenter::defaultCenter().post("LINE_NOTIF", nullptr, "3");
  settle();
  EXPECT_EQ(sent, (std::vector<std::string>{"700 1001 @0", "150 1001 @0"})) << "the 150 goes on the 730";
  loop.advance(20ms);
  remoteServer = "peer.example:5061";
  platform::NotificationCenter::defaultCenter().post("LINE_NOTIF", nullptr, "2");
  settle();
  EXPECT_EQ(invited(), (std::vector<std::string>{"sip:bob.tester@peer.example:5061"})) << "the INVITE goes on the 160";
  EXPECT_EQ(DQCall::instance().settingUp(), 0u);
  // A notice of something else wakes nothing.
  DQCall::instance().makeCall(1001);
  settle();
  calleeReady = false;
  const auto before = sent;
  platform::NotificationCenter::defaultCenter().post("LINE_NOTIF", nullptr, "4");
  settle();
  EXPECT_EQ(sent, before);
}

TEST_F(DQCallTest, NumberWithoutServerIsInvitedAtTheOwnIdentity) {
  startEngine(2);
  Preference::writeStringWithVal("sipOutServer", "");
  DQCall::instance().makeWebCall("+49 301");
  poll(20);
  EXPECT_EQ(invited(), std::vector<std::string>{"sip:49301@gw.example.net:5060"}) << "the own identity's host";
}

TEST_F(DQCallTest, RoomCallSkipsTheInviteWhenACallExists) {
  Preference::writeStringWithVal("joinChatroomServer", "rooms.example:5060");
  startEngine(3);
  DQCall::instance().makeJoinChatroomCall("+10081234567");
  poll(20);
  EXPECT_EQ(invited(), std::vector<std::string>{"sip:10081234567@rooms.example:5060"});
  voip->setCurrentCall(voip->makeCall("room"));
  DQCall::instance().makeJoinChatroomCall("10081234567");
  poll(20);
  EXPECT_EQ(voip->invites().size(), 1u);
  EXPECT_NE(logs.find("skip inviting"), std::string::npos);
}

TEST_F(DQCallTest, NoEngineEndsEverySetUpAtOnce) {
  DQCall::instance().makeWebCall("4930");
  DQCall::instance().makeJoinChatroomCall("1008");
  DQCall::instance().makeCall(1001);
  settle();
  EXPECT_EQ(DQCall::instance().settingUp(), 0u);
}

// The engine start: the same mode only registers again; another mode destroys the engine and
// starts the new one 3 s later while the application is active, at once while it is inactive.
TEST_F(DQCallTest, StartServiceRestartsInAnotherModeAfterItsPause) {
  int done = 0;
  TovoManager::instance().setUseVideoCall(true);
  DQCall::instance().startService(2, [&] { ++done; });
  EXPECT_EQ(done, 1);
  EXPECT_EQ(TovoManager::instance().mVoipType, 2);
  EXPECT_FALSE(TovoManager::instance().useVideoCall());
  EXPECT_EQ(TovoManager::instance().callDelegate(), &DQCall::instance());
  voip->raiseRegistration(2);
  DQCall::instance().startService(2, [&] { ++done; });
  EXPECT_EQ(voip->count("core_new"), 1u);
  EXPECT_EQ(voip->count("proxy_config_register"), 1u);
  EXPECT_FALSE(TovoManager::isRegistered());

  DQCall::instance().startService(0, [&] { ++done; });
  EXPECT_EQ(voip->count("core_destroy"), 1u);
  EXPECT_EQ(done, 2) << "the caller goes on after the pause";
  platform::RunLoop::main().advance(2900ms);
  EXPECT_EQ(voip->count("core_new"), 1u);
  platform::RunLoop::main().advance(100ms);
  EXPECT_EQ(done, 3);
  EXPECT_EQ(voip->count("core_new"), 2u);
  EXPECT_EQ(TovoManager::instance().mVoipType, 0);

  inactive = true;
  DQCall::instance().startService(3, [&] { ++done; });
  EXPECT_EQ(done, 4) << "no pause while inactive";
  EXPECT_EQ(voip->count("core_new"), 3u);
}

// Incoming calls: known callers pop the screen up (ringing only in the foreground); strangers are
// dropped unless the own index is the one that takes them.
TEST_F(DQCallTest, IncomingCallPopsUpForKnownCallersAndStrangersOnlyAtIndexTwo) {
  static_assert(DQCall::kIndexTakingStrangerCalls == 2);
  struct Case {
    std::string name;
    int32_t myIdx;
    std::string peer;
    bool inactive;
    std::vector<std::string> launched;
    bool rings;
  } cases[] = {
      {"friend, foreground", 1234, "bob.tester", false, {"Bob dir 1 idx 1001"}, true},
      {"friend, background", 1234, "bob.tester", true, {"Bob dir 1 idx 1001"}, false},
      {"stranger", 1234, "mallory", false, {}, false},
      {"stranger at index 2", 2, "mallory", false, {"mallory dir 1 idx 0"}, true},
  };
  startEngine(0);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    launched.clear();
    logs.clear();
    inactive = c.inactive;
    Preference::writeIntWithVal("myIDX", c.myIdx);
    DQCall::instance().setIncomingReceived(false);
    voip->raiseCall(voip->makeCall(c.peer), 1);
    EXPECT_EQ(launched, c.launched);
    const bool rang = logs.find("playRingTone") != std::string::npos;
    EXPECT_EQ(rang, c.rings);
    EXPECT_EQ(DQCall::instance().incomingReceived(), c.inactive && !c.launched.empty());
    EXPECT_EQ(logs.find("stranger call") != std::string::npos, c.launched.empty());
    SoundManager::stopPlayEverything();
  }
  EXPECT_TRUE(voip->accepted().empty()) << "nothing answers by itself";
}

// A call that ends in the background leaves one "(MdC)" message from a known caller.
TEST_F(DQCallTest, CallEndedInTheBackgroundBecomesAMissedCallMessage) {
  startEngine(0);
  const uint32_t now = uint32_t(std::chrono::duration_cast<std::chrono::seconds>(clock->now().time_since_epoch()).count());
  char expected[96];
  std::snprintf(expected, sizeof expected, "210/3e9/%x/<Z>(MdC) Missed call", now);
  struct Case {
    std::string peer;
    bool inactive;
    int state;
    std::vector<std::string> parsed;
  } cases[] = {
      {"bob.tester", true, 13, {expected}},
      {"bob.tester", false, 13, {}},
      {"bob.tester", true, 12, {}},
      {"mallory", true, 13, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.peer + " " + std::to_string(c.state));
    parsed.clear();
    inactive = c.inactive;
    voip->raiseCall(voip->makeCall(c.peer), c.state);
    EXPECT_EQ(parsed, c.parsed);
  }
  EXPECT_EQ(cancelledNotifications, 2);
}

TEST_F(DQCallTest, AcceptAndTerminateReachTheCurrentCall) {
  startEngine(0);
  DQCall::instance().acceptCall();
  EXPECT_TRUE(voip->accepted().empty());
  EXPECT_FALSE(DQCall::instance().isInCall());
  tovoCall* call = voip->makeCall("bob.tester");
  voip->setCurrentCall(call);
  EXPECT_TRUE(DQCall::instance().isInCall());
  DQCall::instance().acceptCall();
  EXPECT_EQ(voip->accepted(), std::vector<tovoCall*>{call});
  DQCall::instance().terminateCall();
  EXPECT_EQ(voip->terminated(), std::vector<tovoCall*>{call});
  EXPECT_TRUE(DQCall::instance().bHangingUp());
  EXPECT_EQ(DQCall::instance().currentUserIdx(), 0);
}

// The channel's answer threads (a crossed call's accept, the busy check) ask from their own
// threads: the core is entered on the main thread, which runs it while the asking thread waits.
TEST_F(DQCallTest, AcceptAndCallCheckFromAnotherThreadEnterTheCoreOnMain) {
  startEngine(0);
  tovoCall* call = voip->makeCall("bob.tester");
  voip->setCurrentCall(call);
  std::atomic<int> accepted{1};
  std::atomic<bool> inCall{false}, done{false};
  std::thread asking([&] {
    inCall = DQCall::instance().isInCall();
    accepted = DQCall::instance().acceptCurrentCall();
    done = true;
  });
  EXPECT_TRUE(platform::RunLoop::main().runUntil([&] { return done.load(); }, std::chrono::seconds(30)));
  asking.join();
  EXPECT_TRUE(inCall.load());
  EXPECT_EQ(accepted.load(), 0);
  EXPECT_EQ(voip->accepted(), std::vector<tovoCall*>{call});
  EXPECT_EQ(voip->offThreadEntries(), 0u);
}

}  // namespace

#include "ui/driver.h"
#include "ui/window.h"

namespace {

// The interim call screen of an incoming call: the caller's name, its status line, Answer takes
// the call, the call's states show, End ends it and closes the screen; a call the peer ends closes
// it too.
class CallScreenTest : public DQCallTest {
 protected:
  std::shared_ptr<ui::Window> window;
  ui::Driver driver;
  int dismissed = 0;
  std::shared_ptr<DQCallingBoard> board;

  void SetUp() override {
    DQCallTest::SetUp();
    ui::Application::resetForTesting();
    window = std::make_shared<ui::Window>();
    DQCallingBoard::setDismissHandler([this] {
      ++dismissed;
      window->setRootViewController(nullptr);
      board.reset();
    });
    auto h = DQCallHooks();
    h.launchCallingBoard = [this](std::shared_ptr<DQCallingBoard> b) {
      board = b;
      window->setRootViewController(b);
      window->makeKeyAndVisible();
    };
    h.applicationInactive = [this] { return inactive; };
    h.sendCallTerminate = [this] { sent.push_back("740"); };
    h.enterStreamsRunning = [this] { sent.push_back("streams running"); };
    h.clearIncomingRinging = [] {};
    h.parseMessage = [this](const std::string& text) { parsed.push_back(text); };
    h.cancelLocalNotifications = [] {};
    h.netType = [] { return 3; };
    DQCall::setHooks(std::move(h));
    startEngine(0);
  }
  void TearDown() override {
    DQCallingBoard::setDismissHandler(nullptr);
    board.reset();
    window.reset();
    settle();
    DQCallTest::TearDown();
  }
  std::string status() { return driver.findAs<ui::Label>("callStatus")->text(); }
  bool shown(const std::string& id) {
    auto v = driver.find(id);
    return v && !v->isHidden();
  }
};

TEST_F(CallScreenTest, IncomingCallIsAnsweredAndEndedFromTheScreen) {
  tovoCall* call = voip->makeCall("bob.tester");
  voip->setCurrentCall(call);
  voip->raiseCall(call, 1);
  driver.settle();
  ASSERT_TRUE(board);
  EXPECT_EQ(driver.findAs<ui::Label>("peerName")->text(), "Bob");
  EXPECT_EQ(status(), "Incoming call");
  EXPECT_TRUE(shown("answer"));
  EXPECT_TRUE(shown("end"));
  EXPECT_EQ(TovoManager::instance().callDelegate(), board.get()) << "the screen follows the call";

  ASSERT_TRUE(driver.tap("Answer"));
  EXPECT_FALSE(shown("answer"));
  poll(5);  // the call is taken half a second after the press
  EXPECT_EQ(voip->accepted(), std::vector<tovoCall*>{call});
  voip->raiseCall(call, 6);
  voip->raiseCall(call, 7);
  EXPECT_EQ(status(), "00:00") << "connected: the talk time";

  ASSERT_TRUE(driver.tap("End"));
  poll(15);  // the call ends 1.5 s after the press
  EXPECT_EQ(voip->terminated(), std::vector<tovoCall*>{call});
  EXPECT_EQ(dismissed, 1);
  EXPECT_EQ(sent, (std::vector<std::string>{"streams running", "740"}));
}

// The peer's end closes the screen 1.5 s after the engine's report; no missed-call text is
// parsed for a call the screen followed (its teardown writes the call-log message).
TEST_F(CallScreenTest, CallThePeerEndsClosesTheScreen) {
  for (bool background : {false, true}) {
    SCOPED_TRACE(background ? "background" : "foreground");
    parsed.clear();
    dismissed = 0;
    inactive = background;
    tovoCall* call = voip->makeCall("bob.tester");
    voip->raiseCall(call, 1);
    driver.settle();
    ASSERT_TRUE(board);
    voip->raiseCall(call, 13);
    EXPECT_EQ(dismissed, 0) << "the screen closes after the engine's step";
    poll(15);
    EXPECT_EQ(dismissed, 1);
    EXPECT_TRUE(parsed.empty());
    EXPECT_TRUE(voip->terminated().empty());
  }
}

TEST_F(CallScreenTest, OutgoingScreenHasNoAnswer) {
  auto b = std::make_shared<DQCallingBoard>();
  b->setCurrentIdx(1001);
  b->setDirection(2);
  board = b;
  window->setRootViewController(b);
  window->makeKeyAndVisible();
  driver.settle();
  EXPECT_EQ(driver.findAs<ui::Label>("peerName")->text(), "Bob") << "the user's nickname";
  EXPECT_EQ(status(), "Calling...");
  EXPECT_FALSE(shown("answer"));
  EXPECT_FALSE(shown("end"));
  EXPECT_TRUE(shown("over")) << "the caller's End";
}

}  // namespace

namespace {

// A screen the call request opened is answered before the engine has the call: the call is taken
// when it comes.
TEST_F(CallScreenTest, AnswerBeforeTheEngineHasTheCallTakesItWhenItComes) {
  auto b = std::make_shared<DQCallingBoard>();
  b->setCurrentIdx(1001);
  b->setDirection(1);
  board = b;
  window->setRootViewController(b);
  window->makeKeyAndVisible();
  driver.settle();
  ASSERT_TRUE(driver.tap("Answer"));
  EXPECT_TRUE(voip->accepted().empty());
  tovoCall* call = voip->makeCall("bob.tester");
  voip->setCurrentCall(call);
  voip->raiseCall(call, 1);
  EXPECT_EQ(voip->accepted(), std::vector<tovoCall*>{call});
}

}  // namespace
