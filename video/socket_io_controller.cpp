// The EasyRTC signalling client.
#include "video/socket_io_controller.h"

#include "platform/log.h"

namespace {
// Carries EasyRTC signalling between a room controller and a Socket.IO client. The constructor
// registers the connect, disconnect and easyrtcCmd handlers before connectToServer opens the
// connection, and they pass events to videoController_ while it is not null. On connect the
// controller asks to join; the acknowledgement returns to it as webrtc_easyrtcConnect, and
// authWatch_ drops the connection when none arrives in time. Peer messages go out as easyrtcCmd.
constexpr const char* kEasyRtcTag = "easyrtc";
// How long a join waits for its acknowledgement before the connection is closed and made anew.
constexpr auto kAuthAckWait = std::chrono::seconds(20);

// Replaces invalid UTF-8 instead of throwing, so that logging a malformed text raises no
// exception.
std::string jsonText(const nlohmann::json& j) { return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace); }
}  // namespace

socketIOController::socketIOController(std::string serverURL, socketIOControllerDelegate* controller, bool isEasyRTC,
                                       platform::RunLoop& loop, video::socketio::Client::Options options)
    : serverURL_(std::move(serverURL)),
      videoController_(controller),
      isEasyRTC_(isEasyRTC),
      loop_(loop),
      socket_(std::make_unique<video::socketio::Client>(serverURL_, loop, std::move(options))) {
  socket_->on("connect", liveness_.wrap([this](const nlohmann::json& data) {
    ZLOGI(kEasyRtcTag) << "socket connected----data:" << jsonText(data) << "---ack:";
    if (videoController_) videoController_->webrtc_easyrtcWSConnect();
  }));
  socket_->on("disconnect", liveness_.wrap([this](const nlohmann::json& data) {
    ZLOGI(kEasyRtcTag) << "socket disconnected----data:" << jsonText(data) << "---ack:";
    // The join being waited for ended with this connection, so its watch must not act on a later
    // one.
    if (authWatch_) authWatch_->cancel();
    if (videoController_) videoController_->webrtc_easyrtcWSDisconnect();
  }));
  socket_->on("easyrtcCmd", liveness_.wrap([this](const nlohmann::json& data) {
    // The event's arguments arrive as an array whose first element is the command; an empty one
    // has nothing to pass on.
    if (!data.is_array() || data.empty()) return;
    if (videoController_) videoController_->webrtc_easyrtcCmd(data[0]);
  }));
}

socketIOController::~socketIOController() {
  if (authWatch_) authWatch_->cancel();
}

void socketIOController::connectToServer() { socket_->connect(); }

nlohmann::json socketIOController::authMessage(const std::string& room, const std::string& applicationName) {
  nlohmann::json roomJoin = nlohmann::json::object();
  // The room name is both key and value: room "lab" gives {"lab": {"roomName": "lab"}}.
  roomJoin[room] = {{"roomName", room}};
  return {{"msgType", "authenticate"},
          {"msgData",
           {{"applicationName", applicationName},
            {"setUserCfg", nlohmann::json::object()},
            {"roomJoin", roomJoin},
            {"apiVersion", kApiVersion}}}};
}

void socketIOController::joinRoom(const std::string& room) { join(room, kMeshApplication, true); }

void socketIOController::joinBroadcastRoom(const std::string& room) { join(room, kBroadcastApplication, false); }

void socketIOController::join(const std::string& room, const char* applicationName, bool logAck) {
  uint64_t seq = ++joinSeq_;
  socket_->emitWithAck("easyrtcAuth", nlohmann::json::array({authMessage(room, applicationName)}),
                       liveness_.wrap([this, seq, logAck](const nlohmann::json& data) {
                         // A late acknowledgement must not stop the watch of a newer join: after
                         // joins 1 and 2, the reply to 1 finds joinSeq_ at 2 and leaves the watch
                         // running.
                         if (seq == joinSeq_ && authWatch_) authWatch_->cancel();
                         if (logAck) ZLOGI(kEasyRtcTag) << "joinroom easyrtcAuth---data:" << jsonText(data);
                         if (data.is_array() && !data.empty() && videoController_)
                           videoController_->webrtc_easyrtcConnect(data[0]);
                       }));
  if (authWatch_) authWatch_->cancel();
  // Without a connection there is none to drop, so no watch is started.
  if (socket_->status() != video::socketio::Client::Status::Connected) return;
  authWatch_ = loop_.postAfter(kAuthAckWait, liveness_.wrap([this, seq] {
    if (seq != joinSeq_) return;
    ZLOGW(kEasyRtcTag) << "no acknowledgement of easyrtcAuth in 20 s; connecting again";
    socket_->dropConnection("join not acknowledged");
  }));
}

void socketIOController::createEasyRTCCmdTargetIDXData(const std::string& msgType, const std::string& targetIDX,
                                                       const nlohmann::json& data) {
  nlohmann::json msg = {{"msgType", msgType}, {"targetEasyrtcid", targetIDX}, {"msgData", data}};
  // The acknowledgement is only logged. The callback captures nothing, so it does not depend on
  // this object still existing.
  socket_->emitWithAck("easyrtcCmd", nlohmann::json::array({msg}), [](const nlohmann::json& ack) {
    ZLOGI(kEasyRtcTag) << "createEasyRTCCmd----data:" << jsonText(ack);
  });
}

void socketIOController::disconnect() {
  // Keeps the watch from acting on a connection that is being closed on purpose.
  if (authWatch_) authWatch_->cancel();
  socket_->disconnect();
}
