// The development walkie-talkie server as raw clients on loopback see it.
#include <gtest/gtest.h>
#include <poll.h>

#include <asio/connect.hpp>
#include <asio/write.hpp>

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "devserver/signal/codec.h"
#include "devserver/walkie/frames.h"
#include "devserver/walkie/server.h"

namespace {

using namespace std::chrono_literals;

const signal_server::KeyWords kRwtWords{0x11223344, 0x55667788, 0x99aabbcc};

// A client that writes bytes and reads whole frames, waiting at most a few seconds for each.
class RwtRawClient {
 public:
  explicit RwtRawClient(uint16_t port) : socket_(io_) {
    socket_.connect({asio::ip::make_address("127.0.0.1"), port});
  }
  void write(const std::string& bytes) { asio::write(socket_, asio::buffer(bytes)); }
  void command(const std::string& text) { write(*signal_server::sealFrame(text, kRwtWords, 0x5a5a1234)); }
  void login(int32_t idx, const std::string& password, const std::string& net = "3") {
    char hex[16];
    std::snprintf(hex, sizeof hex, "%x", unsigned(idx));
    command("101/" + std::string(hex) + "/" + password + (net.empty() ? "" : "/" + net + "/i/390"));
  }
  // The next whole frame's bytes; nothing when none came in time or the server closed.
  std::optional<std::string> frame(std::chrono::milliseconds wait = 5000ms) {
    auto deadline = std::chrono::steady_clock::now() + wait;
    while (true) {
      if (inbox_.size() >= 2) {
        size_t length = uint8_t(inbox_[0]) | size_t(uint8_t(inbox_[1])) << 8;
        if (inbox_.size() >= length && length >= 2) {
          std::string f = inbox_.substr(0, length);
          inbox_.erase(0, length);
          return f;
        }
      }
      if (!readSome(deadline)) return std::nullopt;
    }
  }
  // The next command text (audio frames before it are kept aside).
  std::optional<std::string> text(std::chrono::milliseconds wait = 5000ms) {
    while (auto f = frame(wait)) {
      auto p = walkie_server::frontPiece(*f, kRwtWords);
      if (p.kind == walkie_server::Piece::kCommand) return p.text;
      audio_.push_back(*f);
    }
    return std::nullopt;
  }
  // The next audio frame.
  std::optional<std::string> audio(std::chrono::milliseconds wait = 5000ms) {
    if (!audio_.empty()) {
      auto f = audio_.front();
      audio_.erase(audio_.begin());
      return f;
    }
    while (auto f = frame(wait)) {
      if (walkie_server::frontPiece(*f, kRwtWords).kind == walkie_server::Piece::kAudio) return f;
    }
    return std::nullopt;
  }
  // True when the server closed the connection within |wait|.
  bool closedWithin(std::chrono::milliseconds wait) {
    auto deadline = std::chrono::steady_clock::now() + wait;
    while (readSome(deadline)) {
    }
    return closed_;
  }

 private:
  bool readSome(std::chrono::steady_clock::time_point deadline) {
    if (closed_) return false;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{socket_.native_handle(), POLLIN, 0};
    if (::poll(&p, 1, int(left.count())) <= 0) return false;
    char buf[4096];
    asio::error_code ec;
    size_t n = socket_.read_some(asio::buffer(buf), ec);
    if (ec || n == 0) {
      closed_ = true;
      return false;
    }
    inbox_.append(buf, n);
    return true;
  }
  asio::io_context io_;
  asio::ip::tcp::socket socket_;
  std::string inbox_;
  std::vector<std::string> audio_;
  bool closed_ = false;
};

class WalkieServer : public ::testing::Test {
 protected:
  std::unique_ptr<walkie_server::Server> server;
  void start(walkie_server::Options o = {}) {
    o.keyWords = kRwtWords;
    server = std::make_unique<walkie_server::Server>(o);
    for (int32_t i = 1; i <= 4; ++i) server->addUser(i, "pw" + std::to_string(i));
    ASSERT_TRUE(server->start());
  }
  void SetUp() override { start(); }
  std::unique_ptr<RwtRawClient> client(int32_t idx, const std::string& net = "3") {
    auto c = std::make_unique<RwtRawClient>(server->port());
    c->login(idx, "pw" + std::to_string(idx), net);
    EXPECT_EQ(c->text(), "110") << idx;
    return c;
  }
};

// Channel 1 of "en" and channel 2 of "de" as the client writes them.
constexpr uint32_t kEn1 = 0x656E0001, kDe2 = 0x64650002;

std::string rwtPayload(char c, size_t n = 40) { return std::string(n, c); }

TEST_F(WalkieServer, LoginsAreCheckedAndPasswordsNeverRecorded) {
  struct Case {
    int32_t idx;
    std::string password;
    std::string reply;
  } cases[] = {{1, "pw1", "110"}, {2, "wrong", "999"}, {9, "pw9", "999"}, {3, "", "999"}};
  for (const auto& c : cases) {
    RwtRawClient raw(server->port());
    raw.login(c.idx, c.password);
    EXPECT_EQ(raw.text(), c.reply) << c.idx << " " << c.password;
  }
  for (const auto& t : server->received()) {
    EXPECT_EQ(t.find("pw"), std::string::npos) << t;
    EXPECT_EQ(t.find("wrong"), std::string::npos) << t;
  }
}

TEST_F(WalkieServer, PresenceAnswersTheNetworkTypeOfTheLogin) {
  auto a = client(1);
  auto b = client(2, "2");
  auto c = client(3, "");  // a login without a network type
  struct Case {
    const char* query;
    const char* answer;
  } cases[] = {{"450/1/2", "460/2"}, {"450/1/3", "460/0"}, {"450/1/4", "460/0"}, {"450/1/1", "460/3"}};
  for (const auto& q : cases) {
    a->command(q.query);
    EXPECT_EQ(a->text(), q.answer) << q.query;
  }
}

TEST_F(WalkieServer, ChannelMembersHearEveryCountChange) {
  auto a = client(1);
  auto b = client(2);
  a->command("400/1/656e0001");
  EXPECT_EQ(a->text(), "410/1");
  b->command("400/2/656e0001");
  EXPECT_EQ(a->text(), "410/2");
  EXPECT_EQ(b->text(), "410/2");
  // One channel per connection: joining another leaves the first.
  b->command("400/2/64650002");
  EXPECT_EQ(a->text(), "410/1");
  EXPECT_EQ(b->text(), "410/1");
  EXPECT_EQ(server->membersOf(kEn1), 1u);
  EXPECT_EQ(server->membersOf(kDe2), 1u);
  b->command("420/2/64650002");
  a->command("450/1/2");  // a reply after the leave shows it was handled
  EXPECT_EQ(a->text(), "460/3");
  EXPECT_EQ(server->membersOf(kDe2), 0u);
  // A member that goes away (logout, close) is counted out.
  b->command("400/2/656e0001");
  EXPECT_EQ(a->text(), "410/2");
  EXPECT_EQ(b->text(), "410/2");
  b->command("300/2");
  EXPECT_EQ(a->text(), "410/1");
  EXPECT_TRUE(b->closedWithin(5000ms));
  auto c = client(3);
  c->command("400/3/656e0001");
  EXPECT_EQ(a->text(), "410/2");
  c.reset();
  EXPECT_EQ(a->text(), "410/1");
}

TEST_F(WalkieServer, AudioGoesOnlyWhereItsOwnSenderMayReach) {
  auto a = client(1);
  auto b = client(2);
  auto c = client(3);
  a->command("400/1/656e0001");
  EXPECT_EQ(a->text(), "410/1");
  b->command("400/2/656e0001");
  EXPECT_EQ(a->text(), "410/2");
  EXPECT_EQ(b->text(), "410/2");

  // Direct frames arrive unchanged at the receiver only.
  auto direct = walkie_server::audioFrame({1, 3, 0, 0}, rwtPayload('d'));
  a->write(direct);
  EXPECT_EQ(c->audio(), direct);
  // A channel frame reaches the other members, not the sender nor an outsider.
  auto channel = walkie_server::audioFrame({1, 0, kEn1, 1}, rwtPayload('c'));
  a->write(channel);
  EXPECT_EQ(b->audio(), channel);

  // Dropped: a foreign sender, a non-member's channel frame, a channel not joined, a repeat of
  // the last non-zero sequence byte.
  a->write(walkie_server::audioFrame({1, 0, kEn1, 1}, rwtPayload('r')));
  a->write(walkie_server::audioFrame({2, 3, 0, 2}, rwtPayload('x')));
  c->write(walkie_server::audioFrame({3, 0, kEn1, 0}, rwtPayload('y')));
  a->write(walkie_server::audioFrame({1, 0, kDe2, 3}, rwtPayload('z')));
  // Sequence 0 starts every talk and is never a repeat.
  auto first = walkie_server::audioFrame({1, 3, 0, 0}, rwtPayload('0'));
  a->write(first);
  a->write(first);
  EXPECT_EQ(c->audio(), first);
  EXPECT_EQ(c->audio(), first);
  a->command("450/1/2");
  EXPECT_EQ(a->text(), "460/3");
  b->command("450/2/1");
  EXPECT_EQ(b->text(), "460/3");  // b's frames came in order before this reply: none other
  c->command("450/3/1");
  EXPECT_EQ(c->text(), "460/3");
  EXPECT_FALSE(b->audio(0ms).has_value());
  EXPECT_FALSE(c->audio(0ms).has_value());
  EXPECT_EQ(server->droppedFrames(), 4u);
}

TEST_F(WalkieServer, SplitCoalescedAndImpossibleFrames) {
  auto a = client(1);
  auto b = client(2);
  // Two commands and an audio frame in one write, then one command a byte at a time.
  auto frame = walkie_server::audioFrame({1, 2, 0, 0}, rwtPayload('s', 1000));
  a->write(*signal_server::sealFrame("450/1/2", kRwtWords, 7) + frame +
           *signal_server::sealFrame("450/1/9", kRwtWords, 8));
  EXPECT_EQ(a->text(), "460/3");
  EXPECT_EQ(a->text(), "460/0");
  EXPECT_EQ(b->audio(), frame);
  auto split = *signal_server::sealFrame("450/1/2", kRwtWords, 9);
  for (char ch : split) a->write(std::string(1, ch));
  EXPECT_EQ(a->text(), "460/3");
  // Lengths no frame has drop what is held; the connection serves on.
  // An impossible length also drops what came with it in the same read, so the query is sent
  // until one is answered; a frame of the wrong length for its kind is skipped alone.
  struct Bad {
    const char* name;
    std::string bytes;
    bool dropsBuffer;
  } bad[] = {{"length 3", std::string("\x03\x00\x01", 3), true},
             {"length 5000", std::string("\x88\x13zzzz", 6), true},
             {"audio of 22", walkie_server::audioFrame({1, 2, 0, 5}, "").substr(0, 22).replace(0, 1, "\x16"), false},
             {"audio of 1600", std::string("\x40\x06\xff\xff\xff\xff", 6) + std::string(1594, 'a'), false}};
  for (const auto& c : bad) {
    a->write(c.bytes);
    std::optional<std::string> answer;
    for (int tries = 0; tries < (c.dropsBuffer ? 20 : 1) && !answer; ++tries) {
      a->command("450/1/2");
      answer = a->text(c.dropsBuffer ? 250ms : 5000ms);
    }
    EXPECT_EQ(answer, "460/3") << c.name;
  }
  b->command("450/2/1");
  EXPECT_EQ(b->text(), "460/3");
  EXPECT_FALSE(b->audio(0ms).has_value());
}

TEST_F(WalkieServer, BoundsOnConnectionsAndLogins) {
  walkie_server::Options o;
  o.maxConnections = 2;
  o.loginTimeout = 300ms;
  start(o);
  auto a = client(1);
  RwtRawClient idle(server->port());  // never logs in
  RwtRawClient third(server->port());
  EXPECT_TRUE(third.closedWithin(5000ms)) << "a connection over the limit was kept";
  EXPECT_TRUE(idle.closedWithin(5000ms)) << "a connection without a login was kept";
  a->command("450/1/1");
  EXPECT_EQ(a->text(), "460/3") << "a logged-in connection was closed";
  // The same user logging in again replaces the old connection.
  auto again = client(1);
  EXPECT_TRUE(a->closedWithin(5000ms));
  EXPECT_TRUE(server->isOnline(1));
}

TEST_F(WalkieServer, ServesAgainAfterARestart) {
  auto a = client(1);
  const uint16_t port = server->port();
  server->stop();
  EXPECT_TRUE(a->closedWithin(5000ms));
  EXPECT_FALSE(server->isOnline(1));
  ASSERT_TRUE(server->start());
  EXPECT_EQ(server->port(), port);
  auto b = client(1);
  EXPECT_TRUE(server->isOnline(1));
}

}  // namespace
