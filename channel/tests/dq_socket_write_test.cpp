// DQSocket writes once logged in, against a real TCP peer on loopback that the test reads with
// plain blocking calls: a frame goes to the kernel on the sender's thread without a turn of the
// loop, and frames the kernel cannot take at once follow through the loop, whole and in order.
#include <asio/ip/tcp.hpp>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "channel/dq_socket.h"
#include "channel/frame_reader.h"
#include "channel/tests/loopback_channel.h"
#include "platform/run_loop.h"

namespace {

using namespace std::chrono_literals;

class LoggedInWrites : public ::testing::Test {
 protected:
  platform::RunLoop loop;
  asio::io_context peerContext;  // never run: the peer is read with blocking calls
  asio::ip::tcp::acceptor acceptor{peerContext};
  asio::ip::tcp::socket peer{peerContext};
  MemoryChannelSettings settings;
  std::unique_ptr<DQSocket> socket;
  FrameReader frames{{1, 2, 3}, 1800};  // the channel's key words; a client's frames are 1800 bytes at most
  std::vector<std::string> texts;        // what the peer has read, in order

  void SetUp() override {
    // A small receive buffer, so that a burst of frames fills it and the client's writes must
    // wait for room.
    listenOnLoopback(acceptor, 4096);
    socket = loopbackChannel(loop, settings, acceptor.local_endpoint().port());
  }

  void TearDown() override {
    socket.reset();
    loop.runPending();
  }

  // Reads what the peer has until |count| texts came, waiting at most 30 s for each read; false
  // when the stream ends or nothing comes.
  bool readTexts(size_t count) {
    while (texts.size() < count) {
      pollfd p{peer.native_handle(), POLLIN, 0};
      if (::poll(&p, 1, 30000) != 1) return false;
      uint8_t buf[8192];
      const ssize_t n = ::recv(peer.native_handle(), buf, sizeof buf, 0);
      if (n <= 0) return false;
      frames.append(buf, size_t(n));
      while (frames.walk([&](std::string_view t) { texts.emplace_back(t); }) > 0) {
      }
    }
    return true;
  }

  // Connected, the login frame read by the peer and its reply taken.
  void logIn() {
    ASSERT_TRUE(socket->login());
    ASSERT_TRUE(loop.runUntil([&] { return socket->streamOpen(); }, 30s)) << "no connection to the peer";
    acceptor.accept(peer);
    std::atomic<bool> read{false};
    std::thread reader([&] { read = readTexts(1); });
    ASSERT_TRUE(loop.runUntil([&] { return read.load(); }, 30s));
    reader.join();
    // The peer can read the login frame before the loop has taken the end of its write: until it
    // has, the next frame waits behind it.
    ASSERT_TRUE(loop.runUntil([&] { return socket->outputIdleForTesting(); }, 30s));
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(texts[0].substr(0, 8), "101/4d2/");
    socket->parseSignal("110/4d2,0,sip,0");
    ASSERT_TRUE(socket->logged());
  }
};

TEST_F(LoggedInWrites, AFrameFromAnotherThreadReachesThePeerWhileTheLoopStands) {
  logIn();
  std::thread sender([&] { EXPECT_TRUE(socket->writeSignal("450/4d2/3e8&3e9")); });
  sender.join();
  // The loop does not turn from here on: the frame is on its way already.
  ASSERT_TRUE(readTexts(2)) << "the frame waits for the loop";
  EXPECT_EQ(texts[1], "450/4d2/3e8&3e9");
  EXPECT_TRUE(socket->pendingListForTesting().empty());
}

TEST_F(LoggedInWrites, FramesThatMustWaitForRoomFollowWholeAndInOrder) {
  logIn();
  // Far more than the peer's buffer and the client's send buffer hold: most of them go through
  // the loop, some cut where the kernel stopped taking bytes.
  std::vector<std::string> sent;
  for (int i = 0; i < 3000; ++i) {
    std::string t = "200/1f4/" + std::to_string(i) + "/";
    t.resize(1000 + size_t(i % 700), char('a' + i % 26));
    sent.push_back(t);
  }
  std::atomic<bool> read{false};
  std::thread reader([&] { read = readTexts(1 + sent.size()); });
  std::thread sender([&] {
    for (const auto& t : sent) EXPECT_TRUE(socket->writeSignal(t));
  });
  sender.join();
  EXPECT_TRUE(loop.runUntil([&] { return read.load(); }, 60s));
  reader.join();
  ASSERT_EQ(texts.size(), 1 + sent.size());
  EXPECT_TRUE(std::equal(sent.begin(), sent.end(), texts.begin() + 1));
  EXPECT_EQ(frames.protocolErrors(), 0u);
}

}  // namespace
