// DQSocket teardown against a real TCP peer on loopback: a disconnect while a write is still in
// flight must leave nothing that the cancelled operations touch afterwards, and the frames that
// did not go out are queued again, in order.
#include <asio/ip/tcp.hpp>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "channel/dq_socket.h"
#include "channel/tests/loopback_channel.h"
#include "platform/run_loop.h"

namespace {

using namespace std::chrono_literals;

// A server that accepts one connection and never reads it. Its small receive buffer (set before
// listen, so the accepted socket inherits it) makes a few MB of frames leave a write pending.
class SilentServerTest : public ::testing::Test {
 protected:
  platform::RunLoop loop;
  asio::ip::tcp::acceptor acceptor{loop.context()};
  asio::ip::tcp::socket peer{loop.context()};
  bool accepted = false;
  MemoryChannelSettings settings;
  std::unique_ptr<DQSocket> socket;

  void SetUp() override {
    listenOnLoopback(acceptor, 4096);
    acceptor.async_accept(peer, [this](const asio::error_code& ec) { accepted = !ec; });

    socket = loopbackChannel(loop, settings, acceptor.local_endpoint().port());
  }

  void TearDown() override {
    socket.reset();
    loop.runPending();
  }

  // Connected, with the login frame handed to the write path.
  void connect() {
    ASSERT_TRUE(socket->login());
    ASSERT_TRUE(loop.runUntil([&] { return accepted && socket->streamOpen(); }, 30s))
        << "the client did not connect to the loopback server";
    loop.runPending();
  }

  // Far more frame bytes than the client's send buffer and the server's receive buffer hold.
  static std::vector<std::string> bulkTexts() {
    std::vector<std::string> texts;
    for (int i = 0; i < 6000; ++i) {
      std::string t = "200/1f4/" + std::to_string(i) + "/";
      t.resize(1700, 'x');
      texts.push_back(std::move(t));
    }
    return texts;
  }
};

// Whether the disconnect comes in the loop turn that starts the write (a first part of the
// write has gone out and its continuation is queued on the loop) or once the write waits for room.
class DisconnectDuringWrite : public SilentServerTest,
                              public ::testing::WithParamInterface<bool> {};

TEST_P(DisconnectDuringWrite, FreesNothingInUseAndRequeuesEveryFrameOfTheWrite) {
  const bool sameTurn = GetParam();
  connect();
  const auto texts = bulkTexts();
  for (const auto& t : texts) ASSERT_TRUE(socket->writeSignal(t));
  if (sameTurn) {
    // Runs after the posted drain: the write has started, its next step is queued.
    loop.post([this] { socket->disconnect(); });
    loop.runPending();
  } else {
    // The server never reads, so the write cannot finish.
    loop.runPending();
    loop.runPending();
    ASSERT_TRUE(socket->streamOpen());
    socket->disconnect();
  }
  EXPECT_FALSE(socket->streamOpen());
  // The cancelled write and read complete on the loop now.
  for (int i = 0; i < 20 && loop.runPending() > 0; ++i) {
  }

  // The teardown cannot tell which frames of the write reached the server: every one of them
  // is queued again, in order and whole.
  EXPECT_EQ(socket->pendingListForTesting(), texts);
}

INSTANTIATE_TEST_SUITE_P(DQSocketTeardown, DisconnectDuringWrite, ::testing::Bool(),
                         [](const auto& info) {
                           return info.param ? "InTheTurnThatStartsIt" : "WhileItWaitsForRoom";
                         });

TEST_F(SilentServerTest, ReconnectAfterADisconnectWithAWriteInFlightStartsClean) {
  connect();
  for (const auto& t : bulkTexts()) ASSERT_TRUE(socket->writeSignal(t));

  loop.post([this] { socket->disconnect(); });
  loop.runPending();
  const size_t queued = socket->pendingListForTesting().size();
  ASSERT_GT(queued, 0u);
  // The server drops the first connection and takes a new one.
  accepted = false;
  peer.close();
  acceptor.async_accept(peer, [this](const asio::error_code& ec) { accepted = !ec; });
  connect();
  for (int i = 0; i < 20 && loop.runPending() > 0; ++i) {
  }
  EXPECT_TRUE(socket->streamOpen());
  // Nothing was lost: the queue still holds the texts until the login is answered.
  EXPECT_EQ(socket->pendingListForTesting().size(), queued);
}

}  // namespace
