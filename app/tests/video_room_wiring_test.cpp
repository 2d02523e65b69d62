// The call screen's video rooms in the program: the toggle opens the mesh room (the broadcast one
// with "conferenceBroadcast") of "ChatroomHost" with its view over the screen, a computer peer's
// streams open the mesh room, and the toggle's second press ends the room.
#include <gtest/gtest.h>

#include <chrono>

#include "app/video_room_wiring.h"
#include "calls/tests/call_screen_fixture.h"
#include "video/ard_video_call_view.h"
#include "video/tests/testing_room.h"
#include "video/webrtc/fake_engine.h"

namespace {

using namespace std::chrono_literals;

// Replaces the two outer ends of a room, the media engine and the signalling connection, and
// leaves the wiring, the room controllers and the call screen real.
class VideoRoomWiringTest : public calltest::CallScreenFixture {
 protected:
  std::shared_ptr<FakeRTCEngine> engine = std::make_shared<FakeRTCEngine>();
  // One record per signalling connection a room asks for, so the size tells whether a room tried
  // to connect at all.
  std::vector<std::shared_ptr<roomtest::SignallingRecord>> sigs;

  void SetUp() override {
    CallScreenFixture::SetUp();
    ARDVideoCallView::resetForTesting();
    installVideoRoomWiring();
    // The function captures this and is kept in a static, so TearDown must clear it before the
    // fixture goes away.
    setVideoRoomOptionsForTesting([this] {
      ARDRoomOptions o;
      o.factory = std::make_shared<RTCPeerConnectionFactory>(engine);
      o.signalling = [this](const std::string& url, socketIOControllerDelegate*) {
        auto sig = std::make_shared<roomtest::SignallingRecord>();
        sig->url = url;
        sigs.push_back(sig);
        // The room owns the signalling object while the record is shared with the test, which can
        // therefore still count disconnects after the room is gone.
        return std::make_unique<roomtest::RecordingSignalling>(sig);
      };
      return o;
    });
  }
  void TearDown() override {
    setVideoRoomOptionsForTesting(nullptr);
    ARDVideoCallView::resetForTesting();
    CallScreenFixture::TearDown();
  }
  DQUIFlipButton* videoToggle() {
    for (auto* t : board->toggles())
      if (t->accessibilityIdentifier() == "videoConf") return t;
    // Null when the board shows no such toggle; the test asserts on that before using it.
    return nullptr;
  }
};

TEST_F(VideoRoomWiringTest, TheToggleOpensAndEndsTheRoomOfTheHost) {
  struct Case {
    bool broadcast;
    std::optional<std::string> invitationServer;
    std::string url;  // "" when nothing may connect
    std::string status;
  };
  // The mesh room is expected to connect when no invitation server is stored, the broadcast room
  // when one is. The other two combinations must still open a room and its view, but with an empty
  // URL, no signalling and the "NoVideoServer" status.
  const Case cases[] = {
      {false, std::nullopt, "https://127.0.0.1:8443", ""},
      {true, "127.0.0.1:8443", "https://127.0.0.1:8443", ""},
      {true, std::nullopt, "", "NoVideoServer"},
      {false, "198.51.100.7:8443", "", "NoVideoServer"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.broadcast ? "broadcast " : "mesh ") + c.invitationServer.value_or("(none)"));
    // Records of the previous case would spoil the count of 0 or 1 checked below.
    sigs.clear();
    Preference::writeBoolWithVal("conferenceBroadcast", c.broadcast);
    Preference::writeStringWithVal("someOneCallYouServer", c.invitationServer);
    host();
    auto* toggle = videoToggle();
    ASSERT_NE(toggle, nullptr);
    board->onToggleFrom(true, *toggle);
    ARDRoomController* room = currentVideoRoom();
    ASSERT_NE(room, nullptr);
    EXPECT_EQ(currentVideoRoomIsBroadcast(), c.broadcast);
    EXPECT_EQ(room->roomEasyName(), "1234");
    EXPECT_FALSE(room->dismissBoard());
    EXPECT_EQ(room->confURL(), c.url);
    ASSERT_EQ(sigs.size(), c.url.empty() ? 0u : 1u);
    auto* view = dynamic_cast<ARDVideoCallView*>(board->video()->videoConferenceView());
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->isBroadcast(), c.broadcast);
    EXPECT_EQ(view->statusLabel()->text(), c.status);
    EXPECT_EQ(view->frame(), ui::Rect(0, 0, board->width(), board->height()));

    // The second press must drop both the room and the view, and close a connection exactly once
    // where one was made.
    board->onToggleFrom(false, *toggle);
    EXPECT_EQ(currentVideoRoom(), nullptr);
    EXPECT_EQ(board->video()->videoConferenceView(), nullptr);
    if (!sigs.empty()) EXPECT_EQ(sigs[0]->disconnects, 1);
    board->endCalling();
    advance(2s);
    // The board is shared between the cases, so it is reset for the next host() to start from a
    // new one.
    DQCallingBoard::resetForTesting();
  }
}

// A call with a computer opens the mesh room as its streams start, whatever "conferenceBroadcast"
// says; another call's streams open none.
TEST_F(VideoRoomWiringTest, AComputerPeersStreamsOpenTheMeshRoom) {
  for (bool computer : {true, false}) {
    SCOPED_TRACE(computer ? "computer" : "phone");
    // Set to true on purpose: a computer's call must get the mesh room although the preference
    // asks for the broadcast one.
    Preference::writeBoolWithVal("conferenceBroadcast", true);
    host();
    board->setIsCallPC(computer);
    // Stands for the streams starting; the toggle is not touched in this test.
    board->kernelMessageForUserWithMessage(7, "1002", "");
    EXPECT_EQ(DQCallingBoard::videoRoomActive(), computer);
    EXPECT_EQ(currentVideoRoom() != nullptr, computer);
    if (computer) {
      EXPECT_FALSE(currentVideoRoomIsBroadcast());
      EXPECT_EQ(currentVideoRoom()->roomEasyName(), "1234");
    }
    // Also runs in the phone case, where no room was opened, so hanging up without a room must
    // leave things as they are.
    board->video()->videoConferenceHangup();
    EXPECT_EQ(currentVideoRoom(), nullptr);
    board->endCalling();
    advance(2s);
    DQCallingBoard::resetForTesting();
  }
}

}  // namespace
