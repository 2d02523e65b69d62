// The signalling channel against the development signalling server on loopback: login, commands,
// loss of the connection, the pending queue and the answer watch.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "channel/dq_socket.h"
#include "devserver/signal/codec.h"
#include "devserver/signal/server.h"
#include "platform/log.h"
#include "platform/notification_center.h"
#include "platform/run_loop.h"

namespace {

using namespace std::chrono_literals;

// Drives real channels against an in-process signalling server on loopback and checks both ends:
// the commands the server recorded and the texts, pushes and pauses the client's hooks recorded.
// Two kinds of waiting are used: loop.advance() moves the manual clock that the channel's timers
// follow, while loop.runUntil() pumps the loop, without moving that clock, until a condition holds
// or its limit runs out. Timing tests step to just before a deadline, check that nothing has
// happened, then step onto it. Network results are awaited with runUntil(), since they arrive from
// other threads.
const XteaKeyWords kWords{0x5a554e41, 0x8d444556, 0xcb455953};
// 500, 501 and 502 in decimal. Command texts carry indexes in hexadecimal, so Alice appears there
// as 1f4, while the push hook of makeClient() records decimal numbers.
constexpr int32_t kAlice = 0x1f4;
constexpr int32_t kBob = 0x1f5;
constexpr int32_t kCarol = 0x1f6;

// One channel together with the surroundings it sees. The hooks keep a plain pointer to this
// object, so it must not move; makeClient() therefore hands it out in a unique_ptr. |mu| guards
// the three vectors the hooks fill, and the two flags are atomic so that a test can flip them
// while the channel runs.
struct Client {
  // Declared ahead of |socket| so that it is destroyed after the channel that was given it.
  MemoryChannelSettings settings;
  std::unique_ptr<DQSocket> socket;
  std::mutex mu;
  std::vector<std::string> dispatched;
  std::vector<platform::Duration> sleeps;
  std::vector<std::string> pushes;
  std::atomic<bool> background{false};
  std::atomic<bool> activeApp{true};

  // Returns a copy, so a test can look through it while further commands arrive.
  std::vector<std::string> texts() {
    std::lock_guard lock(mu);
    return dispatched;
  }
  bool received(const std::string& prefix) {
    std::lock_guard lock(mu);
    // rfind() from position 0 can match at the very start only, which makes this a prefix test.
    return std::any_of(dispatched.begin(), dispatched.end(),
                       [&](const std::string& t) { return t.rfind(prefix, 0) == 0; });
  }
};

class SignalChannel : public ::testing::Test {
 protected:
  // Declared before |loop|, which is built on it, so that the loop is destroyed first. Time stands
  // still until a test advances it.
  std::shared_ptr<platform::ManualClock> clock = std::make_shared<platform::ManualClock>();
  platform::RunLoop loop{*clock};
  std::unique_ptr<signal_server::Server> server;
  // Log lines are captured into |live| by any thread; reads take them out under the log's own
  // lock, so they never race a writer.
  std::string live, seen;

  void SetUp() override {
    signal_server::Options o;
    // Client and server must hold the same key words, or neither could read the other's frames.
    o.keyWords = {kWords.k0, kWords.k1, kWords.k3};
    // Two different addresses, neither of them loopback, so the login test can tell whether the
    // HTTP and STUN fields of the reply end up in the right settings.
    o.httpHost = "10.0.0.1";
    o.stunHost = "10.0.0.2";
    server = std::make_unique<signal_server::Server>(o);
    server->addUser({kAlice, "alice", "pw-alice"});
    server->addUser({kBob, "bob", "pw-bob"});
    server->addUser({kCarol, "carol", "pw-carol"});
    // Options::port is left at 0, so the server picks a free port. makeClient() asks for it, which
    // is why clients are made after this point.
    ASSERT_TRUE(server->start());
    platform::Log::setCaptureForTesting(&live);
    platform::Log::setLevel(platform::LogLevel::Debug);
  }
  void TearDown() override {
    // The log holds a pointer to |live|, so the capture has to end before the fixture goes away.
    platform::Log::setCaptureForTesting(nullptr);
    server->stop();
  }

  // Prepares a registered client aimed at the test server without logging it in. With an index the
  // channel logs in by 101; with index 0 it uses |username| and 100.
  std::unique_ptr<Client> makeClient(int32_t idx, const std::string& password,
                                     const std::string& username = "") {
    auto c = std::make_unique<Client>();
    c->settings.writeBool("Registered", true);
    c->settings.writeInt("myIDX", idx);
    c->settings.writeString("myPassword", password);
    c->settings.writeString("myUsername", username);
    c->settings.writeString("myNickname", "Al");
    c->settings.writeString("TovoServerIP", "127.0.0.1");
    c->settings.writeInt("TovoServerPort", server->port());
    DQSocketHooks hooks;
    // |c| is moved out on return, but the object it owns stays where it is, so the hooks can hold
    // its address.
    Client* raw = c.get();
    hooks.internetAvailable = [] { return true; };
    hooks.netType = [] { return 3; };
    hooks.applicationActive = [raw] { return raw->activeApp.load(); };
    hooks.inBackground = [raw] { return raw->background.load(); };
    hooks.dispatch = [raw](const std::string& t) {
      std::lock_guard lock(raw->mu);
      raw->dispatched.push_back(t);
    };
    // Pauses are noted instead of slept through: tests can check their lengths and lose no time
    // over them.
    hooks.sleep = [raw](platform::Duration d) {
      std::lock_guard lock(raw->mu);
      raw->sleeps.push_back(d);
    };
    hooks.appPush = [raw](int32_t peer, int cmd, const std::string& msg) {
      std::lock_guard lock(raw->mu);
      raw->pushes.push_back(std::to_string(peer) + "/" + std::to_string(cmd) + "/" + msg);
    };
    ChannelConfig config;
    config.keyWords = kWords;
    config.defaultHost = "127.0.0.1";
    c->socket = std::make_unique<DQSocket>(loop, c->settings, config, hooks);
    return c;
  }

  // login() merely starts an attempt; connecting and reading the reply take place while the loop
  // is pumped.
  bool loginAndWait(Client& c) {
    c.socket->login();
    return loop.runUntil([&] { return c.socket->isLogged(); }, 5s);
  }

  // The server's record survives stop() and start(), so a count taken after a restart includes the
  // commands from before it.
  std::vector<std::string> serverCodes(const std::string& prefix) {
    std::vector<std::string> out;
    for (const auto& t : server->received()) {
      if (t.rfind(prefix, 0) == 0) out.push_back(t);
    }
    return out;
  }

  // Taking the capture empties it, so each call appends just the new lines to |seen|. Searches
  // cover the whole test so far, and a line from an earlier step still matches.
  const std::string& logs() {
    seen += platform::Log::takeCapturedForTesting();
    return seen;
  }
  bool logged(const std::string& needle) { return logs().find(needle) != std::string::npos; }
  size_t logCount(const std::string& needle) {
    const std::string& all = logs();
    size_t n = 0;
    for (size_t at = all.find(needle); at != std::string::npos; at = all.find(needle, at + 1)) ++n;
    return n;
  }
};

TEST_F(SignalChannel, LogsInByIndexAndAppliesTheLoginReply) {
  auto a = makeClient(kAlice, "pw-alice");
  // Declared before the observers that write to it, so that it outlives them.
  std::vector<std::string> posted;
  auto& center = platform::NotificationCenter::defaultCenter();
  platform::ScopedObserver o1(center, center.addObserver("NOTI_CONNECTED", [&](auto&) {
                                posted.push_back("NOTI_CONNECTED");
                              }));
  platform::ScopedObserver o2(center, center.addObserver("SOCKET_CONNECTED", [&](auto&) {
                                posted.push_back("SOCKET_CONNECTED");
                              }));
  ASSERT_TRUE(loginAndWait(*a));
  EXPECT_FALSE(a->socket->logging());
  EXPECT_EQ(serverCodes("101/"), (std::vector<std::string>{"101/1f4/pw-alice/3/i/500"}));
  // The order matters: SOCKET_CONNECTED sets off the flush of the pending queue, and the other
  // notification has gone out by then.
  EXPECT_EQ(posted, (std::vector<std::string>{"NOTI_CONNECTED", "SOCKET_CONNECTED"}));
  EXPECT_EQ(a->settings.readInt("myIDX"), kAlice);
  EXPECT_EQ(a->settings.readString("mySipAddress"), "sip:1f4@10.0.0.2");
  EXPECT_EQ(a->settings.readString("myLocalPhpServer"), "10.0.0.1");
  // The octets 10, 0, 0, 1 as one hexadecimal number with the first octet on top: 0a000001,
  // printed without the leading zero.
  EXPECT_EQ(a->settings.readString("myLocalPhpServerHex"), "a000001");
  EXPECT_EQ(a->settings.readString("myLocalSTUNServer"), "10.0.0.2");
  EXPECT_TRUE(a->settings.readInt("serverOffset").has_value());
  EXPECT_EQ(a->socket->obj450(), 1);
  EXPECT_EQ(a->socket->reloginTriesLeft(), 3);
  // The fixture sets the log to Debug, so the detailed lines are searched too.
  EXPECT_FALSE(logged("pw-alice")) << "a password reached the log";
}

TEST_F(SignalChannel, LogsInByNameWhenTheIndexIsUnknown) {
  auto b = makeClient(0, "pw-bob", "bob");
  ASSERT_TRUE(loginAndWait(*b));
  EXPECT_EQ(serverCodes("100/"), (std::vector<std::string>{"100/bob/pw-bob/3/i/500"}));
  // The client began with index 0; 501 can only have come from the login reply.
  EXPECT_EQ(b->settings.readInt("myIDX"), kBob);
  EXPECT_EQ(b->socket->myIDX(), kBob);
}

TEST_F(SignalChannel, AWrongPasswordIsRefusedAndALaterLoginMayTryAgain) {
  auto a = makeClient(kAlice, "wrong");
  a->socket->login();
  // isLogged() is false before and after a refusal, so the test waits for the log line instead.
  ASSERT_TRUE(loop.runUntil([&] { return logged("LoginFail"); }, 5s));
  EXPECT_FALSE(a->socket->isLogged());
  // This flag must be cleared by a refusal, because login() starts no new attempt while it is set.
  EXPECT_FALSE(a->socket->logging());
  EXPECT_TRUE(a->socket->streamOpen());  // the connection stays open
}

TEST_F(SignalChannel, LoginWhileLoggingStartsNoSecondConnection) {
  auto a = makeClient(kAlice, "pw-alice");
  a->socket->login();
  a->socket->login();
  // Gives the first attempt time to get under way, so that the third login() meets a channel that
  // is already logging in or logged in.
  loop.runUntil([&] { return a->socket->logging(); }, 2s);
  a->socket->login();
  ASSERT_TRUE(loop.runUntil([&] { return a->socket->isLogged(); }, 5s));
  // Pumps on for a while so that a surplus 101 could still arrive before the count.
  loop.runUntil([] { return false; }, 200ms);
  EXPECT_EQ(serverCodes("101/").size(), 1u);
  EXPECT_TRUE(logged("logInOnMainThread logged:"));
}

TEST_F(SignalChannel, LoginDoesNothingForAnUnregisteredUser) {
  auto a = makeClient(kAlice, "pw-alice");
  a->settings.writeBool("Registered", false);
  a->socket->login();
  loop.runUntil([] { return false; }, 100ms);
  EXPECT_FALSE(a->socket->logging());
  EXPECT_TRUE(serverCodes("101/").empty());
}

TEST_F(SignalChannel, ABadHostDoesNotBlockLaterLogins) {
  auto a = makeClient(kAlice, "pw-alice");
  // A name with a space, an empty one, and one under the reserved domain "invalid", which never
  // resolves. Each has to end the attempt and clear logging().
  for (const char* bad : {"bad host", "", "host.invalid"}) {
    a->settings.writeString("TovoServerIP", bad);
    a->socket->login();
    // logging() may still be false right after login(), and the wait below would then end before
    // the attempt had begun.
    loop.runUntil([&] { return false; }, 50ms);
    ASSERT_TRUE(loop.runUntil([&] { return !a->socket->logging(); }, 5s)) << bad;
  }
  // Now the host is good and the port is not, which must leave the channel just as ready for the
  // final login.
  a->settings.writeInt("TovoServerPort", 0);
  a->settings.writeString("TovoServerIP", "127.0.0.1");
  a->socket->login();
  loop.runUntil([&] { return false; }, 50ms);
  EXPECT_FALSE(a->socket->logging());
  a->settings.writeInt("TovoServerPort", server->port());
  EXPECT_TRUE(loginAndWait(*a));
}

TEST_F(SignalChannel, LoginReplyFields) {
  auto a = makeClient(kAlice, "pw-alice");
  a->settings.writeString("myLocalPhpServer", "untouched");
  // Replies are fed straight to the parser, with no connection. This one stops after a 0 in its
  // fourth field: it still counts as a login, leaves the stored HTTP server alone and sets the
  // offset to 0.
  a->socket->parseSignal("110/1f4,x,sip:1f4@h,0");
  EXPECT_TRUE(a->socket->isLogged());
  EXPECT_EQ(a->settings.readString("myLocalPhpServer"), "untouched");
  EXPECT_EQ(a->settings.readInt("serverOffset"), 0);

  // The offset is the server's time minus the client's, in seconds. The manual clock does not move
  // between here and the check, so 42 comes out exactly.
  const int64_t now = std::chrono::duration_cast<std::chrono::seconds>(
                          clock->now().time_since_epoch()).count();
  char serverTime[16];
  std::snprintf(serverTime, sizeof serverTime, "%llx", static_cast<unsigned long long>(now + 42));
  // Addresses travel with the first octet in the lowest byte: 100000a is 01 00 00 0a, which read
  // from its end is 10.0.0.1. The time is hexadecimal as well.
  a->socket->parseSignal(std::string("110/1fe,x,sip:1fe@h,1,100000a,200000a,") + serverTime);
  EXPECT_EQ(a->socket->myIDX(), 0x1fe);
  EXPECT_EQ(a->settings.readString("myLocalPhpServer"), "10.0.0.1");
  EXPECT_EQ(a->settings.readString("myLocalPhpServerHex"), "a000001");
  EXPECT_EQ(a->settings.readString("myLocalSTUNServer"), "10.0.0.2");
  EXPECT_EQ(a->settings.readInt("serverOffset"), 42);
}

TEST_F(SignalChannel, ReloginRequestsOf180) {
  auto a = makeClient(kAlice, "pw-alice");
  ASSERT_TRUE(loginAndWait(*a));
  a->settings.writeInt("isoUpdate", 1);
  // A bare 180 and one with "fail" must leave both the login and isoUpdate as they are; "ok" below
  // is what makes the channel log in again.
  a->socket->parseSignal("180");
  a->socket->parseSignal("180/fail");
  EXPECT_TRUE(a->socket->isLogged());
  EXPECT_EQ(a->settings.readInt("isoUpdate"), 1);
  server->sendTo(kAlice, "180/ok");
  // One 101 from the first login and one from the requested one.
  ASSERT_TRUE(loop.runUntil([&] { return serverCodes("101/").size() == 2; }, 5s));
  EXPECT_EQ(a->settings.readInt("isoUpdate"), 0);
  EXPECT_TRUE(loop.runUntil([&] { return a->socket->isLogged(); }, 5s));
}

TEST_F(SignalChannel, AMessageTravelsToItsPeerAndItsAcknowledgementBack) {
  auto a = makeClient(kAlice, "pw-alice");
  auto b = makeClient(kBob, "pw-bob");
  ASSERT_TRUE(loginAndWait(*a));
  ASSERT_TRUE(loginAndWait(*b));
  a->socket->sendMsg200WithContent(kBob, "hello there/`1f");
  ASSERT_TRUE(loop.runUntil([&] { return b->received("210/"); }, 5s));
  std::string delivered = b->texts().back();
  EXPECT_EQ(delivered.rfind("210/1f4/", 0), 0u) << delivered;
  // Two separate searches, because the test leaves open what the server puts between the sender
  // and the <Z> before the text.
  EXPECT_NE(delivered.find("/<Z>hello there/`1f"), std::string::npos) << delivered;
  EXPECT_EQ(a->socket->bufferedIdx(), kBob);

  // Bob's acknowledgement names the sender, himself and the 1f that followed "/`" in the text. The
  // server passes it to Alice as a 230 that starts with Bob's index and repeats the 1f.
  b->socket->writeSignal("220/1f4/1f5/1f");
  ASSERT_TRUE(loop.runUntil([&] { return a->received("230/"); }, 5s));
  auto ack = a->texts().back();
  EXPECT_EQ(ack.rfind("230/1f5/1f/", 0), 0u) << ack;
  EXPECT_TRUE(a->socket->inviteAnswered());
}

TEST_F(SignalChannel, AGroupTextGoesToEveryOtherMember) {
  auto a = makeClient(kAlice, "pw-alice");
  auto b = makeClient(kBob, "pw-bob");
  auto c = makeClient(kCarol, "pw-carol");
  ASSERT_TRUE(loginAndWait(*a));
  ASSERT_TRUE(loginAndWait(*b));
  ASSERT_TRUE(loginAndWait(*c));
  // Alice stands in her own member list and must be skipped. The group id stays decimal in the
  // text: 12 is written as [12], not as c.
  ASSERT_TRUE(a->socket->sendGroupMsgWithGroupIDWithContent({kBob, kAlice, kCarol}, 12, "hi all"));
  // Bob's copy leaves at once, while Carol's is due 250 ms later on the manual clock and would not
  // go out without this step.
  loop.advance(250ms);
  ASSERT_TRUE(loop.runUntil([&] { return b->received("210/") && c->received("210/"); }, 5s));
  EXPECT_EQ(serverCodes("290/"), (std::vector<std::string>{"290/1f4/1f5/`[12]\nhi all",
                                                            "290/1f4/1f6/`[12]\nhi all"}));
  EXPECT_NE(b->texts().back().find("<Z>`[12]\nhi all"), std::string::npos);
  EXPECT_TRUE(a->sleeps.empty());  // the spacing waits on the clock, not on the calling thread
}

TEST_F(SignalChannel, GroupCopiesGoAQuarterSecondApartOnTheClockAndLaterTextsQueueBehind) {
  auto a = makeClient(kAlice, "pw-alice");
  ASSERT_TRUE(loginAndWait(*a));
  // What Alice's channel wrote, in the order the server read it: her group copies and the
  // markers written between clock steps. A copy written before its time would come before the
  // marker of that step.
  auto written = [&] {
    std::vector<std::string> out;
    for (const auto& t : server->received()) {
      if (t.rfind("290/", 0) == 0 || t.rfind("200/", 0) == 0) out.push_back(t);
    }
    return out;
  };
  auto lastIs = [&](const std::string& text) {
    auto w = written();
    return !w.empty() && w.back() == text;
  };
  // Waits until the server has read the marker before the clock may move, so its place in the list
  // separates one step from the next.
  auto mark = [&](const std::string& m) {
    // ASSERT macros return from the lambda alone: a failure here is recorded, but the test body
    // carries on.
    ASSERT_TRUE(a->socket->sendMsg200WithContent(kBob, m));
    const std::string text = "200/1f4/1f5/" + m;
    ASSERT_TRUE(loop.runUntil([&] { return lastIs(text); }, 5s));
  };
  const std::string bob = "290/1f4/1f5/`[12]\n", carol = "290/1f4/1f6/`[12]\n";

  ASSERT_TRUE(a->socket->sendGroupMsgWithGroupIDWithContent({kBob, kAlice, kCarol}, 12, "one"));
  loop.advance(249ms);
  mark("m1/`1");                                                         // 249 ms
  // At 249 ms Carol's copy of "one" is still due at 250 ms, so "two" lines up behind it: Bob's
  // copy at 500 ms and Carol's at 750 ms.
  ASSERT_TRUE(a->socket->sendGroupMsgWithGroupIDWithContent({kBob, kCarol}, 12, "two"));
  loop.advance(1ms);                                                     // 250 ms: Carol's "one"
  mark("m2/`2");
  loop.advance(249ms);
  mark("m3/`3");                                                         // 499 ms
  loop.advance(1ms);                                                     // 500 ms: Bob's "two"
  mark("m4/`4");
  loop.advance(250ms);                                                   // 750 ms: Carol's "two"
  mark("m5/`5");
  loop.advance(2s);
  // Long after the last copy a new text goes out at once.
  ASSERT_TRUE(a->socket->sendGroupMsgWithGroupIDWithContent({kCarol}, 12, "three"));
  ASSERT_TRUE(loop.runUntil([&] { return lastIs(carol + "three"); }, 5s));

  EXPECT_EQ(written(), (std::vector<std::string>{
                           bob + "one", "200/1f4/1f5/m1/`1", carol + "one", "200/1f4/1f5/m2/`2",
                           "200/1f4/1f5/m3/`3", bob + "two", "200/1f4/1f5/m4/`4", carol + "two",
                           "200/1f4/1f5/m5/`5", carol + "three"}));
  EXPECT_TRUE(a->sleeps.empty());
  // Carol was the addressee of the last text; the markers in between had gone to Bob.
  EXPECT_EQ(a->socket->bufferedIdx(), kCarol);
}

TEST_F(SignalChannel, GroupCopiesStillDueWhenTheChannelIsDestroyedAreDropped) {
  auto a = makeClient(kAlice, "pw-alice");
  ASSERT_TRUE(loginAndWait(*a));
  // Other timers may be running after a login, so the copies are counted against this starting
  // number.
  const size_t timers = loop.scheduledTimerCount();
  // Three recipients: one copy is written at once and two wait on timers. Index 509 belongs to
  // nobody on the server, which does not matter as its copy never goes out.
  ASSERT_TRUE(a->socket->sendGroupMsgWithGroupIDWithContent({kBob, kCarol, kAlice + 9}, 12, "x"));
  EXPECT_EQ(loop.scheduledTimerCount(), timers + 2);  // Bob's copy went at once
  a->socket.reset();
  loop.advance(1s);  // the copies' timers find the channel gone
  loop.runPending();
}

TEST_F(SignalChannel, PresenceGoesInBatchesOf80) {
  auto a = makeClient(kAlice, "pw-alice");
  ASSERT_TRUE(loginAndWait(*a));
  std::vector<int32_t> ids;
  // 161 is two full batches of 80 and one index left over. That last index is a1 in hexadecimal,
  // as the third batch shows.
  for (int i = 1; i <= 161; ++i) ids.push_back(i);
  a->socket->queryOnlineStatus(ids);
  // The login left this at 1, and sending a query takes it to 0.
  EXPECT_EQ(a->socket->obj450(), 0);
  ASSERT_TRUE(loop.runUntil([&] { return serverCodes("450/").size() == 3; }, 5s));
  auto batches = serverCodes("450/");
  // Indexes are joined by '&', so there is one more of them than there are separators.
  auto count = [](const std::string& t) { return std::count(t.begin(), t.end(), '&') + 1; };
  EXPECT_EQ(count(batches[0]), 80);
  EXPECT_EQ(count(batches[1]), 80);
  EXPECT_EQ(batches[2], "450/1f4/a1");
  EXPECT_EQ(batches[0].rfind("450/1f4/1&2&3&", 0), 0u);
  // One pause after each full batch and none after the batch of one.
  EXPECT_EQ(a->sleeps, (std::vector<platform::Duration>{1s, 1s}));
  // The answers arrive and the watch ends without touching the connection.
  ASSERT_TRUE(loop.runUntil([&] { return a->received("460/"); }, 5s));
  // Goes beyond the 20 s within which an answer must come, so a watch that had missed the answers
  // would tear the channel down here.
  loop.advance(25s);
  EXPECT_TRUE(a->socket->isLogged());
}

TEST_F(SignalChannel, ThePauseAfterTheLastFullBatchIsLeftToTheCaller) {
  // A query writes one 450 per 80 indexes and pauses between them; the pause a last full batch
  // owes is answered instead, for the caller to wait out before its next query.
  auto a = makeClient(kAlice, "pw-alice");
  ASSERT_TRUE(loginAndWait(*a));
  struct Case {
    int indexes;
    size_t queries;
    platform::Duration owed;
    std::vector<platform::Duration> paused;
  };
  size_t queries = 0;
  // Sizes on both sides of the batch limit. 80 indexes take no pause but owe 1 s; 81 pause once
  // between two batches and owe nothing; 160 pause once and owe another second. {} stands for a
  // zero duration or an empty list.
  for (const Case& c : {Case{1, 1, {}, {}}, Case{80, 1, 1s, {}}, Case{81, 2, {}, {1s}},
                        Case{160, 2, 1s, {1s}}, Case{161, 3, {}, {1s, 1s}}}) {
    SCOPED_TRACE(c.indexes);
    {
      // The inner braces release the lock before the query runs, because the sleep hook takes the
      // same mutex and would otherwise block forever.
      std::lock_guard lock(a->mu);
      a->sleeps.clear();
    }
    std::vector<int32_t> ids;
    for (int i = 1; i <= c.indexes; ++i) ids.push_back(i);
    EXPECT_EQ(a->socket->writeOnlineStatusQuery(ids), c.owed);
    // The server's record is not cleared between the cases, so the expected totals add up: 1, 2,
    // 4, 6, 9.
    queries += c.queries;
    ASSERT_TRUE(loop.runUntil([&] { return serverCodes("450/").size() == queries; }, 5s));
    std::lock_guard lock(a->mu);
    EXPECT_EQ(a->sleeps, c.paused);
  }
  // The query that waits itself pauses after its last full batch too.
  {
    std::lock_guard lock(a->mu);
    a->sleeps.clear();
  }
  std::vector<int32_t> eighty;
  for (int i = 1; i <= 80; ++i) eighty.push_back(i);
  a->socket->queryOnlineStatus(eighty);
  std::lock_guard lock(a->mu);
  EXPECT_EQ(a->sleeps, (std::vector<platform::Duration>{1s}));
}

TEST_F(SignalChannel, WritesFromManyThreadsArriveWholeAndInOrderPerThread) {
  auto a = makeClient(kAlice, "pw-alice");
  auto b = makeClient(kBob, "pw-bob");
  ASSERT_TRUE(loginAndWait(*a));
  ASSERT_TRUE(loginAndWait(*b));
  constexpr int kThreads = 4, kEach = 60;
  std::vector<std::thread> writers;
  for (int t = 0; t < kThreads; ++t) {
    // |t| is captured by value, since the loop changes it while the threads are already running.
    writers.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        // Long texts so that frames span several socket writes.
        a->socket->writeSignal("200/1f4/1f5/t" + std::to_string(t) + " n" + std::to_string(i) + " " +
                               std::string(600, char('a' + t)) + "/`" + std::to_string(i));
      }
    });
  }
  for (auto& w : writers) w.join();
  // 4 threads with 60 texts each make 240. A lost frame would let this wait run out.
  ASSERT_TRUE(loop.runUntil([&] { return b->texts().size() == size_t(kThreads * kEach); }, 10s));
  std::vector<int> next(kThreads, 0);
  for (const auto& t : b->texts()) {
    auto at = t.find("<Z>t");
    ASSERT_NE(at, std::string::npos) << t;
    // "<Z>t" is four characters long, so the thread's digit follows at offset 4. One digit is
    // enough for threads 0 to 3.
    int thread = t[at + 4] - '0';
    int n = std::stoi(t.substr(t.find(" n", at) + 2));
    // Texts of different threads may mix freely, but within a thread the numbers must rise by one
    // with no gap or repeat.
    EXPECT_EQ(n, next[size_t(thread)]++) << "thread " << thread;
    // An unbroken run of 600 letters shows that no other writer's bytes got into the frame.
    EXPECT_NE(t.find(std::string(600, char('a' + thread))), std::string::npos);
  }
  EXPECT_TRUE(a->socket->isLogged());
}

TEST_F(SignalChannel, ACallRequestPushesOnce7SecondsLater) {
  auto a = makeClient(kAlice, "pw-alice");
  auto b = makeClient(kBob, "pw-bob");
  ASSERT_TRUE(loginAndWait(*a));
  ASSERT_TRUE(loginAndWait(*b));
  a->socket->sendCallRequest700(kBob);
  ASSERT_TRUE(loop.runUntil([&] { return b->received("710/1f4/1f5"); }, 5s));
  EXPECT_TRUE(a->socket->callRequestPending());
  // 6.9 s and the later 100 ms make exactly 7 s. The pumping in between gives a push that came too
  // early the chance to show.
  loop.advance(6900ms);
  loop.runUntil([] { return false; }, 100ms);
  EXPECT_TRUE(a->pushes.empty());
  loop.advance(100ms);
  ASSERT_TRUE(loop.runUntil([&] { return b->received("210/1f4/"); }, 5s));
  // Bob's index 0x1f5 appears as 501 because the hook formats it in decimal.
  EXPECT_EQ(a->pushes, (std::vector<std::string>{"501/700/push"}));
  EXPECT_NE(b->texts().back().find("<Z>[<CallFrom>]//Al"), std::string::npos);
  // A second trigger for the same request (a 790, another timer) does nothing.
  a->socket->sendApplePush("501");
  loop.advance(10s);
  loop.runUntil([] { return false; }, 200ms);
  EXPECT_EQ(a->pushes.size(), 1u);
  // The text that goes with the push leaves Alice as a 280 and reaches Bob as a 210; the second
  // trigger must not have sent another one.
  EXPECT_EQ(serverCodes("280/").size(), 1u);
}

TEST_F(SignalChannel, ACallRequestWhileLoggedOutWritesNothingAndLogsIn) {
  auto a = makeClient(kAlice, "pw-alice");
  // No login() is called here: the request itself has to start the login awaited below.
  a->socket->sendCallRequest700(kBob);
  ASSERT_TRUE(loop.runUntil([&] { return a->socket->isLogged(); }, 5s));
  EXPECT_TRUE(serverCodes("700/").empty());
}

TEST_F(SignalChannel, TextsWrittenWhileClosedAreFlushedInOrderAfterLogin) {
  auto a = makeClient(kAlice, "pw-alice");
  a->socket->writeSignal("200/1f4/1f5/one/`1");
  // The 300 must not be kept for later; the pending list below holds the three 200 texts and
  // nothing else.
  a->socket->writeSignal("300/1f4");
  a->socket->writeSignal("200/1f4/1f5/two/`2");
  a->socket->writeSignal("200/1f4/1f5/three/`3");
  EXPECT_EQ(a->socket->pendingListForTesting(),
            (std::vector<std::string>{"200/1f4/1f5/one/`1", "200/1f4/1f5/two/`2",
                                      "200/1f4/1f5/three/`3"}));
  // The writes started a login; the queue goes out after its 110, before anything later.
  ASSERT_TRUE(loop.runUntil([&] { return a->socket->isLogged(); }, 5s));
  a->socket->writeSignal("200/1f4/1f5/four/`4");
  // The login, three queued texts and "four", which was written after the login and must not
  // overtake the queue.
  ASSERT_TRUE(loop.runUntil([&] { return server->received().size() == 5; }, 5s));
  EXPECT_EQ(server->received(),
            (std::vector<std::string>{"101/1f4/pw-alice/3/i/500", "200/1f4/1f5/one/`1",
                                      "200/1f4/1f5/two/`2", "200/1f4/1f5/three/`3",
                                      "200/1f4/1f5/four/`4"}));
  EXPECT_TRUE(a->socket->pendingListForTesting().empty());
  // Bob is away: the server keeps the messages and says so.
  ASSERT_TRUE(loop.runUntil([&] { return a->texts().size() >= 4; }, 5s));
  EXPECT_EQ(a->texts()[0].rfind("240/i/1/", 0), 0u);
  EXPECT_EQ(server->storedFor(kBob), 4u);
}

TEST_F(SignalChannel, AFlushThatFindsTheStreamClosedStopsAndKeepsTheOrder) {
  auto a = makeClient(kAlice, "pw-alice");
  a->settings.writeBool("Registered", false);  // no login starts
  a->socket->writeSignal("200/1f4/1f5/one/`1");
  a->socket->writeSignal("200/1f4/1f5/two/`2");
  // Posts by hand the notification that triggers the flush, while the stream is still closed. A
  // flush that took texts out before it knew they could be written would lose them or change their
  // order.
  platform::NotificationCenter::defaultCenter().post("SOCKET_CONNECTED", a->socket.get());
  EXPECT_EQ(a->socket->pendingListForTesting(),
            (std::vector<std::string>{"200/1f4/1f5/one/`1", "200/1f4/1f5/two/`2"}));
}

TEST_F(SignalChannel, BackgroundReloginTriesThreeTimes3SecondsApart) {
  auto a = makeClient(kAlice, "pw-alice");
  ASSERT_TRUE(loginAndWait(*a));
  // Set before the server stops, so that the loss of the connection is already handled as one in
  // the background.
  a->background = true;
  server->stop();
  ASSERT_TRUE(loop.runUntil([&] { return !a->socket->streamOpen(); }, 5s));
  EXPECT_FALSE(a->socket->isLogged());
  for (int attempt = 1; attempt <= 3; ++attempt) {
    // The count goes down when a retry is scheduled, not when it runs: 2 are left while the first
    // is still waiting for its 3 s.
    EXPECT_EQ(a->socket->reloginTriesLeft(), 3 - attempt);
    loop.advance(2900ms);
    // The first login wrote this line once already, so before retry 1 runs the count is 1, and
    // afterwards 2.
    EXPECT_EQ(logCount("Connecting to TCP Server"), size_t(attempt)) << attempt;
    loop.advance(100ms);
    // Also waits for the attempt to end, so that the clock does not move on while a connection is
    // still being tried.
    ASSERT_TRUE(loop.runUntil(
        [&] { return logCount("Connecting to TCP Server") == size_t(attempt + 1) &&
                     !a->socket->logging(); },
        5s))
        << attempt;
  }
  EXPECT_TRUE(logged("Server Die"));
  loop.advance(30s);
  loop.runUntil([] { return false; }, 100ms);
  // The first login and three retries; the 30 s that passed add no fourth.
  EXPECT_EQ(logCount("Connecting to TCP Server"), 4u);
}

TEST_F(SignalChannel, AServerThatDiesIsNoticedAndNothingQueuedIsLostOrSentTwice) {
  auto a = makeClient(kAlice, "pw-alice");
  auto b = makeClient(kBob, "pw-bob");
  ASSERT_TRUE(loginAndWait(*a));
  a->socket->sendMsg200WithContent(kBob, "before/`1");
  // Makes sure "before" has reached the server, so it cannot be among the texts queued later.
  ASSERT_TRUE(loop.runUntil([&] { return serverCodes("200/").size() == 1; }, 5s));
  server->stop();
  ASSERT_TRUE(loop.runUntil([&] { return !a->socket->streamOpen(); }, 5s));
  EXPECT_FALSE(a->socket->isLogged());
  // While the server is away the texts wait (the foreground job tick would log in again).
  a->settings.writeBool("Registered", false);
  for (int i = 2; i <= 4; ++i) a->socket->writeSignal("200/1f4/1f5/queued " + std::to_string(i) + "/`" + std::to_string(i));
  EXPECT_EQ(a->socket->pendingListForTesting().size(), 3u);
  a->settings.writeBool("Registered", true);
  ASSERT_TRUE(server->start());
  // Bob logs in first, so that he is there to receive the texts when Alice's login flushes her
  // queue.
  ASSERT_TRUE(loginAndWait(*b));
  ASSERT_TRUE(loginAndWait(*a));
  ASSERT_TRUE(loop.runUntil([&] { return b->texts().size() == 3; }, 5s));
  // Leaves time for a duplicate to arrive before the number of texts is checked again.
  loop.runUntil([] { return false; }, 200ms);
  auto got = b->texts();
  ASSERT_EQ(got.size(), 3u);
  for (int i = 2; i <= 4; ++i) {
    EXPECT_NE(got[size_t(i - 2)].find("<Z>queued " + std::to_string(i)), std::string::npos);
  }
  // One text from before the stop and three from the queue; a text sent twice would raise the
  // count.
  EXPECT_EQ(serverCodes("200/").size(), 4u);
}

TEST_F(SignalChannel, ALoggedInChannelWhosePeerGoesSilentIsTornDown) {
  auto a = makeClient(kAlice, "pw-alice");
  ASSERT_TRUE(loginAndWait(*a));
  server->setSilent(true);
  a->socket->queryOnlineStatus({kBob});
  ASSERT_TRUE(loop.runUntil([&] { return serverCodes("450/").size() == 1; }, 5s));
  // Still up 19.8 s after the unanswered query and down 100 ms later, so the watch gives up
  // between these two steps.
  loop.advance(19800ms);
  EXPECT_TRUE(a->socket->isLogged());
  loop.advance(100ms);
  EXPECT_FALSE(a->socket->isLogged());
  EXPECT_FALSE(a->socket->streamOpen());
  EXPECT_TRUE(logged("Not healthy background ...disconnect"));
  // The channel writes a 300 as it goes down. A silent server still records what it reads, so the
  // command can be seen here.
  ASSERT_TRUE(loop.runUntil([&] { return serverCodes("300/").size() == 1; }, 5s));
  // The next login (the service's job tick in the foreground) starts afresh.
  server->setSilent(false);
  ASSERT_TRUE(loginAndWait(*a));
}

TEST_F(SignalChannel, AQueryWhileTheWatchRunsGetsItsOwnTwentySeconds) {
  auto a = makeClient(kAlice, "pw-alice");
  ASSERT_TRUE(loginAndWait(*a));
  server->setSilent(true);
  a->socket->queryOnlineStatus({kBob});
  ASSERT_TRUE(loop.runUntil([&] { return serverCodes("450/").size() == 1; }, 5s));
  loop.advance(10s);
  // Halfway through the first query's watch, a second query: the channel stays up past the
  // first one's 20 s and goes down at the second one's.
  a->socket->queryOnlineStatus({kBob});
  ASSERT_TRUE(loop.runUntil([&] { return serverCodes("450/").size() == 2; }, 5s));
  // 29 s after the first query and 19 s after the second. A watch still bound to the first one
  // would have closed the channel at 20 s.
  loop.advance(19s);
  EXPECT_TRUE(a->socket->isLogged());
  loop.advance(1s);
  EXPECT_FALSE(a->socket->isLogged());
  EXPECT_TRUE(logged("Not healthy background ...disconnect"));
}

TEST_F(SignalChannel, TheInactiveApplicationWatchesFromTheMainLoop) {
  auto a = makeClient(kAlice, "pw-alice");
  ASSERT_TRUE(loginAndWait(*a));
  // Selects the other way of watching. The two differ in their log line: "mainthread" at the end
  // of this test, "background" in the tests before.
  a->activeApp = false;
  // Answered within 20 s: the watch clears the flag and leaves the channel up.
  a->socket->queryOnlineStatus({kBob});
  ASSERT_TRUE(loop.runUntil([&] { return a->received("460/0"); }, 5s));
  loop.advance(20s);
  EXPECT_TRUE(a->socket->isLogged());
  EXPECT_EQ(a->socket->obj450(), 0);
  // Unanswered: torn down.
  server->setSilent(true);
  // The earlier answer must not count for this query, which starts a watch of its own.
  a->socket->queryOnlineStatus({kBob});
  loop.advance(19s);
  EXPECT_TRUE(a->socket->isLogged());
  loop.advance(1s);
  EXPECT_FALSE(a->socket->isLogged());
  EXPECT_TRUE(logged("Not healthy mainthread...disconnect"));
}

TEST_F(SignalChannel, ABurstOf101FramesInOneReadIsDispatchedWhole) {
  auto a = makeClient(kAlice, "pw-alice");
  ASSERT_TRUE(loginAndWait(*a));
  std::string burst;
  for (int i = 0; i < 101; ++i) {
    // Builds the frames with the server's own codec and joins them, so that they can go out in a
    // single write. The last argument differs from frame to frame.
    burst += *signal_server::sealFrame("460/" + std::to_string(i),
                                       {kWords.k0, kWords.k1, kWords.k3}, uint32_t(i * 7919));
  }
  ASSERT_LT(burst.size(), 1800u);  // one read
  server->sendRawTo(kAlice, burst);
  // One missing text would let the wait run out, for instance if frames left in the buffer were
  // not handled until the next read.
  ASSERT_TRUE(loop.runUntil([&] { return a->texts().size() == 101; }, 5s));
  for (int i = 0; i < 101; ++i) EXPECT_EQ(a->texts()[size_t(i)], "460/" + std::to_string(i));
}

TEST_F(SignalChannel, MalformedServerFramesAreDroppedAndTheConnectionSurvives) {
  auto a = makeClient(kAlice, "pw-alice");
  ASSERT_TRUE(loginAndWait(*a));
  // The length is passed explicitly because the literal contains a zero byte, at which the plain
  // conversion to std::string would stop.
  server->sendRawTo(kAlice, std::string("\x03\x00junk", 6));  // length field below 6
  // What arrived with the bad frame is dropped with it; the stream goes on with the next read.
  ASSERT_TRUE(loop.runUntil([&] { return logged("out of range"); }, 5s));
  // An unknown code and an empty command come first, so the arrival of 460/1 shows that neither
  // stopped the reading.
  server->sendTo(kAlice, "555/unknown");
  server->sendTo(kAlice, "");
  server->sendTo(kAlice, "460/1");
  ASSERT_TRUE(loop.runUntil([&] { return a->received("460/1"); }, 5s));
  EXPECT_TRUE(a->socket->isLogged());
  EXPECT_TRUE(a->socket->streamOpen());
  EXPECT_TRUE(logged("out of range"));
}

}  // namespace
