// Two clients of the development signalling server (with the development HTTP server for
// attachments): ours, whose commands reach the real dispatcher and parser, and a peer whose
// dispatcher only records and acknowledges, as a peer's application does.
#pragma once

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

namespace receive_test {

// Both channels and the server are built from these same words; the server takes them as a list of
// k0, k1 and k3.
inline const XteaKeyWords kWords{0x5a554e41, 0x8d444556, 0xcb455953};
// Signals carry these numbers in hexadecimal: 1001 is 3e9, 1002 is 3ea and group 12 is c. The
// group's conversation is filed under 100000000 + 12.
constexpr int32_t kMine = 1001;
constexpr int32_t kPeer = 1002;
constexpr int32_t kGroup = 12;

// The peer: a second channel whose dispatcher only records and acknowledges, as a peer's
// application does.
struct Peer {
  MemoryChannelSettings settings;
  std::unique_ptr<DQSocket> socket;
  // Guards got, which the dispatch hook appends to while tests read it. Hold it for any direct
  // access to got; received() takes it itself, so do not call that with the lock held.
  std::mutex mu;
  std::vector<std::string> got;
  // Matches only at the start of a signal. End the prefix with a slash when the last field must be
  // whole: "230/3e9/1a/" does not match a row 1a0.
  bool received(const std::string& prefix) {
    std::lock_guard lock(mu);
    return std::any_of(got.begin(), got.end(),
                       [&](const std::string& t) { return t.rfind(prefix, 0) == 0; });
  }
};

class TwoClientsTest : public ReceiveTest {
 protected:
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
    // The dispatcher is created only further down, because it needs the socket. This is sound as
    // long as login() comes after that, so keep the logins last.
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
        // Released before the acknowledgement is written, so the lock covers only the append.
        std::lock_guard lock(peer.mu);
        peer.got.push_back(t);
      }
      auto f = smslang::split(t, "/");
      if (t.rfind("210/", 0) == 0) {
        auto row = smslang::splitRowId(t);
        if (row.hasMarker) {
          char ack[64];
          // The sender is echoed as it came and the row is written back in hexadecimal: a 210 from
          // 3e9 marked with row 1f is answered "220/3e9/3ea/1f".
          std::snprintf(ack, sizeof ack, "220/%s/%x/%x", f[1].c_str(), kPeer, row.rowId);
          peer.socket->writeSignal(ack);
        }
      } else if (t.rfind("810/", 0) == 0 && f.size() >= 5) {
        peer.socket->writeSignal("820/" + f[1] + "/" + f[2] + "/" + f[3]);
      } else if (t.rfind("860/", 0) == 0 && f.size() >= 5) {
        // Echoes one field more than the 820 reply; f[4] is why at least five fields are required.
        peer.socket->writeSignal("870/" + f[1] + "/" + f[2] + "/" + f[3] + "/" + f[4]);
      }
    };
    peer.socket = std::make_unique<DQSocket>(platform::RunLoop::main(), peer.settings, config, ph);

    socket->login();
    peer.socket->login();
    // Both must be logged in before a test sends: the server keeps a message for an absent user
    // and answers 240 instead of relaying it.
    ASSERT_TRUE(pumpUntil([&] { return socket->isLogged() && peer.socket->isLogged(); }));
    addUser(kPeer, "Peer");
    addGroup(kGroup, "Team", {kMine, kPeer}, kPeer);
  }
  void TearDown() override {
    DQSmsParse::shareInstance().waitForDownloads();
    DQServerDispatch::waitForAcks();
    // The sockets may still be null here, since a failed assertion in SetUp returns early and
    // TearDown runs all the same.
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
    // More than n rows also pass, so a test for duplicates must check the exact count afterwards.
    return pumpUntil([&] { return rowsOf(idx).size() >= n; });
  }
  // A file that cannot be opened gives an empty string, the same as an empty file.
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
};

}  // namespace receive_test
