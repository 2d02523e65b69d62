// The EasyRTC signalling client against the development EasyRTC server (npm open-easyrtc): joins,
// member lists, commands to one member, leaving, reconnection; the join acknowledgement watch on
// a plain Socket.IO server that never acknowledges.
#include <gtest/gtest.h>

#include "devserver/easyrtc/easyrtc_process.h"
#include "platform/log.h"
#include "platform/run_loop.h"
#include "video/socket_io_controller.h"
#include "video/tests/peer/room_fixture.h"

namespace {

using Json = nlohmann::json;
using video::socketio::Client;

// A room controller that joins on every "connect", as the rooms do, and records what it hears.
class Room : public socketIOControllerDelegate {
 public:
  Room(const devserver::EasyRtcProcess& server, platform::RunLoop& loop, std::string name)
      : name(std::move(name)),
        ctl(server.url(), this, true, loop, Client::Options{.caFile = server.caFile().string()}) {}
  void webrtc_easyrtcWSConnect() override {
    ++connects;
    ctl.joinRoom(name);
  }
  void webrtc_easyrtcWSDisconnect() override { ++disconnects; }
  void webrtc_easyrtcConnect(const Json& data) override {
    auths.push_back(data);
    easyID = data["msgData"].value("easyrtcid", "");
  }
  void webrtc_easyrtcCmd(const Json& data) override { cmds.push_back(data); }

  // The member ids of the room in the last join acknowledgement.
  std::set<std::string> members() const {
    std::set<std::string> out;
    if (auths.empty()) return out;
    const Json& list = auths.back()["msgData"]["roomData"][name]["clientList"];
    for (const auto& [id, record] : list.items()) {
      EXPECT_EQ(record.value("easyrtcid", ""), id);
      out.insert(id);
    }
    return out;
  }
  // The "roomData" commands whose delta names |id| under |kind| ("updateClient", "removeClient").
  bool heardDelta(const std::string& kind, const std::string& id) const {
    for (const auto& c : cmds) {
      if (c.value("msgType", "") != "roomData") continue;
      const Json& delta = c["msgData"]["roomData"][name]["clientListDelta"];
      if (delta.is_object() && delta.contains(kind) && delta[kind].contains(id)) return true;
    }
    return false;
  }
  std::vector<Json> commandsOf(const std::string& type) const {
    std::vector<Json> out;
    for (const auto& c : cmds)
      if (c.value("msgType", "") == type) out.push_back(c);
    return out;
  }

  std::string name;
  socketIOController ctl;
  int connects = 0;
  int disconnects = 0;
  std::vector<Json> auths;
  std::vector<Json> cmds;
  std::string easyID;
};

using EasyRtcControllerTest = EasyRtcLoopTest;

TEST_F(EasyRtcControllerTest, TwoMembersJoinTalkAndLeave) {
  devserver::EasyRtcProcess server({});
  Room a(server, loop, "1234"), b(server, loop, "1234"), c(server, loop, "1234");
  EXPECT_EQ(a.ctl.serverURL(), server.url());
  EXPECT_TRUE(a.ctl.isEasyRTC());
  a.ctl.connectToServer();
  ASSERT_TRUE(until([&] { return !a.easyID.empty(); })) << logText << server.log();
  EXPECT_EQ(a.members(), std::set<std::string>{a.easyID});
  EXPECT_NE(logText.find("joinroom easyrtcAuth---data:"), std::string::npos);

  b.ctl.connectToServer();
  ASSERT_TRUE(until([&] { return !b.easyID.empty(); }));
  EXPECT_NE(a.easyID, b.easyID);
  EXPECT_EQ(b.members(), (std::set<std::string>{a.easyID, b.easyID}));
  ASSERT_TRUE(until([&] { return a.heardDelta("updateClient", b.easyID); }));

  c.ctl.connectToServer();
  ASSERT_TRUE(until([&] { return !c.easyID.empty(); }));
  EXPECT_EQ(c.members().size(), 3u);

  // A command reaches its target only, with the sender's id and the payload unchanged.
  Json offer = {{"type", "offer"}, {"sdp", "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\n"}};
  a.ctl.createEasyRTCCmdTargetIDXData("offer", b.easyID, offer);
  Json candidate = {{"type", "candidate"}, {"label", "0"}, {"id", "0"}, {"candidate", "candidate:1 1 udp 1 127.0.0.1 9 typ host"}};
  a.ctl.createEasyRTCCmdTargetIDXData("candidate", b.easyID, candidate);
  ASSERT_TRUE(until([&] { return b.commandsOf("candidate").size() == 1; })) << logText;
  auto offers = b.commandsOf("offer");
  ASSERT_EQ(offers.size(), 1u);
  EXPECT_EQ(offers[0]["senderEasyrtcid"], a.easyID);
  EXPECT_EQ(offers[0]["msgData"], offer);
  EXPECT_EQ(b.commandsOf("candidate")[0]["msgData"], candidate);
  ASSERT_TRUE(until([&] { return logText.find("createEasyRTCCmd----data:") != std::string::npos; }));
  // Let anything misrouted arrive before looking.
  b.ctl.createEasyRTCCmdTargetIDXData("answer", a.easyID, Json{{"type", "answer"}, {"sdp", "v=0\r\n"}});
  ASSERT_TRUE(until([&] { return a.commandsOf("answer").size() == 1; }));
  EXPECT_TRUE(c.commandsOf("offer").empty());
  EXPECT_TRUE(c.commandsOf("candidate").empty());
  EXPECT_TRUE(a.commandsOf("offer").empty());

  // An acknowledged join is not watched any longer.
  loop.advance(std::chrono::seconds(25));
  EXPECT_EQ(a.disconnects, 0);

  // Leaving is closing the connection: the others hear that the member left.
  std::string bId = b.easyID;
  b.ctl.disconnect();
  EXPECT_EQ(b.disconnects, 1);
  EXPECT_EQ(b.ctl.socket().status(), Client::Status::Disconnected);
  ASSERT_TRUE(until([&] { return a.heardDelta("removeClient", bId) && c.heardDelta("removeClient", bId); }));
}

TEST_F(EasyRtcControllerTest, AReconnectionJoinsAgainWithANewId) {
  devserver::EasyRtcProcess server({});
  Room a(server, loop, "77"), b(server, loop, "77");
  a.ctl.connectToServer();
  b.ctl.connectToServer();
  ASSERT_TRUE(until([&] { return !a.easyID.empty() && !b.easyID.empty(); }));
  std::string first = a.easyID;
  a.ctl.socket().dropConnection("test: network gone");
  EXPECT_EQ(a.disconnects, 1);
  ASSERT_TRUE(until([&] { return b.heardDelta("removeClient", first); }));
  loop.advance(std::chrono::seconds(10));
  ASSERT_TRUE(until([&] { return a.auths.size() == 2; })) << logText;
  EXPECT_EQ(a.connects, 2);
  EXPECT_NE(a.easyID, first);
  EXPECT_EQ(a.members(), (std::set<std::string>{a.easyID, b.easyID}));
  ASSERT_TRUE(until([&] { return b.heardDelta("updateClient", a.easyID); }));
}

TEST_F(EasyRtcControllerTest, AnUnacknowledgedJoinReconnectsAfterTwentySeconds) {
  // A plain Socket.IO server knows no "easyrtcAuth" and never acknowledges it.
  devserver::EasyRtcProcess server({.kind = devserver::EasyRtcProcess::Kind::SocketIoFixture});
  Room a(server, loop, "1001");
  a.ctl.connectToServer();
  ASSERT_TRUE(until([&] { return a.connects == 1; }));
  loop.advance(std::chrono::milliseconds(19900));
  loop.runPending();
  EXPECT_EQ(a.disconnects, 0);
  loop.advance(std::chrono::milliseconds(100));
  EXPECT_EQ(a.disconnects, 1);
  EXPECT_NE(logText.find("no acknowledgement of easyrtcAuth in 20 s"), std::string::npos);
  loop.advance(std::chrono::seconds(10));
  ASSERT_TRUE(until([&] { return a.connects == 2; }));  // and it joined again from the handler
  EXPECT_EQ(a.ctl.socket().pendingAcks(), 1u);
  a.ctl.disconnect();
  loop.advance(std::chrono::seconds(60));
  EXPECT_EQ(a.connects, 2);
}

}  // namespace
