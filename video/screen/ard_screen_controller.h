// The screen-sharing room: a send-only second EasyRTC connection to a mesh room that sends one
// window's picture, as its only video, to every other member (but one it is told to ignore).
// Nothing of the application creates it; the console's "screenroom" does.
#pragma once

#include <nlohmann/json.hpp>

#include <memory>
#include <string>
#include <vector>

#include "platform/run_loop.h"
#include "video/ard_app_client.h"
#include "video/screen/window_capture.h"
#include "video/socket_io_controller.h"

namespace ui {
class Window;
}

// What a test or the console may choose for a screen-sharing room.
struct ARDScreenControllerOptions {
  // The peer connection factory (none: one of the setting "webrtc.engine").
  std::shared_ptr<RTCPeerConnectionFactory> factory;
  video::socketio::Client::Options socket;
  platform::RunLoop* loop = nullptr;  // none: the main loop
};

// Made, used and destroyed on the main thread.
class ARDScreenController : public socketIOControllerDelegate, public ARDAppClientDelegate {
 public:
  using Options = ARDScreenControllerOptions;

  // initViewWithDelegate:roomName:window:ignoreName:url: (the delegate argument is not kept):
  // stores the room, window and id to ignore, builds the local media, then connects to |url|.
  ARDScreenController(std::string roomName, std::shared_ptr<ui::Window> window, std::string ignoreName,
                      const std::string& url, Options options = {});
  // Leaves the room (hangup) and releases its media.
  ~ARDScreenController() override;
  ARDScreenController(const ARDScreenController&) = delete;
  ARDScreenController& operator=(const ARDScreenController&) = delete;

  // Disconnects the signalling client and every peer connection client.
  void hangup();
  void videoConfHangup() { hangup(); }
  // Drops the stream, the video source, the factory and the client list.
  void dismissBoardVariables();
  void setUserCount(int count) { userCount_ = count; }

  // socketIOControllerDelegate.
  void webrtc_easyrtcWSConnect() override;
  void webrtc_easyrtcWSDisconnect() override;
  void webrtc_easyrtcConnect(const nlohmann::json& data) override;
  void webrtc_easyrtcCmd(const nlohmann::json& data) override;

  // ARDAppClientDelegate.
  std::shared_ptr<RTCPeerConnectionFactory> localFactory() override { return localFactory_; }
  std::shared_ptr<RTCMediaStream> getSource() override { return localSource_; }
  void appClientDidChangeState(ARDAppClient&, ARDAppClientState state) override;
  void appClientDidChangeConnectionState(ARDAppClient&, RTCIceConnectionState state) override;
  void appClientDidReceiveRemoteVideoTrack(ARDAppClient& client, std::shared_ptr<RTCVideoTrack> track) override;
  void appClientDidError(ARDAppClient&, const RTCError& error) override;
  void handleServerMessageMessageData(ARDAppClient& client, const std::string& message, const nlohmann::json& data) override;

  // The first client whose idxString is |idx|; none when there is none.
  ARDAppClient* getClientFromIDX(const std::string& idx) const;

  const std::string& roomEasyName() const { return roomEasyName_; }
  const std::string& ignoreEasyName() const { return ignoreEasyName_; }
  const std::shared_ptr<ui::Window>& localWindow() const { return localWindow_; }
  const std::string& easyID() const { return easyID_; }
  const std::vector<nlohmann::json>& roomClientList() const { return roomClientList_; }
  const std::vector<std::unique_ptr<ARDAppClient>>& clientList() const { return clientList_; }
  const std::shared_ptr<RTCMediaStream>& localSource() const { return localSource_; }
  const std::shared_ptr<RTCAVFoundationVideoSource>& localVideoSource() const { return localVideoSource_; }
  socketIOController* videoSocket() const { return videoSocket_.get(); }
  bool dismissBoard() const { return dismissBoard_; }
  void setDismissBoard(bool v) { dismissBoard_ = v; }
  int userCount() const { return userCount_; }
  // True once hangup ran (by a call, an error or a lost socket).
  bool hungUp() const { return hungUp_; }

 private:
  void createLocalMedia();
  void processRoomClientList();
  void startClient(const std::string& idx, bool initiator, const nlohmann::json& offer);
  void handleEasyRemoveUser(const std::string& idx);

  platform::RunLoop& loop_;
  std::string roomEasyName_;
  std::string ignoreEasyName_;
  std::shared_ptr<ui::Window> localWindow_;
  std::string easyID_;
  std::vector<nlohmann::json> roomClientList_;
  std::shared_ptr<RTCPeerConnectionFactory> localFactory_;
  std::shared_ptr<RTCMediaStream> localSource_;
  std::shared_ptr<RTCAVFoundationVideoSource> localVideoSource_;
  // Outlives the clients: their peer connections read the window through its hook.
  std::unique_ptr<WindowCapture> capture_;
  std::vector<std::unique_ptr<ARDAppClient>> clientList_;
  std::unique_ptr<socketIOController> videoSocket_;
  bool dismissBoard_ = false;
  bool hungUp_ = false;
  int userCount_ = 0;
};
