// The development signalling server's replies, seen by clients on loopback.
#include <gtest/gtest.h>

#include <asio/connect.hpp>
#include <asio/write.hpp>

#include <fstream>
#include <sstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "channel/dq_socket.h"
#include "devserver/signal/codec.h"
#include "devserver/signal/server.h"
#include "platform/run_loop.h"

namespace {

using namespace std::chrono_literals;

const XteaKeyWords kWords{0x01020304, 0xa0b0c0d0, 0x7f6e5d4c};

struct Peer {
  MemoryChannelSettings settings;
  std::unique_ptr<DQSocket> socket;
  std::mutex mu;
  std::vector<std::string> got;
  std::vector<std::string> texts() {
    std::lock_guard lock(mu);
    return got;
  }
  std::string last(const std::string& prefix) {
    std::lock_guard lock(mu);
    for (auto it = got.rbegin(); it != got.rend(); ++it) {
      if (it->rfind(prefix, 0) == 0) return *it;
    }
    return {};
  }
};

class SignalServer : public ::testing::Test {
 protected:
  platform::RunLoop loop;
  std::unique_ptr<signal_server::Server> server;

  void SetUp() override {
    signal_server::Options o;
    o.keyWords = {kWords.k0, kWords.k1, kWords.k3};
    server = std::make_unique<signal_server::Server>(o);
    for (int32_t i = 1; i <= 4; ++i) server->addUser({i, "user" + std::to_string(i), "pw" + std::to_string(i)});
    server->addGroup(0x30, {1, 2, 3});
    ASSERT_TRUE(server->start());
  }

  std::unique_ptr<Peer> peer(int32_t idx, bool login = true) {
    auto p = std::make_unique<Peer>();
    p->settings.writeBool("Registered", true);
    p->settings.writeInt("myIDX", idx);
    p->settings.writeString("myPassword", "pw" + std::to_string(idx));
    p->settings.writeString("TovoServerIP", "127.0.0.1");
    p->settings.writeInt("TovoServerPort", server->port());
    DQSocketHooks hooks;
    Peer* raw = p.get();
    hooks.internetAvailable = [] { return true; };
    hooks.netType = [] { return 2; };
    hooks.sleep = [](platform::Duration) {};
    hooks.dispatch = [raw](const std::string& t) {
      std::lock_guard lock(raw->mu);
      raw->got.push_back(t);
    };
    ChannelConfig c;
    c.keyWords = kWords;
    p->socket = std::make_unique<DQSocket>(loop, p->settings, c, hooks);
    if (login) {
      p->socket->login();
      EXPECT_TRUE(loop.runUntil([&] { return p->socket->isLogged(); }, 5s)) << idx;
    }
    return p;
  }

  bool waitFor(Peer& p, const std::string& prefix) {
    return loop.runUntil([&] { return !p.last(prefix).empty(); }, 5s);
  }
};

TEST_F(SignalServer, RelaysCommandsAndTurnsAnswersBack) {
  auto a = peer(1), b = peer(2);
  struct Case {
    Peer* from;
    std::string sent;
    Peer* to;
    std::string expected;  // prefix of what |to| receives
  };
  const Case cases[] = {
      {a.get(), "200/1/2/hi/`a", b.get(), "210/1/"},
      {a.get(), "280/1/2/[<CallFrom>]//A", b.get(), "210/1/"},
      {b.get(), "220/1/2/a", a.get(), "230/2/a/"},
      {a.get(), "700/1/2", b.get(), "710/1/2"},
      {b.get(), "720/1/2", a.get(), "730/2"},
      {a.get(), "740/1/2", b.get(), "750/1"},
      {b.get(), "770/2/1", a.get(), "780/2"},
      {a.get(), "800/1/2/7/{\"cmd\":\"x\"}", b.get(), "810/1/2/7/"},
      {b.get(), "820/1/2/7", a.get(), "830/2/1/7/"},
      {a.get(), "450/1/2&3&1", a.get(), "460/101"},
  };
  for (const Case& c : cases) {
    c.from->socket->writeSignal(c.sent);
    EXPECT_TRUE(waitFor(*c.to, c.expected)) << c.sent;
  }
  EXPECT_NE(b->last("210/1/").find("/<Z>[<CallFrom>]//A"), std::string::npos);
  EXPECT_NE(b->last("810/").find("/{\"cmd\":\"x\"}"), std::string::npos);
}

TEST_F(SignalServer, GroupCommandsReachEveryOtherMemberAndAcknowledgementsReturn) {
  auto a = peer(1), b = peer(2), c = peer(3);
  a->socket->writeSignal("850/1/30/9/{\"ct\":\"hello\"}");
  ASSERT_TRUE(waitFor(*b, "860/1/0/30/9/"));
  ASSERT_TRUE(waitFor(*c, "860/1/0/30/9/"));
  EXPECT_NE(b->last("860/").find("/{\"ct\":\"hello\"}"), std::string::npos);
  EXPECT_TRUE(a->last("860/").empty());
  c->socket->writeSignal("870/1/0/30/9");
  ASSERT_TRUE(waitFor(*a, "880/3/30/9/"));
}

// The API may have dropped a removed member before the leader's notice comes: the notice still
// reaches the members it names, but only when a member of the group sends it.
TEST_F(SignalServer, AMembersRemovalNoticeReachesTheRemovedUsersToo) {
  server->addGroup(0x31, {1, 3});  // 2 and 4 already out
  auto a = peer(1), b = peer(2), c = peer(3), d = peer(4);
  const std::string removal = R"({"cmd":"groupUpdate","ct":{"idxs":"2,4","nicknames":"Bee, Dee ","type":"Group_Remove"}})";
  a->socket->writeSignal("850/1/31/9/" + removal);
  ASSERT_TRUE(waitFor(*b, "860/1/0/31/9/"));
  ASSERT_TRUE(waitFor(*c, "860/1/0/31/9/"));
  ASSERT_TRUE(waitFor(*d, "860/1/0/31/9/"));
  EXPECT_TRUE(a->last("860/").empty());
  // Another update names nobody beyond the members; a removal from someone outside the group
  // reaches no one it names.
  a->socket->writeSignal(R"(850/1/31/a/{"cmd":"groupUpdate","ct":{"idxs":"2","type":"Group_Name"}})");
  d->socket->writeSignal("850/4/31/b/" + removal);
  ASSERT_TRUE(waitFor(*c, "860/1/0/31/a/"));
  ASSERT_TRUE(waitFor(*c, "860/4/0/31/b/"));
  // A text from d to b, sent after both: when it is there, anything else for b would be too.
  d->socket->writeSignal("200/4/2/after/`5");
  ASSERT_TRUE(waitFor(*b, "210/4/"));
  EXPECT_TRUE(b->last("860/1/0/31/a/").empty());
  EXPECT_TRUE(b->last("860/4/").empty());
}

TEST_F(SignalServer, KeepsMessagesForAnAbsentUserAndReplaysThemOn350) {
  auto a = peer(1);
  a->socket->writeSignal("200/1/4/first/`10");
  a->socket->writeSignal("290/1/4/`[48]\ngroup text/`11");
  ASSERT_TRUE(loop.runUntil([&] { return a->texts().size() == 2; }, 5s));
  EXPECT_EQ(a->texts()[0].rfind("240/i/10/", 0), 0u) << a->texts()[0];
  EXPECT_EQ(a->texts()[1].rfind("240/i/11/", 0), 0u) << a->texts()[1];
  EXPECT_EQ(server->storedFor(4), 2u);

  auto d = peer(4);
  d->socket->requestServerMessages();
  ASSERT_TRUE(loop.runUntil([&] { return d->texts().size() == 2; }, 5s));
  EXPECT_NE(d->texts()[0].find("<Z>first/`10"), std::string::npos);
  EXPECT_NE(d->texts()[1].find("<Z>`[48]\ngroup text/`11"), std::string::npos);
  EXPECT_EQ(server->storedFor(4), 0u);
}

// A text for a user number that nobody has gets no receipt (neither 230 nor 240) and is not
// kept; the known but absent user's text right behind it still gets its 240, so the silence is
// the server's answer, not a slow reply.
TEST_F(SignalServer, TextsForUnknownUsersAreNeitherKeptNorAcknowledged) {
  auto a = peer(1);
  for (const char* text : {"200/1/9/to nobody/`20", "280/1/9/[<CallFrom>]//A", "290/1/9/`[48]\nx/`21",
                           "200/1/4/to an absent user/`22"}) {
    a->socket->writeSignal(text);
  }
  // The server answers a connection's commands in order: a reply to the first three would have
  // come before this 240.
  ASSERT_TRUE(waitFor(*a, "240/"));
  ASSERT_EQ(a->texts().size(), 1u) << a->texts()[0];
  EXPECT_EQ(a->texts()[0].rfind("240/i/22/", 0), 0u) << a->texts()[0];
  EXPECT_EQ(server->storedFor(9), 0u);
  EXPECT_EQ(server->storedFor(4), 1u);
  // The service accounts are users: a text for the support account is kept.
  a->socket->writeSignal("200/1/2/help/`23");
  ASSERT_TRUE(loop.runUntil([&] { return a->texts().size() == 2; }, 5s));
  EXPECT_EQ(a->texts()[1].rfind("240/i/23/", 0), 0u) << a->texts()[1];
}

TEST_F(SignalServer, RefusesWrongPasswordsAndForeignSenders) {
  auto a = peer(1);
  auto intruder = peer(2, false);
  intruder->settings.writeString("myPassword", "guess");
  intruder->socket->login();
  ASSERT_TRUE(loop.runUntil([&] { return server->received().size() >= 2; }, 5s));
  loop.runUntil([] { return false; }, 200ms);
  EXPECT_FALSE(intruder->socket->isLogged());
  EXPECT_FALSE(server->isOnline(2));
  // A logged-in user cannot send in another user's name.
  auto b = peer(2);
  b->socket->writeSignal("200/1/3/spoofed/`1");
  b->socket->writeSignal("200/2/1/genuine/`2");
  ASSERT_TRUE(waitFor(*a, "210/2/"));
  EXPECT_EQ(a->texts().size(), 1u);
}

TEST_F(SignalServer, LogoutEndsTheSessionAndCallsToAbsentUsersAreReportedOffline) {
  auto a = peer(1), b = peer(2);
  EXPECT_TRUE(server->isOnline(2));
  b->socket->disconnect();  // writes 300 first
  ASSERT_TRUE(loop.runUntil([&] { return !server->isOnline(2); }, 5s));
  a->socket->writeSignal("700/1/2");
  ASSERT_TRUE(waitFor(*a, "790/2"));
}

TEST_F(SignalServer, ABadFrameClosesOnlyThatConnection) {
  auto a = peer(1);
  // A raw client that sends an impossible length field.
  asio::io_context io;
  asio::ip::tcp::socket raw(io);
  raw.connect({asio::ip::make_address("127.0.0.1"), server->port()});
  const char junk[] = {2, 0, 'x', 'y'};
  asio::write(raw, asio::buffer(junk, sizeof junk));
  char byte;
  asio::error_code ec;
  raw.read_some(asio::buffer(&byte, 1), ec);
  EXPECT_TRUE(ec) << "the server kept a connection whose frames it cannot follow";
  a->socket->writeSignal("450/1/1");
  EXPECT_TRUE(waitFor(*a, "460/1"));
}

TEST_F(SignalServer, CodecMatchesTheIndependentVectors) {
  // The server's codec against the script's output, like the client's.
  std::ifstream in(ZUNA_FRAME_VECTORS);
  ASSERT_TRUE(in.good()) << "cannot read " << ZUNA_FRAME_VECTORS;
  std::string line;
  int checked = 0;
  while (std::getline(in, line)) {
    if (line.rfind("block", 0) == 0) continue;
    std::istringstream s(line);
    std::string name, k0, k1, k3, kw, text, frame;
    s >> name >> k0 >> k1 >> k3 >> kw >> text >> frame;
    auto hex = [](const std::string& h) {
      std::string out;
      if (h == "-") return out;
      for (size_t i = 0; i + 1 < h.size(); i += 2) out.push_back(char(std::stoul(h.substr(i, 2), nullptr, 16)));
      return out;
    };
    signal_server::KeyWords w{uint32_t(std::stoul(k0, nullptr, 16)), uint32_t(std::stoul(k1, nullptr, 16)),
                              uint32_t(std::stoul(k3, nullptr, 16))};
    auto sealed = signal_server::sealFrame(hex(text), w, uint32_t(std::stoul(kw, nullptr, 16)), 1794);
    ASSERT_TRUE(sealed) << name;
    EXPECT_EQ(*sealed, hex(frame)) << name;
    auto opened = signal_server::unsealFront(hex(frame), w);
    EXPECT_EQ(opened.kind, signal_server::Unsealed::kFrame) << name;
    EXPECT_EQ(opened.text, hex(text)) << name;
    ++checked;
  }
  EXPECT_GE(checked, 60);
}

}  // namespace

TEST_F(SignalServer, NamesEachUsersSipServerInTheLoginReplyAndInTheAnswerTo150) {
  server->addUser({5, "user5", "pw5", "10.1.2.3:5071"});
  auto a = peer(1), e = peer(5);
  // The login reply's third field is the user's own SIP server, which the client keeps.
  EXPECT_EQ(e->settings.readString("mySipAddress"), "10.1.2.3:5071");
  struct Case {
    std::string sent, expected;
  } cases[] = {
      {"150/1/5", "160/10.1.2.3:5071"},
      {"150/1/2", "160/"},  // no server of his own: empty, the caller's own server then
  };
  for (const auto& c : cases) {
    const size_t before = a->texts().size();
    a->socket->writeSignal(c.sent);
    ASSERT_TRUE(loop.runUntil([&] { return a->texts().size() > before && !a->last("160").empty(); }, 5s)) << c.sent;
    EXPECT_EQ(a->texts().back(), c.expected) << c.sent;
  }
}
