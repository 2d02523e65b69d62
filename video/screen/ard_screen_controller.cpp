// The screen-sharing room.
#include "video/screen/ard_screen_controller.h"

#include "platform/log.h"
#include "ui/window.h"
#include "video/convert/ard_utilities.h"
#include "video/room_common.h"

namespace {
// Joins an EasyRTC room and sends one window's picture to its members. The constructor builds the
// stream and the window capture, then connects the socket; a connect event joins the room, and the
// join reply fills roomClientList_ and starts clients for the members found there. Later commands
// either start a client for an incoming offer or go to the client in clientList_ that has the
// sender's id. Messages the clients produce leave through videoSocket_. hungUp_ ends the room for
// good: once it is set, connect events, commands and outgoing messages are dropped.
constexpr const char* kScreenTag = "screenroom";
using ARDUtilities::textForKeyPath;
using ARDUtilities::valueForKeyPath;
std::string easyrtcidOf(const nlohmann::json& record) { return textForKeyPath(record, {"easyrtcid"}); }
}  // namespace

ARDScreenController::ARDScreenController(std::string roomName, std::shared_ptr<ui::Window> window,
                                         std::string ignoreName, const std::string& url, Options options)
    : loop_(options.loop ? *options.loop : platform::RunLoop::main()),
      roomEasyName_(std::move(roomName)),
      ignoreEasyName_(std::move(ignoreName)),
      localWindow_(std::move(window)),
      localFactory_(options.factory ? std::move(options.factory) : std::make_shared<RTCPeerConnectionFactory>()) {
  // Comes before the socket because localFactory and getSource hand these objects to the clients
  // that a join starts.
  createLocalMedia();
  videoSocket_ = std::make_unique<socketIOController>(url, this, true, loop_, std::move(options.socket));
  // Connecting is a separate step so that videoSocket_ is already set when the connect event calls
  // joinRoom through it.
  videoSocket_->connectToServer();
}

ARDScreenController::~ARDScreenController() {
  // The socket's handlers test the delegate for null, so detaching first keeps the disconnect in
  // hangup from calling into an object under destruction.
  if (videoSocket_) videoSocket_->setVideoController(nullptr);
  hangup();
  dismissBoardVariables();
}

void ARDScreenController::createLocalMedia() {
  localSource_ = localFactory_->mediaStreamWithStreamId("screen");
  localVideoSource_ = localFactory_->avFoundationVideoSourceWithConstraints(RTCMediaConstraints());
  localSource_->addVideoTrack(localFactory_->videoTrackWithSourceTrackId(localVideoSource_, "screen"));
  // The window goes to the source's window capture, as the mesh room's screen sharing does.
  if (localWindow_) {
    capture_ = std::make_unique<WindowCapture>(localWindow_, loop_);
    // The hook is a plain pointer into capture_, so capture_ has to live as long as pictures are
    // read through it.
    localVideoSource_->captureWindow = capture_->hook();
  }
}

void ARDScreenController::hangup() {
  // Set before disconnecting, so that a disconnect event caused by this call returns early in
  // webrtc_easyrtcWSDisconnect instead of coming back here.
  hungUp_ = true;
  if (videoSocket_) videoSocket_->disconnect();
  // The clients are disconnected but stay in clientList_: appClientDidError comes through here
  // with a reference to one of them, which must not be destroyed during its own call.
  for (auto& c : clientList_) c->disconnect();
}

// Afterwards localFactory and getSource return null, so this belongs at the end of the room's
// life.
void ARDScreenController::dismissBoardVariables() {
  localSource_.reset();
  localVideoSource_.reset();
  localFactory_.reset();
  for (auto& c : clientList_) c->disconnect();
  clientList_.clear();
  capture_.reset();
}

// ---- signalling ----

void ARDScreenController::webrtc_easyrtcWSConnect() {
  if (roomEasyName_.empty() || hungUp_) return;
  ZLOGI(kScreenTag) << "join roomEasyName " << roomEasyName_;
  videoSocket_->joinRoom(roomEasyName_);
}

void ARDScreenController::webrtc_easyrtcWSDisconnect() {
  if (hungUp_) return;
  ZLOGI(kScreenTag) << "WEBSOCKET unexpected disconnect";
  hangup();
}

void ARDScreenController::webrtc_easyrtcConnect(const nlohmann::json& data) {
  easyID_ = textForKeyPath(data, {"msgData", "easyrtcid"});
  ZLOGI(kScreenTag) << "MyeasyID " << easyID_;
  roomClientList_.clear();
  const nlohmann::json& list = valueForKeyPath(data, {"msgData", "roomData", roomEasyName_, "clientList"});
  // A reply without this room's list leaves roomClientList_ empty: the count becomes 0 and nobody
  // is called.
  if (list.is_object())
    for (const auto& [id, record] : list.items()) roomClientList_.push_back(record);
  ZLOGI(kScreenTag) << "clientList from connection count: " << roomClientList_.size();
  processRoomClientList();
}

void ARDScreenController::processRoomClientList() {
  // Counts the whole list, before our own id and the ignored one are skipped: with members a, b
  // and c, where a is our own id and c is ignored, the count is 3 and only b is called.
  setUserCount(static_cast<int>(roomClientList_.size()));
  for (const auto& record : roomClientList_) {
    const std::string id = easyrtcidOf(record);
    if (id.empty() || id == easyID_ || id == ignoreEasyName_) continue;
    if (getClientFromIDX(id)) {
      ZLOGI(kScreenTag) << "client already exists exit " << id;
      return;
    }
    startClient(id, true, nlohmann::json());
  }
}

// The client gets its id and its place in clientList_ before it connects, so that lookups by id
// and outgoing messages work from its first message on. The raw pointer stays valid after the
// move, as the vector holds the object by pointer.
void ARDScreenController::startClient(const std::string& idx, bool initiator, const nlohmann::json& offer) {
  // Sends only: its offers and answers ask to receive nothing.
  auto client = std::make_unique<ARDAppClient>(this, false, loop_);
  client->setIdxString(idx);
  ARDAppClient* raw = client.get();
  clientList_.push_back(std::move(client));
  raw->connectToRoomWithIdInitiatorOptions(idx, initiator, offer);
}

void ARDScreenController::webrtc_easyrtcCmd(const nlohmann::json& data) {
  if (!data.is_object() || hungUp_) return;
  const std::string type = textForKeyPath(data, {"msgType"});
  const std::string sender = textForKeyPath(data, {"senderEasyrtcid"});
  const nlohmann::json& msgData = valueForKeyPath(data, {"msgData"});
  ZLOGI(kScreenTag) << "easyrtcCmd msgType " << type;
  if (type == "offer") {
    // The ignored member gets no answer either, matching the skip in processRoomClientList.
    if (sender.empty() || sender == ignoreEasyName_) return;
    startClient(sender, false, msgData);
  } else if (type == "answer") {
    if (auto* c = getClientFromIDX(sender)) c->handleAnswer(msgData);
  } else if (type == "candidate") {
    if (auto* c = getClientFromIDX(sender)) {
      c->handleCandidate(msgData);
    } else {
      ZLOGI(kScreenTag) << "no easy candidate for " << sender << " to " << textForKeyPath(data, {"easyrtcid"});
    }
  } else if (type == "hangup") {
    if (ARDRoomRoster::removeMember(roomClientList_, sender)) handleEasyRemoveUser(sender);
  } else if (type == "roomData") {
    // The callback drops the peer client of a removed member. New members are not called from
    // here; a client for them starts when their offer arrives.
    ARDRoomRoster::applyRoomData(roomClientList_, msgData, roomEasyName_, [this](const std::string& id) {
      ZLOGI(kScreenTag) << "remove client key " << id;
      handleEasyRemoveUser(id);
    });
    setUserCount(static_cast<int>(roomClientList_.size()));
  }
}

// Drops the first client with this id; an unknown id changes nothing. The erase invalidates the
// iterator, hence the return right after it.
void ARDScreenController::handleEasyRemoveUser(const std::string& idx) {
  for (auto it = clientList_.begin(); it != clientList_.end(); ++it) {
    if ((*it)->idxString() != idx) continue;
    (*it)->disconnect();
    clientList_.erase(it);
    return;
  }
}

ARDAppClient* ARDScreenController::getClientFromIDX(const std::string& idx) const {
  for (const auto& c : clientList_)
    if (c->idxString() == idx) return c.get();
  return nullptr;
}

// ---- peer connection clients ----

void ARDScreenController::appClientDidChangeState(ARDAppClient&, ARDAppClientState state) {
  static const char* const kTexts[] = {"Client disconnected.", "Client connecting.", "Client connected."};
  // The range check keeps an unexpected state from indexing past the three texts.
  if (state >= 0 && state <= 2) ZLOGI(kScreenTag) << kTexts[state];
}

void ARDScreenController::appClientDidChangeConnectionState(ARDAppClient&, RTCIceConnectionState state) {
  ZLOGI(kScreenTag) << "ICE Screen State changed: " << static_cast<long>(state);
}

void ARDScreenController::appClientDidReceiveRemoteVideoTrack(ARDAppClient& client, std::shared_ptr<RTCVideoTrack> track) {
  ZLOGI(kScreenTag) << "Remove RemoteVideoTrack client:" << client.idxString() << " track:" << (track ? track->trackId() : "");
}

// An error on a single peer connection ends the whole room, for the other members too.
void ARDScreenController::appClientDidError(ARDAppClient&, const RTCError& error) {
  ZLOGW(kScreenTag) << "peer connection error " << error.code << ": " << error.description << "; leaving the room";
  hangup();
}

void ARDScreenController::handleServerMessageMessageData(ARDAppClient& client, const std::string& message,
                                                         const nlohmann::json& data) {
  if (message != "offer" && message != "answer" && message != "candidate") return;
  if (message == "answer") ZLOGI(kScreenTag) << "create Easy Answer " << client.idxString();
  // Whatever a client produces while hangup is disconnecting it stays unsent.
  if (videoSocket_ && !hungUp_) videoSocket_->createEasyRTCCmdTargetIDXData(message, client.idxString(), data);
}
