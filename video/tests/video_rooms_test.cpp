// The mesh and broadcast rooms on a recording signalling client, a recording view and the fake
// WebRTC back end: whom they call and answer, how they keep their members, what they show where.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "platform/config.h"
#include "platform/log.h"
#include "platform/notification_center.h"
#include "platform/paths.h"
#include "platform/run_loop.h"
#include "store/preference.h"
#include "video/ard_video_broadcast_controller.h"
#include "video/ard_video_call_view.h"
#include "video/ard_video_controller.h"
#include "video/tests/testing_room.h"
#include "ui/window.h"
#include "video/webrtc/fake_engine.h"

namespace {

using Json = nlohmann::json;
namespace fs = std::filesystem;
enum class Kind { Mesh, Broadcast };

const char* kindName(Kind k) { return k == Kind::Mesh ? "mesh" : "broadcast"; }

class Screen : public ARDVideoControllerDelegate {
 public:
  void videoCallView(std::shared_ptr<ui::View> v) override { views.push_back(std::move(v)); }
  std::vector<std::shared_ptr<ui::View>> views;
};

class VideoRoomsTest : public ::testing::Test {
 protected:
  std::shared_ptr<platform::ManualClock> clock = std::make_shared<platform::ManualClock>();
  platform::RunLoop loop{*clock};
  std::shared_ptr<FakeRTCEngine> engine = std::make_shared<FakeRTCEngine>();
  std::shared_ptr<roomtest::SignallingRecord> sig = std::make_shared<roomtest::SignallingRecord>();
  roomtest::RecordingView* view = nullptr;  // the newest room's
  std::vector<std::shared_ptr<roomtest::RecordingView>> views;
  std::vector<std::string> alerts;
  Screen screen;
  std::string logText;
  fs::path root;

  void SetUp() override {
    std::string tmpl = ::testing::TempDir() + "zuna-rooms-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    root = tmpl;
    platform::Paths::setRootForTesting(root);
    Preference::resetForTesting();
    platform::Log::setCaptureForTesting(&logText);
    // The development servers' hosts: the video signalling hosts and the broadcast host.
    auto config = std::make_shared<platform::Config>();
    config->apply("video.signalling.host.first = 127.0.0.1\nvideo.signalling.host.second = 127.0.0.2\n");
    platform::Config::setCurrent(config);
    Preference::writeStringWithVal("newServer", "127.0.0.1:8443");
    Preference::writeStringWithVal("someOneCallYouServer", "127.0.0.1:8443");
  }
  void TearDown() override {
    platform::Log::setCaptureForTesting(nullptr);
    Preference::resetForTesting();
    platform::Paths::setRootForTesting({});
    platform::Config::setCurrent(nullptr);
    fs::remove_all(root);
  }

  ARDRoomOptions options() {
    ARDRoomOptions o;
    o.factory = std::make_shared<RTCPeerConnectionFactory>(engine);
    o.loop = &loop;
    o.signalling = [sig = sig](const std::string& url, socketIOControllerDelegate*) {
      sig->url = url;
      return std::make_unique<roomtest::RecordingSignalling>(sig);
    };
    o.view = [this](bool broadcast, ARDRoomViewActions*) {
      auto v = std::make_shared<roomtest::RecordingView>(broadcast);
      view = v.get();
      views.push_back(v);
      return v;
    };
    o.alert = [this](const std::string& m) { alerts.push_back(m); };
    return o;
  }
  // Made as the call screen makes it: created, not dismissed, named after the host.
  // Unless |keepSettings|, the conference invitation names the first video host.
  std::unique_ptr<ARDRoomController> make(Kind kind, bool keepSettings = false) {
    if (!keepSettings) Preference::writeStringWithVal("someOneCallYouServer", "127.0.0.1:8443");
    std::unique_ptr<ARDRoomController> r;
    if (kind == Kind::Mesh) {
      r = std::make_unique<ARDVideoController>(&screen, options());
    } else {
      r = std::make_unique<ARDVideoBroadcastController>(&screen, options());
    }
    r->setDismissBoard(false);
    r->setRoomEasyName("1001");
    return r;
  }
  // Lets the fake back end's thread and the main queue run dry.
  void settle() {
    for (int i = 0; i < 50; ++i) {
      engine->flush();
      if (loop.runPending() == 0) {
        engine->flush();
        if (loop.runPending() == 0) return;
      }
    }
  }

  // A member record; |broadcaster| -1 leaves the field out.
  static Json member(const std::string& id, int broadcaster = -1) {
    Json r = {{"easyrtcid", id}, {"username", id}};
    if (broadcaster >= 0) r["apiField"] = {{"broadcast", {{"fieldName", "broadcast"}, {"fieldValue", broadcaster}}}};
    return r;
  }
  // The join acknowledgement of |me| in |room| listing |members|.
  static Json ack(const std::string& me, const std::vector<Json>& members, const std::string& room = "1001") {
    Json list = Json::object();
    for (const auto& m : members) list[m["easyrtcid"].get<std::string>()] = m;
    Json ack = {{"msgType", "token"}, {"msgData", {{"easyrtcid", me}, {"roomData", Json::object()}}}};
    ack["msgData"]["roomData"][room] = {{"roomName", room}, {"roomStatus", "join"}, {"clientList", list}};
    return ack;
  }
  static Json offer() {
    return {{"type", "offer"}, {"sdp", FakeRTCEngine::templateSdp({"VP8"}, true, true)}};
  }
  static Json cmd(const std::string& type, const Json& sender, const Json& msgData) {
    return {{"msgType", type}, {"senderEasyrtcid", sender}, {"easyrtcid", "me"}, {"msgData", msgData}};
  }
  static Json roomData(const std::string& room, const std::vector<Json>& updated, const std::vector<Json>& removed) {
    Json delta = {{"updateClient", Json::object()}, {"removeClient", Json::object()}};
    for (const auto& m : updated) delta["updateClient"][m["easyrtcid"].get<std::string>()] = m;
    for (const auto& m : removed) delta["removeClient"][m["easyrtcid"].get<std::string>()] = m;
    Json data = {{"roomData", Json::object()}};
    data["roomData"][room] = {{"clientListDelta", delta}};
    return cmd("roomData", "server", data);
  }

  // The room's clients as "<id> called" / "<id> answered", in list order.
  static std::vector<std::string> clients(const ARDRoomController& r) {
    std::vector<std::string> out;
    for (const auto& c : r.clientList()) out.push_back(c->idxString() + (c->isInitiator() ? " called" : " answered"));
    return out;
  }
  static std::vector<std::string> roster(const ARDRoomController& r) {
    std::vector<std::string> out;
    for (const auto& m : r.roomClientList()) out.push_back(m.value("easyrtcid", "?"));
    return out;
  }
};

// One table over both rooms: a script of what the server sends, then whom the room has called
// and answered, its member list and the member count its view was told last.
TEST_F(VideoRoomsTest, MembersCalledAnsweredAndKeptFollowTheRoomsMessages) {
  struct Case {
    const char* name;
    Kind kind;
    std::function<void(ARDRoomController&)> script;
    std::vector<std::string> clients;
    std::vector<std::string> roster;
    int userCount;
    const char* logLine;  // a line the room must have logged ("" for none)
  };
  const std::vector<Json> abc = {member("A"), member("B"), member("C"), member("me")};
  const std::vector<Json> casts = {member("A", 1), member("B", 1), member("C", 1), member("me", 1)};
  const Case cases[] = {
      {"own record only", Kind::Mesh, [](ARDRoomController& r) { r.webrtc_easyrtcConnect(ack("me", {member("me")})); },
       {}, {"me"}, 1, "clientList from connection count: 1"},
      {"own record only", Kind::Broadcast,
       [](ARDRoomController& r) { r.webrtc_easyrtcConnect(ack("me", {member("me", 1)})); }, {}, {"me"}, 1,
       "user me is broadcaster"},
      {"everyone else is called", Kind::Mesh, [&](ARDRoomController& r) { r.webrtc_easyrtcConnect(ack("me", abc)); },
       {"A called", "B called", "C called"}, {"A", "B", "C", "me"}, 4, ""},
      // B offered before the acknowledgement: A is called, the walk ends at B.
      {"[A, B, C] with B existing", Kind::Mesh,
       [&](ARDRoomController& r) {
         r.webrtc_easyrtcCmd(cmd("offer", "B", offer()));
         r.webrtc_easyrtcConnect(ack("me", abc));
       },
       {"B answered", "A called"}, {"A", "B", "C", "me"}, 4, "client already exists exit B"},
      {"[A, B, C] with B existing", Kind::Broadcast,
       [&](ARDRoomController& r) {
         r.webrtc_easyrtcCmd(cmd("offer", "B", offer()));
         r.webrtc_easyrtcConnect(ack("me", casts));
       },
       {"B answered", "A called"}, {"A", "B", "C", "me"}, 4, "client already exists exit B"},
      // Only broadcasters other than this device: A says 0, C says nothing, "me" is this one.
      {"broadcaster filter with self", Kind::Broadcast,
       [&](ARDRoomController& r) {
         r.webrtc_easyrtcConnect(ack("me", {member("A", 0), member("B", 1), member("C"), member("me", 1)}));
       },
       {"B called"}, {"A", "B", "C", "me"}, 4, "user B is broadcaster"},
      {"broadcaster field means nothing", Kind::Mesh,
       [&](ARDRoomController& r) {
         r.webrtc_easyrtcConnect(ack("me", {member("A", 0), member("B", 1), member("C"), member("me", 1)}));
       },
       {"A called", "B called", "C called"}, {"A", "B", "C", "me"}, 4, ""},
      // The mesh room lists an offering member it did not know; the broadcast room does not.
      {"offer from a stranger", Kind::Mesh,
       [&](ARDRoomController& r) {
         r.webrtc_easyrtcConnect(ack("me", {member("me")}));
         r.webrtc_easyrtcCmd(cmd("offer", "X", offer()));
       },
       {"X answered"}, {"me", "X"}, 1, "easy offer received:X"},
      {"offer from a stranger", Kind::Broadcast,
       [&](ARDRoomController& r) {
         r.webrtc_easyrtcConnect(ack("me", {member("me")}));
         r.webrtc_easyrtcCmd(cmd("offer", "X", offer()));
       },
       {"X answered"}, {"me"}, 1, "easy offer received:X"},
      // A second offer replaces the member's connection in its place.
      {"duplicate offer", Kind::Mesh,
       [&](ARDRoomController& r) {
         r.webrtc_easyrtcConnect(ack("me", {member("me")}));
         for (const char* id : {"A", "B", "A"}) r.webrtc_easyrtcCmd(cmd("offer", id, offer()));
       },
       {"A answered", "B answered"}, {"me", "A", "B"}, 1, "offer from A replaces its connection 0"},
      {"duplicate offer", Kind::Broadcast,
       [&](ARDRoomController& r) {
         r.webrtc_easyrtcConnect(ack("me", {member("me")}));
         for (const char* id : {"A", "B", "A"}) r.webrtc_easyrtcCmd(cmd("offer", id, offer()));
       },
       {"A answered", "B answered"}, {"me"}, 1, "offer from A replaces its connection 0"},
      {"updates add and remove members", Kind::Mesh,
       [&](ARDRoomController& r) {
         r.webrtc_easyrtcConnect(ack("me", abc));
         r.webrtc_easyrtcCmd(roomData("1001", {member("D"), member("A")}, {member("B"), member("Q")}));
       },
       {"A called", "C called"}, {"A", "C", "me", "D"}, 4, "remove client key B"},
      {"updates add and remove members", Kind::Broadcast,
       [&](ARDRoomController& r) {
         r.webrtc_easyrtcConnect(ack("me", casts));
         r.webrtc_easyrtcCmd(roomData("1001", {member("D", 1)}, {member("B")}));
       },
       {"A called", "C called"}, {"A", "C", "me", "D"}, 4, "clientList from updates count: 4"},
      {"another room's roomData", Kind::Mesh,
       [&](ARDRoomController& r) {
         r.webrtc_easyrtcConnect(ack("me", abc));
         r.webrtc_easyrtcCmd(roomData("1002", {member("D")}, {member("A")}));
       },
       {"A called", "B called", "C called"}, {"A", "B", "C", "me"}, 4, ""},
      {"another room's roomData", Kind::Broadcast,
       [&](ARDRoomController& r) {
         r.webrtc_easyrtcConnect(ack("me", casts));
         r.webrtc_easyrtcCmd(roomData("1002", {member("D", 1)}, {member("A")}));
       },
       {"A called", "B called", "C called"}, {"A", "B", "C", "me"}, 4, ""},
      {"hang-up of a member", Kind::Mesh,
       [&](ARDRoomController& r) {
         r.webrtc_easyrtcConnect(ack("me", abc));
         r.webrtc_easyrtcCmd(cmd("hangup", "A", Json()));
         r.webrtc_easyrtcCmd(cmd("hangup", "Z", Json()));  // not listed: nothing
       },
       {"B called", "C called"}, {"B", "C", "me"}, 4, ""},
      {"hang-up of an unlisted member", Kind::Broadcast,
       [&](ARDRoomController& r) {
         r.webrtc_easyrtcConnect(ack("me", {member("me")}));
         r.webrtc_easyrtcCmd(cmd("offer", "X", offer()));
         r.webrtc_easyrtcCmd(cmd("hangup", "X", Json()));
       },
       {"X answered"}, {"me"}, 1, ""},
      // Odd members of "easyrtcCmd" change nothing.
      {"odd members", Kind::Mesh,
       [&](ARDRoomController& r) {
         r.webrtc_easyrtcConnect(ack("me", abc));
         r.webrtc_easyrtcCmd(cmd("offer", "D", "v=0"));
         r.webrtc_easyrtcCmd(cmd("offer", 7, offer()));
         r.webrtc_easyrtcCmd(cmd("hangup", 7, Json()));
         r.webrtc_easyrtcCmd(cmd("answer", "A", Json::array({1, 2})));
         r.webrtc_easyrtcCmd(cmd("candidate", "A", 5));
         r.webrtc_easyrtcCmd(cmd("roomData", "server", "1001"));
         r.webrtc_easyrtcCmd(Json::array({"offer"}));
         Json numeric = roomData("1001", {}, {});
         numeric["msgData"]["roomData"]["1001"]["clientListDelta"]["removeClient"]["A"] = {{"easyrtcid", 1}};
         numeric["msgData"]["roomData"]["1001"]["clientListDelta"]["updateClient"]["7"] = {{"easyrtcid", 7}};
         r.webrtc_easyrtcCmd(numeric);
       },
       {"A called", "B called", "C called"}, {"A", "B", "C", "me"}, 4, "offer without a sender or a description dropped"},
      {"odd members", Kind::Broadcast,
       [&](ARDRoomController& r) {
         r.webrtc_easyrtcConnect(ack("me", casts));
         r.webrtc_easyrtcCmd(cmd("offer", "D", Json::array()));
         r.webrtc_easyrtcCmd(cmd("offer", 7.5, offer()));
         r.webrtc_easyrtcCmd(cmd("roomData", "server", 3));
         Json bad = ack("me", {});
         bad["msgData"]["roomData"]["1001"]["clientList"]["x"] = {{"easyrtcid", 9}, {"apiField", 1}};
         r.webrtc_easyrtcCmd(bad);
       },
       {"A called", "B called", "C called"}, {"A", "B", "C", "me"}, 4, "offer without a sender or a description dropped"},
      // At most eight connections in a mesh room: the walk calls eight, a ninth offer is dropped.
      {"a ninth member", Kind::Mesh,
       [&](ARDRoomController& r) {
         std::vector<Json> nine;
         for (const char* id : {"A", "B", "C", "D", "E", "F", "G", "H", "I"}) nine.push_back(member(id));
         nine.push_back(member("me"));
         r.webrtc_easyrtcConnect(ack("me", nine));
         r.webrtc_easyrtcCmd(cmd("offer", "J", offer()));
         r.webrtc_easyrtcCmd(cmd("offer", "C", offer()));  // a member already in still calls again
       },
       {"A called", "B called", "C answered", "D called", "E called", "F called", "G called", "H called"},
       {"A", "B", "C", "D", "E", "F", "G", "H", "I", "me"}, 10, "room full: offer from J dropped"},
      {"nine broadcasters", Kind::Broadcast,
       [&](ARDRoomController& r) {
         r.webrtc_easyrtcConnect(ack("me", {member("me")}));
         for (const char* id : {"A", "B", "C", "D", "E", "F", "G", "H", "I"}) r.webrtc_easyrtcCmd(cmd("offer", id, offer()));
       },
       {"A answered", "B answered", "C answered", "D answered", "E answered", "F answered", "G answered", "H answered",
        "I answered"},
       {"me"}, 1, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(kindName(c.kind)) + ": " + c.name);
    logText.clear();
    auto room = make(c.kind);
    c.script(*room);
    settle();
    EXPECT_EQ(clients(*room), c.clients);
    EXPECT_EQ(roster(*room), c.roster);
    EXPECT_EQ(view->userCount(), c.userCount);
    if (*c.logLine) EXPECT_NE(logText.find(c.logLine), std::string::npos) << logText;
    room.reset();
    settle();
  }
}

// Five members offer; each one's picture goes to the slot of its place in the list. Removing the
// third (position 2) moves the fourth and fifth pictures to slots 3 and 4 and empties 5 to 8;
// pictures of a track reach only the view it is now shown in.
TEST_F(VideoRoomsTest, MeshRemovalShiftsTheLaterPicturesDown) {
  auto room = make(Kind::Mesh);
  auto& mesh = static_cast<ARDVideoController&>(*room);
  room->webrtc_easyrtcConnect(ack("me", {member("me")}));
  for (const char* id : {"A", "B", "C", "D", "E"}) room->webrtc_easyrtcCmd(cmd("offer", id, offer()));
  settle();
  std::vector<std::shared_ptr<RTCVideoTrack>> before(9);
  for (int i = 0; i <= 8; ++i) before[static_cast<size_t>(i)] = mesh.slotTrack(i);
  ASSERT_NE(before[0], nullptr);
  EXPECT_EQ(before[0]->trackId(), "ARDAMSv0");
  for (int i = 1; i <= 5; ++i) ASSERT_NE(before[static_cast<size_t>(i)], nullptr) << i;
  for (int i = 6; i <= 8; ++i) EXPECT_EQ(before[static_cast<size_t>(i)], nullptr) << i;
  EXPECT_EQ(view->sizeResets, 1);  // the first remote picture's track changed once

  room->webrtc_easyrtcCmd(roomData("1001", {}, {member("C")}));
  EXPECT_EQ(clients(*room), (std::vector<std::string>{"A answered", "B answered", "D answered", "E answered"}));
  const std::vector<std::shared_ptr<RTCVideoTrack>> want = {before[0], before[1], before[2], before[4], before[5],
                                                            nullptr,   nullptr,   nullptr,   nullptr};
  for (int i = 0; i <= 8; ++i) EXPECT_EQ(mesh.slotTrack(i), want[static_cast<size_t>(i)]) << "slot " << i;

  // D's picture (once in view 4) now reaches view 3 only; C's old track reaches nothing.
  const RTCVideoFrame frame{2, 2, std::vector<uint8_t>(6, 16)};
  before[4]->deliverFrame(frame);
  before[3]->deliverFrame(frame);
  EXPECT_EQ(view->picturesAt(3), 1);
  EXPECT_EQ(view->picturesAt(4), 0);
  // The view drew an empty picture wherever a track changed.
  for (int i : {3, 4, 5}) EXPECT_GE(view->emptyFrames[i], 1) << i;
}

// The broadcast room shows only its first connection; removing that member blanks the picture
// even though another connection remains.
TEST_F(VideoRoomsTest, BroadcastShowsTheFirstConnectionAndBlanksWhenItGoes) {
  auto room = make(Kind::Broadcast);
  auto& cast = static_cast<ARDVideoBroadcastController&>(*room);
  room->webrtc_easyrtcConnect(ack("me", {member("A", 1), member("B", 1), member("me")}));
  for (const char* id : {"A", "B"}) room->webrtc_easyrtcCmd(cmd("answer", id, {{"type", "answer"}, {"sdp", FakeRTCEngine::templateSdp({"VP8"}, false, true)}}));
  settle();
  ASSERT_NE(cast.remoteVideoTrack(), nullptr);
  // A's connection (the first) is the one shown.
  auto shown = cast.remoteVideoTrack();
  shown->deliverFrame(RTCVideoFrame{2, 2, std::vector<uint8_t>(6, 16)});
  EXPECT_EQ(view->picturesAt(1), 1);
  EXPECT_NE(logText.find("set remote track remote-video-0"), std::string::npos);

  room->webrtc_easyrtcCmd(cmd("hangup", "A", Json()));
  EXPECT_EQ(clients(*room), std::vector<std::string>{"B called"});
  EXPECT_EQ(cast.remoteVideoTrack(), nullptr);
  EXPECT_NE(logText.find("remove remotevideotrack1"), std::string::npos);
  shown->deliverFrame(RTCVideoFrame{2, 2, std::vector<uint8_t>(6, 16)});
  EXPECT_EQ(view->picturesAt(1), 1);
}

// Which server a room reaches: the mesh room takes "someOneCallYouServer" (then clears it), else
// "newServer", else the first video host; the broadcast room only "someOneCallYouServer" (kept).
// A host that is not one of ours, or no server at all, shows "NoVideoServer" and connects nowhere.
TEST_F(VideoRoomsTest, RoomsReachOnlyTheConfiguredVideoHosts) {
  struct Case {
    Kind kind;
    std::optional<std::string> callYou, newServer;
    std::string url;  // "" for none
    std::optional<std::string> callYouAfter;
  };
  const Case cases[] = {
      {Kind::Mesh, "127.0.0.2:8443", "127.0.0.1:8443", "https://127.0.0.2:8443", std::nullopt},
      {Kind::Mesh, std::nullopt, "127.0.0.1:9000", "https://127.0.0.1:9000", std::nullopt},
      {Kind::Mesh, std::nullopt, std::nullopt, "https://127.0.0.1:8443", std::nullopt},
      {Kind::Mesh, "203.0.113.9:8443", "127.0.0.1:8443", "", std::nullopt},
      {Kind::Mesh, std::nullopt, "evil.example:8443", "", std::nullopt},
      {Kind::Mesh, "127.0.0.1:8443/x", std::nullopt, "", std::nullopt},
      {Kind::Mesh, "127.0.0.1:0", std::nullopt, "", std::nullopt},
      {Kind::Mesh, "127.0.0.1", std::nullopt, "", std::nullopt},
      {Kind::Broadcast, "127.0.0.2:8443", "127.0.0.1:8443", "https://127.0.0.2:8443", "127.0.0.2:8443"},
      {Kind::Broadcast, std::nullopt, "127.0.0.1:8443", "", std::nullopt},
      {Kind::Broadcast, "", "127.0.0.1:8443", "", ""},
      {Kind::Broadcast, "127.0.0.1.evil.example:8443", std::nullopt, "", "127.0.0.1.evil.example:8443"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(kindName(c.kind)) + " " + c.callYou.value_or("(none)") + " " + c.newServer.value_or("(none)"));
    Preference::writeStringWithVal("someOneCallYouServer", c.callYou);
    Preference::writeStringWithVal("newServer", c.newServer);
    *sig = roomtest::SignallingRecord();
    auto room = make(c.kind, true);
    EXPECT_EQ(room->confURL(), c.url);
    EXPECT_EQ(room->videoSocket() != nullptr, !c.url.empty());
    EXPECT_EQ(sig->url, c.url);
    EXPECT_EQ(sig->connects, c.url.empty() ? 0 : 1);
    EXPECT_EQ(view->statusText(), c.url.empty() ? "NoVideoServer" : "");
    EXPECT_EQ(Preference::readString("someOneCallYouServer"), c.callYouAfter);
    ASSERT_EQ(screen.views.size(), 1u);
    EXPECT_EQ(screen.views[0], view->root);
    screen.views.clear();
    EXPECT_EQ(view->broadcast, c.kind == Kind::Broadcast);
    // With nowhere to connect, nothing is joined even on a "connect".
    if (c.url.empty()) {
      room->webrtc_easyrtcWSConnect();
      EXPECT_TRUE(sig->joins.empty());
    }
  }
}

// Joining on every "connect"; a lost connection is made again by the mesh room while its camera
// track lives (not after a hang-up), and only logged by the broadcast room.
TEST_F(VideoRoomsTest, JoinOnConnectAndReconnectWhileTheCameraLives) {
  struct Case {
    Kind kind;
    bool hungUp;
    int connectsAfterLoss;
    std::vector<std::string> joins;
    std::vector<std::string> clients;  // a hung-up client forgets its member and its role
  };
  const Case cases[] = {
      {Kind::Mesh, false, 2, {"mesh 1001", "mesh 1001"}, {"A called"}},
      {Kind::Mesh, true, 1, {"mesh 1001"}, {" answered"}},
      {Kind::Broadcast, false, 1, {"broadcast 1001", "broadcast 1001"}, {"A called"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(kindName(c.kind)) + (c.hungUp ? " hung up" : ""));
    *sig = roomtest::SignallingRecord();
    logText.clear();
    auto room = make(c.kind);
    room->webrtc_easyrtcWSConnect();
    room->webrtc_easyrtcConnect(ack("me", {member("A", 1), member("me")}));
    if (c.hungUp) room->hangup();
    room->webrtc_easyrtcWSDisconnect();
    EXPECT_EQ(sig->connects, c.connectsAfterLoss);
    EXPECT_EQ(logText.find("WEBSOCKET unexpected disconnect") != std::string::npos, !c.hungUp);
    room->webrtc_easyrtcWSConnect();
    EXPECT_EQ(sig->joins, c.joins);
    // The new acknowledgement stops at A, who already has a client.
    room->webrtc_easyrtcConnect(ack("me2", {member("A", 1), member("B", 1), member("me2")}));
    EXPECT_EQ(clients(*room), c.clients);
    EXPECT_EQ(room->easyID(), c.hungUp ? "me" : "me2");
  }
}

// A peer connection that cannot make its description (-3) brings an alert with its text and
// the room's hang-up; the broadcast room also posts "hangup".
TEST_F(VideoRoomsTest, DescriptionFailureAlertsAndHangsUp) {
  for (Kind kind : {Kind::Mesh, Kind::Broadcast}) {
    SCOPED_TRACE(kindName(kind));
    *sig = roomtest::SignallingRecord();
    alerts.clear();
    engine->script.failOffer = true;
    int hangupPosts = 0;
    auto& center = platform::NotificationCenter::defaultCenter();
    platform::ScopedObserver observer(
        center, center.addObserver("hangup", [&](const platform::Notification&) { ++hangupPosts; }));
    auto room = make(kind);
    room->webrtc_easyrtcConnect(ack("me", {member("A", 1), member("me")}));
    settle();
    EXPECT_EQ(alerts, std::vector<std::string>{"Failed to create session description."});
    EXPECT_EQ(sig->disconnects, 1);
    EXPECT_EQ(hangupPosts, kind == Kind::Broadcast ? 1 : 0);
    // After the hang-up, the room takes no more offers.
    room->webrtc_easyrtcCmd(cmd("offer", "B", offer()));
    EXPECT_EQ(room->clientList().size(), 1u);
    engine->script.failOffer = false;
  }
}

// What the clients want sent goes to their member; answers and candidates come back to the
// client of their sender, the first one listed; others are dropped (candidates logged).
TEST_F(VideoRoomsTest, MessagesGoToAndComeFromTheMembersClient) {
  for (Kind kind : {Kind::Mesh, Kind::Broadcast}) {
    SCOPED_TRACE(kindName(kind));
    *sig = roomtest::SignallingRecord();
    logText.clear();
    auto room = make(kind);
    room->webrtc_easyrtcConnect(ack("me", {member("A", 1), member("me")}));
    room->webrtc_easyrtcCmd(cmd("offer", "B", offer()));
    settle();
    std::map<std::string, std::vector<std::string>> sent;
    for (const auto& m : sig->sent) sent[m["targetEasyrtcid"].get<std::string>()].push_back(m["msgType"].get<std::string>());
    EXPECT_EQ(sent["A"], (std::vector<std::string>{"offer", "candidate"}));
    EXPECT_EQ(sent["B"], (std::vector<std::string>{"answer", "candidate"}));
    EXPECT_NE(logText.find("create Easy Answer B"), std::string::npos);

    const Json cand = {{"type", "candidate"}, {"label", 0}, {"id", "0"}, {"candidate", "candidate:9 1 udp 1 127.0.0.1 5 typ host"}};
    room->webrtc_easyrtcCmd(cmd("candidate", "A", cand));
    room->webrtc_easyrtcCmd(cmd("candidate", "Z", cand));
    room->webrtc_easyrtcCmd(cmd("answer", "A", {{"type", "answer"}, {"sdp", FakeRTCEngine::templateSdp({"VP8"}, false, true)}}));
    room->webrtc_easyrtcCmd(cmd("answer", "Z", {{"type", "answer"}, {"sdp", "v=0"}}));
    settle();
    EXPECT_NE(logText.find("no easy candidate for Z to me"), std::string::npos);
    auto conns = engine->connections();
    ASSERT_GE(conns.size(), 2u);
    const auto a = conns[conns.size() - 2]->record();
    EXPECT_EQ(a.remoteCandidates.size(), 1u);
    EXPECT_EQ(a.remoteDescriptions.size(), 1u);
    // Both connections of this round were checked, then it ends.
    room.reset();
    settle();
  }
}

// A second offer of a member closes its first connection.
TEST_F(VideoRoomsTest, ARepeatedOfferClosesTheMembersFormerConnection) {
  for (Kind kind : {Kind::Mesh, Kind::Broadcast}) {
    SCOPED_TRACE(kindName(kind));
    engine = std::make_shared<FakeRTCEngine>();
    auto room = make(kind);
    room->webrtc_easyrtcCmd(cmd("offer", "A", offer()));
    settle();
    ARDAppClient* first = room->getClientFromIDX("A");
    room->webrtc_easyrtcCmd(cmd("offer", "A", offer()));
    settle();
    auto conns = engine->connections();
    ASSERT_EQ(conns.size(), 2u);
    EXPECT_TRUE(conns[0]->record().closed);
    EXPECT_FALSE(conns[1]->record().closed);
    EXPECT_EQ(room->clientList().size(), 1u);
    EXPECT_EQ(room->clientList()[0]->peerConnection(), conns[1]);
    (void)first;
  }
}

// The status label follows the last ICE state: "Connecting..." while checking, else empty.
TEST_F(VideoRoomsTest, StatusLabelFollowsTheIceState) {
  engine->script.iceStates = {RTCIceConnectionState::Checking, RTCIceConnectionState::Connected,
                              RTCIceConnectionState::Checking};
  for (Kind kind : {Kind::Mesh, Kind::Broadcast}) {
    SCOPED_TRACE(kindName(kind));
    logText.clear();
    auto room = make(kind);
    room->webrtc_easyrtcCmd(cmd("offer", "A", offer()));
    settle();
    EXPECT_EQ(view->statusTexts, (std::vector<std::string>{"", "Connecting...", "", "Connecting..."}));
    EXPECT_NE(logText.find("RTCICEConnectionChecking"), std::string::npos);
    EXPECT_NE(logText.find("RTCICEConnectionConnected"), std::string::npos);
  }
}

// The mesh room's camera: stream "ARDAMS" with track "ARDAMSv0", HD from "enableHD" at start and
// at every window-capture switch; the camera switch mirrors only the front camera; window
// capture twice in a row is off again. The broadcast room sends nothing.
TEST_F(VideoRoomsTest, MeshCameraHdSwitchAndWindowCapture) {
  for (int hd : {0, 2}) {
    SCOPED_TRACE(hd);
    Preference::writeIntWithVal("enableHD", hd);
    auto room = make(Kind::Mesh);
    auto& mesh = static_cast<ARDVideoController&>(*room);
    ASSERT_NE(mesh.localSource(), nullptr);
    EXPECT_EQ(mesh.localSource()->streamId(), "ARDAMS");
    ASSERT_EQ(mesh.localSource()->videoTracks.size(), 1u);
    EXPECT_EQ(mesh.localSource()->videoTracks[0], mesh.localVideoTrack());
    EXPECT_EQ(mesh.localSource()->audioTrackCount, 0u);
    EXPECT_EQ(mesh.localVideoSource()->hdMode, hd != 0);
    EXPECT_EQ(room->getSource(), mesh.localSource());

    mesh.switchCamera();
    mesh.switchCamera();
    EXPECT_EQ(view->mirrored, (std::vector<bool>{false, true}));
    EXPECT_FALSE(mesh.localVideoSource()->useBackCamera);

    Preference::writeIntWithVal("enableHD", hd ? 0 : 1);
    auto window = std::make_shared<ui::Window>(ui::Rect(0, 0, 64, 48));
    mesh.switchScreen(window);
    EXPECT_TRUE(mesh.isScreenShare());
    EXPECT_NE(mesh.localVideoSource()->captureWindow, nullptr);
    EXPECT_EQ(mesh.localVideoSource()->hdMode, hd == 0);
    mesh.switchScreen(window);
    EXPECT_FALSE(mesh.isScreenShare());
    EXPECT_EQ(mesh.localVideoSource()->captureWindow, nullptr);
  }
  auto cast = make(Kind::Broadcast);
  EXPECT_EQ(cast->getSource(), nullptr);
}

// The call screen's teardown: hang-up leaves the server and every connection and empties the
// first remote and the local picture; releasing drops the media, the view and the connections.
TEST_F(VideoRoomsTest, HangupAndReleaseTearTheMeshRoomDown) {
  auto room = make(Kind::Mesh);
  auto& mesh = static_cast<ARDVideoController&>(*room);
  room->webrtc_easyrtcConnect(ack("me", {member("me")}));
  for (const char* id : {"A", "B"}) room->webrtc_easyrtcCmd(cmd("offer", id, offer()));
  settle();
  ASSERT_NE(mesh.slotTrack(2), nullptr);
  mesh.switchScreen(std::make_shared<ui::Window>(ui::Rect(0, 0, 8, 8)));
  room->hangup();
  EXPECT_EQ(sig->disconnects, 1);
  EXPECT_EQ(mesh.slotTrack(0), nullptr);
  EXPECT_EQ(mesh.slotTrack(1), nullptr);
  EXPECT_NE(mesh.slotTrack(2), nullptr);
  EXPECT_EQ(mesh.localVideoSource()->captureWindow, nullptr);
  EXPECT_EQ(room->clientList().size(), 2u);
  for (const auto& c : room->clientList()) EXPECT_EQ(c->state(), kARDAppClientStateDisconnected);
  room->setDismissBoard(true);
  roomtest::RecordingView* v = view;
  room->dismissBoardVariables();
  EXPECT_TRUE(v->released);
  EXPECT_EQ(room->videoCallView(), nullptr);
  EXPECT_TRUE(room->clientList().empty());
  EXPECT_EQ(mesh.localSource(), nullptr);
  EXPECT_EQ(mesh.slotTrack(2), nullptr);
  EXPECT_FALSE(mesh.isScreenShare());
}

// In the program the rooms drive the video call view: the mesh room's view has the standard
// layout, the broadcast room's the broadcast one; pictures of the members' tracks reach the video
// view of their slot; the label says "NoVideoServer" when no server of ours is set; the view's
// hang-up and share window reach the room.
TEST_F(VideoRoomsTest, RoomsDriveTheVideoCallView) {
  ARDVideoCallView::resetForTesting();
  auto o = options();
  o.view = nullptr;
  Preference::writeStringWithVal("someOneCallYouServer", std::nullopt);
  {
    ARDVideoBroadcastController cast(&screen, o);
    ASSERT_EQ(screen.views.size(), 1u);
    auto* v = dynamic_cast<ARDVideoCallView*>(screen.views[0].get());
    ASSERT_NE(v, nullptr);
    EXPECT_TRUE(v->isBroadcast());
    EXPECT_EQ(v->statusLabel()->text(), "NoVideoServer");
    EXPECT_EQ(cast.videoSocket(), nullptr);
  }
  screen.views.clear();
  Preference::writeStringWithVal("someOneCallYouServer", "127.0.0.1:8443");
  ARDVideoController mesh(&screen, o);
  mesh.setRoomEasyName("1001");
  ASSERT_EQ(screen.views.size(), 1u);
  auto* v = dynamic_cast<ARDVideoCallView*>(screen.views[0].get());
  ASSERT_NE(v, nullptr);
  EXPECT_FALSE(v->isBroadcast());
  EXPECT_EQ(v->statusLabel()->text(), "");
  mesh.webrtc_easyrtcConnect(ack("me", {member("me")}));
  for (const char* id : {"A", "B"}) mesh.webrtc_easyrtcCmd(cmd("offer", id, offer()));
  settle();
  EXPECT_EQ(ARDVideoCallView::otherMembers(), 0);  // offers do not count; the server's update does
  mesh.webrtc_easyrtcCmd(roomData("1001", {member("A"), member("B")}, {}));
  EXPECT_EQ(ARDVideoCallView::otherMembers(), 2);
  ASSERT_NE(mesh.slotTrack(2), nullptr);
  mesh.slotTrack(2)->deliverFrame(RTCVideoFrame{4, 4, std::vector<uint8_t>(24, 16)});
  EXPECT_EQ(v->remoteVideoView2()->picturesShown(), 1);
  EXPECT_EQ(v->remoteVideoView()->picturesShown(), 0);
  EXPECT_TRUE(v->localVideoView()->isRenderingTrack(mesh.localVideoTrack().get()));

  auto window = std::make_shared<ui::Window>(ui::Rect(0, 0, 8, 8));
  v->delegate()->videoCallDidSwitchScreenWindow(*v, window.get());
  EXPECT_TRUE(mesh.isScreenShare());
  v->delegate()->videoCallDidSwitchScreenWindow(*v, window.get());
  EXPECT_FALSE(mesh.isScreenShare());
  v->delegate()->videoCallViewDidHangup(*v);
  EXPECT_EQ(sig->disconnects, 1);
  mesh.dismissBoardVariables();
  EXPECT_EQ(v->statusLabel(), nullptr);
  ARDVideoCallView::resetForTesting();
}

}  // namespace
