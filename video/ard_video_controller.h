// The mesh video room: every member sends its camera to every other member over a peer
// connection of its own; up to eight remote pictures and the local one are shown in the room's
// view. Created and ended by the call screen.
#pragma once

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "video/room_common.h"

class WindowCapture;

class ARDVideoController : public ARDRoomController {
 public:
  // Remote connections of one room: all of them are shown.
  static constexpr size_t kMaxRemote = 8;

  // initViewWithDelegate: builds the view (handed to |delegate|) and the local camera, then
  // connects to the server of "someOneCallYouServer" (cleared after use) or else "newServer".
  explicit ARDVideoController(ARDVideoControllerDelegate* delegate, ARDRoomOptions options = {});
  ~ARDVideoController() override;

  // Leaves the room: the signalling client, window capture, the first remote and the local
  // picture and every peer connection.
  void hangup() override;
  // Releases the room's media and its view.
  void dismissBoardVariables() override;
  // The back camera and the front one in turn (the local picture mirrored for the front).
  void switchCamera();
  // Sends |window|'s picture (none: the key window's) in place of the camera, or the camera again.
  void switchScreen(std::shared_ptr<ui::Window> window);

  // ARDRoomViewActions.
  void videoCallViewDidSwitchCamera() override { switchCamera(); }
  void videoCallDidSwitchScreen(std::shared_ptr<ui::Window> window) override { switchScreen(std::move(window)); }

  // socketIOControllerDelegate: a lost connection is made again while the local track lives.
  void webrtc_easyrtcWSDisconnect() override;
  // ARDAppClientDelegate.
  void appClientDidReceiveRemoteVideoTrack(ARDAppClient& client, std::shared_ptr<RTCVideoTrack> track) override;

  // Index 0: the local track; 1 to 8: the remote slots.
  const std::shared_ptr<RTCVideoTrack>& slotTrack(int index) const { return slots_[static_cast<size_t>(index)].track(); }
  const std::shared_ptr<RTCVideoTrack>& localVideoTrack() const { return slotTrack(0); }
  const std::shared_ptr<RTCMediaStream>& localSource() const { return localSource_; }
  const std::shared_ptr<RTCAVFoundationVideoSource>& localVideoSource() const { return localVideoSource_; }
  bool isScreenShare() const { return isScreenShare_; }
  int userCount() const { return userCount_; }

 protected:
  void join(const std::string& room) override;
  void offerReceived(const std::string& sender) override;
  void clientRemovedAt(size_t position, bool replaced) override;

 private:
  void createLocalMedia();
  void setSlotTrack(int index, std::shared_ptr<RTCVideoTrack> track);
  void stopWindowCapture();

  std::array<ARDVideoSlot, 9> slots_;
  std::shared_ptr<RTCAVFoundationVideoSource> localVideoSource_;
  bool isScreenShare_ = false;
  int userCount_ = 0;
  // Every window capture made: kept until the room is released, since a running peer connection
  // may still read one.
  std::vector<std::unique_ptr<WindowCapture>> captures_;
};
