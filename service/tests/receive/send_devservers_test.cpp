// The send path end to end: one client's messages go out through the development signalling
// server to a second client, which acknowledges them; the sender sees them delivered, and a
// message the server never answers is resent once, then failed.
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>

#include "channel/dq_socket.h"
#include "devserver/http/onair_server_process.h"
#include "devserver/signal/server.h"
#include "platform/notification_center.h"
#include "service/server_dispatch.h"
#include "service/sms_language.h"
#include "service/tests/receive_test_support.h"

namespace {

using namespace std::chrono_literals;

const XteaKeyWords kWords{0x5a554e41, 0x8d444556, 0xcb455953};
constexpr int32_t kMine = 1001;
constexpr int32_t kPeer = 1002;
constexpr int32_t kGroup = 12;

// The peer: a second channel whose dispatcher only records and acknowledges, as a peer's
// application does.
struct Peer {
  MemoryChannelSettings settings;
  std::unique_ptr<DQSocket> socket;
  std::mutex mu;
  std::vector<std::string> got;
  bool received(const std::string& prefix) {
    std::lock_guard lock(mu);
    return std::any_of(got.begin(), got.end(),
                       [&](const std::string& t) { return t.rfind(prefix, 0) == 0; });
  }
};

class SendDevServers : public receive_test::ReceiveTest {
 protected:
  SendDevServers() {
    send200Tap = [this](int32_t peer, const std::string& text) {
      if (socket && socket->isLogged()) socket->sendMsg200WithContent(peer, text);
    };
    send850Tap = [this](int32_t group, int32_t row, const std::string& json) {
      if (socket && socket->isLogged()) socket->send850MsgIDDictionary(group, row, json);
    };
  }
  void SetUp() override {
    ReceiveTest::SetUp();
    onair = std::make_unique<devserver::OnAirServerProcess>(
        devserver::OnAirServerProcess::Options{false, ""});
    useHosts(onair->httpHost(), onair->httpHost(),
             "attachment.port = " + std::to_string(onair->httpPort()) + "\n");
    Preference::writeIntWithVal("myIDX", kMine);
    signal_server::Options o;
    o.keyWords = {kWords.k0, kWords.k1, kWords.k3};
    server = std::make_unique<signal_server::Server>(o);
    server->addUser({kMine, "me", "pw-me"});
    server->addUser({kPeer, "peer", "pw-peer"});
    server->addGroup(kGroup, {kMine, kPeer});
    ASSERT_TRUE(server->start());

    me.writeBool("Registered", true);
    me.writeInt("myIDX", kMine);
    me.writeString("myPassword", "pw-me");
    me.writeString("TovoServerIP", "127.0.0.1");
    me.writeInt("TovoServerPort", server->port());
    DQSocketHooks hooks;
    hooks.internetAvailable = [] { return true; };
    hooks.netType = [] { return 3; };
    hooks.dispatch = [this](const std::string& t) { dispatcher->dispatch(t); };
    ChannelConfig config;
    config.keyWords = kWords;
    socket = std::make_unique<DQSocket>(platform::RunLoop::main(), me, config, hooks);
    DQServerDispatchHooks dh;
    dh.appPush = [this](int32_t peer, int cmd, const std::string&) {
      rec.add("push " + std::to_string(peer) + " " + std::to_string(cmd));
    };
    dispatcher = std::make_unique<DQServerDispatch>(*socket, DQSmsParse::shareInstance(), dh);

    peer.settings.writeBool("Registered", true);
    peer.settings.writeInt("myIDX", kPeer);
    peer.settings.writeString("myPassword", "pw-peer");
    peer.settings.writeString("TovoServerIP", "127.0.0.1");
    peer.settings.writeInt("TovoServerPort", server->port());
    DQSocketHooks ph;
    ph.internetAvailable = [] { return true; };
    ph.netType = [] { return 3; };
    ph.sleep = [](platform::Duration) {};
    ph.dispatch = [this](const std::string& t) {
      {
        std::lock_guard lock(peer.mu);
        peer.got.push_back(t);
      }
      auto f = smslang::split(t, "/");
      if (t.rfind("210/", 0) == 0) {
        auto row = smslang::splitRowId(t);
        if (row.hasMarker) {
          char ack[64];
          std::snprintf(ack, sizeof ack, "220/%s/%x/%x", f[1].c_str(), kPeer, row.rowId);
          peer.socket->writeSignal(ack);
        }
      } else if (t.rfind("810/", 0) == 0 && f.size() >= 5) {
        peer.socket->writeSignal("820/" + f[1] + "/" + f[2] + "/" + f[3]);
      } else if (t.rfind("860/", 0) == 0 && f.size() >= 5) {
        peer.socket->writeSignal("870/" + f[1] + "/" + f[2] + "/" + f[3] + "/" + f[4]);
      }
    };
    peer.socket = std::make_unique<DQSocket>(platform::RunLoop::main(), peer.settings, config, ph);

    socket->login();
    peer.socket->login();
    ASSERT_TRUE(pumpUntil([&] { return socket->isLogged() && peer.socket->isLogged(); }));
    addUser(kPeer, "Peer");
    addGroup(kGroup, "Team", {kMine, kPeer}, kPeer);
  }
  void TearDown() override {
    DQSmsParse::shareInstance().waitForDownloads();
    DQServerDispatch::waitForAcks();
    if (socket) socket->disconnect();
    if (peer.socket) peer.socket->disconnect();
    pumpUntil([] { return true; }, 1);
    socket.reset();
    peer.socket.reset();
    dispatcher.reset();
    if (server) server->stop();
    onair.reset();
    ReceiveTest::TearDown();
  }

  // Waits until the conversation holds |n| rows.
  bool waitRows(int32_t idx, size_t n) {
    return pumpUntil([&] { return rowsOf(idx).size() >= n; });
  }
  std::string fileText(const std::string& name) {
    std::ifstream in(home / "Documents" / name, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  std::unique_ptr<devserver::OnAirServerProcess> onair;
  std::unique_ptr<signal_server::Server> server;
  MemoryChannelSettings me;
  std::unique_ptr<DQSocket> socket;
  std::unique_ptr<DQServerDispatch> dispatcher;
  Peer peer;

  int status(int32_t row) {
    for (int32_t idx : {kPeer, 100000000 + kGroup}) {
      for (auto& r : rowsOf(idx)) {
        if (dbRowInt(r, "_id") == row) return int(dbRowInt(r, "status", -1));
      }
    }
    return -1;
  }
  bool peerGotText(const std::string& text) {
    std::lock_guard lock(peer.mu);
    for (auto& t : peer.got) {
      if (t.find(text) != std::string::npos) return true;
    }
    return false;
  }
};

TEST_F(SendDevServers, TextsReachThePeerAndAreMarkedDelivered) {
  auto& service = DQService::sharedService();
  auto one = service.sendTextMessage(kPeer, "hello peer");
  auto group = service.sendTextMessage(100000000 + kGroup, "hello team");
  std::string longText;
  while (longText.size() < 5000) longText += "añ€😀";
  auto pieces = service.sendTextMessage(kPeer, longText);
  ASSERT_EQ(one.size(), 1u);
  ASSERT_EQ(group.size(), 1u);
  ASSERT_GE(pieces.size(), 3u);
  ASSERT_TRUE(pumpUntil([&] {
    DQServerDispatch::waitForAcks();
    bool all = status(one[0]) == 1 && status(group[0]) == 1;
    for (auto r : pieces) all = all && status(r) == 1;
    return all;
  }));
  EXPECT_TRUE(peerGotText("hello peer/`"));
  EXPECT_TRUE(peerGotText("\"ct\":\"hello team\""));
  // The peer received the long text as pieces that join back to it, in order.
  std::string joined;
  {
    std::lock_guard lock(peer.mu);
    for (auto& t : peer.got) {
      auto m = smslang::read210(t);
      if (!m) continue;
      const std::string body = m->text;
      if (body != "hello peer") joined += body;
    }
  }
  EXPECT_TRUE(joined == longText) << joined.size() << " of " << longText.size() << " bytes";
}

TEST_F(SendDevServers, AnUnansweredTextIsResentOnceThenFailed) {
  server->setSilent(true);
  auto rows = DQService::sharedService().sendTextMessage(kPeer, "anyone there");
  ASSERT_EQ(rows.size(), 1u);
  // The service's sleeps end at once: the passes run back to back until the row is failed.
  DQService::sharedService().sendPendingMessageThread(std::stop_token{}, std::nullopt);
  ASSERT_TRUE(pumpUntil([&] { return status(rows[0]) == 2; }));
  // Sent by the send step and once more by the pending sender, never a third time.
  ASSERT_TRUE(pumpUntil([&] {
    size_t n = 0;
    for (auto& t : server->received()) n += t.find("anyone there/`") != std::string::npos;
    return n == 2;
  }));
  EXPECT_EQ(rec.count("send 1002 anyone there/`" +
                      [&] {
                        char b[16];
                        std::snprintf(b, sizeof b, "%x", rows[0]);
                        return std::string(b);
                      }()),
            2u);
}

}  // namespace
