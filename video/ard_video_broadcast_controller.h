// The broadcast room: the watching side of a one-to-many video conference. It sends nothing,
// connects to the members the server marks as broadcasters, answers any member that offers, and
// shows its first connection's picture over the whole view. Created and ended by the call screen.
#pragma once

#include <memory>
#include <string>

#include "video/room_common.h"

class ARDVideoBroadcastController : public ARDRoomController {
 public:
  // initViewWithDelegate: builds the broadcast view (handed to |delegate|), then connects to the
  // server of "someOneCallYouServer" (left as it is); empty or not ours: "NoVideoServer".
  explicit ARDVideoBroadcastController(ARDVideoBroadcastControllerDelegate* delegate, ARDRoomOptions options = {});
  ~ARDVideoBroadcastController() override;

  // Leaves the room (the peer connections are kept in the list) and posts "hangup".
  void hangup() override;
  // Drops the shown track, the factory and the peer connections.
  void dismissBoardVariables() override;

  // socketIOControllerDelegate: a lost connection is only logged.
  void webrtc_easyrtcWSDisconnect() override;
  // ARDAppClientDelegate.
  void appClientDidReceiveRemoteVideoTrack(ARDAppClient& client, std::shared_ptr<RTCVideoTrack> track) override;

  const std::shared_ptr<RTCVideoTrack>& remoteVideoTrack() const { return remote_.track(); }

 protected:
  void join(const std::string& room) override;
  bool connectsAtJoin(const nlohmann::json& record) override;
  void clientRemovedAt(size_t position, bool replaced) override;

 private:
  void setRemoteVideoTrack(std::shared_ptr<RTCVideoTrack> track);

  ARDVideoSlot remote_;
};
