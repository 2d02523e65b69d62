// Call requests between two channels through the development signalling server: 710 relayed,
// the callee's 720 and the caller's 730, and two users who call each other at once.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>

#include "channel/dq_socket.h"
#include "devserver/signal/server.h"
#include "platform/run_loop.h"

namespace {

using namespace std::chrono_literals;

// Runs two real channel sockets against an in-process server on loopback and checks what each side
// received and did. The fixture starts the server, logs both sides in and drives the main run loop
// until a condition holds. Each side's hooks stand in for the phone: they append to lists that the
// tests read back. The sleep hook records a pause and returns at once, so long waits cost no real
// time.
const XteaKeyWords kWords{0x5a554e41, 0x8d444556, 0xcb455953};

// One user's channel with recording call hooks.
struct Side {
  int32_t idx = 0;
  MemoryChannelSettings settings;
  std::unique_ptr<DQSocket> socket;
  std::atomic<bool> screen{false};
  std::atomic<bool> registered{true};
  // Guards got, events and pauses, which hooks may fill while the test thread reads them.
  std::mutex mu;
  std::vector<std::string> got, events;
  std::vector<platform::Duration> pauses;

  void add(std::vector<std::string>& list, std::string s) {
    std::lock_guard lock(mu);
    list.push_back(std::move(s));
  }
  // Takes mu itself, and std::mutex is not recursive: calling this with mu held would deadlock. It
  // matches prefixes, so "730/9" also accepts a text with further fields after it.
  bool has(const std::vector<std::string>& list, const std::string& prefix) {
    std::lock_guard lock(mu);
    return std::any_of(list.begin(), list.end(), [&](const std::string& t) { return t.rfind(prefix, 0) == 0; });
  }
  // Settings and hooks are filled in before the socket is built. login() only begins the login;
  // SetUp pumps the loop until both sides report it done.
  void start(int32_t me, uint16_t port) {
    idx = me;
    settings.writeBool("Registered", true);
    settings.writeInt("myIDX", me);
    settings.writeString("myPassword", "pw" + std::to_string(me));
    settings.writeString("TovoServerIP", "127.0.0.1");
    settings.writeInt("TovoServerPort", port);
    DQSocketHooks h;
    h.internetAvailable = [] { return true; };
    h.netType = [] { return 3; };
    h.isFriend = [](int32_t) { return true; };
    h.knownUser = [](int32_t) { return true; };
    h.callScreenLoaded = [this] { return screen.load(); };
    h.startVoipService = [this] { add(events, "start engine"); };
    h.sipRegistered = [this] { return registered.load(); };
    h.acceptCurrentCall = [this] {
      add(events, "accept");
      return 0;
    };
    h.stopAllSounds = [this] { add(events, "stop sounds"); };
    h.sleep = [this](platform::Duration d) {
      std::lock_guard lock(mu);
      pauses.push_back(d);
    };
    h.dispatch = [this](const std::string& t) { add(got, t); };
    ChannelConfig c;
    c.keyWords = kWords;
    socket = std::make_unique<DQSocket>(platform::RunLoop::main(), settings, c, h);
    socket->login();
  }
};

class SignalIncomingCall : public ::testing::Test {
 protected:
  void SetUp() override {
    signal_server::Options o;
    o.keyWords = {kWords.k0, kWords.k1, kWords.k3};
    server = std::make_unique<signal_server::Server>(o);
    server->addUser({5, "five", "pw5"});
    server->addUser({9, "nine", "pw9"});
    // Must come before the sides start, because they connect to the port the running server
    // reports.
    ASSERT_TRUE(server->start());
    five.start(5, server->port());
    nine.start(9, server->port());
    ASSERT_TRUE(pump([&] { return five.socket->isLogged() && nine.socket->isLogged(); }));
  }
  void TearDown() override {
    for (Side* s : {&five, &nine}) {
      // TearDown also runs when SetUp fails early, and then a side may have no socket yet.
      if (!s->socket) continue;
      // Answer threads call hooks that use this Side, so they are waited for before the socket
      // goes.
      s->socket->waitForAnswerThreads();
      s->socket->disconnect();
    }
    pump([] { return true; });
    five.socket.reset();
    nine.socket.reset();
    server->stop();
  }
  bool pump(const std::function<bool()>& done) { return platform::RunLoop::main().runUntil(done, 30s); }
  // Compares whole texts, unlike has(): "720/5/9" must have arrived exactly so.
  bool serverGot(const std::string& text) {
    auto r = server->received();
    return std::find(r.begin(), r.end(), text) != r.end();
  }

  std::unique_ptr<signal_server::Server> server;
  Side five, nine;
};

TEST_F(SignalIncomingCall, TheCalleeAnswersReadyAndTheCallerHears730) {
  five.socket->sendCallRequest700(9);
  ASSERT_TRUE(pump([&] { return five.has(five.got, "730/9"); }));
  EXPECT_TRUE(serverGot("720/5/9"));
  EXPECT_TRUE(five.socket->calleeReady());
  EXPECT_EQ(nine.socket->originalCaller(), 5);
  EXPECT_TRUE(nine.socket->bIcomingRinging());
}

TEST_F(SignalIncomingCall, NoRegistrationStillAnswersReady) {
  nine.registered = false;
  five.socket->sendCallRequest700(9);
  ASSERT_TRUE(pump([&] { return five.has(five.got, "730/9"); }));
  std::lock_guard lock(nine.mu);
  // The 730 reaches five only after nine's 720, so the pauses before that answer are already
  // recorded here.
  EXPECT_EQ(nine.pauses.size(), 230u);
}

TEST_F(SignalIncomingCall, CrossedCallsBetweenFiveAndNine) {
  // Both show their own call screen and call the other at once.
  five.screen = true;
  // Both flags are set before either 700 goes out, so each 710 finds its receiver's call screen
  // loaded.
  nine.screen = true;
  five.socket->sendCallRequest700(9);
  nine.socket->sendCallRequest700(5);
  // 9 takes 5's call: 720 to 5, then accepts the engine's call 5 s later.
  ASSERT_TRUE(pump([&] { return nine.has(nine.events, "accept") && five.has(five.got, "730/9"); }));
  // Waiting for both sides' answer threads lets the exact event list and the checks for absent
  // events below see finished work.
  nine.socket->waitForAnswerThreads();
  five.socket->waitForAnswerThreads();
  EXPECT_TRUE(serverGot("720/5/9"));
  {
    std::lock_guard lock(nine.mu);
    EXPECT_EQ(nine.events, (std::vector<std::string>{"start engine", "stop sounds", "accept"}));
    ASSERT_FALSE(nine.pauses.empty());
    // The last recorded pause is the one before accept.
    EXPECT_EQ(nine.pauses.back(), 5s);
  }
  // 5 ignores 9's 710: no engine start, no 720 of its own.
  EXPECT_FALSE(serverGot("720/9/5"));
  std::lock_guard lock(five.mu);
  EXPECT_TRUE(five.events.empty());
}

}  // namespace
