// The screen-sharing room on the development EasyRTC server: whom it calls and answers (the fake
// back end), how it leaves, and the window's picture arriving at a member over webrtcbin.
#include <gtest/gtest.h>

#include <mutex>
#include <set>

#include "devserver/easyrtc/easyrtc_process.h"
#include "kwvoip/media/ms_camera.h"
#include "platform/config.h"
#include "platform/log.h"
#include "platform/run_loop.h"
#include "ui/window.h"
#include "video/tests/peer/room_fixture.h"
#include "video/screen/ard_screen_controller.h"
#include "video/webrtc/fake_engine.h"
#include "video/webrtc/gst_engine.h"

namespace {

using Json = nlohmann::json;
using video::socketio::Client;

// A member of the room that joins on "connect" and keeps every command it is sent.
class RoomMember : public socketIOControllerDelegate {
 public:
  // Connecting starts in the constructor, but a test has to run the loop before the join and the
  // id can arrive. The client is given the CA file of this very server, because the TLS handshake
  // fails against a certificate from another CA.
  RoomMember(const devserver::EasyRtcProcess& server, platform::RunLoop& loop)
      : ctl(server.url(), this, true, loop, Client::Options{.caFile = server.caFile().string()}) {
    ctl.connectToServer();
  }
  // Joining waits for the connect event, since there is no connection to send on before it. The
  // room is the one the tests give the screen controller, so the two meet there.
  void webrtc_easyrtcWSConnect() override { ctl.joinRoom("1001"); }
  // The id stays empty until this message comes, so the tests wait for a non-empty easyID before
  // they go on. The message must hold msgData, as operator[] on a const Json does not allow for a
  // missing key.
  void webrtc_easyrtcConnect(const Json& data) override { easyID = data["msgData"].value("easyrtcid", ""); }
  void webrtc_easyrtcCmd(const Json& data) override { cmds.push_back(data); }
  // Picks the kept commands by type and sender, in order of arrival, so a test can count one
  // peer's offers without those of the others. A missing field reads as "" and does not match a
  // real type or id, instead of throwing.
  std::vector<Json> from(const std::string& type, const std::string& sender) const {
    std::vector<Json> out;
    for (const auto& c : cmds)
      if (c.value("msgType", "") == type && c.value("senderEasyrtcid", "") == sender) out.push_back(c);
    return out;
  }

  socketIOController ctl;
  std::string easyID;
  std::vector<Json> cmds;
};

// Two halves of 160 x 240, red on the left and blue on the right. The picture test receives the
// window at 640 x 480, twice the size, so the colours meet at x = 320 there.
std::shared_ptr<ui::Window> twoColourWindow() {
  auto window = std::make_shared<ui::Window>(ui::Rect(0, 0, 320, 240));
  auto left = std::make_shared<ui::View>(ui::Rect(0, 0, 160, 240));
  left->setBackgroundColor(ui::Color::rgb(1, 0, 0));
  auto right = std::make_shared<ui::View>(ui::Rect(160, 0, 160, 240));
  right->setBackgroundColor(ui::Color::rgb(0, 0, 1));
  window->addSubview(left);
  window->addSubview(right);
  return window;
}

using ScreenRoomTest = EasyRtcLoopTest;

TEST_F(ScreenRoomTest, CallsEveryMemberButTheIgnoredOneAndAnswersOffers) {
  devserver::EasyRtcProcess server({});
  auto engine = std::make_shared<FakeRTCEngine>();
  // All three need their ids before the screen is made: the ignored one's goes into its
  // constructor, and the other two must already be in the room to be called.
  RoomMember a(server, loop), b(server, loop), ignored(server, loop);
  ASSERT_TRUE(until([&] { return !a.easyID.empty() && !b.easyID.empty() && !ignored.easyID.empty(); })) << server.log();

  ARDScreenController screen("1001", twoColourWindow(), ignored.easyID, server.url(),
                             {.factory = std::make_shared<RTCPeerConnectionFactory>(engine),
                              .socket = Client::Options{.caFile = server.caFile().string()},
                              .loop = &loop});
  EXPECT_EQ(screen.localSource()->streamId(), "screen");
  ASSERT_EQ(screen.localSource()->videoTracks.size(), 1u);
  EXPECT_EQ(screen.localSource()->videoTracks[0]->trackId(), "screen");
  EXPECT_NE(screen.localVideoSource()->captureWindow, nullptr);

  // The screen's own id is checked first: with an empty id, from() would also match an offer that
  // names no sender.
  ASSERT_TRUE(until([&] {
    return !screen.easyID().empty() && a.from("offer", screen.easyID()).size() == 1 &&
           b.from("offer", screen.easyID()).size() == 1;
  })) << logText;
  // Its own record and the ignored member's are passed over.
  std::set<std::string> called;
  for (const auto& c : screen.clientList()) {
    called.insert(c->idxString());
    EXPECT_TRUE(c->isInitiator());
    EXPECT_FALSE(c->useVideo());
  }
  // Compared as sets, because the order in which the members are called does not matter.
  EXPECT_EQ(called, (std::set<std::string>{a.easyID, b.easyID}));
  // The count takes in the screen itself and the ignored member: screen, a, b and ignored make 4.
  EXPECT_EQ(screen.userCount(), 4);
  // Offers ask to receive nothing.
  engine->flush();
  // One connection each for a and b, so the ignored member did not even get a connection that
  // failed to send its offer.
  ASSERT_EQ(engine->connections().size(), 2u);
  for (const auto& pc : engine->connections()) {
    ASSERT_EQ(pc->record().offerConstraints.size(), 1u);
    EXPECT_EQ(pc->record().offerConstraints[0], RTCMediaConstraints());
    ASSERT_EQ(pc->record().streams.size(), 1u);
    EXPECT_EQ(pc->record().streams[0], screen.localSource());
  }

  // The ignored member's offer gets no client; another member's gets an answering one.
  Json offer = {{"type", "offer"}, {"sdp", FakeRTCEngine::templateSdp({"VP8"}, true, false)}};
  ignored.ctl.createEasyRTCCmdTargetIDXData("offer", screen.easyID(), offer);
  // An ignored offer brings no reply to wait for. The log line shows that it has arrived, without
  // which the check for a missing client would pass too early.
  ASSERT_TRUE(until([&] { return logText.find("easyrtcCmd msgType offer") != std::string::npos; })) << logText;
  EXPECT_EQ(screen.getClientFromIDX(ignored.easyID), nullptr);
  // This member joins after the screen has made its calls, so it does the calling and its client
  // must be the answering side.
  RoomMember c(server, loop);
  ASSERT_TRUE(until([&] { return !c.easyID.empty(); }));
  c.ctl.createEasyRTCCmdTargetIDXData("offer", screen.easyID(), offer);
  ASSERT_TRUE(until([&] { return c.from("answer", screen.easyID()).size() == 1; })) << logText;
  ASSERT_EQ(screen.clientList().size(), 3u);
  EXPECT_EQ(screen.clientList().back()->idxString(), c.easyID);
  EXPECT_FALSE(screen.clientList().back()->isInitiator());
  EXPECT_EQ(screen.clientList().back()->state(), kARDAppClientStateConnecting);
  // Checked after c's whole exchange, which leaves time for a mistaken message to the ignored
  // member to show up.
  EXPECT_EQ(ignored.from("offer", screen.easyID()).size(), 0u);
  EXPECT_EQ(ignored.from("answer", screen.easyID()).size(), 0u);
  EXPECT_EQ(screen.userCount(), 5);

  // A member that leaves loses its client; a hang-up from one does the same.
  const std::string aId = a.easyID, bId = b.easyID;
  a.ctl.disconnect();
  ASSERT_TRUE(until([&] { return screen.getClientFromIDX(aId) == nullptr; })) << logText;
  EXPECT_EQ(screen.userCount(), 4);
  // (A browser's hang-up carries no msgData; the server refuses one that does.)
  b.ctl.socket().emitWithAck("easyrtcCmd", Json::array({{{"msgType", "hangup"}, {"targetEasyrtcid", screen.easyID()}}}),
                             [](const Json&) {});
  ASSERT_TRUE(until([&] { return screen.getClientFromIDX(bId) == nullptr; })) << logText;
  // Of the clients for a, b and c, the one for c is left.
  ASSERT_EQ(screen.clientList().size(), 1u);
  EXPECT_EQ(screen.roomClientList().size(), 3u);

  // A lost socket ends the room: every client disconnected, no reconnection.
  EXPECT_FALSE(screen.hungUp());
  server.stop();
  ASSERT_TRUE(until([&] { return screen.hungUp(); })) << logText;
  for (const auto& client : screen.clientList()) EXPECT_EQ(client->state(), kARDAppClientStateDisconnected);
  // Far beyond the ten seconds after which a socket client tries again by itself. Had a retry been
  // left pending, the status would be Connecting.
  loop.advance(std::chrono::seconds(30));
  EXPECT_EQ(screen.videoSocket()->socket().status(), Client::Status::Disconnected);
  screen.dismissBoardVariables();
  EXPECT_TRUE(screen.clientList().empty());
  EXPECT_EQ(screen.localSource(), nullptr);
}

TEST_F(ScreenRoomTest, AnErrorEndsTheRoomWithoutReconnecting) {
  devserver::EasyRtcProcess server({});
  auto engine = std::make_shared<FakeRTCEngine>();
  // Set before the screen exists, so its very first offer fails. Member a is there to give it
  // someone to call.
  engine->script.failOffer = true;
  RoomMember a(server, loop);
  ASSERT_TRUE(until([&] { return !a.easyID.empty(); }));
  ARDScreenController screen("1001", nullptr, "", server.url(),
                             {.factory = std::make_shared<RTCPeerConnectionFactory>(engine),
                              .socket = Client::Options{.caFile = server.caFile().string()},
                              .loop = &loop});
  EXPECT_EQ(screen.localVideoSource()->captureWindow, nullptr);
  ASSERT_TRUE(until([&] { return screen.hungUp(); })) << logText;
  EXPECT_EQ(screen.videoSocket()->socket().status(), Client::Status::Disconnected);
  // The failure comes before anything is sent, so a has no offer from the screen.
  EXPECT_TRUE(a.from("offer", screen.easyID()).empty());
}

// A member that shows what it receives, without a camera of its own.
class ScreenViewer : public RoomMember, public ARDAppClientDelegate {
 public:
  // The base constructor has already begun to connect when loop_ and factory are set. That works
  // because the test runs the loop after the whole object is built.
  ScreenViewer(const devserver::EasyRtcProcess& server, platform::RunLoop& loop) : RoomMember(server, loop), loop_(loop) {
    factory = std::make_shared<RTCPeerConnectionFactory>(std::make_shared<GstRTCEngine>());
  }
  // The client goes first, because whatever it sends passes through ctl, which must still be
  // connected then.
  ~ScreenViewer() override {
    if (client) client->disconnect();
    ctl.disconnect();
  }
  // The first offer makes the client and later ones are just recorded. A candidate that comes
  // before the offer is not handed on, as there is no client to take it.
  void webrtc_easyrtcCmd(const Json& msg) override {
    RoomMember::webrtc_easyrtcCmd(msg);
    const std::string type = msg.value("msgType", "");
    if (type == "offer" && !client) {
      client = std::make_unique<ARDAppClient>(this, loop_);
      // The id must be set before the connect call, which reads it back, and before the client's
      // first message, which is addressed with it.
      client->setIdxString(msg.value("senderEasyrtcid", ""));
      client->connectToRoomWithIdInitiatorOptions(client->idxString(), false, msg["msgData"]);
    } else if (type == "candidate" && client) {
      client->handleCandidate(msg["msgData"]);
    }
  }
  std::shared_ptr<RTCPeerConnectionFactory> localFactory() override { return factory; }
  // The way back to the sharer: the client's answer and candidates go out over this member's own
  // socket, to the id set from the offer's sender.
  void handleServerMessageMessageData(ARDAppClient& c, const std::string& m, const Json& data) override {
    ctl.createEasyRTCCmdTargetIDXData(m, c.idxString(), data);
  }
  void appClientDidReceiveRemoteVideoTrack(ARDAppClient&, std::shared_ptr<RTCVideoTrack> track) override {
    track->addRenderer([this](const RTCVideoFrame& f) {
      // A frame without I420 data is left out, so the count covers pictures whose pixels can be
      // read.
      if (f.i420.empty()) return;
      std::lock_guard<std::mutex> g(mu);
      last = f;
      ++frames;
    });
  }
  // Copies the picture and its count under one lock, so the two belong together even if another
  // picture arrives meanwhile.
  RTCVideoFrame newest(int* count) {
    std::lock_guard<std::mutex> g(mu);
    *count = frames;
    return last;
  }

  platform::RunLoop& loop_;
  std::shared_ptr<RTCPeerConnectionFactory> factory;
  std::unique_ptr<ARDAppClient> client;
  // Guards last and frames, which the renderer writes and the test reads, possibly on different
  // threads.
  std::mutex mu;
  RTCVideoFrame last;
  int frames = 0;
};

TEST(ScreenRoomPictureTest, AMemberSeesTheWindowNotTheCamera) {
  ASSERT_EQ(GstRTCEngine::missingElement(), "");
  // Declared outside the inner block, so the loopback settings last until the screen, the viewer
  // and their engines are gone.
  GstLoopbackSettings settings;
  {
    // Real time is needed here, because the pictures are captured, encoded and sent as it passes;
    // the manual clock would stand still.
    platform::SystemClock clock;
    platform::RunLoop loop{clock};
    // Made before the viewer and the screen and therefore destroyed after them, so both can still
    // reach the server while they close.
    devserver::EasyRtcProcess server({});
    ScreenViewer viewer(server, loop);
    ASSERT_TRUE(loop.runUntil([&] { return !viewer.easyID.empty(); }, std::chrono::seconds(15)));
    ARDScreenController screen("1001", twoColourWindow(), "", server.url(),
                               {.factory = std::make_shared<RTCPeerConnectionFactory>(std::make_shared<GstRTCEngine>()),
                                .socket = Client::Options{.caFile = server.caFile().string()},
                                .loop = &loop});
    // Each poll writes the count through newest() and then, after the comma, compares it. On a
    // timeout it tells how many pictures did come.
    int count = 0;
    // A few pictures in, so the first key frame's blur has settled.
    bool ok = loop.runUntil([&] { return viewer.newest(&count), count >= 10; }, std::chrono::seconds(40));
    ASSERT_TRUE(ok) << "pictures received: " << count;
    RTCVideoFrame f = viewer.newest(&count);
    // The size is asserted before any pixel is read, because the two lookups below have 640 and
    // 480 built into their offsets.
    ASSERT_EQ(f.width, 640);
    ASSERT_EQ(f.height, 480);
    // The luma plane comes first, one byte a pixel: (160, 240) is at 240 * 640 + 160 = 153760.
    auto luma = [&](int x, int y) { return static_cast<int>(f.i420[static_cast<size_t>(y) * 640 + x]); };
    // The Cb plane follows the 307200 luma bytes at half the size both ways: (160, 240) is at
    // 307200 + 120 * 320 + 80 = 345680.
    auto cb = [&](int x, int y) { return static_cast<int>(f.i420[640 * 480 + static_cast<size_t>(y / 2) * 320 + x / 2]); };
    // Red (luma 81, Cb 90) on the left, blue (luma 40, Cb 239) on the right, give or take the codec.
    EXPECT_NEAR(luma(160, 240), 81, 12);
    EXPECT_NEAR(cb(160, 240), 90, 16);
    // x = 160 and x = 480 are the middles of the two halves, far from the edge at 320 where the
    // codec mixes the colours.
    EXPECT_NEAR(luma(480, 240), 40, 12);
    EXPECT_NEAR(cb(480, 240), 239, 16);
    // No camera stamp: the stamp rows are the window's red, not the bright and dark blocks.
    for (int bit = 0; bit < 8; ++bit) EXPECT_NEAR(luma(16 * bit + 8, 8), 81, 12) << "block " << bit;
    // Hangs up while the viewer and the server still exist, ahead of the destructors.
    screen.hangup();
  }
}

}  // namespace
