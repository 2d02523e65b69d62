// The mesh room on the development EasyRTC server with webrtcbin: alone in the room it shows its
// own camera over the whole screen; it calls the members already in the room, shows their cameras
// in its view's slots, moves a remaining member's picture down when another leaves, and switches
// its own camera live. (The broadcast room is tried with a chromium broadcaster by the console
// session cli.BroadcastVideoRoomWatchedOverAConference.)
#include <gtest/gtest.h>

#include <filesystem>

#include "devserver/easyrtc/easyrtc_process.h"
#include "kwvoip/media/ms_camera.h"
#include "platform/paths.h"
#include "store/preference.h"
#include "video/ard_video_call_view.h"
#include "video/ard_video_controller.h"
#include "video/screen/room_member.h"
#include "video/tests/peer/room_fixture.h"
#include "video/webrtc/gst_engine.h"

namespace {

namespace fs = std::filesystem;
using video::socketio::Client;

class Screen : public ARDVideoControllerDelegate {
 public:
  void videoCallView(std::shared_ptr<ui::View> v) override { view = std::dynamic_pointer_cast<ARDVideoCallView>(v); }
  std::shared_ptr<ARDVideoCallView> view;
};

class VideoRoomsPeerTest : public EasyRtcLoopTest {
 protected:
  fs::path root;
  void SetUp() override {
    EasyRtcLoopTest::SetUp();
    std::string tmpl = ::testing::TempDir() + "zuna-rooms-peer-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    root = tmpl;
    platform::Paths::setRootForTesting(root);
    Preference::resetForTesting();
    ARDVideoCallView::resetForTesting();
  }
  void TearDown() override {
    ARDVideoCallView::resetForTesting();
    Preference::resetForTesting();
    platform::Paths::setRootForTesting({});
    fs::remove_all(root);
    EasyRtcLoopTest::TearDown();
  }
  RoomMemberOptions memberOptions(const devserver::EasyRtcProcess& server, bool back) {
    RoomMemberOptions o;
    o.factory = std::make_shared<RTCPeerConnectionFactory>(std::make_shared<GstRTCEngine>());
    o.socket = Client::Options{.caFile = server.caFile().string()};
    o.loop = &loop;
    o.backCamera = back;
    return o;
  }
  // The server's address is the video host of this program, and the last invitation's server.
  static void useAsVideoHost(const devserver::EasyRtcProcess& server) {
    auto config = std::make_shared<platform::Config>(*platform::Config::current());
    config->apply("video.signalling.host.first = " + server.host() + "\n");
    platform::Config::setCurrent(config);
    Preference::writeStringWithVal("someOneCallYouServer", server.host() + ":" + std::to_string(server.port()));
  }
  // The mesh room of "1001", made as the call screen makes it, its view handed to |screen|.
  std::unique_ptr<ARDVideoController> enterRoom(Screen& screen, const devserver::EasyRtcProcess& server) {
    ARDRoomOptions o;
    o.socket = Client::Options{.caFile = server.caFile().string()};
    o.loop = &loop;
    auto room = std::make_unique<ARDVideoController>(&screen, o);
    room->setDismissBoard(false);
    room->setRoomEasyName("1001");
    return room;
  }
  // Torn down as the call screen does it.
  static void leave(ARDVideoController& room) {
    room.hangup();
    room.setDismissBoard(true);
    room.dismissBoardVariables();
  }
  // Enough pictures at 640x480 in |view|, from the back camera or not.
  static bool showing(RTCEAGLVideoView* view, int more_than, bool back) {
    if (!view || view->picturesShown() <= more_than) return false;
    const ui::Size s = view->pictureSize();
    return s.width == 640 && s.height == 480 && view->lastStamp() >= 0 &&
           ((view->lastStamp() & MS_CAMERA_STAMP_BACK) != 0) == back;
  }
};

// Nobody else in the room: no peer connection, yet the local view shows our front camera at
// 640x480, fitted into the whole 375 x 667 phone screen (375 x 281.25, (667 - 281.25) / 2 =
// 192.875 down), and the camera switch reaches it.
TEST_F(VideoRoomsPeerTest, AMemberAloneInTheRoomSeesItsOwnCamera) {
  GstLoopbackSettings gst;
  devserver::EasyRtcProcess server({});
  useAsVideoHost(server);
  Screen screen;
  auto owned = enterRoom(screen, server);
  ARDVideoController& room = *owned;
  ASSERT_NE(screen.view, nullptr);
  ASSERT_TRUE(until([&] { return !room.easyID().empty(); })) << logText << server.log();
  EXPECT_TRUE(room.clientList().empty());
  EXPECT_EQ(ARDVideoCallView::otherMembers(), 0);
  RTCEAGLVideoView* local = screen.view->localVideoView();
  // The view hears of a picture's size on the main loop.
  ASSERT_TRUE(until([&] {
    platform::RunLoop::main().runPending();
    return showing(local, 9, false) && !local->hidden();
  })) << screen.view->dump();
  EXPECT_EQ(local->frame(), ui::Rect(0, 192.875, 375, 281.25)) << screen.view->dump();
  room.switchCamera();
  const int before = local->picturesShown();
  ASSERT_TRUE(until([&] { return showing(local, before, true); })) << screen.view->dump();
  EXPECT_TRUE(room.clientList().empty());

  leave(room);
}

TEST_F(VideoRoomsPeerTest, MeshRoomShowsTheMembersAndShiftsWhenOneLeaves) {
  GstLoopbackSettings gst;
  devserver::EasyRtcProcess server({});
  useAsVideoHost(server);
  ::RoomMember front("1001", server.url(), memberOptions(server, false));
  auto back = std::make_unique<::RoomMember>("1001", server.url(), memberOptions(server, true));
  ASSERT_TRUE(until([&] { return !front.easyID().empty() && !back->easyID().empty(); })) << logText;

  Screen screen;
  auto owned = enterRoom(screen, server);
  ARDVideoController& room = *owned;
  ASSERT_NE(screen.view, nullptr);
  EXPECT_EQ(room.confURL(), server.url());
  ASSERT_TRUE(until([&] { return room.clientList().size() == 2; })) << logText << server.log();
  EXPECT_EQ(ARDVideoCallView::otherMembers(), 2);
  for (const auto& c : room.clientList()) EXPECT_TRUE(c->isInitiator());
  // Slot k shows the camera of the client at position k - 1.
  const bool firstIsBack = room.clientList()[0]->idxString() == back->easyID();
  ASSERT_TRUE(until([&] {
    return showing(screen.view->remoteVideoView(), 9, firstIsBack) &&
           showing(screen.view->remoteVideoView2(), 9, !firstIsBack);
  })) << screen.view->dump();
  // The local view shows what the room sends: our front camera at 640x480.
  ASSERT_TRUE(until([&] { return showing(screen.view->localVideoView(), 9, false); })) << screen.view->dump();
  // Both members see our front camera.
  ASSERT_TRUE(until([&] {
    for (const ::RoomMember* m : {&front, back.get()}) {
      auto seen = m->pictures();
      auto it = seen.find(room.easyID());
      if (it == seen.end() || it->second.count < 10 || (it->second.newestStamp & MS_CAMERA_STAMP_BACK)) return false;
    }
    return true;
  }));

  // The camera switch reaches the members at once.
  room.switchCamera();
  ASSERT_TRUE(until([&] {
    auto seen = front.pictures();
    auto it = seen.find(room.easyID());
    return it != seen.end() && it->second.newestStamp >= 0 && (it->second.newestStamp & MS_CAMERA_STAMP_BACK);
  }));

  // The back-camera member leaves: the front one's picture is (or stays) in slot 1; slot 2 empties.
  back.reset();
  ASSERT_TRUE(until([&] { return room.clientList().size() == 1; })) << logText;
  EXPECT_EQ(room.clientList()[0]->idxString(), front.easyID());
  EXPECT_EQ(room.slotTrack(2), nullptr);
  const int before = screen.view->remoteVideoView()->picturesShown();
  ASSERT_TRUE(until([&] { return showing(screen.view->remoteVideoView(), before + 5, false); }))
      << screen.view->dump();
  EXPECT_EQ(ARDVideoCallView::otherMembers(), 1);

  leave(room);
}

}  // namespace
