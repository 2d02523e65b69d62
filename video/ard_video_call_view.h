// The picture of a video room: the local camera picture and up to eight remote pictures placed by
// the number of room members, a status label and a screen-sharing button (the standard layout of
// the mesh room), or one remote picture over the whole screen (the broadcast layout). A tap
// enlarges a picture, a double tap restores the arrangement, a pinch zooms a picture while the
// fingers stay down; screen sharing opens a file or photo page in a window of its own, which the
// room then sends as its video.
//
// Thread rule: everything runs on the main loop, except the video views' picture callbacks, which
// run on the WebRTC back end's thread, only touch the views' counters and post size changes to the
// main loop.
#pragma once

#include <array>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/notification_center.h"
#include "platform/run_loop.h"
#include "ui/canvas.h"
#include "ui/controls.h"
#include "ui/gesture.h"
#include "ui/view.h"
#include "ui/view_controller.h"
#include "ui/window.h"
#include "video/webrtc/rtc_peer_connection.h"

class RTCEAGLVideoView;

class RTCEAGLVideoViewDelegate {
 public:
  virtual ~RTCEAGLVideoViewDelegate() = default;
  // videoView:didChangeVideoSize: — the view's picture has a new size (on the main loop).
  virtual void videoViewDidChangeVideoSize(RTCEAGLVideoView& videoView, ui::Size size) = 0;
};

// A video view: a renderer of video tracks. It counts the pictures shown, reads the camera stamp
// of the newest one and keeps that picture for snapshots; when a picture's size differs from the
// last one it tells its delegate on the main loop.
class RTCEAGLVideoView : public ui::View, public ui::PictureSource {
 public:
  explicit RTCEAGLVideoView(ui::Rect frame = {}, platform::RunLoop& loop = platform::RunLoop::main());
  ~RTCEAGLVideoView() override;

  // Not owned; cleared by whoever goes first.
  RTCEAGLVideoViewDelegate* delegate() const { return delegate_; }
  void setDelegate(RTCEAGLVideoViewDelegate* delegate) { delegate_ = delegate; }

  // Renderer side. addToTrack: shows |track|'s pictures from now on (a track added twice shows
  // once); removeFromTrack: its pictures are no longer shown. No track is kept alive by the view.
  void addToTrack(const std::shared_ptr<RTCVideoTrack>& track);
  void removeFromTrack(const std::shared_ptr<RTCVideoTrack>& track);
  bool isRenderingTrack(const RTCVideoTrack* track) const;
  // One picture (any thread): counted, kept, and a new size reported.
  void renderFrame(const RTCVideoFrame& frame);
  // renderFrame: with an empty frame: the view shows no picture until the next one (counters stay).
  void renderEmptyFrame();

  // What the view shows (thread-safe).
  int picturesShown() const;
  // The newest picture's camera stamp (frame number, MS_CAMERA_STAMP_BACK for the back camera); -1 none.
  int lastStamp() const;
  // The newest picture's size; zero before the first or after an empty frame.
  ui::Size pictureSize() const;
  // The picture drawn as in a mirror (left and right swapped), as the front camera's local
  // picture is shown; off at first (thread-safe).
  void setMirrored(bool mirrored);
  bool mirrored() const;
  // The newest picture as RGBA, as shown (mirrored or not); none when no picture is shown.
  ui::Picture snapshot() const;
  ui::Picture shownPicture() const override { return snapshot(); }

  std::string kind() const override { return "RTCEAGLVideoView"; }
  std::string visibleText() const override;

 private:
  struct Shared;
  platform::RunLoop& loop_;
  RTCEAGLVideoViewDelegate* delegate_ = nullptr;
  // Shared with the renderers on the tracks, which may outlive the view.
  std::shared_ptr<Shared> shared_;
};

class ARDVideoCallView;

// The room's side of the view, in this order of the original protocol.
class ARDVideoCallViewDelegate {
 public:
  virtual ~ARDVideoCallViewDelegate() = default;
  // The camera-switch button.
  virtual void videoCallViewDidSwitchCamera(ARDVideoCallView& view) = 0;
  // The hang-up button.
  virtual void videoCallViewDidHangup(ARDVideoCallView& view) = 0;
  // A share window opened (the room starts sending |window|) or closed (it stops).
  virtual void videoCallDidSwitchScreenWindow(ARDVideoCallView& view, ui::Window* window) = 0;
};

class ARDVideoCallView : public ui::View, public RTCEAGLVideoViewDelegate {
 public:
  // Tags of the video views.
  static constexpr int kLocalTag = 1000;           // remote view k has tag 1000 + k (1..8)
  static constexpr int kBroadcastRemoteTag = 10001;
  static constexpr int kRemoteCount = 8;
  // A picture whose width or height is under this is laid out as 144 × 192.
  static constexpr double kMinKnownSide = 50;
  static constexpr double kPinchMin = 0.5, kPinchMax = 1.5;
  static constexpr double kAnimation = 0.3;

  // initWithFrame:disableButtons: (standard layout) and initWithFrameBroadcast:disableButtons:
  // (broadcast layout). The rooms make theirs with a zero frame and buttons disabled.
  static std::shared_ptr<ARDVideoCallView> create(ui::Rect frame, bool disableButtons);
  static std::shared_ptr<ARDVideoCallView> createBroadcast(ui::Rect frame, bool disableButtons);
  ~ARDVideoCallView() override;

  // Not owned (the room); releaseAllVariables clears it.
  ARDVideoCallViewDelegate* delegate() const { return delegate_; }
  void setDelegate(ARDVideoCallViewDelegate* delegate) { delegate_ = delegate; }

  // The video views: local (tag 1000, standard layout only) and remote 1..8 (tags 1001..1008; in
  // the broadcast layout only remoteVideoView, tag 10001). None after releaseAllVariables.
  RTCEAGLVideoView* localVideoView() const;
  RTCEAGLVideoView* remoteVideoView() const { return remoteVideoViewAt(1); }
  RTCEAGLVideoView* remoteVideoView2() const { return remoteVideoViewAt(2); }
  RTCEAGLVideoView* remoteVideoView3() const { return remoteVideoViewAt(3); }
  RTCEAGLVideoView* remoteVideoView4() const { return remoteVideoViewAt(4); }
  RTCEAGLVideoView* remoteVideoView5() const { return remoteVideoViewAt(5); }
  RTCEAGLVideoView* remoteVideoView6() const { return remoteVideoViewAt(6); }
  RTCEAGLVideoView* remoteVideoView7() const { return remoteVideoViewAt(7); }
  RTCEAGLVideoView* remoteVideoView8() const { return remoteVideoViewAt(8); }
  // Remote view k (1..8); none outside or when it does not exist.
  RTCEAGLVideoView* remoteVideoViewAt(int k) const;
  // getVideoView: index 0 is the local view, 1..8 the remote views; none outside 0..8.
  RTCEAGLVideoView* getVideoView(int index) const;
  // getVideoSize: the stored size of an index, 144 × 192 when its width or height is under 50.
  ui::Size getVideoSize(int index) const;

  // The stored picture sizes (zero until a picture arrives).
  ui::Size localVideoSize() const { return sizes_[0]; }
  ui::Size remoteVideoSize() const { return sizes_[1]; }
  void setRemoteVideoSize(ui::Size size) { sizes_[1] = size; }
  // Of an index 0..8 (zero outside).
  ui::Size storedVideoSize(int index) const;

  // The connection text the room sets; none after releaseAllVariables.
  ui::Label* statusLabel() const { return statusLabel_.get(); }
  ui::Button* photoButton() const { return photoButton_.get(); }
  ui::Button* cameraSwitchButton() const { return cameraSwitchButton_.get(); }
  ui::Button* hangupButton() const { return hangupButton_.get(); }
  ui::Button* beaconButton() const { return beaconButton_.get(); }
  bool disableButtons() const { return disableButtons_; }
  bool isBroadcast() const { return isBroadcast_; }

  // setUserCount: stores n = count − 1 (one value for the whole program) and lays out again.
  void setUserCount(int count);
  // n, the number of other members.
  static int otherMembers();
  static void resetForTesting();

  // Drops the status label and the video views (the room is going) and the delegate.
  void releaseAllVariables();

  // Layouts: changeAllframe (standard; nothing while sharing) and changeBroadcastFrame.
  void changeAllframe();
  void changeBroadcastFrame();
  // A single tap on the video view of index |index| (changeframe:), a double tap (twoTap:), a
  // pinch on it (handlePinchGesture:).
  void changeframe(int index);
  void twoTap();
  void handlePinchGesture(RTCEAGLVideoView& view, ui::GestureState state, double scale);

  // Screen sharing: the button's alert (File, PhotoGallery, Cancel), a choice's window, its end.
  void screenShareAction();
  // |action| is the chosen action's title (localized "File" or "PhotoGallery").
  void webrtcDidBtnAction(const std::string& action);
  void dissmissShareWindow();
  bool isSharingScreen() const { return isSharingScreen_; }
  ui::Window* shareWindow() const { return shareWindow_.get(); }
  // Make the pages of the share window: "File" (the file manager browsing the share array, no
  // menu) and "PhotoGallery" (the photo grid). Unset: plain pages.
  using SharePageMaker = std::function<std::shared_ptr<ui::ViewController>()>;
  static void setShareFilePageMaker(SharePageMaker maker);
  static void setSharePhotoPageMaker(SharePageMaker maker);

  // Buttons (when present).
  void onCameraSwitch();
  void onHangup();

  void videoViewDidChangeVideoSize(RTCEAGLVideoView& videoView, ui::Size size) override;
  // A new status text is sized and centred when the view is laid out; the pictures stay.
  void layoutSubviews() override { placeStatusLabel(); }
  std::string kind() const override { return "ARDVideoCallView"; }

  // The room view's report for the console: a line per video view (tag, frame, hidden, picture
  // size, pictures shown, last camera stamp) and the status label.
  std::string dump() const;

  // Constructors for create()/createBroadcast() only.
  struct Token {};
  ARDVideoCallView(Token, ui::Rect frame, bool disableButtons, bool broadcast);

 private:
  void setupFrame();
  void setupBroadcastFrame();
  void addButtons();
  void addStatusLabel();
  void observeSharing();
  void endSharing();
  std::shared_ptr<ui::ViewController> chooseBoardByAction(const std::string& action) const;
  void placeStatusLabel();

  ARDVideoCallViewDelegate* delegate_ = nullptr;
  bool disableButtons_ = false;
  bool isBroadcast_ = false;
  bool isSharingScreen_ = false;
  // Index 0 local, 1..8 remote.
  std::array<std::shared_ptr<RTCEAGLVideoView>, 9> videoViews_;
  std::array<ui::Size, 9> sizes_{};
  std::shared_ptr<ui::Label> statusLabel_;
  std::shared_ptr<ui::Button> photoButton_, cameraSwitchButton_, hangupButton_, beaconButton_;
  std::shared_ptr<ui::Window> shareWindow_;
  ui::View::Transform originalTransform_;
  std::vector<platform::ScopedObserver> observers_;
};
