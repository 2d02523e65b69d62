// Log-ins queued while a connection starts, writes its login or is switched to another server:
// against a real loopback server, on the manual clock, each connection starts once and is never
// replaced before its login reply (or the reply's wait) by a log-in that it already answers.
#include <asio/ip/tcp.hpp>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "channel/dq_socket.h"
#include "channel/tests/loopback_channel.h"
#include "platform/log.h"
#include "platform/run_loop.h"

namespace {

using namespace std::chrono_literals;

class ServerSwitch : public ::testing::Test {
 protected:
  std::shared_ptr<platform::ManualClock> clock = std::make_shared<platform::ManualClock>();
  platform::RunLoop loop{*clock};
  asio::ip::tcp::acceptor acceptor{loop.context()};
  std::vector<std::shared_ptr<asio::ip::tcp::socket>> peers;
  MemoryChannelSettings settings;
  std::unique_ptr<DQSocket> socket;
  std::string logText;
  int starts = 0;  // "Connecting to TCP Server..." lines seen so far

  void SetUp() override {
    listenOnLoopback(acceptor);
    acceptNext();
    platform::Log::setCaptureForTesting(&logText);
    socket = loopbackChannel(loop, settings, acceptor.local_endpoint().port());
  }

  void TearDown() override {
    socket.reset();
    loop.runPending();
    platform::Log::setCaptureForTesting(nullptr);
  }

  void acceptNext() {
    auto peer = std::make_shared<asio::ip::tcp::socket>(loop.context());
    acceptor.async_accept(*peer, [this, peer](const asio::error_code& ec) {
      if (ec) return;
      peers.push_back(peer);
      acceptNext();
    });
  }

  // Connection starts since the last call.
  int newStarts() {
    logText += platform::Log::takeCapturedForTesting();
    int n = 0;
    for (size_t at = 0; (at = logText.find("Connecting to TCP Server...", at)) != std::string::npos; ++at) ++n;
    const int fresh = n - starts;
    starts = n;
    return fresh;
  }

  // The server switch of the developer page, from the console's thread: drop, then log in anew.
  void switchFromAnotherThread() {
    std::thread([this] {
      socket->disconnect();
      socket->login();
    }).join();
  }

  // Runs until the login frame is written on a connection the server took.
  void untilLoginWritten(size_t connections) {
    ASSERT_TRUE(loop.runUntil(
        [&] { return peers.size() >= connections && socket->streamOpen() && !socket->logging(); }, 30s))
        << "the client did not connect to the loopback server";
    for (int i = 0; i < 20 && loop.runPending() > 0; ++i) {
    }
  }

  void askForLogins(int n) {
    for (int i = 0; i < n; ++i) socket->login();
    for (int i = 0; i < 20 && loop.runPending() > 0; ++i) {
    }
  }
};

TEST_F(ServerSwitch, TwoSwitchesWithQueuedLogInsStartOneConnection) {
  // Log-ins asked for by sends before the switches, then the two switches, all queued at once.
  socket->login();
  socket->login();
  switchFromAnotherThread();
  socket->login();
  switchFromAnotherThread();
  untilLoginWritten(1);
  EXPECT_EQ(newStarts(), 1);
  EXPECT_EQ(peers.size(), 1u);
  EXPECT_TRUE(socket->streamOpen());
}

TEST_F(ServerSwitch, LogInsBeforeTheReplyKeepTheConnectionUntilTheReplyWaitEnds) {
  socket->login();
  untilLoginWritten(1);
  ASSERT_EQ(newStarts(), 1);
  // Presence queries and sends ask again while the login frame waits for its reply.
  askForLogins(3);
  EXPECT_EQ(newStarts(), 0);
  loop.advance(9s);
  askForLogins(1);
  EXPECT_EQ(newStarts(), 0);
  EXPECT_TRUE(socket->streamOpen());
  // A server silent for 10 s is given up: the next log-in replaces the connection.
  loop.advance(1s);
  askForLogins(1);
  EXPECT_EQ(newStarts(), 1);
  untilLoginWritten(2);
}

TEST_F(ServerSwitch, ALoggedInChannelStaysAndASwitchStillConnectsAnew) {
  socket->login();
  untilLoginWritten(1);
  ASSERT_EQ(newStarts(), 1);
  socket->parseSignal("110/4d2,0,sip:1234@127.0.0.1,0");
  ASSERT_TRUE(socket->logged());
  askForLogins(2);
  EXPECT_EQ(newStarts(), 0);
  // A switch after the login drops the connection and starts exactly one new one.
  switchFromAnotherThread();
  socket->login();
  untilLoginWritten(2);
  EXPECT_EQ(newStarts(), 1);
  EXPECT_FALSE(socket->logged());
}

}  // namespace
