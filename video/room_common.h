// What the mesh room and the broadcast room share: their signalling seam, the view they drive,
// the check of the signalling server they may reach, and the handling of the room's EasyRTC
// messages (join acknowledgement, member walk, offers, answers, candidates, hang-ups and member
// updates) and of their peer connection clients.
#pragma once

#include <nlohmann/json.hpp>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/run_loop.h"
#include "video/ard_app_client.h"
#include "video/socket_io_controller.h"

namespace ui {
class View;
class Window;
}  // namespace ui

// The room's signalling client as the rooms use it (socketIOController in the program, a recorder
// in tests).
class ARDRoomSignalling {
 public:
  virtual ~ARDRoomSignalling() = default;
  virtual bool connected() const = 0;
  virtual void connectToServer() = 0;
  virtual void joinRoom(const std::string& room) = 0;
  virtual void joinBroadcastRoom(const std::string& room) = 0;
  virtual void createEasyRTCCmdTargetIDXData(const std::string& msgType, const std::string& targetIDX,
                                             const nlohmann::json& data) = 0;
  virtual void disconnect() = 0;
  // Stops calling the room (it is going away).
  virtual void forgetRoom() = 0;
};

// What a room drives of its video call view. Index 0 is the local picture, 1 to 8 the remote
// pictures (in the broadcast layout only 1 exists).
class ARDRoomView {
 public:
  virtual ~ARDRoomView() = default;
  // The view handed to the call screen.
  virtual std::shared_ptr<ui::View> view() = 0;
  virtual void setUserCount(int count) = 0;
  virtual void setStatusText(const std::string& text) = 0;
  virtual std::string statusText() const = 0;
  // The video view of |index| shows |track|'s pictures from now on, or no longer.
  virtual void addToTrack(int index, const std::shared_ptr<RTCVideoTrack>& track) = 0;
  virtual void removeFromTrack(int index, const std::shared_ptr<RTCVideoTrack>& track) = 0;
  // The video view draws an empty picture.
  virtual void renderEmptyFrame(int index) = 0;
  // Forgets the first remote picture's size.
  virtual void resetRemoteVideoSize() = 0;
  // The local picture mirrored (front camera) or not (back camera).
  virtual void setLocalMirrored(bool mirrored) = 0;
  virtual void releaseAllVariables() = 0;
};

// A video view's track: showing another one detaches the view from the old one (its pictures no
// longer reach the view), draws an empty picture, and attaches the view to the new one.
class ARDVideoSlot {
 public:
  // True when the track changed. |resetSize| also forgets the view's first remote picture size.
  bool show(ARDRoomView* view, int index, std::shared_ptr<RTCVideoTrack> track, bool resetSize = false);
  const std::shared_ptr<RTCVideoTrack>& track() const { return track_; }

 private:
  std::shared_ptr<RTCVideoTrack> track_;
};

// What the view tells its room (the video call view's delegate calls).
class ARDRoomViewActions {
 public:
  virtual ~ARDRoomViewActions() = default;
  virtual void videoCallViewDidSwitchCamera() {}
  virtual void videoCallViewDidHangup() {}
  virtual void videoCallDidSwitchScreen(std::shared_ptr<ui::Window> window) { (void)window; }
};

// The call screen's side of a room: it gets the room's view once.
class ARDVideoControllerDelegate {
 public:
  virtual ~ARDVideoControllerDelegate() = default;
  virtual void videoCallView(std::shared_ptr<ui::View> view) = 0;
};
using ARDVideoBroadcastControllerDelegate = ARDVideoControllerDelegate;

// What a test or the program may choose for a room.
struct ARDRoomOptions {
  // The peer connection factory (none: one of the setting "webrtc.engine").
  std::shared_ptr<RTCPeerConnectionFactory> factory;
  video::socketio::Client::Options socket;
  platform::RunLoop* loop = nullptr;  // none: the main loop
  // Makes the signalling client for a URL (none: socketIOController).
  std::function<std::unique_ptr<ARDRoomSignalling>(const std::string& url, socketIOControllerDelegate* room)> signalling;
  // Makes the view, broadcast layout or not, buttons disabled (none: the video call view).
  std::function<std::shared_ptr<ARDRoomView>(bool broadcast, ARDRoomViewActions* actions)> view;
  // Shows an alert with no title, |message| and one button "OK" (none: over the key window).
  std::function<void(const std::string& message)> alert;
};

// The URL "https://host:port" of a signalling server setting ("host:port"), or none when the host
// is not one of the configured video hosts (the two video signalling hosts and the broadcast
// conference host) or the port is not a port.
std::optional<std::string> videoRoomServerURL(const std::string& setting);

// A room's member list (the records the server sends, one per member, keyed by "easyrtcid").
namespace ARDRoomRoster {
// Removes the first record of member |id|; false when there is none (or |id| is empty).
bool removeMember(std::vector<nlohmann::json>& roster, const std::string& id);
// Applies the member changes of a "roomData" message for |room|: members of "updateClient" not
// yet listed are appended, members of "removeClient" listed are removed (|removed| is told each
// one). Records without a text id are passed over; another room's message changes nothing.
void applyRoomData(std::vector<nlohmann::json>& roster, const nlohmann::json& msgData, const std::string& room,
                   const std::function<void(const std::string& id)>& removed);
}  // namespace ARDRoomRoster

// The status text of a room that has no server it may reach.
inline constexpr const char* kNoVideoServer = "NoVideoServer";

// The two rooms' common part. Made, used and destroyed on the main thread.
class ARDRoomController : public socketIOControllerDelegate,
                          public ARDAppClientDelegate,
                          public ARDRoomViewActions {
 public:
  // Most remote connections of a room (none: no limit).
  static constexpr size_t kNoLimit = static_cast<size_t>(-1);

  ~ARDRoomController() override;
  ARDRoomController(const ARDRoomController&) = delete;
  ARDRoomController& operator=(const ARDRoomController&) = delete;

  virtual void hangup() = 0;
  void videoConfHangup() { hangup(); }
  virtual void dismissBoardVariables() = 0;

  const std::string& roomEasyName() const { return roomEasyName_; }
  void setRoomEasyName(std::string name) { roomEasyName_ = std::move(name); }
  bool dismissBoard() const { return dismissBoard_; }
  void setDismissBoard(bool v) { dismissBoard_ = v; }
  const std::string& confURL() const { return confURL_; }
  const std::string& easyID() const { return easyID_; }
  const std::vector<nlohmann::json>& roomClientList() const { return roomClientList_; }
  const std::vector<std::unique_ptr<ARDAppClient>>& clientList() const { return clientList_; }
  ARDRoomSignalling* videoSocket() const { return videoSocket_.get(); }
  ARDRoomView* videoCallView() const { return view_.get(); }
  // The first client whose idxString is |idx|; none when there is none.
  ARDAppClient* getClientFromIDX(const std::string& idx) const;

  // socketIOControllerDelegate.
  void webrtc_easyrtcWSConnect() override;
  void webrtc_easyrtcConnect(const nlohmann::json& data) override;
  void webrtc_easyrtcCmd(const nlohmann::json& data) override;

  // ARDAppClientDelegate.
  std::shared_ptr<RTCPeerConnectionFactory> localFactory() override { return localFactory_; }
  void appClientDidReceiveLocalFactory(ARDAppClient&, std::shared_ptr<RTCPeerConnectionFactory> f) override {
    localFactory_ = std::move(f);
  }
  std::shared_ptr<RTCMediaStream> getSource() override { return localSource_; }
  void appClientDidChangeState(ARDAppClient&, ARDAppClientState state) override;
  void appClientDidChangeConnectionState(ARDAppClient&, RTCIceConnectionState state) override;
  void appClientDidError(ARDAppClient&, const RTCError& error) override;
  void handleServerMessageMessageData(ARDAppClient& client, const std::string& message,
                                      const nlohmann::json& data) override;

  // ARDRoomViewActions.
  void videoCallViewDidHangup() override { hangup(); }

  // The status text of an ICE connection state: "Connecting..." while checking, else none.
  static std::string statusTextForState(RTCIceConnectionState state);

 protected:
  ARDRoomController(const char* tag, bool broadcast, size_t maxClients, ARDVideoControllerDelegate* delegate,
                    ARDRoomOptions options);

  // Builds the view (buttons disabled), clears its label and hands it to the delegate.
  void loadView();
  // Connects to |url| (none: shows "NoVideoServer" and connects nowhere) unless dismissBoard is set.
  void setUpObservers(const std::optional<std::string>& url);
  // Disconnects the signalling client and every client (the list is kept).
  void disconnectAll();

  // What the two rooms do differently.
  virtual void join(const std::string& room) = 0;
  // True when the walk at join connects to |record| (logging what it decides).
  virtual bool connectsAtJoin(const nlohmann::json& record) { (void)record; return true; }
  // An offer from |sender| is about to get a client.
  virtual void offerReceived(const std::string& sender) { (void)sender; }
  // The client at |position| is gone (removed, or replaced by a new one at the same position).
  virtual void clientRemovedAt(size_t position, bool replaced) = 0;

  const char* tag_;
  platform::RunLoop& loop_;
  ARDVideoControllerDelegate* delegate_;
  ARDRoomOptions options_;
  std::shared_ptr<ARDRoomView> view_;
  std::unique_ptr<ARDRoomSignalling> videoSocket_;
  std::string confURL_;
  std::string roomEasyName_;
  std::string easyID_;
  std::vector<nlohmann::json> roomClientList_;
  std::vector<std::unique_ptr<ARDAppClient>> clientList_;
  std::shared_ptr<RTCPeerConnectionFactory> localFactory_;
  std::shared_ptr<RTCMediaStream> localSource_;
  bool dismissBoard_ = false;
  bool hungUp_ = false;

 private:
  void processRoomClientList();
  void handleEasyOffer(const std::string& sender, const nlohmann::json& offer);
  void handleRoomData(const nlohmann::json& msgData);
  void handleEasyRemoveUser(const std::string& idx);
  void startClient(const std::string& idx, bool initiator, const nlohmann::json& offer, size_t position);
  void showAlert(const std::string& message);

  bool broadcast_;
  size_t maxClients_;
  platform::Liveness liveness_;
};
