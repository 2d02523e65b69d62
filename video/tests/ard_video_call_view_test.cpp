// The room's video call view: the slots of the pictures by the number of members on a phone and a
// tablet, the grid from five members, the enlarged picture and its thumbnails, the pinch held
// within 0.5 to 1.5, the size reports that hide pictures, the broadcast layout, the buttons, the
// renderers on tracks, and the share window opened from the alert and closed by the pickers'
// notifications. Frames are worked out by hand from the slots and the aspect fit of the pictures.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "kwvoip/media/ms_camera.h"
#include "kwvoip/media/ms_video.h"
#include "platform/clock.h"
#include "platform/device.h"
#include "platform/notification_center.h"
#include "platform/run_loop.h"
#include "store/preference.h"
#include "ui/alert_controller.h"
#include "ui/application.h"
#include "ui/driver.h"
#include "ui/navigation_controller.h"
#include "ui/shared_alerts.h"
#include "ui/window.h"
#include "ui/canvas.h"
#include "video/ard_video_call_view.h"
#include "video/ard_video_call_view_port.h"
#include "video/tests/call_view_test_support.h"

namespace {

using namespace std::chrono_literals;

// What the room hears from its view.
struct CallViewRoom : ARDVideoCallViewDelegate {
  std::vector<std::string> heard;
  std::vector<ui::Window*> windows;
  void videoCallViewDidSwitchCamera(ARDVideoCallView&) override { heard.push_back("switch camera"); }
  void videoCallViewDidHangup(ARDVideoCallView&) override { heard.push_back("hangup"); }
  void videoCallDidSwitchScreenWindow(ARDVideoCallView&, ui::Window* window) override {
    heard.push_back("switch screen");
    windows.push_back(window);
  }
};

// A page the share window shows, standing in for the program's file board or photo grid.
struct StandInPage : ui::ViewController {
  explicit StandInPage(std::string name) : name(std::move(name)) {}
  std::string kind() const override { return name; }
  std::string name;
};

// A screen of W × H points on a phone or a tablet (the tablet held in landscape).
void useCallViewScreen(bool tablet, double W, double H) {
  auto s = tablet ? platform::Device::tablet() : platform::Device::phone();
  // The tablet's state is portrait; its long side is the width the layouts use.
  s.bounds = tablet ? platform::ScreenSize{static_cast<float>(H), static_cast<float>(W)} : platform::ScreenSize{static_cast<float>(W), static_cast<float>(H)};
  platform::Device::setState(s);
  ui::Screen::main().setBounds(ui::Rect(0, 0, W, H));
}

constexpr double kFrameEps = 1e-6;

void expectCallViewFrame(const ui::View& v, ui::Rect want) {
  const ui::Rect f = v.frame();
  EXPECT_NEAR(f.x(), want.x(), kFrameEps);
  EXPECT_NEAR(f.y(), want.y(), kFrameEps);
  EXPECT_NEAR(f.width(), want.width(), kFrameEps);
  EXPECT_NEAR(f.height(), want.height(), kFrameEps);
}

class VideoCallViewTest : public call_view_test::CallViewTest {
 protected:
  void SetUp() override {
    CallViewTest::SetUp();
    useCallViewScreen(false, 360, 720);
  }
  // A standard view as the rooms make it (zero frame, no buttons), given the screen's frame by the
  // call screen and shown in a key window.
  void makeView(bool broadcast = false, bool disableButtons = true) {
    view = broadcast ? ARDVideoCallView::createBroadcast(ui::Rect(), disableButtons)
                     : ARDVideoCallView::create(ui::Rect(), disableButtons);
    view->setDelegate(&room);
    view->setFrame(ui::Screen::main().bounds());
    showWindow();
    window->rootViewController()->view()->addSubview(view);
  }
  void report(int index, ui::Size size) {
    auto* v = view->getVideoView(index);
    ASSERT_NE(v, nullptr);
    view->videoViewDidChangeVideoSize(*v, size);
  }
  bool inFrontOf(const ui::View* a, const ui::View* b) const {
    const auto& subs = view->subviews();
    size_t ia = 0, ib = 0;
    for (size_t i = 0; i < subs.size(); ++i) {
      if (subs[i].get() == a) ia = i;
      if (subs[i].get() == b) ib = i;
    }
    return ia > ib;
  }

  CallViewRoom room;
};

TEST_F(VideoCallViewTest, StandardLayoutBuildsNineTaggedVideoViewsAndTheSharingButton) {
  struct Case {
    bool tablet;
    ui::Rect photo;
  };
  for (const Case& c : {Case{false, {10, 10, 48, 48}}, Case{true, {64, 10, 48, 48}}}) {
    SCOPED_TRACE(c.tablet ? "tablet" : "phone");
    useCallViewScreen(c.tablet, c.tablet ? 1024 : 360, c.tablet ? 768 : 720);
    makeView();
    for (int i = 0; i <= 8; ++i) {
      auto* v = view->getVideoView(i);
      ASSERT_NE(v, nullptr);
      EXPECT_EQ(v->tag(), 1000 + i);
      EXPECT_EQ(v->delegate(), view.get());
      EXPECT_EQ(view->subviews()[static_cast<size_t>(i)].get(), v);
      int taps = 0, pinches = 0;
      for (const auto& g : v->gestureRecognizers()) {
        taps += dynamic_cast<ui::TapGestureRecognizer*>(g.get()) != nullptr;
        pinches += dynamic_cast<ui::PinchGestureRecognizer*>(g.get()) != nullptr;
      }
      EXPECT_EQ(taps, 1);
      EXPECT_EQ(pinches, 1);
    }
    EXPECT_EQ(view->getVideoView(-1), nullptr);
    EXPECT_EQ(view->getVideoView(9), nullptr);
    EXPECT_EQ(view->localVideoView(), view->getVideoView(0));
    EXPECT_EQ(view->remoteVideoView8(), view->getVideoView(8));
    ASSERT_NE(view->photoButton(), nullptr);
    EXPECT_EQ(view->photoButton()->frame(), c.photo);
    EXPECT_EQ(view->photoButton()->currentImage().name, "ScreenShare");
    EXPECT_EQ(view->photoButton()->cornerRadius(), 6);
    EXPECT_EQ(view->photoButton()->borderWidth(), 0.5);
    EXPECT_EQ(view->photoButton()->borderColor(), std::optional<ui::Color>(ui::Color::white(0.3)));
    EXPECT_EQ(view->photoButton()->backgroundColor(), std::optional<ui::Color>(ui::Color::white(0.1)));
    ASSERT_NE(view->statusLabel(), nullptr);
    EXPECT_EQ(view->statusLabel()->font(), (ui::Font{"Roboto", 16, false}));
    EXPECT_EQ(view->statusLabel()->textColor(), ui::Color::white());
    EXPECT_EQ(view->subviews().back().get(), view->statusLabel());
    // The rooms' views have no buttons of their own.
    EXPECT_EQ(view->hangupButton(), nullptr);
    EXPECT_EQ(view->cameraSwitchButton(), nullptr);
    EXPECT_FALSE(view->isBroadcast());
  }
}

// The pictures by the number of other members n, on a phone of 360 × 720 and a tablet of
// 1024 × 768. Remote 1 sends 640 × 480, remote 2 and the local camera 480 × 640, remote 3
// 320 × 240; each is fitted into its slot keeping its shape.
TEST_F(VideoCallViewTest, SlotsForUpToFourMembersOnPhoneAndTablet) {
  const ui::Rect zero;
  struct Case {
    bool tablet;
    int n;
    // Frames of remote 1, 2, 3 and local; none: hidden.
    std::optional<ui::Rect> r1, r2, r3, local;
  };
  const std::vector<Case> cases = {
      // Phone: remote 1 in the lower half (0, 360, 360, 360): 360 × 270 centred.
      {false, 0, ui::Rect{0, 405, 360, 270}, zero, std::nullopt, ui::Rect{0, 120, 360, 480}},
      {false, 1, ui::Rect{0, 405, 360, 270}, std::nullopt, std::nullopt, ui::Rect{45, 0, 270, 360}},
      // Thirds of 240: remote 2 on top, remote 1 in the middle, the local picture below remote 1.
      {false, 2, ui::Rect{20, 240, 320, 240}, ui::Rect{90, 0, 180, 240}, std::nullopt, ui::Rect{90, 480, 180, 240}},
      {false, 3, ui::Rect{180, 112.5, 180, 135}, ui::Rect{0, 420, 180, 240}, ui::Rect{180, 472.5, 180, 135},
       ui::Rect{0, 60, 180, 240}},
      // Tablet: side by side.
      {true, 0, ui::Rect{512, 192, 512, 384}, zero, std::nullopt, ui::Rect{224, 0, 576, 768}},
      {true, 1, ui::Rect{512, 192, 512, 384}, std::nullopt, std::nullopt, ui::Rect{0, 128.0 / 3, 512, 2048.0 / 3}},
      {true, 2, ui::Rect{512, 0, 512, 384}, ui::Rect{368, 384, 288, 384}, std::nullopt, ui::Rect{112, 0, 288, 384}},
      {true, 3, ui::Rect{512, 0, 512, 384}, ui::Rect{112, 384, 288, 384}, ui::Rect{512, 384, 512, 384},
       ui::Rect{112, 0, 288, 384}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.tablet ? "tablet" : "phone") + " n=" + std::to_string(c.n));
    useCallViewScreen(c.tablet, c.tablet ? 1024 : 360, c.tablet ? 768 : 720);
    makeView();
    view->setUserCount(c.n + 1);
    EXPECT_EQ(ARDVideoCallView::otherMembers(), c.n);
    report(0, {480, 640});
    report(1, {640, 480});
    report(2, {480, 640});
    report(3, {320, 240});
    for (int k = 4; k <= 8; ++k) report(k, {640, 480});
    const std::optional<ui::Rect> want[] = {c.local, c.r1, c.r2, c.r3};
    for (int i = 0; i <= 3; ++i) {
      SCOPED_TRACE("view " + std::to_string(i));
      auto* v = view->getVideoView(i);
      EXPECT_EQ(v->hidden(), !want[i].has_value());
      if (want[i]) expectCallViewFrame(*v, *want[i]);
    }
    for (int k = 4; k <= 8; ++k) EXPECT_TRUE(view->getVideoView(k)->hidden()) << k;
    // The local picture is in front of the first remote one, the sharing button in front of all.
    EXPECT_TRUE(inFrontOf(view->localVideoView(), view->remoteVideoView()));
    EXPECT_TRUE(inFrontOf(view->photoButton(), view->localVideoView()));
  }
}

// Pictures whose size is not known yet stay hidden in the slots; alone in the room the local
// camera fills the screen; a member count of 0 puts the local picture in a 120 × 120 corner.
TEST_F(VideoCallViewTest, SlotsShowOnlyPicturesOfKnownSize) {
  makeView();
  view->setUserCount(2);
  EXPECT_TRUE(view->localVideoView()->hidden());
  EXPECT_TRUE(view->remoteVideoView()->hidden());
  report(1, {640, 480});
  EXPECT_FALSE(view->remoteVideoView()->hidden());
  EXPECT_TRUE(view->localVideoView()->hidden());
  // A zero height keeps it hidden; a width of 0 too.
  report(0, {480, 0});
  EXPECT_TRUE(view->localVideoView()->hidden());
  report(0, {0, 640});
  EXPECT_TRUE(view->localVideoView()->hidden());

  view->setUserCount(1);
  report(0, {360, 720});
  EXPECT_FALSE(view->localVideoView()->hidden());
  expectCallViewFrame(*view->localVideoView(), {0, 0, 360, 720});

  view->setUserCount(0);
  EXPECT_EQ(ARDVideoCallView::otherMembers(), -1);
  // 360 × 720 fitted into (0, 0, 120, 120): 60 × 120 in the middle.
  expectCallViewFrame(*view->localVideoView(), {30, 0, 60, 120});
}

// From five members a grid of three columns: on a 380 × 740 phone cells of 120 × 240, 10 points
// apart; unknown pictures count as 144 × 192 (120 × 160 in a cell, 40 from its top); the local
// camera's 640 × 480 is 120 × 90, 75 from the top. A tenth member has no view.
TEST_F(VideoCallViewTest, GridOfThreeColumnsFromFiveMembers) {
  useCallViewScreen(false, 380, 740);
  struct Case {
    int members;
    std::vector<ui::Rect> frames;  // of the indexes shown, from the local picture on
  };
  const std::vector<Case> cases = {
      {5, {{0, 75, 120, 90}, {130, 40, 120, 160}, {260, 40, 120, 160}, {0, 290, 120, 160}, {130, 290, 120, 160}}},
      {10,
       {{0, 75, 120, 90}, {130, 40, 120, 160}, {260, 40, 120, 160}, {0, 290, 120, 160}, {130, 290, 120, 160},
        {260, 290, 120, 160}, {0, 540, 120, 160}, {130, 540, 120, 160}, {260, 540, 120, 160}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.members) + " members");
    makeView();
    report(0, {640, 480});
    // A picture with a side under 50 is not known yet either.
    report(2, {640, 49});
    view->setUserCount(c.members);
    EXPECT_EQ(view->getVideoSize(1), (ui::Size{144, 192}));
    EXPECT_EQ(view->getVideoSize(2), (ui::Size{144, 192}));
    EXPECT_EQ(view->getVideoSize(0), (ui::Size{640, 480}));
    for (int i = 0; i <= 8; ++i) {
      SCOPED_TRACE("view " + std::to_string(i));
      auto* v = view->getVideoView(i);
      const bool shown = static_cast<size_t>(i) < c.frames.size();
      EXPECT_EQ(v->hidden(), !shown);
      if (shown) expectCallViewFrame(*v, c.frames[static_cast<size_t>(i)]);
    }
  }
}

// A tap enlarges a picture: on a 360 × 720 phone it goes below a row of thumbnails of
// 82.5 × 120 (two rows from six members); on a 1024 × 768 tablet to the right of a column of
// thumbnails 320 wide (two columns of 150 from six members). Unknown pictures are 144 × 192.
TEST_F(VideoCallViewTest, TapEnlargesAPictureBesideThumbnailsAndDoubleTapRestores) {
  struct Case {
    bool tablet;
    int members;
    int tapped;
    std::vector<ui::Rect> frames;  // by index 0..n
  };
  const std::vector<Case> cases = {
      // Phone, 3 members: the picture in (0, 130, 360, 590); thumbnails 82.5 × 110, 5 from the top.
      {false, 3, 1, {{0, 5, 82.5, 110}, {0, 185, 360, 480}, {92.5, 5, 82.5, 110}}},
      // Phone, 6 members: the picture in (0, 260, 360, 460); the fifth thumbnail starts a second row.
      {false, 6, 0,
       {{7.5, 260, 345, 460}, {0, 5, 82.5, 110}, {92.5, 5, 82.5, 110}, {185, 5, 82.5, 110}, {277.5, 5, 82.5, 110},
        {0, 135, 82.5, 110}}},
      // Tablet, 3 members: the picture in (320, 0, 704, 768); thumbnails in 320 × 184.5 slots 194.5 apart.
      {true, 3, 2, {{90.8125, 0, 138.375, 184.5}, {90.8125, 194.5, 138.375, 184.5}, {384, 0, 576, 768}}},
      // Tablet, 6 members: thumbnails in two columns of 150 × 192, rows 202 apart.
      {true, 6, 1,
       {{3, 0, 144, 192}, {384, 0, 576, 768}, {163, 0, 144, 192}, {3, 202, 144, 192}, {163, 202, 144, 192},
        {3, 404, 144, 192}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.tablet ? "tablet" : "phone") + " " + std::to_string(c.members) + " members, tap " +
                 std::to_string(c.tapped));
    useCallViewScreen(c.tablet, c.tablet ? 1024 : 360, c.tablet ? 768 : 720);
    makeView();
    view->setUserCount(c.members);
    ui::Driver driver;
    auto* tapped = view->getVideoView(c.tapped);
    tapped->setHidden(false);
    ASSERT_TRUE(driver.tapView(*tapped));
    for (size_t i = 0; i < c.frames.size(); ++i) {
      SCOPED_TRACE("view " + std::to_string(i));
      expectCallViewFrame(*view->getVideoView(static_cast<int>(i)), c.frames[i]);
    }
    // The tapped picture now takes two taps, which lay the pictures out again.
    ui::TapGestureRecognizer* two = nullptr;
    for (const auto& g : tapped->gestureRecognizers())
      if (auto* t = dynamic_cast<ui::TapGestureRecognizer*>(g.get()); t && t->numberOfTapsRequired() == 2) two = t;
    ASSERT_NE(two, nullptr);
    view->changeframe(c.tapped);
    size_t doubles = 0;
    for (const auto& g : tapped->gestureRecognizers())
      if (auto* t = dynamic_cast<ui::TapGestureRecognizer*>(g.get()); t && t->numberOfTapsRequired() == 2) ++doubles;
    EXPECT_EQ(doubles, 1u);
    two->simulateTap();
    if (c.members >= 5) {
      // Back in the grid: the first cell again.
      const double W = c.tablet ? 1024 : 360, H = c.tablet ? 768 : 720;
      const double cw = (W - 20) / 3, ch = (H - 20) / 3;
      const double scale = std::min(cw / 144, ch / 192);
      expectCallViewFrame(*view->localVideoView(),
                  {(cw - 144 * scale) / 2, (ch - 192 * scale) / 2, 144 * scale, 192 * scale});
    } else {
      // Sizes unknown: the slots hide every picture.
      for (int i = 0; i <= 3; ++i) EXPECT_TRUE(view->getVideoView(i)->hidden()) << i;
    }
  }
}

// A known picture keeps its own shape when enlarged; nothing is enlarged with a member count of 0.
TEST_F(VideoCallViewTest, EnlargedPictureKeepsItsShape) {
  useCallViewScreen(true, 1024, 768);
  makeView();
  report(1, {640, 480});
  view->setUserCount(2);
  view->changeframe(1);
  // 640 × 480 in (320, 0, 704, 768): scale 1.1.
  expectCallViewFrame(*view->remoteVideoView(), {320, 120, 704, 528});
  view->setUserCount(0);
  const ui::Rect before = view->remoteVideoView()->frame();
  view->changeframe(1);
  EXPECT_EQ(view->remoteVideoView()->frame(), before);
}

// A pinch scales the picture by the fingers' scale held within 0.5 and 1.5 of what it was when
// the fingers went down, over 0.3 s; lifting them returns it to that.
TEST_F(VideoCallViewTest, PinchIsHeldWithinHalfAndOneAndAHalf) {
  makeView();
  auto* v = view->remoteVideoView2();
  struct Step {
    ui::GestureState state;
    double scale;
    double want;
  };
  struct Case {
    double start;
    std::vector<Step> steps;
  };
  using S = ui::GestureState;
  const std::vector<Case> cases = {
      {1, {{S::Began, 1, 1}, {S::Changed, 2.5, 1.5}, {S::Changed, 1.5, 1.5}, {S::Changed, 1.2, 1.2},
           {S::Changed, 0.5, 0.5}, {S::Changed, 0.1, 0.5}, {S::Changed, 0.75, 0.75}, {S::Ended, 0.75, 1}}},
      {2, {{S::Began, 1, 2}, {S::Changed, 4, 3}, {S::Changed, 0.2, 1}, {S::Cancelled, 0.2, 2}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("from " + std::to_string(c.start));
    v->setTransform({c.start, 0});
    for (const auto& s : c.steps) {
      SCOPED_TRACE(s.scale);
      view->handlePinchGesture(*v, s.state, s.scale);
      EXPECT_DOUBLE_EQ(v->transform().scale, s.want);
    }
  }
  // The kit's pinch on the picture: half way through the 0.3 s the picture shows half the way.
  v->setTransform({1, 0});
  ui::PinchGestureRecognizer* pinch = nullptr;
  for (const auto& g : v->gestureRecognizers())
    if (auto* p = dynamic_cast<ui::PinchGestureRecognizer*>(g.get())) pinch = p;
  ASSERT_NE(pinch, nullptr);
  pinch->simulatePinch({1, 3});  // began at 1, ended at 3: back to 1
  EXPECT_DOUBLE_EQ(v->transform().scale, 1);
  pinch->simulatePinch({1, 3, 3});  // one change: held at 1.5
  EXPECT_DOUBLE_EQ(v->transform().scale, 1);
  view->handlePinchGesture(*v, S::Began, 1);
  view->handlePinchGesture(*v, S::Changed, 3);
  EXPECT_DOUBLE_EQ(v->presentationTransform().scale, 1);
  platform::RunLoop::main().advance(150ms);
  EXPECT_NEAR(v->presentationTransform().scale, 1.25, 1e-9);
  platform::RunLoop::main().advance(150ms);
  EXPECT_DOUBLE_EQ(v->presentationTransform().scale, 1.5);
}

// A picture reporting size zero is hidden at once (remote picture 1 is not: the slots hide it by
// its stored size); while sharing that is all a report does.
TEST_F(VideoCallViewTest, ZeroSizeReportsHidePicturesButTheFirstRemote) {
  makeView();
  for (int i = 0; i <= 8; ++i) report(i, {640, 480});
  view->setUserCount(4);
  ASSERT_FALSE(view->localVideoView()->hidden());
  view->webrtcDidBtnAction(ui::localizedText("File"));
  ASSERT_TRUE(view->isSharingScreen());
  const ui::Rect frame3 = view->remoteVideoView3()->frame();
  for (int i : {0, 1, 3}) report(i, {0, 0});
  EXPECT_TRUE(view->localVideoView()->hidden());
  EXPECT_FALSE(view->remoteVideoView()->hidden());
  EXPECT_TRUE(view->remoteVideoView3()->hidden());
  EXPECT_EQ(view->remoteVideoView3()->frame(), frame3);
  EXPECT_EQ(view->storedVideoSize(1), (ui::Size{0, 0}));
  report(3, {640, 480});
  EXPECT_FALSE(view->remoteVideoView3()->hidden());
}

// The broadcast layout: one remote picture (tag 10001) fitted over the whole screen, no gestures,
// no sharing button; with buttons a row of three 48-point buttons 16 from the lower left corner.
TEST_F(VideoCallViewTest, BroadcastLayoutFillsTheScreenWithItsOnePicture) {
  makeView(true, false);
  EXPECT_TRUE(view->isBroadcast());
  EXPECT_EQ(view->localVideoView(), nullptr);
  EXPECT_EQ(view->photoButton(), nullptr);
  for (int k = 2; k <= 8; ++k) EXPECT_EQ(view->remoteVideoViewAt(k), nullptr);
  auto* v = view->remoteVideoView();
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(v->tag(), 10001);
  EXPECT_TRUE(v->gestureRecognizers().empty());
  const size_t observers = platform::NotificationCenter::defaultCenter().observerCount("webrtcSreenShare");
  view->setUserCount(3);
  EXPECT_TRUE(v->hidden());
  report(1, {640, 480});
  EXPECT_FALSE(v->hidden());
  expectCallViewFrame(*v, {0, 225, 360, 270});
  report(1, {0, 0});
  EXPECT_TRUE(v->hidden());
  EXPECT_EQ(view->hangupButton()->frame(), ui::Rect(16, 656, 48, 48));
  EXPECT_EQ(view->cameraSwitchButton()->frame(), ui::Rect(80, 656, 48, 48));
  ASSERT_NE(view->beaconButton(), nullptr);
  EXPECT_EQ(view->beaconButton()->frame(), ui::Rect(144, 656, 48, 48));
  EXPECT_TRUE(view->beaconButton()->currentImage().empty());
  // The broadcast view does not listen for the pickers.
  auto other = ARDVideoCallView::createBroadcast(ui::Rect(), true);
  EXPECT_EQ(platform::NotificationCenter::defaultCenter().observerCount("webrtcSreenShare"), observers);
}

// The status text is centred in the view at the size of its text (16-point characters half an
// em wide, lines 1.2 em high).
TEST_F(VideoCallViewTest, StatusLabelIsCentredAtItsTextSize) {
  for (bool broadcast : {false, true}) {
    SCOPED_TRACE(broadcast ? "broadcast" : "standard");
    makeView(broadcast);
    view->statusLabel()->setText("Connecting...");
    view->setUserCount(2);
    // 13 characters of 8 points: 104 × 19.2 around (180, 360).
    expectCallViewFrame(*view->statusLabel(), {128, 350.4, 104, 19.2});
    // A new text is centred when the view is laid out next.
    view->statusLabel()->setText("NoVideoServer");
    view->setNeedsLayout();
    view->layoutIfNeeded();
    expectCallViewFrame(*view->statusLabel(), {128, 350.4, 104, 19.2});
    view->statusLabel()->setText("Connect");
    view->setNeedsLayout();
    view->layoutIfNeeded();
    // 7 characters: 56 wide.
    expectCallViewFrame(*view->statusLabel(), {152, 350.4, 56, 19.2});
  }
}

// With buttons the camera switch (white) and the hang-up button (red, its black icon drawn white)
// tell the room; after releaseAllVariables the room hears nothing and the views are gone.
TEST_F(VideoCallViewTest, ButtonsTellTheRoomUntilTheViewIsReleased) {
  makeView(false, false);
  ASSERT_NE(view->hangupButton(), nullptr);
  EXPECT_EQ(view->hangupButton()->backgroundColor(), std::optional<ui::Color>(ui::Color::redColor()));
  EXPECT_EQ(view->hangupButton()->cornerRadius(), 24);
  EXPECT_EQ(view->hangupButton()->currentImage().name, "ic_call_end_black_24dp.png");
  EXPECT_EQ(view->hangupButton()->tintColor(), std::optional<ui::Color>(ui::Color::white()));
  EXPECT_EQ(view->cameraSwitchButton()->backgroundColor(), std::optional<ui::Color>(ui::Color::white()));
  EXPECT_EQ(view->cameraSwitchButton()->currentImage().name, "ic_switch_video_black_24dp.png");
  view->hangupButton()->sendActionsForControlEvents(ui::ControlEvent::TouchUpInside);
  view->cameraSwitchButton()->sendActionsForControlEvents(ui::ControlEvent::TouchUpInside);
  EXPECT_EQ(room.heard, (std::vector<std::string>{"hangup", "switch camera"}));

  std::weak_ptr<ui::View> local = view->localVideoView()->self();
  view->releaseAllVariables();
  EXPECT_EQ(view->localVideoView(), nullptr);
  EXPECT_EQ(view->remoteVideoView8(), nullptr);
  EXPECT_EQ(view->statusLabel(), nullptr);
  EXPECT_TRUE(local.expired());
  view->hangupButton()->sendActionsForControlEvents(ui::ControlEvent::TouchUpInside);
  view->setUserCount(3);
  EXPECT_EQ(room.heard.size(), 2u);
}

// A track's pictures reach the video views that render it: counted, their camera stamp read, a
// new size told to the view on the main loop (which lays the pictures out); a track removed, or
// none, shows nothing more; after an empty frame the same size is told again.
TEST_F(VideoCallViewTest, TracksRenderIntoTheVideoViews) {
  makeView();
  view->setUserCount(2);
  auto* v = view->remoteVideoView();
  auto track = std::make_shared<RTCVideoTrack>("ARDAMSv0", nullptr);
  v->addToTrack(track);
  v->addToTrack(track);
  EXPECT_TRUE(v->isRenderingTrack(track.get()));
  auto frame = &call_view_test::cameraPicture;
  track->deliverFrame(frame(320, 240, 7, true));
  // Shown once although added twice; the size is told on the main loop.
  EXPECT_EQ(v->picturesShown(), 1);
  EXPECT_EQ(v->lastStamp(), MS_CAMERA_STAMP_BACK | 7);
  EXPECT_EQ(view->remoteVideoSize(), (ui::Size{0, 0}));
  platform::RunLoop::main().runPending();
  EXPECT_EQ(view->remoteVideoSize(), (ui::Size{320, 240}));
  EXPECT_FALSE(v->hidden());
  // 320 × 240 in the lower half of the 360 × 720 phone.
  expectCallViewFrame(*v, {0, 405, 360, 270});
  EXPECT_EQ(v->snapshot().width(), 320);
  EXPECT_EQ(v->snapshot().height(), 240);

  // The room clears the size while it changes the track; the same size comes again.
  view->setRemoteVideoSize({});
  v->renderEmptyFrame();
  EXPECT_TRUE(v->snapshot().empty());
  track->deliverFrame(frame(320, 240, 8, false));
  platform::RunLoop::main().runPending();
  EXPECT_EQ(view->remoteVideoSize(), (ui::Size{320, 240}));
  EXPECT_EQ(v->lastStamp(), 8);

  // A frame too short for its size is dropped.
  track->deliverFrame(RTCVideoFrame{320, 240, std::vector<uint8_t>(100)});
  EXPECT_EQ(v->picturesShown(), 2);
  v->removeFromTrack(track);
  EXPECT_FALSE(v->isRenderingTrack(track.get()));
  track->deliverFrame(frame(640, 480, 9, false));
  EXPECT_EQ(v->picturesShown(), 2);
  // A track outliving its view renders nowhere.
  auto other = std::make_shared<RTCVideoTrack>("remote", nullptr);
  view->remoteVideoView2()->addToTrack(other);
  view->releaseAllVariables();
  other->deliverFrame(frame(320, 240, 1, false));
  platform::RunLoop::main().runPending();
  EXPECT_EQ(view->storedVideoSize(2), (ui::Size{0, 0}));
}

// A 4 × 2 picture, white (luma 235) in its left half and black (luma 16) in its right, no colour.
RTCVideoFrame halvesPicture() {
  return RTCVideoFrame{4, 2, {235, 235, 16, 16, 235, 235, 16, 16, 128, 128, 128, 128}};
}

// The red of |p| at (x, y).
int redAt(const ui::Picture& p, int x, int y) { return static_cast<int>((p.argbAt(x, y) >> 16) & 0xff); }

// A mirrored video view draws its picture with left and right swapped, in its snapshot and on the
// window; the rooms' local view starts mirrored (the front camera) and the camera switch turns it
// off and on.
TEST_F(VideoCallViewTest, TheFrontCamerasLocalPictureIsDrawnMirrored) {
  RTCEAGLVideoView plain;
  plain.renderFrame(halvesPicture());
  ui::Picture shown = plain.snapshot();
  ASSERT_EQ(shown.width(), 4);
  for (int y = 0; y < 2; ++y) {
    EXPECT_GE(redAt(shown, 0, y), 250);
    EXPECT_GE(redAt(shown, 1, y), 250);
    EXPECT_LE(redAt(shown, 2, y), 5);
    EXPECT_LE(redAt(shown, 3, y), 5);
  }
  plain.setMirrored(true);
  ui::Picture mirrored = plain.snapshot();
  for (int y = 0; y < 2; ++y) {
    EXPECT_LE(redAt(mirrored, 0, y), 5);
    EXPECT_LE(redAt(mirrored, 1, y), 5);
    EXPECT_GE(redAt(mirrored, 2, y), 250);
    EXPECT_GE(redAt(mirrored, 3, y), 250);
  }

  // Alone in the room, the port's local picture fills the 360 × 720 screen: 360 × 180, 270 down.
  showWindow();
  ARDVideoCallViewPort port(false, nullptr);
  port.view()->setFrame(ui::Screen::main().bounds());
  window->rootViewController()->view()->addSubview(port.view());
  port.setUserCount(1);
  auto track = std::make_shared<RTCVideoTrack>("ARDAMSv0", nullptr);
  port.addToTrack(0, track);
  track->deliverFrame(halvesPicture());
  platform::RunLoop::main().runPending();
  RTCEAGLVideoView* local = port.callView()->localVideoView();
  expectCallViewFrame(*local, {0, 270, 360, 180});
  EXPECT_TRUE(port.localMirrored());
  EXPECT_NE(port.callView()->dump().find("localVideoView tag 1000 shown, frame 0,270,360,180, 4x2, 1 shown, stamp "),
            std::string::npos);
  // Points 135 and 225 across lie on the middles of the picture's second and third columns.
  ui::Picture screen = ui::rasterizeWindow(*window);
  EXPECT_LE(redAt(screen, 135, 360), 5);
  EXPECT_GE(redAt(screen, 225, 360), 250);
  EXPECT_NE(port.callView()->dump().find(", mirrored\n"), std::string::npos) << port.callView()->dump();
  port.setLocalMirrored(false);
  EXPECT_FALSE(local->mirrored());
  screen = ui::rasterizeWindow(*window);
  EXPECT_GE(redAt(screen, 135, 360), 250);
  EXPECT_LE(redAt(screen, 225, 360), 5);
  EXPECT_EQ(port.callView()->dump().find("mirrored"), std::string::npos);
  port.releaseAllVariables();
}

// The sharing button's alert offers File, PhotoGallery and Cancel; a choice opens the share window
// (the file board or the photo grid in a navigation controller) above every other window, key and
// shown, writes "webrtcSreenShare" and tells the room; while it is open the pictures stay where
// they are; either picker notification closes it, after 0.3 s out to the right.
TEST_F(VideoCallViewTest, ShareWindowOpensFromTheAlertAndClosesOnEitherNotification) {
  ARDVideoCallView::setShareFilePageMaker([] { return std::make_shared<StandInPage>("FileBoard"); });
  ARDVideoCallView::setSharePhotoPageMaker([] { return std::make_shared<StandInPage>("PhotoGrid"); });
  struct Case {
    bool tablet;
    const char* choice;
    const char* page;
    const char* closing;
    ui::Rect open, closed;
  };
  const std::vector<Case> cases = {
      {false, "File", "FileBoard", "webrtcSreenPopFileDismiss", {0, 0, 360, 720}, {360, 0, 0, 720}},
      {false, "PhotoGallery", "PhotoGrid", "webrtcSreenShare", {0, 0, 360, 720}, {360, 0, 0, 720}},
      // A 3:4 pane at the right edge of 1024 × 768, sliding out to 2/3 of the width off the edge.
      {true, "File", "FileBoard", "webrtcSreenShare", {448, 0, 576, 768}, {1024, 0, 2048.0 / 3, 768}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.tablet ? "tablet " : "phone ") + c.choice);
    useCallViewScreen(c.tablet, c.tablet ? 1024 : 360, c.tablet ? 768 : 720);
    makeView();
    room = {};
    for (int i = 0; i <= 8; ++i) report(i, {640, 480});
    view->setUserCount(2);
    auto top = std::make_shared<ui::Window>(ui::Rect(0, 0, 10, 10));
    top->setWindowLevel(ui::WindowLevelStatusBar);

    ui::Driver driver;
    ASSERT_TRUE(driver.tapView(*view->photoButton()));
    auto alert = std::dynamic_pointer_cast<ui::AlertController>(window->rootViewController()->presentedViewController());
    ASSERT_NE(alert, nullptr);
    EXPECT_EQ(alert->alertTitle(), std::optional<std::string>(ui::localizedText("ScreenShare")));
    EXPECT_EQ(alert->message(), std::nullopt);
    ASSERT_EQ(alert->actions().size(), 3u);
    for (size_t i = 0; i < 3; ++i)
      EXPECT_EQ(alert->actions()[i]->title(), ui::localizedText(std::vector<std::string>{"File", "PhotoGallery", "Cancel"}[i]));
    EXPECT_EQ(alert->actions()[0]->style(), ui::AlertActionStyle::Default);
    EXPECT_EQ(alert->actions()[2]->style(), ui::AlertActionStyle::Cancel);
    ASSERT_TRUE(alert->tapAction(ui::localizedText(c.choice)));
    platform::RunLoop::main().runPending();

    ASSERT_TRUE(view->isSharingScreen());
    EXPECT_TRUE(Preference::readBool("webrtcSreenShare"));
    ui::Window* share = view->shareWindow();
    ASSERT_NE(share, nullptr);
    EXPECT_EQ(room.heard, (std::vector<std::string>{"switch screen"}));
    EXPECT_EQ(room.windows, (std::vector<ui::Window*>{share}));
    EXPECT_TRUE(share->isKeyWindow());
    EXPECT_FALSE(share->hidden());
    EXPECT_EQ(share->windowLevel(), ui::WindowLevelStatusBar + 1);
    expectCallViewFrame(*share, c.open);
    auto nav = std::dynamic_pointer_cast<ui::NavigationController>(share->rootViewController());
    ASSERT_NE(nav, nullptr);
    EXPECT_EQ(nav->topViewController()->kind(), c.page);

    // Frozen: a member joining moves nothing.
    const ui::Rect local = view->localVideoView()->frame();
    view->setUserCount(4);
    EXPECT_EQ(view->localVideoView()->frame(), local);

    auto held = share->self();
    platform::NotificationCenter::defaultCenter().post(c.closing);
    EXPECT_FALSE(view->isSharingScreen());
    EXPECT_FALSE(Preference::readBool("webrtcSreenShare"));
    EXPECT_EQ(room.windows, (std::vector<ui::Window*>{share, share}));
    expectCallViewFrame(*share, c.closed);
    EXPECT_FALSE(share->hidden());
    platform::RunLoop::main().advance(300ms);
    EXPECT_TRUE(held->hidden());
    EXPECT_EQ(view->shareWindow(), nullptr);
    // Not sharing: the notifications change nothing; the next count lays the pictures out again.
    platform::NotificationCenter::defaultCenter().post("webrtcSreenShare");
    platform::NotificationCenter::defaultCenter().post("webrtcSreenPopFileDismiss");
    EXPECT_EQ(room.heard.size(), 2u);
    view->setUserCount(5);
    EXPECT_NE(view->localVideoView()->frame(), local);
  }
}

// Cancel opens nothing; a choice the view does not know opens nothing; with no page maker the
// window shows a plain page whose close ends the sharing; the view listens once per notification.
TEST_F(VideoCallViewTest, ShareChoicesWithoutAWindow) {
  auto& center = platform::NotificationCenter::defaultCenter();
  const size_t before = center.observerCount("webrtcSreenPopFileDismiss");
  makeView();
  EXPECT_EQ(center.observerCount("webrtcSreenPopFileDismiss"), before + 1);
  EXPECT_EQ(center.observerCount("webrtcSreenShare"), before + 1);
  view->screenShareAction();
  auto alert = std::dynamic_pointer_cast<ui::AlertController>(window->rootViewController()->presentedViewController());
  ASSERT_NE(alert, nullptr);
  ASSERT_TRUE(alert->tapAction("Cancel"));
  platform::RunLoop::main().runPending();
  EXPECT_FALSE(view->isSharingScreen());
  view->webrtcDidBtnAction("Music");
  EXPECT_FALSE(view->isSharingScreen());
  EXPECT_FALSE(Preference::readBool("webrtcSreenShare"));
  EXPECT_TRUE(room.heard.empty());

  view->webrtcDidBtnAction(ui::localizedText("PhotoGallery"));
  ASSERT_NE(view->shareWindow(), nullptr);
  ui::Driver driver;
  ASSERT_TRUE(driver.tap("shareClose"));
  EXPECT_FALSE(view->isSharingScreen());
  EXPECT_EQ(room.heard, (std::vector<std::string>{"switch screen", "switch screen"}));
  view->removeFromSuperview();
  view.reset();
  platform::RunLoop::main().advance(300ms);
  EXPECT_EQ(center.observerCount("webrtcSreenPopFileDismiss"), before);
}

}  // namespace
