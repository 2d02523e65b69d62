// A plain member of a mesh video room, for trying rooms out from the console: it joins on every
// "connect", calls the members already in the room, answers those that call it, sends the camera
// stand-in (or nothing) and counts the pictures it receives from each member, reading the camera
// stamp of the newest one. (The application's own rooms are the mesh and broadcast room
// controllers; this one keeps no view.)
#pragma once

#include <nlohmann/json.hpp>

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/run_loop.h"
#include "video/ard_app_client.h"
#include "video/socket_io_controller.h"

struct RoomMemberOptions {
  std::shared_ptr<RTCPeerConnectionFactory> factory;  // none: one of the setting "webrtc.engine"
  video::socketio::Client::Options socket;
  platform::RunLoop* loop = nullptr;  // none: the main loop
  bool sendCamera = true;
  bool backCamera = false;
};

// Made, used and destroyed on the main thread; pictures arrive on the back end's thread.
class RoomMember : public socketIOControllerDelegate, public ARDAppClientDelegate {
 public:
  // What arrived from one member.
  struct Pictures {
    int count = 0;
    int width = 0, height = 0;
    int newestStamp = -1;  // the camera stamp of the newest picture (-1: none readable)
    int centreLuma = 0;    // the newest picture's luma in its middle
    int lastReadStamp = -1;  // the newest readable stamp
    int stampsRead = 0;      // readable stamps after the first that differ from the one before
    int stampsRising = 0;    // of those, the ones above the one before
  };

  RoomMember(std::string room, const std::string& url, RoomMemberOptions options = {});
  ~RoomMember() override;
  RoomMember(const RoomMember&) = delete;
  RoomMember& operator=(const RoomMember&) = delete;

  // Closes the connection and every peer connection.
  void leave();

  const std::string& room() const { return room_; }
  const std::string& easyID() const { return easyID_; }
  const std::vector<std::string>& members() const { return members_; }
  const std::vector<std::unique_ptr<ARDAppClient>>& clients() const { return clients_; }
  // By member id; thread-safe.
  std::map<std::string, Pictures> pictures() const;
  socketIOController& signalling() { return *signalling_; }

  void webrtc_easyrtcWSConnect() override;
  void webrtc_easyrtcConnect(const nlohmann::json& data) override;
  void webrtc_easyrtcCmd(const nlohmann::json& data) override;
  std::shared_ptr<RTCPeerConnectionFactory> localFactory() override { return factory_; }
  std::shared_ptr<RTCMediaStream> getSource() override { return stream_; }
  void appClientDidReceiveRemoteVideoTrack(ARDAppClient& client, std::shared_ptr<RTCVideoTrack> track) override;
  void handleServerMessageMessageData(ARDAppClient& client, const std::string& message, const nlohmann::json& data) override;

 private:
  ARDAppClient* clientFor(const std::string& id) const;
  void startClient(const std::string& id, bool initiator, const nlohmann::json& offer);
  void dropClient(const std::string& id);

  std::string room_;
  platform::RunLoop& loop_;
  std::shared_ptr<RTCPeerConnectionFactory> factory_;
  std::shared_ptr<RTCMediaStream> stream_;
  std::unique_ptr<socketIOController> signalling_;
  std::vector<std::unique_ptr<ARDAppClient>> clients_;
  std::string easyID_;
  std::vector<std::string> members_;
  bool left_ = false;
  // Shared with the renderers, which may outlive a dropped client for a moment.
  struct Seen {
    mutable std::mutex mu;
    std::map<std::string, Pictures> byMember;
  };
  std::shared_ptr<Seen> seen_ = std::make_shared<Seen>();
};
