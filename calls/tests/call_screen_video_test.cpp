// The call screen's video side over the recording VoIP library on the manual clock: the pan pad's
// directions, its stop command and its answers (only the current peer's, only to a request), zoom
// and pan, the orientations and the engine's rotation, the camera switch, the keypad's digits and
// tones, the controls that hide, the command's message id and the statistics overlay.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <sstream>

#include "calls/tests/call_screen_fixture.h"
#include "channel/dq_socket.h"
#include "kwvoip/core/call.h"
#include "kwvoip/media/ms_camera.h"
#include "kwvoip/media/ms_video.h"
#include "kwvoip/rtp/msgb.h"
#include "platform/paths.h"
#include "store/preference.h"
#include "ui/alert_controller.h"
#include "ui/application.h"
#include "ui/gesture.h"
#include "ui/navigation_controller.h"

namespace {

using namespace std::chrono_literals;

class CallScreenVideoTest : public calltest::CallScreenFixture {
 public:
  // A one-to-one video call with Bob (1002) on the screen, its media running.
  DQCallVideo& videoCall() {
    voip->setVideoDevices({"AV Capture: Back Camera", "AV Capture: Front Camera", "StaticImage: Static picture"});
    DQCall::instance().startService(0);
    voip->raiseRegistration(2);
    TovoManager::instance().setUseVideoCall(true);
    auto b = std::make_shared<DQCallingBoard>();
    b->setCurrentIdx(1002);
    b->setDirection(2);
    present(b);
    voip->setCurrentCall(voip->makeCall("bob", true));
    board->displayVideoCall();
    EXPECT_NE(board->video(), nullptr);
    return *board->video();
  }
  // The engine entries from |from| on that begin with |prefix|.
  std::vector<std::string> entries(const std::string& prefix, size_t from = 0) const {
    std::vector<std::string> out;
    auto all = voip->calls();
    for (size_t i = from; i < all.size(); ++i) {
      if (all[i].rfind(prefix, 0) == 0) out.push_back(all[i]);
    }
    return out;
  }
  std::vector<std::string> jsons() const {
    std::vector<std::string> out;
    for (const auto& c : commands) out.push_back(c.json);
    return out;
  }
};

TEST_F(CallScreenVideoTest, PanPadArrowsFollowTheOrientation) {
  struct Case {
    int64_t orientation;
    const char* pressed;
    const char* sent;  // "" for nothing
  };
  const std::vector<Case> cases = {
      {1, "up", ""},       {1, "down", ""},      {1, "left", "right"}, {1, "right", "left"},
      {4, "up", "right"},  {4, "down", "left"},  {4, "left", ""},      {4, "right", ""},
      {3, "up", "left"},   {3, "down", "right"}, {3, "left", ""},      {3, "right", ""},
  };
  auto& v = videoCall();
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.orientation) + " " + c.pressed);
    v.iPhoneConfigureOrientation(c.orientation);
    commands.clear();
    v.keepMoveAction(c.pressed);
    if (*c.sent == 0) {
      EXPECT_TRUE(commands.empty());
    } else {
      ASSERT_EQ(commands.size(), 1u);
      EXPECT_EQ(commands[0].peer, 1002);
      EXPECT_EQ(nlohmann::json::parse(commands[0].json), (nlohmann::json{{"cmd", "videoPtz"}, {"direction", c.sent}}));
    }
  }
}

TEST_F(CallScreenVideoTest, ReleaseSendsStopHalfASecondLater) {
  auto& v = videoCall();
  for (const char* released : {"up", "down", "left", "right", "stop"}) {
    SCOPED_TRACE(released);
    commands.clear();
    v.stopMoveAction(released);
    advance(499ms);
    EXPECT_TRUE(commands.empty());
    advance(1ms);
    ASSERT_EQ(commands.size(), 1u);
    EXPECT_EQ(nlohmann::json::parse(commands[0].json), (nlohmann::json{{"cmd", "videoPtz"}, {"direction", "stop02"}}));
  }
  commands.clear();
  v.stopMoveAction("centre");
  advance(1s);
  EXPECT_TRUE(commands.empty());
}

TEST_F(CallScreenVideoTest, CommandIdIsTheLocalTimeAsHHmmss) {
  EXPECT_EQ(ptzMessageId(13, 5, 9), 130509);
  EXPECT_EQ(ptzMessageId(0, 0, 7), 7);
  auto& v = videoCall();
  const auto wall = std::chrono::system_clock::from_time_t(1700000000);
  clock->setWall(wall);
  v.RequestShowControlKeyBoard();
  ASSERT_EQ(commands.size(), 1u);
  const std::time_t t = 1700000000;
  std::ostringstream digits;
  digits << std::put_time(std::localtime(&t), "%H%M%S");
  EXPECT_EQ(commands[0].msgId, std::stoi(digits.str()));
}

TEST_F(CallScreenVideoTest, PanPadAnswersCountOnlyFromThePeerToARequest) {
  auto& v = videoCall();
  // Before any request: an accept is no answer.
  v.videoPtzFrom(1002, "accept");
  EXPECT_FALSE(v.padShown());
  v.RequestShowControlKeyBoard();
  EXPECT_EQ(jsons(), std::vector<std::string>{R"({"cmd":"videoPtz","msg":"request"})"});
  EXPECT_TRUE(v.requestPending());
  // A third user's forged accept, a request and a move are ignored.
  v.videoPtzFrom(1009, "accept");
  v.videoPtzFrom(1002, "request");
  v.videoPtzFrom(1002, "");
  EXPECT_FALSE(v.padShown());
  EXPECT_TRUE(alerts.empty());
  v.videoPtzFrom(1002, "refuse");
  EXPECT_FALSE(v.padShown());
  EXPECT_EQ(alerts, std::vector<std::string>{ui::localizedText("Zuna3S") + "|对方拒绝了你的请求|" + ui::localizedText("I know")});
  // Asked again; now accepted: the pad shows, the peer is remembered and the button toggles it.
  v.RequestShowControlKeyBoard();
  v.videoPtzFrom(1002, "accept");
  EXPECT_TRUE(v.padShown());
  EXPECT_EQ(Preference::readInt("Agree"), 1002);
  commands.clear();
  v.RequestShowControlKeyBoard();
  EXPECT_FALSE(v.padShown());
  v.RequestShowControlKeyBoard();
  EXPECT_TRUE(v.padShown());
  EXPECT_TRUE(commands.empty());
}

// The pad on the screen of a call with our guard device: its button shows it at once, without
// asking; then a finger on each arrow in each orientation, lifted inside.
TEST_F(CallScreenVideoTest, PadArrowsReachThePeerRemappedAndReleasesStopHalfASecondLater) {
  struct Case {
    int64_t orientation;
    const char* arrow;
    const char* sent;  // "" for no move
  };
  // Portrait pans with left and right (mirrored); on its side with up and down, turned.
  const Case cases[] = {
      {1, "up", ""},      {1, "down", ""},     {1, "left", "right"}, {1, "right", "left"},
      {3, "up", "left"},  {3, "down", "right"}, {3, "left", ""},      {3, "right", ""},
      {4, "up", "right"}, {4, "down", "left"},  {4, "left", ""},      {4, "right", ""},
  };
  Preference::writeIntWithVal("IHaveAGuard", 1002);
  auto& v = videoCall();
  v.adjustButtonsVideo();
  MoveView* pad = v.moveButtonView();
  ASSERT_NE(pad, nullptr);
  EXPECT_TRUE(pad->hidden());
  EXPECT_EQ(pad->frame(), ui::Rect(10, board->speakerToggle()->frame().height() + 20, 120, 120));
  ASSERT_TRUE(v.controlButton()->handleTap());
  EXPECT_FALSE(pad->hidden());
  EXPECT_EQ(v.controlButton()->currentImage().name, "keyboardhidden");
  EXPECT_TRUE(commands.empty());  // no request to our own guard
  const std::map<std::string, ui::Button*> arrows = {
      {"up", &pad->upButton()}, {"down", &pad->downButton()}, {"left", &pad->leftButton()}, {"right", &pad->rightButton()}};
  const auto stop = nlohmann::json{{"cmd", "videoPtz"}, {"direction", "stop02"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.orientation) + " " + c.arrow);
    v.iPhoneConfigureOrientation(c.orientation);
    commands.clear();
    ui::Button& arrow = *arrows.at(c.arrow);
    ASSERT_TRUE(arrow.touchDown());
    advance(2s);  // held: nothing repeats
    const size_t moves = *c.sent ? 1 : 0;
    ASSERT_EQ(commands.size(), moves);
    if (moves) EXPECT_EQ(nlohmann::json::parse(commands[0].json), (nlohmann::json{{"cmd", "videoPtz"}, {"direction", c.sent}}));
    ASSERT_TRUE(arrow.touchUp(true));
    advance(499ms);
    EXPECT_EQ(commands.size(), moves);
    advance(1ms);
    ASSERT_EQ(commands.size(), moves + 1);
    EXPECT_EQ(commands.back().peer, 1002);
    EXPECT_EQ(nlohmann::json::parse(commands.back().json), stop);
  }
  // The centre: a stop without a move. Two releases in a row (the second of up in portrait, no
  // move): two stops, each half a second after its release.
  v.iPhoneConfigureOrientation(1);
  commands.clear();
  ASSERT_TRUE(pad->bigButton().touchDown());
  ASSERT_TRUE(pad->bigButton().touchUp(true));
  advance(200ms);
  ASSERT_TRUE(pad->upButton().touchDown());
  ASSERT_TRUE(pad->upButton().touchUp(true));
  advance(300ms);
  EXPECT_EQ(jsons(), std::vector<std::string>{stop.dump()});
  advance(200ms);
  EXPECT_EQ(jsons(), (std::vector<std::string>{stop.dump(), stop.dump()}));
  // The button hides the pad again.
  ASSERT_TRUE(v.controlButton()->handleTap());
  EXPECT_TRUE(pad->hidden());
  EXPECT_EQ(v.controlButton()->currentImage().name, "keyboard");
}

// The two buttons at the top of a video call: the share choice at 10, 10 and the pad's button
// beside it, both of the toggles' size and look; the share button stays over later views.
TEST_F(CallScreenVideoTest, ShareAndPadButtonsSitAtTheTopAndTheShareButtonStaysInFront) {
  auto& v = videoCall();
  EXPECT_EQ(v.screenShareButton(), nullptr);
  v.adjustButtonsVideo();
  const ui::Size toggle = board->speakerToggle()->frame().size;
  struct Case {
    ui::Button* button;
    ui::Rect frame;
    const char* image;
    const char* id;
  };
  const Case cases[] = {
      {v.screenShareButton(), ui::Rect(10, 10, toggle.width, toggle.height), "ScreenShare", "screenShare"},
      {v.controlButton(), ui::Rect(toggle.width + 20, 10, toggle.width, toggle.height), "keyboard", "ptzControl"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    ASSERT_NE(c.button, nullptr);
    EXPECT_EQ(c.button->superview(), board->view().get());
    EXPECT_EQ(c.button->frame(), c.frame);
    EXPECT_EQ(c.button->currentImage().name, c.image);
    EXPECT_EQ(c.button->accessibilityIdentifier(), c.id);
    EXPECT_EQ(c.button->backgroundColor(), ui::Color::rgb(1, 1, 1, 0.1));
    EXPECT_EQ(c.button->borderWidth(), 0.5);
    EXPECT_EQ(c.button->borderColor(), ui::Color::rgb(1, 1, 1, 0.3));
    EXPECT_EQ(c.button->cornerRadius(), 6);
  }
  // A second report of running streams adds nothing.
  ui::Button* share = v.screenShareButton();
  const size_t count = board->view()->subviews().size();
  v.adjustButtonsVideo();
  EXPECT_EQ(v.screenShareButton(), share);
  EXPECT_EQ(board->view()->subviews().size(), count);
  // A tap opens the share choice.
  ASSERT_TRUE(share->handleTap());
  auto alert = std::dynamic_pointer_cast<ui::AlertController>(board->presentedViewController());
  ASSERT_NE(alert, nullptr);
  EXPECT_EQ(alert->alertTitle(), ui::localizedText("ScreenShare"));
  // A view put over the screen: the next layout of the video brings the share button, then the
  // debug and statistics labels, back over it; a room's picture goes under the buttons at the top.
  auto above = [&](const std::shared_ptr<ui::View>& cover) {
    const auto& subs = board->view()->subviews();
    auto at = [&](const ui::View* x) {
      return std::find_if(subs.begin(), subs.end(), [x](const auto& s) { return s.get() == x; }) - subs.begin();
    };
    const auto n = static_cast<std::ptrdiff_t>(subs.size());
    return at(cover.get()) < at(share) && at(share) == n - 3 && at(board->debugLabel()) == n - 2 &&
           at(board->infoLabel()) == n - 1;
  };
  auto cover = std::make_shared<ui::View>(ui::Rect(0, 0, 50, 50));
  board->view()->addSubview(cover);
  EXPECT_FALSE(above(cover));
  v.iPhoneConfigureOrientation(3);
  EXPECT_TRUE(above(cover));
  board->view()->addSubview(cover);
  v.configureOrientation(1);
  EXPECT_TRUE(above(cover));
  auto room = std::make_shared<ui::View>(ui::Rect(0, 0, 10, 10));
  v.videoCallView(room);
  const auto& subs = board->view()->subviews();
  const std::vector<ui::View*> top = {share, v.controlButton(), v.moveButtonView()};
  std::vector<ui::View*> last;
  for (size_t i = subs.size() - 3; i < subs.size(); ++i) last.push_back(subs[i].get());
  EXPECT_EQ(last, top);
}

TEST_F(CallScreenVideoTest, AFingerSlidOffAnArrowSendsNoStop) {
  Preference::writeIntWithVal("IHaveAGuard", 1002);
  auto& v = videoCall();
  v.adjustButtonsVideo();
  ASSERT_TRUE(v.controlButton()->handleTap());
  ui::Button& left = v.moveButtonView()->leftButton();
  ASSERT_TRUE(left.touchDown());
  ASSERT_TRUE(left.touchUp(false));
  advance(2s);
  EXPECT_EQ(jsons(), std::vector<std::string>{R"({"cmd":"videoPtz","direction":"right"})"});
}

TEST_F(CallScreenVideoTest, TheStopCarriesTheTimeOfTheRelease) {
  auto& v = videoCall();
  // Released 0.3 s before a full second: sent in the next one, with the release's id.
  const std::time_t t = 1700000000;
  clock->setWall(std::chrono::system_clock::from_time_t(t) - 300ms);
  v.stopMoveAction("stop");
  advance(500ms);
  ASSERT_EQ(commands.size(), 1u);
  const std::time_t released = t - 1;
  std::ostringstream digits;
  digits << std::put_time(std::localtime(&released), "%H%M%S");
  EXPECT_EQ(commands[0].msgId, std::stoi(digits.str()));
}

// Only our own guard device opens the pad unasked: any other peer is asked first.
TEST_F(CallScreenVideoTest, OnlyOurGuardDeviceOpensThePadUnasked) {
  Preference::writeIntWithVal("IHaveAGuard", 1009);  // a guard device, but not this peer
  auto& v = videoCall();
  v.adjustButtonsVideo();
  ASSERT_TRUE(v.controlButton()->handleTap());
  EXPECT_TRUE(v.moveButtonView()->hidden());
  EXPECT_EQ(v.controlButton()->currentImage().name, "keyboard");
  EXPECT_EQ(jsons(), std::vector<std::string>{R"({"cmd":"videoPtz","msg":"request"})"});
  // The guard device's forged accept is no answer; the peer's is: the pad shows, remembered.
  v.videoPtzFrom(1009, "accept");
  EXPECT_TRUE(v.moveButtonView()->hidden());
  v.videoPtzFrom(1002, "accept");
  EXPECT_FALSE(v.moveButtonView()->hidden());
  EXPECT_EQ(v.controlButton()->currentImage().name, "keyboardhidden");
  EXPECT_EQ(Preference::readInt("Agree"), 1002);
}

// With the channel logged out the pad's commands are dropped, not kept for later.
TEST_F(CallScreenVideoTest, PadCommandsLoggedOutAreDroppedNotQueued) {
  DQCallVideoHooks hooks;  // the program's own channel
  hooks.alert = [](const std::string&, const std::string&, const std::string&) {};
  DQCallVideo::setHooks(std::move(hooks));
  DQSocket::resetForTesting();
  auto& channel = DQSocket::getTCPScoket();
  channel.setLogged(false);
  Preference::writeIntWithVal("IHaveAGuard", 1002);
  auto& v = videoCall();
  v.adjustButtonsVideo();
  ASSERT_TRUE(v.controlButton()->handleTap());
  MoveView* pad = v.moveButtonView();
  ASSERT_TRUE(pad->leftButton().touchDown());
  ASSERT_TRUE(pad->leftButton().touchUp(true));
  advance(1s);
  EXPECT_TRUE(channel.pendingListForTesting().empty());
  // Logged in again: only what is pressed now goes out.
  channel.setLogged(true);
  advance(1s);
  EXPECT_TRUE(channel.pendingListForTesting().empty());
  ASSERT_TRUE(pad->rightButton().touchDown());
  const auto pending = channel.pendingListForTesting();
  ASSERT_EQ(pending.size(), 1u);
  EXPECT_EQ(pending[0].rfind("800/", 0), 0u) << pending[0];
  EXPECT_NE(pending[0].find(R"("left")"), std::string::npos) << pending[0];
  channel.setLogged(false);
  DQSocket::resetForTesting();
}

// Asked for, the camera's captures and each new stamp of the remote view (not the preview) are
// logged, for latency figures between programs; by default nothing is.
TEST_F(CallScreenVideoTest, CameraStampsAreLoggedOnlyWhenAsked) {
  EXPECT_FALSE(platform::Config().videoStampsLog());
  auto config = std::make_shared<platform::Config>();
  config->apply("video.stamps.log = on\n");
  platform::Config::setCurrent(config);
  auto& v = videoCall();
  auto* observer = ms_camera_capture_observer.load();
  ASSERT_NE(observer, nullptr);
  observer(5);
  YuvPicture pic{};
  msgb* m = ms_yuv_buf_alloc(&pic, 320, 240);
  for (int n : {7, 7, 8}) {
    ms_camera_draw(&pic, n, false);
    for (DQVideoView* view : {v.display(), v.preview()}) view->sink()->on_picture(view->sink()->user_data, &pic);
  }
  msgb_free(m);
  auto count = [&](const std::string& text) {
    size_t n = 0;
    for (size_t at = logs.find(text); at != std::string::npos; at = logs.find(text, at + 1)) ++n;
    return n;
  };
  EXPECT_EQ(count("camera captured stamp 5\n"), 1u);
  EXPECT_EQ(count("display shown stamp 7\n"), 1u);
  EXPECT_EQ(count("display shown stamp 8\n"), 1u);
  EXPECT_EQ(v.display()->lastStamp(), 8);
  ms_camera_capture_observer = nullptr;
}

TEST_F(CallScreenVideoTest, PinchZoomsInSteps) {
  auto& v = videoCall();
  for (int i = 0; i < 60; ++i) v.handlePinchGesture(1.3, false);
  EXPECT_NEAR(v.lastScaleValue(), 2.2f, 1e-4);
  for (int i = 0; i < 200; ++i) v.handlePinchGesture(1.3, false);
  EXPECT_FLOAT_EQ(v.lastScaleValue(), 5.0f);
  for (int i = 0; i < 80; ++i) v.handlePinchGesture(0.7, false);
  EXPECT_NEAR(v.lastScaleValue(), 1.0f, 1e-4);
  v.handlePinchGesture(0.7, false);
  EXPECT_FLOAT_EQ(v.lastScaleValue(), 1.0f);
  const size_t before = voip->calls().size();
  v.handlePinchGesture(1.3, true);  // the gesture's end changes nothing
  EXPECT_TRUE(entries("call_zoom_video", before).empty());
  v.handlePinchGesture(1.3, false);
  v.handleLongPressGesture();
  EXPECT_FLOAT_EQ(v.lastScaleValue(), 1.0f);
  EXPECT_EQ(entries("call_zoom_video").back(), "call_zoom_video 1.00 1.00 1.00");
}

TEST_F(CallScreenVideoTest, FingerJumpOnlyMovesTheTouchPoint) {
  auto& v = videoCall();
  const double w = Preference::screenWidth(), h = Preference::screenHeight();
  v.touchesMoved(w * 0.5, h * 0.5);  // from (0, 0): a jump in both directions
  EXPECT_EQ(v.center(), (std::pair<float, float>{0, 0}));
  const size_t before = voip->calls().size();
  v.touchesMoved(w * 0.52, h * 0.5);  // e moves by 0.02 to the right: the centre moves left
  EXPECT_NEAR(v.center().first, -0.02f, 1e-5);
  EXPECT_NEAR(v.center().second, 0.0f, 1e-5);
  EXPECT_EQ(entries("call_zoom_video", before).size(), 1u);
  v.touchesMoved(w * 0.9, h * 0.1);  // a jump again
  EXPECT_NEAR(v.center().first, -0.02f, 1e-5);
  EXPECT_EQ(entries("call_zoom_video", before).size(), 1u);
}

TEST_F(CallScreenVideoTest, DeviceOrientationTurnsTheVideo) {
  struct Case {
    const char* name;
    int device;
    int64_t orientation;
    int rotation;
  };
  const std::vector<Case> cases = {
      {"portrait", 1, 1, 0},        {"landscape-right", 4, 3, 90}, {"landscape-left", 3, 4, 270},
      {"upside down", 2, 4, 270},   {"face up", 5, 4, 270},        {"face down", 6, 4, 270},
      {"undetermined", 0, 4, 270},
  };
  auto& v = videoCall();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(videoOrientationForDevice(c.device), c.orientation);
    v.iPhoneConfigureOrientation(1);
    const size_t before = voip->calls().size();
    v.changeDeviceOrientation(c.device);
    EXPECT_EQ(v.orientationNum(), c.orientation);
    EXPECT_EQ(entries("core_set_device_rotation", before),
              std::vector<std::string>{"core_set_device_rotation " + std::to_string(c.rotation)});
    // The stream is refreshed only when the rotation changed.
    EXPECT_EQ(entries("core_update_call", before).size(), c.rotation == 0 ? 0u : 1u);
  }
}

TEST_F(CallScreenVideoTest, CameraToggleSwitchesBetweenFrontAndBack) {
  auto& v = videoCall();
  EXPECT_EQ(v.currentCamId(), "AV Capture: Front Camera");
  EXPECT_EQ(v.nextCamId(), "AV Capture: Back Camera");
  voip->setCurrentCall(nullptr);
  v.buttonSwitchCam();  // not in a call: nothing
  EXPECT_EQ(v.currentCamId(), "AV Capture: Front Camera");
  voip->setCurrentCall(voip->makeCall("bob", true));
  const size_t before = voip->calls().size();
  v.buttonSwitchCam();
  EXPECT_EQ(v.currentCamId(), "AV Capture: Back Camera");
  EXPECT_EQ(v.nextCamId(), "AV Capture: Front Camera");
  EXPECT_EQ(entries("core_update_call", before), std::vector<std::string>{"core_update_call"});
  v.buttonSwitchCam();
  EXPECT_EQ(v.currentCamId(), "AV Capture: Front Camera");
}

TEST_F(CallScreenVideoTest, KeypadSendsItsDigitAndPlaysItsToneWhileHeld) {
  DQCall::instance().startService(1);
  voip->raiseRegistration(2);
  auto b = std::make_shared<DQCallingBoard>();
  b->setDirection(2);
  present(b);
  auto* keypadToggle = board->toggles().back();
  ASSERT_EQ(keypadToggle->accessibilityIdentifier(), "keypad");
  board->onToggleFrom(true, *keypadToggle);
  auto* pad = board->video()->keyPad();
  ASSERT_NE(pad, nullptr);
  EXPECT_EQ(pad->frame(), ui::Rect((Preference::screenWidth() - 280) / 2, 120, 280, 250));
  const std::string keys = "123456789*0#";
  for (size_t i = 0; i < keys.size(); ++i) {
    SCOPED_TRACE(std::string(1, keys[i]));
    auto* key = dynamic_cast<ui::Control*>(pad->subviews()[i].get());
    ASSERT_NE(key, nullptr);
    EXPECT_EQ(key->frame(), ui::Rect(double(i % 3) * 90 + 5, double(i / 3) * 60 + 5, 90, 60));
    const size_t before = voip->calls().size();
    key->touchDown();
    EXPECT_EQ(entries("core_", before), (std::vector<std::string>{std::string("core_send_dtmf ") + keys[i],
                                                                   std::string("core_play_dtmf ") + keys[i] + " -1"}));
    key->touchUp(i % 2 == 0);
    EXPECT_EQ(entries("core_stop_dtmf", before).size(), 1u);
  }
  board->onToggleFrom(false, *keypadToggle);
  EXPECT_EQ(board->video()->keyPad(), nullptr);
}

TEST_F(CallScreenVideoTest, ControlsHideFiveSecondsAfterTheStreamsRunAndComeBackOnATap) {
  videoCall();
  const ui::Rect shown = board->buttonRow()->frame();
  board->kernelMessageForUserWithMessage(7, "bob", "Streams running");
  auto* cam = board->toggles()[0];
  EXPECT_EQ(cam->accessibilityIdentifier(), "camera");
  EXPECT_FALSE(cam->isHidden());
  advance(4s);
  EXPECT_EQ(board->buttonRow()->frame(), shown);
  advance(1s);
  EXPECT_EQ(board->buttonRow()->frame(), ui::Rect(shown.x(), Preference::screenHeight(), shown.width(), 20));
  board->video()->showButtons();
  EXPECT_EQ(board->buttonRow()->frame(), shown);
  advance(5s);
  EXPECT_TRUE(board->video()->buttonsHidden());
}

TEST_F(CallScreenVideoTest, OverlayTextComesFromOneFlagWord) {
  // opus (6), relay sent 3, ICE sent 1, relay received 2, ICE received 1.
  const uint32_t flags = (6u << 8) | 3u | (1u << 2) | (2u << 4) | (1u << 6);
  EXPECT_EQ(callDebugOverlayText(flags, true, 640, 480, 512, 15, 14, 100, 99),
            "Codec:opus  P2P:YES\nRelay/Sent:3 Recv:2\nICE/Sent:1 Recv:1\nVideo (640x480)\nBitrate:  512 FPS:15 "
            "DISPLAY:14,\n mSN:100 rSN:99");
  struct Case {
    uint32_t kind;
    const char* codec;
  };
  for (const auto& c : std::vector<Case>{{1, "AMR"}, {2, "speex"}, {3, "PCMA"}, {4, "PCMU"}, {5, "Unknown"}, {6, "opus"}, {0, "Unknown"}}) {
    EXPECT_EQ(callDebugOverlayText(c.kind << 8, false, 0, 0, 0, 0, 0, 0, 0).substr(0, 6 + std::string(c.codec).size()),
              std::string("Codec:") + c.codec);
  }
  auto& v = videoCall();
  voip->debugFlags_ = int(flags);
  voip->videoSize_ = 352u | (uint64_t(288) << 32);
  voip->stats_.slot[20] = 300;
  voip->stats_.slot[21] = 40;
  voip->stats_.slot[22] = 30;
  v.debugProcedure();
  voip->stats_.slot[21] = 55;
  voip->stats_.slot[22] = 44;
  const std::string second = v.debugProcedure();
  EXPECT_NE(second.find("Video (352x288)\nBitrate:  300 FPS:15 DISPLAY:14,"), std::string::npos) << second;
}

}  // namespace

namespace {

TEST_F(CallScreenVideoTest, TurningThePhoneTurnsTheVideo) {
  videoCall();
  const size_t before = voip->calls().size();
  platform::Device::setOrientation(platform::DeviceOrientation::LandscapeLeft);
  platform::NotificationCenter::defaultCenter().post("UIDeviceOrientationDidChangeNotification");
  platform::RunLoop::main().runPending();
  EXPECT_EQ(board->video()->orientationNum(), 4);
  EXPECT_EQ(entries("core_set_device_rotation", before), std::vector<std::string>{"core_set_device_rotation 270"});
  platform::Device::setOrientation(platform::DeviceOrientation::Portrait);
}

}  // namespace

namespace {

TEST_F(CallScreenVideoTest, OverlayIsRefreshedEverySecondInDebugMode) {
  for (bool debug : {true, false}) {
    SCOPED_TRACE(debug ? "debug mode" : "normal mode");
    Preference::writeStringWithVal("myMood", debug ? "testing!!!!" : "testing");
    videoCall();
    voip->debugFlags_ = 4 << 8;  // PCMU
    board->kernelMessageForUserWithMessage(7, "bob", "Streams running");
    advance(1s);
    const std::string dumped = driver.dump();
    EXPECT_EQ(dumped.find("Codec:PCMU  P2P:NO") != std::string::npos, debug) << dumped;
    board->endCalling();
    advance(2s);
  }
}

}  // namespace

namespace {

TEST_F(CallScreenVideoTest, SharingHandsTheDrawnWindowToTheCameraSource) {
  auto& v = videoCall();
  auto window = std::make_shared<ui::Window>(ui::Rect(0, 0, 40, 30));
  window->setBackgroundColor(ui::Color::rgb(1, 0, 0));
  const size_t before = voip->calls().size();
  v.setScreenSharing(true, window);
  EXPECT_TRUE(v.sharing());
  v.setScreenSharing(false);
  EXPECT_FALSE(v.sharing());
  EXPECT_EQ(entries("core_set_share_window", before),
            (std::vector<std::string>{"core_set_share_window window 1", "core_set_share_window none 0"}));
}

// The share choice: an alert of three actions; "File" brings a window with the files of Documents
// over the screen (sliding in at the right on a tablet), which the camera source sends; the
// page's close button flips sharing off and the window slides out and goes. The program's own
// photo grid, when installed, takes the place of the plain one.
TEST_F(CallScreenVideoTest, ShareChoiceBringsThePageWindowThatTheCameraSends) {
  struct Grid : ui::ViewController {
    std::string kind() const override { return "ProgramPhotoGrid"; }
  };
  struct Case {
    bool tablet;
    const char* action;
    const char* page;
    bool photoGridInstalled = false;
  };
  const Case cases[] = {{false, "File", "ShareFilePage"},
                        {true, "File", "ShareFilePage"},
                        {false, "PhotoGallery", "SharePhotoPage"},
                        {false, "PhotoGallery", "ProgramPhotoGrid", true},
                        {true, "PhotoGallery", "ProgramPhotoGrid", true}};
  std::filesystem::create_directories(platform::Paths::documents());
  std::ofstream(platform::Paths::documents() / "notes.pdf") << "shared notes";
  std::ofstream(platform::Paths::documents() / "beach.jpg") << "a picture";
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.page) + (c.tablet ? " on a tablet" : " on a phone"));
    platform::Device::setState(c.tablet ? platform::Device::tablet() : platform::Device::phone());
    if (c.photoGridInstalled) {
      DQCallVideo::setSharePhotoPageMaker([] { return std::make_shared<Grid>(); });
    } else {
      DQCallVideo::setSharePhotoPageMaker(nullptr);
    }
    auto& v = videoCall();
    const double W = Preference::screenWidth(), H = Preference::screenHeight();
    v.screenShareAction();
    auto alert = std::dynamic_pointer_cast<ui::AlertController>(board->presentedViewController());
    ASSERT_NE(alert, nullptr);
    EXPECT_EQ(alert->alertTitle(), ui::localizedText("ScreenShare"));
    std::vector<std::string> titles;
    for (const auto& a : alert->actions()) titles.push_back(a->title());
    EXPECT_EQ(titles, (std::vector<std::string>{ui::localizedText("File"), ui::localizedText("PhotoGallery"),
                                                 ui::localizedText("Cancel")}));
    const size_t before = voip->calls().size();
    ASSERT_TRUE(alert->tapAction(ui::localizedText(c.action)));
    driver.settle();
    ASSERT_TRUE(v.sharing());
    ui::Window* window = v.shareWindow();
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(window->isKeyWindow());
    for (auto* other : ui::Application::shared().windows()) {
      if (other != window) EXPECT_LT(other->windowLevel(), window->windowLevel());
    }
    auto nav = std::dynamic_pointer_cast<ui::NavigationController>(window->rootViewController());
    ASSERT_NE(nav, nullptr);
    ASSERT_EQ(nav->viewControllers().size(), 1u);
    EXPECT_EQ(nav->viewControllers()[0]->kind(), c.page);
    const std::string shown = ui::Driver::dumpWindow(*window);
    if (std::string(c.page) == "ShareFilePage") {
      // Every user file, one line each.
      EXPECT_NE(shown.find("Label #sharedFile \"notes.pdf\""), std::string::npos) << shown;
      EXPECT_NE(shown.find("Label #sharedFile \"beach.jpg\""), std::string::npos) << shown;
    } else if (!c.photoGridInstalled) {
      // The pictures only, in squares of a quarter of the width less the 1-point gaps.
      std::vector<ui::View*> items;
      for (auto& sub : nav->viewControllers()[0]->view()->subviews()) {
        if (sub->accessibilityIdentifier() == "sharedPhoto") items.push_back(sub.get());
      }
      ASSERT_EQ(items.size(), 1u) << shown;
      const double side = (W - 3) / 4;
      EXPECT_EQ(items[0]->frame(), ui::Rect(0, 64, side, side));
    }
    const double w = H * 480 / 640;
    EXPECT_EQ(window->frame(), c.tablet ? ui::Rect(W - w, 0, w, H) : ui::Rect(0, 0, W, H));
    EXPECT_EQ(entries("core_set_share_window", before), std::vector<std::string>{"core_set_share_window window 1"});
    if (c.tablet) EXPECT_EQ(entries("core_set_device_rotation", before), std::vector<std::string>{"core_set_device_rotation 0"});

    platform::NotificationCenter::defaultCenter().post("fileBtnAction");
    driver.settle();
    EXPECT_FALSE(v.sharing());
    EXPECT_EQ(window->frame().width(), 0);
    EXPECT_FALSE(window->isHidden());
    advance(300ms);
    // Slid out, the window is gone.
    EXPECT_EQ(v.shareWindow(), nullptr);
    const auto windows = ui::Application::shared().windows();
    EXPECT_EQ(std::count(windows.begin(), windows.end(), window), 0);
    EXPECT_EQ(entries("core_set_share_window", before),
              (std::vector<std::string>{"core_set_share_window window 1", "core_set_share_window none 0"}));
    board->endCalling();
    advance(2s);
    DQCallingBoard::resetForTesting();
  }
  DQCallVideo::setSharePhotoPageMaker(nullptr);
}

// The room toggle of a conference screen opens the room of "ChatroomHost" (the broadcast room
// when "conferenceBroadcast" is set) with the loudspeaker on; the room's view fills the screen
// under the control row; toggled again the room hangs up and its view goes.
TEST_F(CallScreenVideoTest, VideoRoomToggleOpensAndEndsTheRoomOfTheHost) {
  struct Room : DQVideoRoomController {
    std::vector<std::string>* log;
    explicit Room(std::vector<std::string>* l) : log(l) {}
    void hangup() override { log->push_back("hangup"); }
    void setDismiss(bool d) override { log->push_back(d ? "dismiss yes" : "dismiss no"); }
    void dismissBoardVariables() override { log->push_back("board variables cleared"); }
  };
  std::vector<std::string> log;
  std::weak_ptr<DQCallVideo> delegate;
  DQCallVideoHooks h;
  h.send800 = [](int32_t, int32_t, const std::string&) {};
  h.openVideoRoom = [&](bool broadcast, const std::string& room, std::weak_ptr<DQCallVideo> screen) {
    log.push_back(std::string(broadcast ? "broadcast " : "mesh ") + room);
    delegate = screen;
    return std::make_shared<Room>(&log);
  };
  DQCallVideo::setHooks(h);
  for (bool broadcast : {false, true}) {
    SCOPED_TRACE(broadcast ? "broadcast" : "mesh");
    log.clear();
    Preference::writeBoolWithVal("conferenceBroadcast", broadcast);
    host();
    DQUIFlipButton* toggle = nullptr;
    for (auto* t : board->toggles()) {
      if (t->accessibilityIdentifier() == "videoConf") toggle = t;
    }
    ASSERT_NE(toggle, nullptr);
    board->onToggleFrom(true, *toggle);
    EXPECT_EQ(log, (std::vector<std::string>{broadcast ? "broadcast 1234" : "mesh 1234", "dismiss no"}));
    EXPECT_TRUE(DQCallingBoard::videoRoomActive());
    EXPECT_TRUE(toggle->isChecked());
    EXPECT_TRUE(board->speakerToggle()->isChecked());
    auto screen = delegate.lock();
    ASSERT_EQ(screen.get(), board->video());
    screen->videoCallView(std::make_shared<ui::View>(ui::Rect(0, 0, 10, 10)));
    auto* room = screen->videoConferenceView();
    ASSERT_NE(room, nullptr);
    EXPECT_EQ(room->frame(), ui::Rect(0, 0, board->width(), board->height()));
    EXPECT_EQ(room->backgroundColor(), std::optional<ui::Color>(ui::Color::black()));
    const auto& views = board->view()->subviews();
    EXPECT_EQ(views.back().get(), board->buttonRow());
    EXPECT_EQ(views[views.size() - 2].get(), room);

    board->onToggleFrom(false, *toggle);
    EXPECT_EQ(log, (std::vector<std::string>{broadcast ? "broadcast 1234" : "mesh 1234", "dismiss no", "hangup",
                                             "dismiss yes", "board variables cleared"}));
    EXPECT_FALSE(DQCallingBoard::videoRoomActive());
    EXPECT_FALSE(toggle->isChecked());
    EXPECT_FALSE(board->speakerToggle()->isChecked());
    EXPECT_EQ(screen->videoConferenceView(), nullptr);
    board->endCalling();
    advance(2s);
    DQCallingBoard::resetForTesting();
  }
}

// The video frames by orientation: a phone of 375 by 667 (S 375, L 667) and a tablet of 1024 by
// 768; the tablet's call lays them out as it starts (landscape).
TEST_F(CallScreenVideoTest, VideoFramesFollowTheOrientationOnPhoneAndTablet) {
  struct Case {
    int orientation;
    bool tablet;
    ui::Rect view, display, preview;
  };
  const Case cases[] = {
      {4, false, {0, 0, 667, 375}, {0, 0, 667, 375}, {295, 200, 105, 105}},
      {3, false, {0, 0, 667, 375}, {0, 0, 667, 375}, {295, 200, 105, 105}},
      {1, false, {0, 0, 375, 667}, {0, -40, 375, 747}, {260, 552, 105, 105}},
      {4, true, {0, 0, 1024, 768}, {0, 0, 1024, 768}, {150, 520, 210, 210}},
      {3, true, {0, 0, 1024, 768}, {0, 0, 1024, 768}, {150, 520, 210, 210}},
      {1, true, {0, 0, 1024, 768}, {0, -40, 1024, 848}, {535, 659, 140, 210}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.orientation) + (c.tablet ? " tablet" : " phone"));
    const auto f = c.tablet ? videoFramesFor(c.orientation, true, 1024, 768) : videoFramesFor(c.orientation, false, 375, 667);
    ASSERT_TRUE(f.valid);
    EXPECT_EQ(f.view, c.view);
    EXPECT_EQ(f.display, c.display);
    EXPECT_EQ(f.preview, c.preview);
  }
  EXPECT_FALSE(videoFramesFor(2, true, 1024, 768).valid);

  platform::Device::setState(platform::Device::tablet());
  auto& v = videoCall();
  const auto want = videoFramesFor(4, true, Preference::screenWidth(), Preference::screenHeight());
  EXPECT_EQ(v.videoCallView()->frame(), want.view);
  EXPECT_EQ(v.display()->frame(), want.display);
  EXPECT_EQ(v.preview()->frame(), want.preview);
  v.configureOrientation(1);
  EXPECT_EQ(v.display()->frame(), ui::Rect(0, -40, Preference::screenWidth(), Preference::screenHeight() + 80));
  EXPECT_EQ(v.preview()->frame(), ui::Rect(535, 659, 140, 210));
}

// The kit's gestures on the video view reach the zoom, the pan and the controls: a pinch through
// 60 growing steps zooms to 2.2, a long press back to 1, a finger moving 2 % of the width moves
// the centre, a tap brings the hidden controls back.
TEST_F(CallScreenVideoTest, KitGesturesOnTheVideoZoomPanAndShowTheControls) {
  auto& v = videoCall();
  ui::View* view = v.videoCallView();
  ASSERT_NE(view, nullptr);
  ui::PinchGestureRecognizer* pinch = nullptr;
  ui::LongPressGestureRecognizer* press = nullptr;
  ui::TapGestureRecognizer* tap = nullptr;
  ui::TouchGestureRecognizer* finger = nullptr;
  for (const auto& g : view->gestureRecognizers()) {
    if (auto* p = dynamic_cast<ui::PinchGestureRecognizer*>(g.get())) pinch = p;
    if (auto* p = dynamic_cast<ui::LongPressGestureRecognizer*>(g.get())) press = p;
    if (auto* p = dynamic_cast<ui::TapGestureRecognizer*>(g.get())) tap = p;
    if (auto* p = dynamic_cast<ui::TouchGestureRecognizer*>(g.get())) finger = p;
  }
  ASSERT_TRUE(pinch && press && tap && finger);
  // Began at 1, 60 changes growing, ended: 1 + 60 x 0.02.
  std::vector<double> scales{1.0};
  for (int i = 1; i <= 60; ++i) scales.push_back(1.0 + i * 0.01);
  scales.push_back(1.6);
  ASSERT_TRUE(pinch->simulatePinch(scales));
  EXPECT_NEAR(v.lastScaleValue(), 2.2f, 1e-4);
  ASSERT_TRUE(press->simulateLongPress());
  EXPECT_FLOAT_EQ(v.lastScaleValue(), 1.0f);
  EXPECT_EQ(entries("call_zoom_video").back(), "call_zoom_video 1.00 1.00 1.00");

  const double w = Preference::screenWidth(), h = Preference::screenHeight();
  // Down in the middle, then 2 % of the width to the right (away from the preview's corner).
  ASSERT_TRUE(finger->simulateTouches({{w * 0.3, h * 0.5}, {w * 0.3, h * 0.5}, {w * 0.32, h * 0.5}}));
  // The long press left the centre at 1: the finger moves it 0.02 to the left.
  EXPECT_NEAR(v.center().first, 0.98f, 1e-5);
  EXPECT_NEAR(v.center().second, 1.0f, 1e-5);

  v.hideButtons();
  EXPECT_TRUE(v.buttonsHidden());
  ASSERT_TRUE(tap->simulateTap({w / 2, h / 2}));
  EXPECT_FALSE(v.buttonsHidden());
}

}  // namespace
