// The room view on the console: "videoviews" lists each video view with its tag, frame, shown or
// hidden, picture size, pictures shown and camera stamp, and the status text; the kit's tap,
// doubletap, pinch, press and release reach the video views and the sharing button by name.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "calls/call_screen_video.h"
#include "calls/calling_board.h"
#include "cli/console.h"
#include "cli/gesture_console.h"
#include "cli/video_call_console.h"
#include "cli/tests/console_said.h"
#include "cli/video_call_view_console.h"
#include "ui/alert_controller.h"
#include "video/ard_video_call_view.h"
#include "video/tests/call_view_test_support.h"
#include "ui/shared_alerts.h"

namespace {

using call_view_test::cameraPicture;

class VideoCallViewConsoleTest : public call_view_test::CallViewTest {
 protected:
  void SetUp() override {
    CallViewTest::SetUp();
    showWindow();
    cli::addGestureCommands(console);
    cli::addVideoCallViewCommands(console);
  }
  // A room of two: the local camera's fourth picture (640 × 480, front), the other member's sixth
  // (320 × 240, back camera).
  void showRoomOfTwo() {
    view = ARDVideoCallView::create(ui::Rect(), true);
    view->setFrame(ui::Rect(0, 0, 375, 667));
    window->rootViewController()->view()->addSubview(view);
    view->statusLabel()->setText("Connecting...");
    view->setUserCount(2);
    for (int n = 0; n <= 3; ++n) view->localVideoView()->renderFrame(cameraPicture(640, 480, n, false));
    for (int n = 0; n <= 5; ++n) view->remoteVideoView()->renderFrame(cameraPicture(320, 240, n, true));
    platform::RunLoop::main().runPending();
  }
  std::string run(const std::string& line) { return console_test::said(console, out, line); }
  // The line of |name| in the report.
  static std::string lineOf(const std::string& report, const std::string& name) {
    std::istringstream in(report);
    for (std::string line; std::getline(in, line);)
      if (line.find("  " + name + " ") == 0) return line;
    return "";
  }

  std::ostringstream out;
  cli::Console console{out};
};

// Two members on a 375 × 667 phone: the local 640 × 480 picture fitted into the upper half
// (375 × 281.25, 26.125 down), the remote 320 × 240 one into the lower half (359.625 down).
TEST_F(VideoCallViewConsoleTest, VideoViewsListsEveryViewAndTheStatus) {
  EXPECT_EQ(run("videoviews"), "videoviews: no room view shown\n");
  showRoomOfTwo();
  EXPECT_EQ(run("videoviews extra"), "videoviews: takes no words\n");
  std::string want =
      "videoviews: room view: standard, 1 others\n"
      "  localVideoView tag 1000 shown, frame 0,26.125,375,281.25, 640x480, 4 shown, stamp front 3\n"
      "  remoteVideoView tag 1001 shown, frame 0,359.625,375,281.25, 320x240, 6 shown, stamp back 5\n";
  for (int k = 2; k <= 8; ++k)
    want += "  remoteVideoView" + std::to_string(k) + " tag " + std::to_string(1000 + k) +
            " hidden, frame 0,0,0,0, 0x0, 0 shown, stamp none\n";
  want += "  status \"Connecting...\"\n";
  EXPECT_EQ(run("videoviews"), want);
}

// A tap enlarges the remote picture below a row of thumbnails (375 / 3 + 10 = 135 down, fitted
// into 375 × 532), a double tap puts it back; a pinch reaches it; the sharing button's alert comes
// on a release over it and not on one outside.
TEST_F(VideoCallViewConsoleTest, KitGesturesReachTheRoomView) {
  showRoomOfTwo();
  EXPECT_EQ(run("tap remoteVideoView"), "");
  EXPECT_EQ(lineOf(run("videoviews"), "remoteVideoView"),
            "  remoteVideoView tag 1001 shown, frame 0,260.375,375,281.25, 320x240, 6 shown, stamp back 5");
  EXPECT_EQ(run("doubletap remoteVideoView"), "");
  EXPECT_EQ(lineOf(run("videoviews"), "remoteVideoView"),
            "  remoteVideoView tag 1001 shown, frame 0,359.625,375,281.25, 320x240, 6 shown, stamp back 5");
  EXPECT_EQ(run("pinch localVideoView 1 1.4"), "");
  EXPECT_EQ(view->localVideoView()->transform().scale, 1);

  EXPECT_EQ(run("press photoButton"), "");
  EXPECT_EQ(run("release photoButton outside"), "");
  EXPECT_EQ(window->rootViewController()->presentedViewController(), nullptr);
  EXPECT_EQ(run("press photoButton"), "");
  EXPECT_EQ(run("release photoButton"), "");
  auto alert = std::dynamic_pointer_cast<ui::AlertController>(window->rootViewController()->presentedViewController());
  ASSERT_NE(alert, nullptr);
  EXPECT_EQ(alert->alertTitle(), std::optional<std::string>(ui::localizedText("ScreenShare")));
  ASSERT_TRUE(alert->tapAction("File"));
  platform::RunLoop::main().runPending();
  EXPECT_EQ(run("videoviews").substr(0, 51), "videoviews: room view: standard, 1 others, sharing\n");
}

// With the room view up on the call screen, "snapshot" writes a video view's newest picture by its
// name: a PNG of the picture's size.
TEST_F(VideoCallViewConsoleTest, SnapshotWritesARoomVideoViewsPicture) {
  cli::addVideoCallCommands(console);
  const auto png = std::filesystem::path(::testing::TempDir()) / "zuna-room-snapshot.png";
  EXPECT_EQ(run("snapshot remoteVideoView " + png.string()), "snapshot: no call screen\n");
  DQCallingBoard::resetForTesting();
  auto board = std::make_shared<DQCallingBoard>();
  window->setRootViewController(board);
  ASSERT_NE(board->video(), nullptr);
  showRoomOfTwo();
  view->removeFromSuperview();
  board->video()->videoCallView(view);
  EXPECT_EQ(run("snapshot remoteVideoView " + png.string()), "snapshot: 320x240 written to " + png.string() + "\n");
  std::ifstream in(png, std::ios::binary);
  std::string head(24, '\0');
  in.read(head.data(), 24);
  ASSERT_TRUE(in) << "no PNG written";
  auto be32 = [&](size_t at) {
    return (uint32_t(uint8_t(head[at])) << 24) | (uint32_t(uint8_t(head[at + 1])) << 16) |
           (uint32_t(uint8_t(head[at + 2])) << 8) | uint32_t(uint8_t(head[at + 3]));
  };
  EXPECT_EQ(head.substr(1, 3), "PNG");
  EXPECT_EQ(be32(16), 320u);
  EXPECT_EQ(be32(20), 240u);
  in.close();
  std::filesystem::remove(png);
  // A hidden view with no picture, a name that is no video view, no file.
  EXPECT_EQ(run("snapshot remoteVideoView3 " + png.string()), "snapshot: no video view remoteVideoView3\n");
  EXPECT_EQ(run("snapshot statusLabel " + png.string()), "snapshot: no video view statusLabel\n");
  EXPECT_EQ(run("snapshot remoteVideoView"), "snapshot: snapshot <mDisplay|mPreview|video view> <png>\n");
  EXPECT_FALSE(std::filesystem::exists(png));
  view->removeFromSuperview();
  window->setRootViewController(std::make_shared<ui::ViewController>());
  board.reset();
  DQCallingBoard::resetForTesting();
}

}  // namespace
