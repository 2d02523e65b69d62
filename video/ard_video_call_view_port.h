// The rooms' view in the program: the video call view, driven through the room's view seam, with
// the view's buttons and share window reported to the room.
#pragma once

#include <memory>
#include <string>

#include "video/ard_video_call_view.h"
#include "video/room_common.h"

class ARDVideoCallViewPort : public ARDRoomView, public ARDVideoCallViewDelegate {
 public:
  ARDVideoCallViewPort(bool broadcast, ARDRoomViewActions* actions);
  ~ARDVideoCallViewPort() override;

  std::shared_ptr<ui::View> view() override { return view_; }
  void setUserCount(int count) override;
  void setStatusText(const std::string& text) override;
  std::string statusText() const override;
  void addToTrack(int index, const std::shared_ptr<RTCVideoTrack>& track) override;
  void removeFromTrack(int index, const std::shared_ptr<RTCVideoTrack>& track) override;
  void renderEmptyFrame(int index) override;
  void resetRemoteVideoSize() override;
  // Whether the local picture is drawn mirrored: at first it is, as a room starts with the front
  // camera.
  void setLocalMirrored(bool mirrored) override;
  bool localMirrored() const;
  void releaseAllVariables() override;

  void videoCallViewDidSwitchCamera(ARDVideoCallView&) override;
  void videoCallViewDidHangup(ARDVideoCallView&) override;
  void videoCallDidSwitchScreenWindow(ARDVideoCallView&, ui::Window* window) override;

  ARDVideoCallView* callView() const { return view_.get(); }

 private:
  std::shared_ptr<ARDVideoCallView> view_;
  ARDRoomViewActions* actions_;
};

// The view a room makes when it is given no maker.
std::shared_ptr<ARDRoomView> makeARDVideoCallViewPort(bool broadcast, ARDRoomViewActions* actions);
