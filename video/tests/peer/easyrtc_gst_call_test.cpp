// The whole path of a two-member room: EasyRTC signalling through the development server, peer
// connections on webrtcbin, stamped pictures both ways.
#include <gtest/gtest.h>

#include <mutex>

#include "devserver/easyrtc/easyrtc_process.h"
#include "kwvoip/media/ms_camera.h"
#include "platform/config.h"
#include "platform/run_loop.h"
#include "video/ard_app_client.h"
#include "video/socket_io_controller.h"
#include "video/tests/peer/room_fixture.h"
#include "video/webrtc/gst_engine.h"

namespace {

using Json = nlohmann::json;
using video::socketio::Client;

// A member as the mesh room is one: it joins on "connect", calls those already in, answers offers,
// and relays its client's descriptions and candidates to the member it belongs to.
class CallMember : public socketIOControllerDelegate, public ARDAppClientDelegate {
 public:
  // The camera track is in the stream before the test calls connectToServer, so it is there when a
  // join or an offer starts a client.
  CallMember(const devserver::EasyRtcProcess& server, platform::RunLoop& loop, bool back)
      : loop_(loop), ctl(server.url(), this, true, loop, Client::Options{.caFile = server.caFile().string()}) {
    factory = std::make_shared<RTCPeerConnectionFactory>(std::make_shared<GstRTCEngine>());
    stream = factory->mediaStreamWithStreamId("ARDAMS");
    auto source = factory->avFoundationVideoSourceWithConstraints({});
    source->useBackCamera = back;
    stream->addVideoTrack(factory->videoTrackWithSourceTrackId(source, "ARDAMSv0"));
  }
  // The client goes first, while the socket controller it relays its messages through is still
  // alive.
  ~CallMember() override {
    if (client) client->disconnect();
    ctl.disconnect();
  }
  // Signalling.
  void webrtc_easyrtcWSConnect() override { ctl.joinRoom("1001"); }
  // The acknowledgement lists everyone in the room, this member included. A newcomer calls the
  // member it finds; the first one in finds only its own id and waits for an offer, so just one
  // side initiates.
  void webrtc_easyrtcConnect(const Json& data) override {
    easyID = data["msgData"].value("easyrtcid", "");
    for (const auto& [id, record] : data["msgData"]["roomData"]["1001"]["clientList"].items()) {
      if (id == easyID || client) continue;
      startClient(id, true, Json());
    }
  }
  // An offer counts only while there is no client, answers and candidates only once there is one;
  // anything else is dropped.
  void webrtc_easyrtcCmd(const Json& msg) override {
    std::string type = msg.value("msgType", "");
    if (type == "offer" && !client) {
      startClient(msg.value("senderEasyrtcid", ""), false, msg["msgData"]);
    } else if (type == "answer" && client) {
      client->handleAnswer(msg["msgData"]);
    } else if (type == "candidate" && client) {
      // Labels travel as text.
      EXPECT_TRUE(msg["msgData"]["label"].is_string());
      client->handleCandidate(msg["msgData"]);
    }
  }
  // Peer connection client.
  std::shared_ptr<RTCPeerConnectionFactory> localFactory() override { return factory; }
  std::shared_ptr<RTCMediaStream> getSource() override { return stream; }
  // The client's idxString is the peer's easyrtcid set in startClient, which makes it the address
  // of the command.
  void handleServerMessageMessageData(ARDAppClient& c, const std::string& m, const Json& data) override {
    ctl.createEasyRTCCmdTargetIDXData(m, c.idxString(), data);
  }
  void appClientDidReceiveRemoteVideoTrack(ARDAppClient&, std::shared_ptr<RTCVideoTrack> track) override {
    // Pictures may arrive off the loop's thread, so what the test polls is written under the
    // mutex.
    track->addRenderer([this](const RTCVideoFrame& f) {
      if (f.i420.empty()) return;
      int stamp = ms_camera_read_stamp(f.i420.data(), f.width, f.width, f.height);
      std::lock_guard<std::mutex> g(mu);
      width = f.width;
      // Repeats in a row collapse: stamps 7, 7, 8 are kept as 7, 8, so the size shows that
      // pictures move on.
      if (stamps.empty() || stamps.back() != stamp) stamps.push_back(stamp);
    });
  }
  // A copy, so the caller can walk it while new pictures are appended.
  std::vector<int> seen() {
    std::lock_guard<std::mutex> g(mu);
    return stamps;
  }

  platform::RunLoop& loop_;
  socketIOController ctl;
  std::shared_ptr<RTCPeerConnectionFactory> factory;
  std::shared_ptr<RTCMediaStream> stream;
  // Null until a call starts and never reset, so a member takes part in one call at most.
  std::unique_ptr<ARDAppClient> client;
  std::string easyID;
  std::mutex mu;
  std::vector<int> stamps;
  int width = 0;

 private:
  // The id is set before connecting, because messages the client sends are addressed by it. A
  // caller passes a null offer.
  void startClient(const std::string& peer, bool initiator, const Json& offer) {
    client = std::make_unique<ARDAppClient>(this, loop_);
    client->setIdxString(peer);
    client->connectToRoomWithIdInitiatorOptions(peer, initiator, offer);
  }
};

TEST(EasyRtcGstCallTest, TwoMembersSeeEachOthersPictures) {
  ASSERT_EQ(GstRTCEngine::missingElement(), "");
  // Declared outside the block so that it outlives the members, the server and the loop.
  GstLoopbackSettings settings;
  {
    platform::SystemClock clock;
    platform::RunLoop loop{clock};
    devserver::EasyRtcProcess server({});
    CallMember a(server, loop, false);
    a.ctl.connectToServer();
    // Once a has its id it is in the room, so b is sure to find it and be the caller; the role
    // checks below rely on this.
    ASSERT_TRUE(loop.runUntil([&] { return !a.easyID.empty(); }, std::chrono::seconds(15)));
    CallMember b(server, loop, true);
    b.ctl.connectToServer();  // b finds a in the room and calls it
    bool ok = loop.runUntil([&] { return a.seen().size() >= 5 && b.seen().size() >= 5; }, std::chrono::seconds(40));
    ASSERT_TRUE(ok) << "a saw " << a.seen().size() << " stamps, b " << b.seen().size();
    EXPECT_EQ(a.width, 640);
    EXPECT_EQ(b.width, 640);
    // Only b films with the back camera, so the bit must be set in what a sees and clear in what b
    // sees; a member shown its own pictures would fail here.
    for (int s : a.seen()) EXPECT_NE(s & MS_CAMERA_STAMP_BACK, 0);
    for (int s : b.seen()) EXPECT_EQ(s & MS_CAMERA_STAMP_BACK, 0);
    EXPECT_TRUE(b.client->isInitiator());
    EXPECT_EQ(b.client->idxString(), a.easyID);
    EXPECT_EQ(a.client->idxString(), b.easyID);
  }
}

}  // namespace
