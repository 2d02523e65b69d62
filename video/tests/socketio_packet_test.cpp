// Engine.IO and Socket.IO packets: reading and writing.
#include <gtest/gtest.h>

#include "video/socketio/packet.h"

namespace {

using namespace video::socketio;
using Json = nlohmann::json;

TEST(SocketIoPacketTest, ReadsPacketsOfEachKind) {
  struct Case {
    const char* text;  // a Socket.IO packet (what follows the Engine.IO "4")
    bool ok;
    PacketType type;
    const char* nsp;
    // Optional so that id 0, a real id as in "30[...]", stays distinct from no id.
    std::optional<uint64_t> id;
    // A null value means that the packet carried no payload.
    Json data;
  };
  // A packet reads as one type digit, an optional namespace starting with a slash and closed by a
  // comma, an optional id, then JSON. So "212[\"e\"]" is type 2 with id 12, and
  // "2/chat,3[\"e\",1]" is an event in "/chat" with id 3. Without a namespace it is "/".
  const Case cases[] = {
      {"0", true, PacketType::Connect, "/", std::nullopt, Json()},
      {"0{\"sid\":\"x\"}", true, PacketType::Connect, "/", std::nullopt, {{"sid", "x"}}},
      {"2[\"easyrtcCmd\",{\"a\":1}]", true, PacketType::Event, "/", std::nullopt, Json::parse("[\"easyrtcCmd\",{\"a\":1}]")},
      {"212[\"e\"]", true, PacketType::Event, "/", 12, Json::parse("[\"e\"]")},
      {"37[]", true, PacketType::Ack, "/", 7, Json::array()},
      {"30[{\"msgType\":\"token\"}]", true, PacketType::Ack, "/", 0, Json::parse("[{\"msgType\":\"token\"}]")},
      {"2/chat,3[\"e\",1]", true, PacketType::Event, "/chat", 3, Json::parse("[\"e\",1]")},
      {"0/admin", true, PacketType::Connect, "/admin", std::nullopt, Json()},
      {"1", true, PacketType::Disconnect, "/", std::nullopt, Json()},
      {"4{\"message\":\"no\"}", true, PacketType::ConnectError, "/", std::nullopt, {{"message", "no"}}},
      {"4\"no\"", true, PacketType::ConnectError, "/", std::nullopt, "no"},
      // Refused: unknown type, binary, events without a name, acknowledgements without an id or a
      // list, bare values, broken JSON, ids too long to be ours.
      {"", false, {}, "", {}, {}},
      {"7[]", false, {}, "", {}, {}},
      {"51-[\"b\",{\"_placeholder\":true,\"num\":0}]", false, {}, "", {}, {}},
      {"2", false, {}, "", {}, {}},
      {"2[]", false, {}, "", {}, {}},
      {"2[1]", false, {}, "", {}, {}},
      {"2{\"a\":1}", false, {}, "", {}, {}},
      {"3[]", false, {}, "", {}, {}},
      {"35{}", false, {}, "", {}, {}},
      {"1 519", false, {}, "", {}, {}},
      {"2[\"e\"", false, {}, "", {}, {}},
      {"21234567890123456[\"e\"]", false, {}, "", {}, {}},
      {"0[1]", false, {}, "", {}, {}},
  };
  for (const auto& c : cases) {
    std::string why;
    auto p = decode(c.text, &why);
    ASSERT_EQ(p.has_value(), c.ok) << c.text << ": " << why;
    if (!p) {
      // A refusal must also give its reason, since callers get no packet to inspect.
      EXPECT_FALSE(why.empty()) << c.text;
      // The remaining columns of a refused row are only fillers and must not be compared.
      continue;
    }
    EXPECT_EQ(p->type, c.type) << c.text;
    EXPECT_EQ(p->nsp, c.nsp) << c.text;
    EXPECT_EQ(p->id, c.id) << c.text;
    EXPECT_EQ(p->data, c.data) << c.text;
  }
}

TEST(SocketIoPacketTest, WritesEventsAcksAndConnects) {
  // The type and namespace are left at their defaults, event and "/", which the expected text
  // relies on.
  Packet event;
  event.data = Json::array({"easyrtcAuth", {{"msgType", "authenticate"}}});
  event.id = 0;
  // The prefix is 4 for an Engine.IO message, 2 for an event and 0 for the id. An id of 0 is still
  // written, so the encoder has to test for presence, not for a non-zero value.
  EXPECT_EQ(encode(event), "420[\"easyrtcAuth\",{\"msgType\":\"authenticate\"}]");
  Packet connect;
  connect.type = PacketType::Connect;
  // Null data adds nothing after the type digit, not the word null.
  EXPECT_EQ(encode(connect), "40");
  Packet leave;
  leave.type = PacketType::Disconnect;
  EXPECT_EQ(encode(leave), "41");
  Packet other;
  other.nsp = "/x";
  other.data = Json::array({"e"});
  // A namespace other than "/" is written with a closing comma, which separates it from an id or
  // payload.
  EXPECT_EQ(encode(other), "42/x,[\"e\"]");
}

TEST(SocketIoPacketTest, ReadsEngineMessagesAndTheHandshake) {
  // The two layers number their types separately: "2" is a ping here but an event in a Socket.IO
  // packet.
  auto ping = decodeEngine("2");
  ASSERT_TRUE(ping);
  EXPECT_EQ(ping->type, EngineType::Ping);
  EXPECT_FALSE(decodeEngine(""));
  EXPECT_FALSE(decodeEngine("9"));
  // The handshake reader takes the JSON alone, without the Engine.IO type digit in front.
  auto open = decodeOpen(R"({"sid":"abc","upgrades":[],"pingInterval":300,"pingTimeout":200,"maxPayload":1000000})");
  ASSERT_TRUE(open);
  EXPECT_EQ(open->sid, "abc");
  EXPECT_EQ(open->pingIntervalMs, 300);
  EXPECT_EQ(open->pingTimeoutMs, 200);
  // The refused handshakes have no sid, a negative interval, a timeout given as text, an interval
  // beyond the 32-bit int range, or a list as root.
  EXPECT_FALSE(decodeOpen(R"({"pingInterval":300})"));
  EXPECT_FALSE(decodeOpen(R"({"sid":"a","pingInterval":-1})"));
  EXPECT_FALSE(decodeOpen(R"({"sid":"a","pingTimeout":"20"})"));
  EXPECT_FALSE(decodeOpen(R"({"sid":"a","pingInterval":999999999999})"));
  EXPECT_FALSE(decodeOpen("[]"));
}

}  // namespace
