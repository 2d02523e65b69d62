// The callee's side of a call request (710) without a server: the rules, the answers written
// (queued while the connection is closed), the ringing protection and the answer threads.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

#include "channel/dq_socket.h"
#include "platform/notification_center.h"
#include "platform/run_loop.h"

namespace {

using namespace std::chrono_literals;

// Plays the callee, index 9, and feeds call requests to parseSignal as a server would send them.
// For a 710 the channel asks the hooks about the caller and the app's state, then writes its
// answer, 720/caller/callee to take the call or 770/callee/caller to turn it down, in part from
// answer threads. With no connection these answers stay in the pending list, and written() waits
// for the threads before it reads the list. The hooks record what they are asked to do, under a
// mutex because answer threads call them too. Sleeps are only recorded, so waits of many seconds
// take no real time.
constexpr int32_t kMe = 9;

class IncomingCall : public ::testing::Test {
 protected:
  std::shared_ptr<platform::ManualClock> clock = std::make_shared<platform::ManualClock>();
  platform::RunLoop loop{*clock};
  MemoryChannelSettings settings;
  std::unique_ptr<DQSocket> socket;

  // What the hooks answer and record.
  std::set<int32_t> friends{5, 7};
  std::set<int32_t> blocked;
  bool screen = false;
  bool active = true;
  bool inCall = false;
  // Atomic, because answer threads ask for it while a test may set it.
  std::atomic<bool> registered{true};
  std::mutex mu;
  std::vector<std::string> events;
  std::vector<platform::Duration> pauses;
  // Run at each pause of an answer thread, to let something happen in the middle of its wait.
  std::function<void()> onPause;

  void record(std::string e) {
    std::lock_guard lock(mu);
    events.push_back(std::move(e));
  }
  std::vector<std::string> recorded() {
    std::lock_guard lock(mu);
    // Returns a copy made under the lock, so that a test compares a list no thread can still
    // change.
    return events;
  }

  void SetUp() override {
    settings.writeInt("myIDX", kMe);
    DQSocketHooks h;
    h.applicationActive = [this] { return active; };
    h.isFriend = [this](int32_t c) { return friends.count(c) > 0; };
    h.knownUser = [this](int32_t c) { return friends.count(c) > 0; };
    h.isBlocked = [this](int32_t c) { return blocked.count(c) > 0; };
    h.friendRequest = [this](int32_t c) { record("friend request " + std::to_string(c)); };
    h.callScreenLoaded = [this] { return screen; };
    h.startVoipService = [this] { record("start engine"); };
    h.sipRegistered = [this] { return registered.load(); };
    h.inCall = [this] { return inCall; };
    h.acceptCurrentCall = [this] {
      record("accept");
      return 0;
    };
    h.stopAllSounds = [this] { record("stop sounds"); };
    h.nicknameOf = [](int32_t c) { return "nick" + std::to_string(c); };
    h.presentRingingNotification = [this](int32_t c, const std::string& n) {
      record("notification " + std::to_string(c) + " " + n);
    };
    h.sleep = [this](platform::Duration d) {
      {
        std::lock_guard lock(mu);
        pauses.push_back(d);
      }
      // Called after the lock is released: the callback may lead back into record(), and locking
      // mu twice on one thread would deadlock.
      if (onPause) onPause();
    };
    ChannelConfig c;
    c.keyWords = {1, 2, 3};
    socket = std::make_unique<DQSocket>(loop, settings, c, h);
    // The login reply gives the channel its index.
    socket->parseSignal("110/9");
  }
  void TearDown() override { socket.reset(); }

  // The texts written, in order (queued while the connection is closed).
  std::vector<std::string> written() {
    // Without this wait an answer still on its way would be missing from the list.
    socket->waitForAnswerThreads();
    return socket->pendingListForTesting();
  }
};

TEST_F(IncomingCall, TheRulesOfA710) {
  struct Case {
    const char* name;
    int32_t caller;
    bool friendOf, block, blockStrangers, screenUp, activeApp, busy, ringingFrom7;
    std::vector<std::string> sent;
    std::vector<std::string> events;
    bool ringing;
  };
  // In the row with two callers, 7 rings first and gets 720/7/9, then 5 is turned down with
  // 770/9/5 while 7 keeps ringing. The row already in a call also sends 770, yet the engine is
  // started and the ringing flag set.
  const Case cases[] = {
      {"friend rings and is answered", 5, true, false, false, false, true, false, false, {"720/5/9"}, {"start engine"}, true},
      {"stranger becomes a friend request", 6, false, false, false, false, true, false, false, {}, {"friend request 6"}, false},
      {"strangers blocked", 6, false, false, true, false, true, false, false, {}, {}, false},
      {"blocked stranger", 6, false, true, false, false, true, false, false, {}, {}, false},
      {"second caller while ringing", 5, true, false, false, false, true, false, true, {"720/7/9", "770/9/5"}, {}, true},
      {"busy with someone else", 5, true, false, false, true, true, false, false, {"770/9/5"}, {}, false},
      {"in a call already", 5, true, false, false, false, true, true, false, {"770/9/5"}, {"start engine"}, true},
      {"background", 5, true, false, false, false, false, false, false, {"720/5/9"},
       {"notification 5 nick5", "start engine"}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each row gets a new channel, so no queued text or ringing state carries over. The settings
    // object stays the same, which is why BlockStrangers is written for each row.
    TearDown();
    events.clear();
    // 7 is a friend in each row, so that its earlier call can ring where the row asks for it.
    friends = {7};
    if (c.friendOf) friends.insert(c.caller);
    blocked.clear();
    if (c.block) blocked.insert(c.caller);
    screen = false;
    active = true;
    inCall = false;
    settings.writeBool("BlockStrangers", c.blockStrangers);
    SetUp();
    if (c.ringingFrom7) {
      socket->parseSignal("710/7/9");
      // The first call must be finished before its events are cleared, or its "start engine" could
      // turn up among those of the row.
      socket->waitForAnswerThreads();
      events.clear();
    }
    // Set only now, so that the earlier call from 7 rings under normal conditions and just the
    // row's own call meets these.
    screen = c.screenUp;
    active = c.activeApp;
    inCall = c.busy;
    socket->parseSignal("710/" + std::to_string(c.caller) + "/9");
    EXPECT_EQ(written(), c.sent);
    EXPECT_EQ(recorded(), c.events);
    EXPECT_EQ(socket->bIcomingRinging(), c.ringing);
    EXPECT_EQ(socket->isBackgroundCall(), !c.activeApp);
    if (c.ringing && !c.ringingFrom7) {
      EXPECT_EQ(socket->originalCaller(), c.caller);
    }
    if (c.sent == std::vector<std::string>{"720/5/9"}) {
      EXPECT_TRUE(settings.readBool("oneByOne"));
    }
  }
}

TEST_F(IncomingCall, RingingProtectionEndsAfter30sOnTheMainLoop) {
  socket->parseSignal("710/5/9");
  EXPECT_TRUE(socket->incomingRingingCheck());
  loop.advance(29s);
  EXPECT_TRUE(socket->bIcomingRinging());
  // 29 s + 1 s = 30 s: the protection ends at the bound itself, not after it.
  loop.advance(1s);
  EXPECT_FALSE(socket->bIcomingRinging());
  EXPECT_FALSE(socket->incomingRingingCheck());
  // A 750 clears the ringing check too.
  socket->parseSignal("710/5/9");
  socket->parseSignal("750/5");
  EXPECT_FALSE(socket->incomingRingingCheck());
}

TEST_F(IncomingCall, NoRegistrationStillSends720AfterTheWholeWait) {
  registered = false;
  socket->parseSignal("710/5/9");
  // written() joins the answer threads and must come before the lock below: the sleep hook takes
  // the same mutex, so holding it here would block them for good.
  EXPECT_EQ(written(), (std::vector<std::string>{"720/5/9"}));
  std::lock_guard lock(mu);
  // 230 pauses of 100 ms make 23 s, after which the 720 goes out although the registration never
  // came.
  EXPECT_EQ(pauses.size(), 230u);
  for (auto d : pauses) EXPECT_EQ(d, 100ms);
}

TEST_F(IncomingCall, CrossedCallYieldsToTheLowerIndexAndAcceptsAfterFiveSeconds) {
  // With the call screen up, a 710 from someone else is answered as busy. This one is not, because
  // the request to 5 on the next line makes 5 the peer being called.
  screen = true;
  socket->sendCallRequest700(5);  // not logged in on a wire: only the buffered peer is kept
  // Our index 9 is above the caller's: this side takes the other's call.
  socket->parseSignal("710/5/9");
  auto sent = written();
  ASSERT_FALSE(sent.empty());
  EXPECT_EQ(sent.back(), "720/5/9");
  EXPECT_EQ(recorded(), (std::vector<std::string>{"start engine", "stop sounds", "accept"}));
  {
    std::lock_guard lock(mu);
    ASSERT_FALSE(pauses.empty());
    // The last pause is the 5 s before the call is accepted, after any shorter waits for the
    // registration.
    EXPECT_EQ(pauses.back(), 5s);
  }
  EXPECT_FALSE(socket->endConflictingCall());
  EXPECT_TRUE(settings.readBool("oneByOne"));
}

TEST_F(IncomingCall, CrossedCallFromAHigherIndexIsIgnored) {
  friends.insert(12);
  screen = true;
  socket->sendCallRequest700(12);
  // A snapshot, so the test holds whatever the outgoing request itself may have written.
  const auto before = written();
  // Indices are written in hex: c is 12, above our 9, so the other side has to yield and this side
  // goes on with its own call.
  socket->parseSignal("710/c/9");
  EXPECT_EQ(written(), before);
  EXPECT_TRUE(recorded().empty());
}

TEST_F(IncomingCall, BackgroundAnswerSendsNothingOnceTheCallerHungUp) {
  // Without a registration the answer has to wait, and that wait is where onPause reports the
  // hang-up.
  registered = false;
  onPause = [this] { socket->setBackgroundHangup(true); };
  std::thread([this] { socket->incomingCallInBackground(5); }).join();
  EXPECT_TRUE(socket->pendingListForTesting().empty());
  // Registered and not hung up, but logged out: no 720 either.
  onPause = nullptr;
  registered = true;
  socket->setLogged(false);
  socket->incomingCallInBackground(5);
  EXPECT_TRUE(socket->pendingListForTesting().empty());
  // The test never takes back the hang-up reported above, yet this call is answered: a hang-up of
  // an earlier call must not silence a later one.
  socket->setLogged(true);
  socket->incomingCallInBackground(5);
  EXPECT_EQ(socket->pendingListForTesting(), (std::vector<std::string>{"720/5/9"}));
}

TEST_F(IncomingCall, MalformedCallersAreIgnored) {
  // In order: no caller field, an empty one, one that is not hex, index 0, and nine hex digits,
  // which do not fit in 32 bits.
  for (const char* text : {"710", "710/", "710/zz/9", "710/0/9", "710/123456789/9"}) {
    SCOPED_TRACE(text);
    socket->parseSignal(text);
    EXPECT_TRUE(written().empty());
    EXPECT_TRUE(recorded().empty());
  }
}

}  // namespace
