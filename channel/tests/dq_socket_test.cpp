// DQSocket behaviour that needs no server: the no-network alert, refused texts, the facade's
// logged-in rule and the login text.
#include "channel/dq_socket.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>

#include "channel/dq_connection.h"
#include "platform/run_loop.h"

namespace {

using namespace std::chrono_literals;

// Drives a DQSocket that has no server: the tests call it directly or hand server texts to
// parseSignal, then read its accessors, its pending list and what the hooks recorded. The
// fixture's hooks read its fields at each call, so a test changes the network or the app's state
// by assigning a field. Time moves only through the manual clock, and login() takes effect when
// the loop turns. The last two tests stand apart: one waits for hooks called from worker threads,
// the other calls the static frame functions without a channel.
class Offline : public ::testing::Test {
 protected:
  std::shared_ptr<platform::ManualClock> clock = std::make_shared<platform::ManualClock>();
  platform::RunLoop loop{*clock};
  MemoryChannelSettings settings;
  int alerts = 0;
  bool internet = false;
  bool activeApp = true;
  std::unique_ptr<DQSocket> socket;

  void SetUp() override {
    settings.writeBool("Registered", true);
    DQSocketHooks hooks;
    hooks.internetAvailable = [this] { return internet; };
    hooks.applicationActive = [this] { return activeApp; };
    hooks.showNoNetworkAlert = [this] { ++alerts; };
    ChannelConfig c;
    c.keyWords = {1, 2, 3};
    socket = std::make_unique<DQSocket>(loop, settings, c, hooks);
  }
};

TEST_F(Offline, TheNoNetworkAlertShowsAtMostOnceIn59Seconds) {
  socket->login();
  loop.runPending();
  EXPECT_EQ(alerts, 1);
  EXPECT_FALSE(socket->logging());
  loop.advance(58s);
  socket->logInOnMainThread();
  EXPECT_EQ(alerts, 1);
  // 58 s + 1 s puts this log-in exactly 59 s after the first alert, and the bound itself already
  // lets the next alert through.
  loop.advance(1s);
  socket->logInOnMainThread();
  EXPECT_EQ(alerts, 2);
  activeApp = false;
  // 120 s is well past the 59 s, so only the inactive app can hold this alert back.
  loop.advance(120s);
  socket->logInOnMainThread();
  EXPECT_EQ(alerts, 2);  // nothing while inactive
}

TEST_F(Offline, TooLongTextsAreRefusedNotCutAndLogoutsAreNotQueued) {
  // A frame is 6 bytes longer than its text and holds at most 1800 bytes: 1794 + 6 = 1800 fits,
  // 1795 + 6 = 1801 does not.
  EXPECT_FALSE(socket->writeSignal(std::string(1795, 'x')));
  EXPECT_TRUE(socket->pendingListForTesting().empty());
  EXPECT_TRUE(socket->writeSignal(std::string(1794, 'y')));
  EXPECT_EQ(socket->pendingListForTesting().size(), 1u);
  // This text is short enough, so it is refused for its code, and the text queued before it must
  // stay.
  EXPECT_FALSE(socket->writeSignal("300/1f4"));
  EXPECT_EQ(socket->pendingListForTesting().size(), 1u);
}

TEST_F(Offline, SendsWhileLoggedOutWriteNothing) {
  settings.writeBool("Registered", false);
  socket->sendMsg200WithContent(5, "x");
  socket->sendMsg280WithContent(5, "x");
  socket->sendGroupMsgWithGroupIDWithContent({5, 6}, 1, "x");
  socket->sendCallRequest700(5);
  socket->queryOnlineStatus({5});
  // Lets work posted by the sends run, so that a late write would show in the checks below.
  loop.runPending();
  EXPECT_TRUE(socket->pendingListForTesting().empty());
  EXPECT_EQ(socket->bufferedIdx(), 0);
}

TEST_F(Offline, ACrowdOfServerCommandsKeepsTheFlags) {
  socket->parseSignal("460/0101");
  EXPECT_EQ(socket->obj450(), 1);
  socket->parseSignal("230/5/1f/0");
  EXPECT_TRUE(socket->inviteAnswered());
  socket->parseSignal("730/5");
  EXPECT_TRUE(socket->calleeReady());
  EXPECT_FALSE(socket->callRequestPending());
  // The forms cover an empty text, a lone separator, a code that is no number, one too large for
  // 32 bits, and known codes whose fields are absent.
  for (const char* junk : {"", "/", "abc", "999999999999/x", "110", "180/", "110/"}) {
    socket->parseSignal(junk);  // none may crash
  }
  // ... nor change what the commands before set.
  EXPECT_EQ(socket->obj450(), 1);
  EXPECT_TRUE(socket->inviteAnswered());
  EXPECT_TRUE(socket->calleeReady());
  EXPECT_FALSE(socket->callRequestPending());
  EXPECT_TRUE(socket->pendingListForTesting().empty());
}


TEST(DQSocketPresence, EachLoginDropsThePendingQueriesBeforeTheRefresh) {
  auto clock = std::make_shared<platform::ManualClock>();
  platform::RunLoop loop{*clock};
  MemoryChannelSettings settings;
  // The hooks refer to these three objects; declared before the socket, they are destroyed after
  // it.
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::string> calls;
  auto record = [&](const char* what) {
    std::lock_guard lock(mu);
    calls.push_back(what);
    cv.notify_all();
  };
  DQSocketHooks hooks;
  hooks.presenceReset = [&] { record("reset"); };
  hooks.presenceRefresh = [&] { record("refresh"); };  // on a worker thread
  ChannelConfig c;
  c.keyWords = {1, 2, 3};
  DQSocket socket(loop, settings, c, hooks);
  socket.parseSignal("110/4d2,0,sip,0");
  socket.parseSignal("110/4d2,0,sip,0");
  std::unique_lock lock(mu);
  // Two logins give two resets and two refreshes, so four calls end the wait; the 10 s limit turns
  // a lost call into a failure instead of a hang.
  ASSERT_TRUE(cv.wait_for(lock, 10s, [&] { return calls.size() == 4; }));
  // Each reset comes before the refresh of its own login.
  EXPECT_EQ(calls.front(), "reset");
  // A refresh runs on a worker, so the first one may come before or after the second reset; that
  // is why only the first entry and the counts are checked.
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "reset"), 2);
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "refresh"), 2);
}
}  // namespace

namespace {

TEST(DQSocketFrames, BufferFormsRoundTripAndRefuseOverlongTexts) {
  const XteaKeyWords words{0x11, 0x22, 0x33};
  std::string text = "200/1f4/1f5/a text of more than one block/`7";
  std::string copy = text;
  std::array<uint8_t, signal_frame::kBufferSize> frame{};
  int32_t n = DQSocket::requestEncryptDstBufSize(copy.data(), frame.data(), int32_t(copy.size()), words);
  // The text has 44 characters, so the frame has 50 bytes.
  ASSERT_EQ(n, int32_t(text.size() + 6));
  EXPECT_NE(copy, text);  // the caller's text was enciphered in place
  EXPECT_STREQ(DQSocket::responseDecryptLen(frame.data(), n, words), text.c_str());
  // A length field larger than the bytes at hand opens nothing.
  EXPECT_STREQ(DQSocket::responseDecryptLen(frame.data(), n - 1, words), "");
  std::string tooLong(1795, 'z');
  // 1795 + 6 = 1801 passes the limit by one byte; a refusal is reported as -1, not as a length of
  // 0.
  EXPECT_EQ(DQSocket::requestEncryptDstBufSize(tooLong.data(), frame.data(), 1795, words), -1);
}

}  // namespace
