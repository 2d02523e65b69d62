// The development signalling server's relay limits, identity changes and hash checks off the
// I/O thread, seen through raw connections on loopback.
#include <gtest/gtest.h>

#include <asio/connect.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/read.hpp>
#include <asio/write.hpp>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "devserver/signal/codec.h"
#include "devserver/signal/server.h"

namespace {

using namespace std::chrono_literals;

const signal_server::KeyWords kWords{0x11111111, 0x22222222, 0x33333333};

// One blocking connection that speaks the frame format with the server's own codec.
class RawClient {
 public:
  explicit RawClient(uint16_t port) : socket_(io_) {
    socket_.connect({asio::ip::make_address("127.0.0.1"), port});
  }
  void send(const std::string& text) {
    auto frame = signal_server::sealFrame(text, kWords, 0x1234, 1794);
    ASSERT_TRUE(frame);
    asio::write(socket_, asio::buffer(*frame));
  }
  // The next frame's text; records the frame's size. Fails the test after 10 s.
  std::optional<std::string> next() {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < deadline) {
      auto u = signal_server::unsealFront(inbox_, kWords);
      if (u.kind == signal_server::Unsealed::kFrame) {
        frameSizes.push_back(u.consumed);
        inbox_.erase(0, u.consumed);
        return u.text;
      }
      if (u.kind == signal_server::Unsealed::kBad) return std::nullopt;
      socket_.non_blocking(true);
      char buf[4096];
      asio::error_code ec;
      size_t n = socket_.read_some(asio::buffer(buf), ec);
      if (ec == asio::error::would_block) {
        std::this_thread::sleep_for(2ms);  // polling a socket, not waiting for time to pass
        continue;
      }
      if (ec) return std::nullopt;
      inbox_.append(buf, n);
    }
    ADD_FAILURE() << "no frame within 10 s";
    return std::nullopt;
  }
  // Reads until a text with |prefix| arrives.
  std::optional<std::string> waitFor(const std::string& prefix) {
    while (auto t = next()) {
      if (t->rfind(prefix, 0) == 0) return t;
    }
    return std::nullopt;
  }
  std::vector<size_t> frameSizes;

 private:
  asio::io_context io_;
  asio::ip::tcp::socket socket_;
  std::string inbox_;
};

class SignalRelay : public ::testing::Test {
 protected:
  void SetUp() override { start({}); }
  void start(signal_server::Options o) {
    o.keyWords = kWords;
    server = std::make_unique<signal_server::Server>(o);
    server->addUser({0x1f4, "alice", "pa"});
    server->addUser({0x1f5, "bob", "pb"});
    server->addUser({0x1f6, "carol", "pc"});
    ASSERT_TRUE(server->start());
  }
  std::unique_ptr<RawClient> loggedIn(int32_t idx, const std::string& password) {
    auto c = std::make_unique<RawClient>(server->port());
    char text[64];
    std::snprintf(text, sizeof text, "101/%x/%s/3/i/500", idx, password.c_str());
    c->send(text);
    auto reply = c->next();
    EXPECT_TRUE(reply && reply->rfind("110/", 0) == 0);
    return c;
  }
  std::unique_ptr<signal_server::Server> server;
};

TEST_F(SignalRelay, TextsTooLongToRelayAreRefusedToTheSenderAndNeverFramedOversize) {
  auto alice = loggedIn(0x1f4, "pa");
  auto bob = loggedIn(0x1f5, "pb");
  const std::string head = "200/1f4/1f5/";
  // The relayed 210 is 8 bytes longer than the 200 ("210/1f4/" + time + "/<Z>" for "200/1f4/1f5/").
  for (size_t size = 1788; size <= 1794; ++size) {
    SCOPED_TRACE(size);
    alice->send(head + std::string(size - head.size() - 4, 'x') + "/`2a");
    auto refusal = alice->waitFor("298/");
    ASSERT_TRUE(refusal);
    EXPECT_EQ(refusal->substr(0, 16), "298/200/1f5/2a/7");
  }
  // The longest that fits is delivered.
  alice->send(head + std::string(1785 - head.size() - 4, 'y') + "/`2b");
  auto delivered = bob->waitFor("210/");
  ASSERT_TRUE(delivered);
  EXPECT_EQ(delivered->size(), signal_server::kMaxSentText);
  for (size_t s : bob->frameSizes) EXPECT_LT(s, 1800u);
  for (size_t s : alice->frameSizes) EXPECT_LT(s, 1800u);
  // JSON commands too.
  alice->send("800/1f4/1f5/3/" + std::string(1790 - 14, '{'));
  EXPECT_TRUE(alice->waitFor("298/800/1f5/3/"));
}

TEST_F(SignalRelay, LoggingInAsAnotherUserDropsTheFirstIdentity) {
  auto c = loggedIn(0x1f4, "pa");
  ASSERT_TRUE(server->isOnline(0x1f4));
  c->send("101/1f5/pb/3/i/500");
  ASSERT_TRUE(c->waitFor("110/1f5"));
  EXPECT_FALSE(server->isOnline(0x1f4));
  EXPECT_TRUE(server->isOnline(0x1f5));
  // A message for the first identity is kept for its next 350, not sent down this connection.
  auto carol = loggedIn(0x1f6, "pc");
  carol->send("200/1f6/1f4/hello/`1");
  ASSERT_TRUE(carol->waitFor("240/"));
  EXPECT_EQ(server->storedFor(0x1f4), 1u);
}

TEST_F(SignalRelay, HashChecksDoNotHoldOtherConnections) {
  server->stop();
  std::mutex mu;
  std::condition_variable cv;
  bool open = false;
  int waiting = 0;
  signal_server::Options o;
  o.userTable = std::filesystem::temp_directory_path() / "zuna-no-such-user-table.sqlite";
  o.hashGate = [&] {
    std::unique_lock lock(mu);
    ++waiting;
    cv.notify_all();
    cv.wait(lock, [&] { return open; });
  };
  start(o);
  auto alice = loggedIn(0x1f4, "pa");  // an in-memory user: no hash check
  std::vector<std::unique_ptr<RawClient>> held;
  for (int i = 0; i < 200; ++i) {
    held.push_back(std::make_unique<RawClient>(server->port()));
    char text[64];
    std::snprintf(text, sizeof text, "101/%x/pw/3/i/500", 0x10000 + i);
    held.back()->send(text);
    held.back()->send("450/0/1f4");  // waits behind its own login
  }
  {
    std::unique_lock lock(mu);
    ASSERT_TRUE(cv.wait_for(lock, 30s, [&] { return waiting >= 2; }));
  }
  alice->send("450/1f4/1f4&1f5");
  auto answer = alice->waitFor("460/");
  ASSERT_TRUE(answer);
  EXPECT_EQ(*answer, "460/10");
  {
    std::lock_guard lock(mu);
    open = true;
  }
  cv.notify_all();
  // Each held login is refused, and its 450 (sent before the answer) is not answered.
  for (auto& c : held) {
    auto reply = c->next();
    ASSERT_TRUE(reply);
    EXPECT_EQ(*reply, "999");
  }
  server->stop();
}

}  // namespace
