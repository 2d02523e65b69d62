// The EasyRTC signalling client of a video room: EasyRTC messages over one Socket.IO connection.
#pragma once

#include <nlohmann/json.hpp>

#include <memory>
#include <string>

#include "platform/run_loop.h"
#include "video/socketio/socket_io_client.h"

// What a room controller answers (the mesh, broadcast and screen-sharing rooms). All calls come
// on the main queue.
class socketIOControllerDelegate {
 public:
  virtual ~socketIOControllerDelegate() = default;
  // Every "connect" (the first connection and every reconnection).
  virtual void webrtc_easyrtcWSConnect() {}
  // Every "disconnect".
  virtual void webrtc_easyrtcWSDisconnect() {}
  // The first element of the "easyrtcAuth" acknowledgement.
  virtual void webrtc_easyrtcConnect(const nlohmann::json& data) { (void)data; }
  // The first element of an incoming "easyrtcCmd".
  virtual void webrtc_easyrtcCmd(const nlohmann::json& data) { (void)data; }
};

// One per room controller; made, used and destroyed on the main thread. It interprets nothing:
// the room controller decides what each message means.
//
// A join whose acknowledgement has not come 20 s after "easyrtcAuth" was sent closes the
// connection; the reconnection that follows fires "connect" and the room joins again.
class socketIOController {
 public:
  static constexpr const char* kApiVersion = "1.0.13";
  static constexpr const char* kMeshApplication = "easyrtc.multiparty";
  static constexpr const char* kBroadcastApplication = "easyrtc.multiparty.broadcast";

  // initWithSocketURL:controller:isEasyRTC: — stores the values and makes the Socket.IO client
  // with its handlers; does not connect.
  socketIOController(std::string serverURL, socketIOControllerDelegate* controller, bool isEasyRTC,
                     platform::RunLoop& loop = platform::RunLoop::main(),
                     video::socketio::Client::Options options = {});
  ~socketIOController();
  socketIOController(const socketIOController&) = delete;
  socketIOController& operator=(const socketIOController&) = delete;

  // Starts connecting unless connected or connecting.
  void connectToServer();
  // Sends "easyrtcAuth" for the mesh application, or the broadcast one.
  void joinRoom(const std::string& room);
  void joinBroadcastRoom(const std::string& room);
  // Sends "easyrtcCmd" {msgType, targetEasyrtcid, msgData}, asking for an acknowledgement that is
  // only logged.
  void createEasyRTCCmdTargetIDXData(const std::string& msgType, const std::string& targetIDX,
                                     const nlohmann::json& data);
  // Closes the connection; the controller is not used again.
  void disconnect();

  // The "easyrtcAuth" message for |room| and |applicationName|.
  static nlohmann::json authMessage(const std::string& room, const std::string& applicationName);

  const std::string& serverURL() const { return serverURL_; }
  video::socketio::Client& socket() { return *socket_; }
  socketIOControllerDelegate* videoController() const { return videoController_; }
  void setVideoController(socketIOControllerDelegate* c) { videoController_ = c; }
  bool isEasyRTC() const { return isEasyRTC_; }
  void setIsEasyRTC(bool v) { isEasyRTC_ = v; }

 private:
  void join(const std::string& room, const char* applicationName, bool logAck);

  std::string serverURL_;
  socketIOControllerDelegate* videoController_;
  bool isEasyRTC_;
  platform::RunLoop& loop_;
  std::unique_ptr<video::socketio::Client> socket_;
  platform::TimerPtr authWatch_;
  uint64_t joinSeq_ = 0;
  platform::Liveness liveness_;
};
