// The Socket.IO client against a real Socket.IO server (npm socket.io, the fixture of
// devserver/easyrtc): handshake over TLS, acknowledgements, pings, reconnection on the test
// clock, bad input.
#include <gtest/gtest.h>

#include "devserver/easyrtc/easyrtc_process.h"
#include "platform/log.h"
#include "platform/run_loop.h"
#include "video/socketio/socket_io_client.h"

namespace {

using video::socketio::Client;
using Json = nlohmann::json;

// Counts what the clients report, on a clock that the tests move by hand. Clients made here hold
// the loop and handlers that capture the fixture, so they must be gone before it; the tests keep
// them as locals.
class SocketIoClientTest : public ::testing::Test {
 protected:
  // Declared before the loop, which is built on it and must not outlive it.
  std::shared_ptr<platform::ManualClock> clock = std::make_shared<platform::ManualClock>();
  platform::RunLoop loop{*clock};
  std::string logText;
  std::unique_ptr<devserver::EasyRtcProcess> server;
  int connects = 0;
  int disconnects = 0;
  std::vector<Json> disconnectData;

  void SetUp() override { platform::Log::setCaptureForTesting(&logText); }
  // The log must let go of logText before the fixture, and the string with it, is destroyed.
  void TearDown() override { platform::Log::setCaptureForTesting(nullptr); }

  // Must run before makeClient() and serverConnections(), which both read the server's address and
  // CA file. A test that needs no server leaves the pointer null.
  void startServer(int pingIntervalMs = 0) {
    devserver::EasyRtcProcess::Options o;
    o.kind = devserver::EasyRtcProcess::Kind::SocketIoFixture;
    o.pingIntervalMs = pingIntervalMs;
    server = std::make_unique<devserver::EasyRtcProcess>(o);
  }
  // The client comes back unconnected, with its counters already attached, so that the first
  // connect event is counted. Another CA file than the server's can be given to make the handshake
  // fail.
  std::unique_ptr<Client> makeClient(const std::string& ca = "") {
    Client::Options o;
    o.caFile = ca.empty() ? server->caFile().string() : ca;
    auto c = std::make_unique<Client>(server->url(), loop, o);
    c->on("connect", [this](const Json&) { ++connects; });
    c->on("disconnect", [this](const Json& d) {
      ++disconnects;
      disconnectData.push_back(d);
    });
    return c;
  }
  bool waitConnected(Client& c) {
    return loop.runUntil([&] { return c.status() == Client::Status::Connected; }, std::chrono::seconds(15));
  }
  // The reply of an acknowledged event.
  Json ask(Client& c, const std::string& event, const Json& items = Json::array()) {
    // An optional tells no reply yet from an empty one, which is an empty array. After a timeout
    // the caller gets a null Json, which is why the callers check is_array() before reading an
    // item.
    std::optional<Json> reply;
    c.emitWithAck(event, items, [&](const Json& d) { reply = d; });
    EXPECT_TRUE(loop.runUntil([&] { return reply.has_value(); }, std::chrono::seconds(15))) << event;
    return reply.value_or(Json());
  }
  // How many connections the server has seen, asked on a connection of its own.
  int serverConnections() {
    auto probe = std::make_unique<Client>(server->url(), loop, Client::Options{.caFile = server->caFile().string()});
    // The probe has no handlers, so it leaves connects and disconnects alone.
    probe->connect();
    EXPECT_TRUE(waitConnected(*probe));
    Json r = ask(*probe, "connections");
    probe->disconnect();
    // The probe counts itself, so a reply of [2] gives 1; a missing reply gives -1. The server's
    // count includes closed connections, so a second call in one test would also count the first
    // probe.
    return r.is_array() && !r.empty() ? r[0].get<int>() - 1 : -1;
  }
};

TEST_F(SocketIoClientTest, BuildsTheWebSocketUrlOfTheSocketIoPath) {
  EXPECT_EQ(Client::webSocketUrl("https://127.0.0.2:8443"), "wss://127.0.0.2:8443/socket.io/?EIO=4&transport=websocket");
  // Without a port in the address, the https default of 443 is written out.
  EXPECT_EQ(Client::webSocketUrl("https://rooms.example.org"), "wss://rooms.example.org:443/socket.io/?EIO=4&transport=websocket");
  EXPECT_EQ(Client::webSocketUrl("https://[::1]:9000"), "wss://[::1]:9000/socket.io/?EIO=4&transport=websocket");
  // A scheme that is not handled, or a port that is not a number as below, gives an empty string
  // and not a guessed address.
  EXPECT_EQ(Client::webSocketUrl("ftp://h:1"), "");
  EXPECT_EQ(Client::webSocketUrl("https://h:port"), "");
}

TEST_F(SocketIoClientTest, ConnectsAndGetsAcknowledgementsWithTheirArguments) {
  startServer();
  auto c = makeClient();
  EXPECT_EQ(c->status(), Client::Status::NotConnected);
  c->connect();
  EXPECT_EQ(c->status(), Client::Status::Connecting);
  c->connect();  // connecting already: no second connection
  ASSERT_TRUE(waitConnected(*c)) << logText;
  EXPECT_EQ(connects, 1);

  // Each item of the outer array is one argument of the event, so the inner array with 4 must come
  // back as a single argument and not be merged into the list.
  Json args = Json::array({1, "zwei", {{"drei", true}}, Json::array({4})});
  EXPECT_EQ(ask(*c, "echo", args), args);
  EXPECT_EQ(ask(*c, "emptyAck"), Json::array());
  // An answered event must not leave its acknowledgement handler behind.
  EXPECT_EQ(c->pendingAcks(), 0u);
  // One connection only, although connect() was called twice.
  EXPECT_EQ(serverConnections(), 1);

  // Events the server sends reach their handler with their arguments.
  std::optional<Json> pushed;
  c->on("easyrtcCmd", [&](const Json& d) { pushed = d; });
  // The server sends the first item back as an event name and the rest as its arguments, so the
  // handler gets an array of one object, without the name.
  c->emit("push", Json::array({"easyrtcCmd", {{"msgType", "offer"}}}));
  ASSERT_TRUE(loop.runUntil([&] { return pushed.has_value(); }));
  EXPECT_EQ(*pushed, Json::array({{{"msgType", "offer"}}}));
}

TEST_F(SocketIoClientTest, AnswersTheServersPings) {
  // The server pings every 100 ms and drops a client that stays silent for 100 ms more.
  startServer(100);
  auto c = makeClient();
  c->connect();
  ASSERT_TRUE(waitConnected(*c));
  int pongs = 0;
  // Each poll asks the server over the same connection, running the loop inside the condition.
  // Three pongs take about 300 ms, more than the 200 ms after which a silent client would have
  // been dropped.
  ASSERT_TRUE(loop.runUntil([&] {
    Json r = ask(*c, "pongs");
    pongs = r.is_array() && !r.empty() ? r[0].get<int>() : 0;
    return pongs >= 3;
  }, std::chrono::seconds(20))) << pongs;
  EXPECT_EQ(c->status(), Client::Status::Connected);
  EXPECT_EQ(disconnects, 0);
}

TEST_F(SocketIoClientTest, ConnectsAgainTenSecondsAfterTheServerClosed) {
  startServer();
  auto c = makeClient();
  c->connect();
  ASSERT_TRUE(waitConnected(*c));
  std::optional<Json> lateAck;
  c->emit("closeMe", Json::array());
  ASSERT_TRUE(loop.runUntil([&] { return disconnects == 1; }));
  // A connection closed by the server goes straight back to Connecting, even though the next
  // attempt is still ten seconds off.
  EXPECT_EQ(c->status(), Client::Status::Connecting);
  EXPECT_EQ(c->pendingAcks(), 0u);

  // 9900 ms is just short of the delay. The 300 ms wait that follows lets socket traffic through
  // but does not move the manual clock, so the attempt comes with the last 100 ms, at 10000.
  loop.advance(std::chrono::milliseconds(9900));
  EXPECT_FALSE(loop.runUntil([&] { return connects == 2; }, std::chrono::milliseconds(300)));
  loop.advance(std::chrono::milliseconds(100));
  ASSERT_TRUE(loop.runUntil([&] { return connects == 2; })) << logText;
  EXPECT_EQ(c->status(), Client::Status::Connected);
  EXPECT_EQ(ask(*c, "echo", Json::array({"again"})), Json::array({"again"}));
  // The first connection and the one retry; more would mean that several attempts had been
  // started.
  EXPECT_EQ(serverConnections(), 2);
}

TEST_F(SocketIoClientTest, DisconnectEndsReconnection) {
  startServer();
  auto c = makeClient();
  c->connect();
  ASSERT_TRUE(waitConnected(*c));
  c->disconnect();
  EXPECT_EQ(c->status(), Client::Status::Disconnected);
  // The client's own disconnect() reports the event at once, without the loop running.
  EXPECT_EQ(disconnects, 1);
  // Six times the retry delay. The short run that follows gives a mistaken attempt the chance to
  // reach the server and be counted.
  loop.advance(std::chrono::seconds(60));
  loop.runUntil([] { return false; }, std::chrono::milliseconds(300));
  EXPECT_EQ(connects, 1);
  EXPECT_EQ(c->status(), Client::Status::Disconnected);
  EXPECT_EQ(serverConnections(), 1);
  // Nothing is sent once disconnected.
  c->emit("echo", Json::array({1}));
  EXPECT_NE(logText.find("not connected; \"echo\" not sent"), std::string::npos);
}

TEST_F(SocketIoClientTest, RefusesAServerCertifiedByAnotherCa) {
  startServer();
  auto c = makeClient(server->otherCaFile().string());
  c->connect();
  // No event reports a failed handshake, so the test waits for the log line.
  ASSERT_TRUE(loop.runUntil([&] { return logText.find("TLS handshake failed") != std::string::npos; })) << logText;
  EXPECT_EQ(connects, 0);
  EXPECT_EQ(c->status(), Client::Status::Connecting);  // waiting for the next attempt
  c->disconnect();
  // There was no connection to lose, so disconnect() reports nothing here, unlike after a
  // completed connect.
  EXPECT_EQ(disconnects, 0);
}

TEST_F(SocketIoClientTest, DropsBadPacketsAndClosesOnAnOversizedMessage) {
  startServer();
  auto c = makeClient();
  c->connect();
  ASSERT_TRUE(waitConnected(*c));
  // A leading 4 marks an Engine.IO message and the next digit the Socket.IO type: 42 is an event,
  // 43 an acknowledgement, 45 a binary event. So 43999[] acknowledges id 999, which nobody asked
  // for, and 42[1] has a number where the event's name belongs.
  const char* bad[] = {"x", "", "9", "4", "49", "42", "42{\"a\":1}", "42[1]", "42[\"e\"", "43999[]", "43[]",
                       "451-[\"bin\",{\"_placeholder\":true,\"num\":0}]", "42/other,[\"e\"]", "41 519", "4212"};
  // The server passes each text on as it stands. All are requested ahead of the echo below, so its
  // reply also shows that the client got through them.
  for (const char* b : bad) c->emit("raw", Json::array({b}));
  // Still connected and answering after all of them.
  EXPECT_EQ(ask(*c, "echo", Json::array({"fine"})), Json::array({"fine"}));
  EXPECT_EQ(disconnects, 0);
  EXPECT_NE(logText.find("acknowledgement of unknown id 999"), std::string::npos) << logText;
  EXPECT_NE(logText.find("binary packet"), std::string::npos);
  EXPECT_NE(logText.find("event without a name"), std::string::npos);

  // A message just under the limit passes; one over it closes the connection.
  c->emit("rawBig", Json::array({(1 << 20) - 16}));
  EXPECT_EQ(ask(*c, "echo", Json::array({"still"})), Json::array({"still"}));
  // The limit lies between the two sizes tried: 1048576 - 16 = 1048560 passes and 1048576 + 16 =
  // 1048592 does not.
  c->emit("rawBig", Json::array({(1 << 20) + 16}));
  ASSERT_TRUE(loop.runUntil([&] { return disconnects == 1; })) << logText;
  // The client treats this like any lost connection and waits to try again, rather than ending as
  // Disconnected.
  EXPECT_EQ(c->status(), Client::Status::Connecting);
}

}  // namespace
