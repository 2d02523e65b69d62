// The video side of the call screen and its toggles: the remote and local video views on the
// media engine's display sinks, zoom and pan of the remote picture, the camera switch, the
// video's rotation with the device, the pan pad that steers the peer's camera, screen sharing,
// the DTMF keypad, the loudspeaker and microphone switches and the statistics overlay.
//
// Thread rule: everything runs on the main loop, except the views' picture callbacks, which run
// on the engine's video ticker and only touch the views' counters.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "calls/move_view.h"
#include "kwvoip/media/ms_camera.h"
#include "kwvoip/media/ms_display.h"
#include "platform/notification_center.h"
#include "platform/run_loop.h"
#include "service/sms_parse.h"
#include "ui/canvas.h"
#include "ui/view.h"

class DQCallingBoard;
struct KWVoip;
struct SharedPicture;

// A video view given to the engine as a native window: it counts the pictures shown and reads
// the camera stamp of the newest one; it keeps that picture for snapshots.
class DQVideoView : public ui::View {
 public:
  DQVideoView(ui::Rect frame, std::string id);
  MSDisplaySink* sink() { return &sink_; }
  int picturesShown() const { return shown_.load(); }
  // The newest picture's stamp (frame number, MS_CAMERA_STAMP_BACK for the back camera); -1 none.
  int lastStamp() const { return stamp_.load(); }
  int pictureWidth() const { return width_.load(); }
  int pictureHeight() const { return height_.load(); }
  // The newest picture, converted to RGBA; none before the first.
  ui::Picture snapshot() const;
  std::string kind() const override { return "DQVideoView"; }
  std::string visibleText() const override;

 private:
  static void onPicture(void* self, const YuvPicture* pic);
  MSDisplaySink sink_{};
  std::atomic<int> shown_{0}, stamp_{-1}, width_{0}, height_{0};
  mutable std::mutex mu_;
  std::vector<uint8_t> y_, u_, v_;
};

// The statistics overlay's text from the engine's packed flag word, its ICE state, the received
// video size and the statistics of this second.
std::string callDebugOverlayText(uint32_t flags, bool p2p, int width, int height, int bitrate, int fps, int display,
                                 int sentSeq, int recvSeq);
// The message id of commands to the peer: the local time "HHmmss" read as a number.
int32_t ptzMessageId(int hour, int minute, int second);
// The direction a pan-pad arrow sends in an orientation (1, 3 or 4); empty for none.
std::string ptzDirection(const std::string& pressed, int64_t orientationNum);
// The orientation of the phone's video for a device orientation (1 portrait, 4 landscape-right,
// anything else landscape-left 4... see the source): 1, 3 or 4.
int64_t videoOrientationForDevice(int deviceOrientation);

class DQCallVideo;

// A video room over the call (a mesh room, or a broadcast room): it hands its video view to the
// screen (DQCallVideo::videoCallView) and hangs up when the screen lets it go.
class DQVideoRoomController {
 public:
  virtual ~DQVideoRoomController() = default;
  virtual void hangup() = 0;
  virtual void setDismiss(bool dismiss) = 0;
  virtual void dismissBoardVariables() = 0;
};

// The frames of the video view, the remote picture and the preview for an interface orientation
// (1 portrait, 3 or 4 landscape) on a phone or a tablet of screen W by H; not valid for others.
struct VideoFrames {
  bool valid = false;
  ui::Rect view, display, preview;
};
VideoFrames videoFramesFor(int interfaceOrientation, bool tablet, double W, double H);

// What the video side needs of the channel. Unset hooks reach the program's own.
struct DQCallVideoHooks {
  // Signalling command 800 with a JSON dictionary (DQSocket::send800MsgIDDictionary); dropped
  // while the channel is not logged in.
  std::function<void(int32_t peer, int32_t msgId, const std::string& json)> send800;
  // The refusal alert of a pan-pad request (title, message, button).
  std::function<void(const std::string& title, const std::string& message, const std::string& button)> alert;
  // A video room controller for room |room| (the broadcast one with |broadcast|) with |screen| as
  // its delegate; none when the program has no video rooms.
  std::function<std::shared_ptr<DQVideoRoomController>(bool broadcast, const std::string& room,
                                                       std::weak_ptr<DQCallVideo> screen)>
      openVideoRoom;
};

class DQCallVideo : public DQsmsParseDelegate, public moveViewDelegate, public std::enable_shared_from_this<DQCallVideo> {
 public:
  static constexpr platform::Duration kControlsHide = std::chrono::seconds(5);
  static constexpr platform::Duration kStopDelay = std::chrono::milliseconds(500);
  static constexpr float kZoomIn = 0.02f, kZoomOut = 0.05f, kZoomMin = 1.0f, kZoomMax = 5.0f;
  static constexpr float kFingerJump = 0.05f;

  static void setHooks(DQCallVideoHooks hooks);
  // Sets only the video room maker of the hooks (the program's rooms).
  static void setOpenVideoRoom(decltype(DQCallVideoHooks::openVideoRoom) open);
  // Make the pages the share choices open: "File" (the program's file manager, browsing) and
  // "PhotoGallery" (the program's photo grid); unset, plain pages of the files and of the pictures
  // of Documents.
  using SharePageMaker = std::function<std::shared_ptr<ui::ViewController>()>;
  static void setShareFilePageMaker(SharePageMaker maker);
  static void setSharePhotoPageMaker(SharePageMaker maker);
  static void resetForTesting();

  explicit DQCallVideo(std::weak_ptr<DQCallingBoard> board);
  ~DQCallVideo() override;

  // The bridge reports a video call: the views are set up at once (on the main loop) and the
  // loudspeaker goes on.
  void displayVideoCall();
  void initVideoView();
  bool isVideoCall() const { return isVideoCall_; }
  DQVideoView* display() const { return mDisplay_.get(); }
  DQVideoView* preview() const { return mPreview_.get(); }
  ui::View* videoCallView() const { return mVideoCallView_.get(); }

  // Controls over the video: shown when the streams run, hidden 5 s later; a tap brings them back.
  void adjustButtonsVideo();
  void showButtons();
  void hideButtons();
  bool buttonsHidden() const { return buttonsHidden_; }

  // Cameras.
  void initCameraSetting();
  void buttonSwitchCam();
  void switchingCamera();
  const std::string& currentCamId() const { return currentCamId_; }
  const std::string& nextCamId() const { return nextCamId_; }

  // Rotation with the device (phone) or the interface (tablet).
  void changeDeviceOrientation(int deviceOrientation);
  // The device's current orientation as its code (1 portrait, 2 upside down, 3 landscape-left,
  // 4 landscape-right).
  static int deviceOrientationCode();
  void iPhoneConfigureOrientation(int64_t n);
  void configureOrientation(int interfaceOrientation);
  int64_t orientationNum() const { return orientationNum_; }
  // The engine's device rotation in degrees (0 without an engine).
  int deviceRotation() const;

  // Zoom and pan of the remote picture.
  void handlePinchGesture(double scale, bool ended);
  void handleLongPressGesture();
  // A finger at (x, y) screen points, over the preview or over the remote picture.
  void touchesMoved(double x, double y);
  float lastScaleValue() const { return lastScaleValue_; }
  std::pair<float, float> center() const { return {cx_, cy_}; }

  // The pan pad: hidden under its button ("keyboard") until the peer is our guard device, has
  // accepted before, or accepts a request; then the button shows or hides it ("keyboardhidden"
  // while shown).
  void RequestShowControlKeyBoard();
  // A "videoPtz" command from |sender| ("accept", "request", a refusal, or empty for a move):
  // only the current peer's answer to a pending request counts. Any thread.
  void videoPtzFrom(int32_t sender, const std::string& msg) override;
  // The peer accepted: it is remembered in "Agree" and the pad shows.
  void showTheControlKeyboard() override;
  // The peer refused: an alert says so.
  void canNotShowTheControlKeyboard() override;
  // The pad's reports: an arrow put down sends the peer one move (remapped by the orientation);
  // an arrow or the centre lifted sends "stop02" half a second later.
  void keepMoveAction(const std::string& direction) override;
  void stopMoveAction(const std::string& direction) override;
  bool padShown() const { return padShown_; }
  bool requestPending() const { return requestPending_; }
  MoveView* moveButtonView() const { return moveButtonView_.get(); }
  ui::Button* controlButton() const { return controlButton_.get(); }
  ui::Button* screenShareButton() const { return screenShareBtn_.get(); }
  // After each layout of the video: the share button and the debug and statistics labels in front.
  void keepButtonsOnTop();

  // Screen sharing: the engine sends |window|'s picture in place of the camera while on.
  void setScreenSharing(bool on, std::shared_ptr<ui::Window> window = nullptr);
  bool sharing() const { return switchShareScreen_; }
  // The share choice: an alert with "File", "PhotoGallery" and "Cancel" over the screen.
  void screenShareAction();
  // A choice (or the pages' "fileBtnAction"): sharing flips; on, a window with the chosen page
  // comes over the screen (sliding in at the right on a tablet), off, it slides out and goes.
  void didBtnAction(const std::string& title);
  // The page of a choice, the root of a navigation controller: the files of Documents, or the
  // photo grid.
  std::shared_ptr<ui::ViewController> chooseBoardByAction(const std::string& title);
  // The pages' "fileBtnDismiss": sharing flips and the window slides out.
  void dissmissShareWindow();
  ui::Window* shareWindow() const { return shareWindow_.get(); }

  // The video room toggle: a room over the call (its controller from the hooks) or its end;
  // returns the toggle's new value. The loudspeaker follows it.
  bool videoRoomToggle();
  // A call with a computer reached its streams: the mesh room of "ChatroomHost" over the call.
  void openComputerRoom();
  // The room's controller hands over its view: it fills the screen under the control row.
  void videoCallView(std::shared_ptr<ui::View> view);
  void videoConferenceHangup();
  ui::View* videoConferenceView() const { return videoConferenceView_.get(); }

  // The keypad and its tones.
  void createKeyPad();
  void removeKeyPad();
  ui::View* keyPad() const { return pad_.get(); }
  void onTouchDownDTMF(char digit);
  void onTouchUpDTMF();

  // The loudspeaker and the microphone of the current call.
  void switchingSpeaker(bool on);
  void audioMute(bool muted);

  // The statistics overlay's text of this second (empty without an engine).
  std::string debugProcedure();

  void stop();

 private:
  static const DQCallVideoHooks& hooks();
  std::shared_ptr<DQCallingBoard> board() const { return board_.lock(); }
  void sendPtz(const std::string& json);
  void sendPtz(const std::string& json, int32_t msgId);
  // The message id of a command sent now.
  static int32_t ptzMessageIdNow();
  void showPad(bool shown);
  void zoom(float cx, float cy, float factor);
  void layoutPhone(int64_t n);
  void startHideTimer();
  // Opens the room of "ChatroomHost" (the broadcast one with |broadcast|); false without rooms.
  bool openVideoRoom(bool broadcast);
  // The kit's recognisers on the video view: pinch, long press, tap and the finger.
  void addGestures(ui::View& view);

  std::weak_ptr<DQCallingBoard> board_;
  bool isVideoCall_ = false, buttonsHidden_ = false, padShown_ = false, requestPending_ = false;
  bool switchShareScreen_ = false;
  std::shared_ptr<ui::View> mVideoCallView_, pad_;
  std::shared_ptr<DQVideoView> mDisplay_, mPreview_;
  std::string currentCamId_, nextCamId_;
  int64_t orientationNum_ = 1;
  float lastScaleValue_ = 1.0f, cx_ = 0, cy_ = 0, lastE_ = 0, lastF_ = 0;
  platform::TimerPtr hideTimer_;
  // One stop per release, each half a second after it.
  std::vector<platform::TimerPtr> stopTimers_;
  std::shared_ptr<MoveView> moveButtonView_;
  std::shared_ptr<ui::Button> controlButton_, screenShareBtn_;
  std::shared_ptr<ui::Window> shareWindow_;
  std::shared_ptr<DQVideoRoomController> videoConfController_;
  std::shared_ptr<ui::View> videoConferenceView_;
  platform::ScopedObserver fileActionObserver_, fileDismissObserver_;
  void hideShareWindow(std::function<void()> done);
  MSShareWindow shareSource_{};
  // What the camera source sends while sharing (kept past the engine's last read).
  std::shared_ptr<SharedPicture> sharedPicture_;
  int prevFrames_ = 0, prevDisplays_ = 0;
  platform::ScopedObserver orientationObserver_;
};
