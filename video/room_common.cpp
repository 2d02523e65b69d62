// The common part of the mesh and broadcast rooms.
#include "video/room_common.h"

#include <charconv>

#include "platform/config.h"
#include "platform/log.h"
#include "ui/alert_controller.h"
#include "ui/application.h"
#include "ui/view_controller.h"
#include "ui/window.h"
#include "video/convert/ard_utilities.h"
#include "video/ard_video_call_view_port.h"

namespace {
using ARDUtilities::textForKeyPath;
using ARDUtilities::valueForKeyPath;

// The member id of a record; "" when it is not a text (such a record is never acted on).
std::string easyrtcidOf(const nlohmann::json& record) { return textForKeyPath(record, {"easyrtcid"}); }

// The switch has no default label, so a compiler that warns about unhandled enumerators can point
// out a newly added state. A value outside the enum drops through to the last return.
const char* iceStateName(RTCIceConnectionState state) {
  switch (state) {
    case RTCIceConnectionState::New: return "RTCICEConnectionNew";
    case RTCIceConnectionState::Checking: return "RTCICEConnectionChecking";
    case RTCIceConnectionState::Connected: return "RTCICEConnectionConnected";
    case RTCIceConnectionState::Completed: return "RTCICEConnectionCompleted";
    case RTCIceConnectionState::Failed: return "RTCICEConnectionFailed";
    case RTCIceConnectionState::Disconnected: return "RTCICEConnectionDisconnected";
    case RTCIceConnectionState::Closed: return "RTCICEConnectionClosed";
  }
  return "RTCICEConnectionUnknown";
}

// The program's signalling client.
class SocketIORoomSignalling : public ARDRoomSignalling {
 public:
  SocketIORoomSignalling(const std::string& url, socketIOControllerDelegate* room, platform::RunLoop& loop,
                         video::socketio::Client::Options options)
      : ctl_(url, room, true, loop, std::move(options)) {}
  // Counts only a fully established connection. While the socket is still connecting this is
  // false, and setUpObservers then goes through connectToServer instead of joining at once.
  bool connected() const override {
    return const_cast<socketIOController&>(ctl_).socket().status() == video::socketio::Client::Status::Connected;
  }
  void connectToServer() override { ctl_.connectToServer(); }
  void joinRoom(const std::string& room) override { ctl_.joinRoom(room); }
  void joinBroadcastRoom(const std::string& room) override { ctl_.joinBroadcastRoom(room); }
  void createEasyRTCCmdTargetIDXData(const std::string& msgType, const std::string& targetIDX,
                                     const nlohmann::json& data) override {
    ctl_.createEasyRTCCmdTargetIDXData(msgType, targetIDX, data);
  }
  void disconnect() override { ctl_.disconnect(); }
  // Clears the controller's pointer to the room. The signalling client is still alive while the
  // room is being destroyed, so this must come before the room's members go.
  void forgetRoom() override { ctl_.setVideoController(nullptr); }

 private:
  socketIOController ctl_;
};

}  // namespace

bool ARDRoomRoster::removeMember(std::vector<nlohmann::json>& roster, const std::string& id) {
  // A record without a text id also reads as "", so an empty id would match and erase the first
  // such record.
  if (id.empty()) return false;
  for (auto it = roster.begin(); it != roster.end(); ++it) {
    if (easyrtcidOf(*it) != id) continue;
    // The erase invalidates the iterator, so the walk must end here. A second record with the same
    // id would stay listed.
    roster.erase(it);
    return true;
  }
  return false;
}

// Additions are applied before removals, so a member named in both ends up unlisted. With a roster
// of a, an update of b and a removal of a and b, the roster becomes a, b and then empty, and the
// callback hears of both.
void ARDRoomRoster::applyRoomData(std::vector<nlohmann::json>& roster, const nlohmann::json& msgData,
                                  const std::string& room, const std::function<void(const std::string& id)>& removed) {
  const nlohmann::json& delta = valueForKeyPath(msgData, {"roomData", room, "clientListDelta"});
  const nlohmann::json& update = valueForKeyPath(delta, {"updateClient"});
  if (update.is_object()) {
    for (const auto& [key, record] : update.items()) {
      const std::string id = easyrtcidOf(record);
      if (id.empty()) continue;
      bool known = false;
      // The scan covers the roster as it grows, so an id that appears twice in one update is
      // appended once. A member already listed keeps its old record; the new one is not merged in.
      for (const auto& r : roster) known = known || easyrtcidOf(r) == id;
      if (!known) roster.push_back(record);
    }
  }
  const nlohmann::json& remove = valueForKeyPath(delta, {"removeClient"});
  if (remove.is_object()) {
    for (const auto& [key, record] : remove.items()) {
      const std::string id = easyrtcidOf(record);
      // The callback runs after the record has left the roster, and only for members that were
      // listed, so a repeated removal reports nothing.
      if (removeMember(roster, id)) removed(id);
    }
  }
}

std::optional<std::string> videoRoomServerURL(const std::string& setting) {
  // The last colon separates host and port. A setting without a colon, or one that starts with its
  // only colon, has no host to compare and gives none.
  const size_t colon = setting.rfind(':');
  if (colon == std::string::npos || colon == 0) return std::nullopt;
  const std::string host = setting.substr(0, colon);
  const std::string port = setting.substr(colon + 1);
  unsigned value = 0;
  auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
  // The whole port text must be consumed: "8443x" parses as 8443 but stops before the x and is
  // refused. An empty port fails in from_chars, and 70000 fits an unsigned but exceeds 65535.
  if (ec != std::errc() || end != port.data() + port.size() || value == 0 || value > 65535) return std::nullopt;
  auto config = platform::Config::current();
  for (const std::string* known : {&config->videoSignallingHostFirst(), &config->videoSignallingHostSecond(),
                                   &config->broadcastConferenceHost()}) {
    // The host must equal a configured one character for character, case included. Subdomains and
    // prefixes do not match.
    if (!known->empty() && *known == host) return "https://" + setting;
  }
  return std::nullopt;
}

bool ARDVideoSlot::show(ARDRoomView* view, int index, std::shared_ptr<RTCVideoTrack> track, bool resetSize) {
  // Tracks are compared by pointer, so two null tracks also count as unchanged and nothing is
  // redrawn.
  if (track == track_) return false;
  if (view) {
    // The old track is detached before the empty picture is drawn; the other way round, a late
    // picture could cover the empty one. Without a view the slot just records the track.
    if (track_) view->removeFromTrack(index, track_);
    view->renderEmptyFrame(index);
    if (resetSize) view->resetRemoteVideoSize();
  }
  track_ = std::move(track);
  if (track_ && view) view->addToTrack(index, track_);
  return true;
}

// The loop is read from the options parameter before options_ takes it over by move. This relies
// on loop_ being declared before options_ in the class, since members are initialised in
// declaration order.
ARDRoomController::ARDRoomController(const char* tag, bool broadcast, size_t maxClients,
                                     ARDVideoControllerDelegate* delegate, ARDRoomOptions options)
    : tag_(tag),
      loop_(options.loop ? *options.loop : platform::RunLoop::main()),
      delegate_(delegate),
      options_(std::move(options)),
      broadcast_(broadcast),
      maxClients_(maxClients) {}

ARDRoomController::~ARDRoomController() {
  if (videoSocket_) videoSocket_->forgetRoom();
}

// Has to run before setUpObservers: that method writes "NoVideoServer" to view_, which the New
// state's empty text set here would otherwise wipe. The factory must also be in place before a
// client asks for localFactory().
void ARDRoomController::loadView() {
  view_ = options_.view ? options_.view(broadcast_, this) : makeARDVideoCallViewPort(broadcast_, this);
  view_->setStatusText(statusTextForState(RTCIceConnectionState::New));
  if (delegate_) delegate_->videoCallView(view_->view());
  clientList_.clear();
  localFactory_ = options_.factory ? options_.factory : std::make_shared<RTCPeerConnectionFactory>();
}

void ARDRoomController::setUpObservers(const std::optional<std::string>& url) {
  confURL_ = url.value_or("");
  if (!dismissBoard_) {
    if (!url) {
      // A server that is not one of ours is never reached.
      ZLOGW(tag_) << "no video signalling server of ours to connect to";
      if (view_) view_->setStatusText(kNoVideoServer);
    } else {
      videoSocket_ = options_.signalling
                         ? options_.signalling(*url, this)
                         : std::make_unique<SocketIORoomSignalling>(*url, this, loop_, options_.socket);
      // A socket that is already connected can join straight away. In the other case the join is
      // left to webrtc_easyrtcWSConnect, which runs it once a room name is set.
      if (videoSocket_->connected() && !roomEasyName_.empty()) {
        ZLOGI(tag_) << "join roomEasyName 1 " << roomEasyName_;
        join(roomEasyName_);
      } else {
        videoSocket_->connectToServer();
      }
    }
  }
  roomClientList_.clear();
}

void ARDRoomController::disconnectAll() {
  // Set first, so that anything the disconnects below set off finds the room hung up: the
  // signalling handlers return early and handleServerMessageMessageData sends nothing more.
  hungUp_ = true;
  if (videoSocket_) videoSocket_->disconnect();
  for (auto& c : clientList_) c->disconnect();
}

// ---- signalling ----

void ARDRoomController::webrtc_easyrtcWSConnect() {
  // A connect event that comes in after the hang-up must not bring the room back, so it is
  // ignored.
  if (roomEasyName_.empty() || hungUp_ || !videoSocket_) return;
  ZLOGI(tag_) << "join roomEasyName " << roomEasyName_;
  join(roomEasyName_);
}

// Handles the join acknowledgement. It carries the room's whole member list, so the roster is
// rebuilt from empty rather than merged, and the walk that calls the members follows. The own id
// has to be stored before that walk, which uses it to skip this side's record.
void ARDRoomController::webrtc_easyrtcConnect(const nlohmann::json& data) {
  if (hungUp_) return;
  easyID_ = textForKeyPath(data, {"msgData", "easyrtcid"});
  ZLOGI(tag_) << "MyeasyID " << easyID_;
  roomClientList_.clear();
  const nlohmann::json& list = valueForKeyPath(data, {"msgData", "roomData", roomEasyName_, "clientList"});
  // If the acknowledgement has no list for this room name, the roster stays empty and nobody is
  // called.
  if (list.is_object())
    for (const auto& [key, record] : list.items())
      if (!easyrtcidOf(record).empty()) roomClientList_.push_back(record);
  ZLOGI(tag_) << "clientList from connection count: " << roomClientList_.size();
  processRoomClientList();
}

void ARDRoomController::processRoomClientList() {
  // The count is the roster's size, so it includes this side's own record when the server lists
  // it, and members that are not called.
  if (view_) view_->setUserCount(static_cast<int>(roomClientList_.size()));
  for (const auto& record : roomClientList_) {
    const std::string id = easyrtcidOf(record);
    if (!connectsAtJoin(record) || id == easyID_) continue;
    // An existing client ends the whole walk, unlike the full-room case below, which passes over
    // one member and goes on.
    if (getClientFromIDX(id)) {
      ZLOGI(tag_) << "client already exists exit " << id;
      return;
    }
    // clientList_ grows during the walk, so the limit is tested afresh for each member. With a
    // limit of 1 and three eligible members, the first is called and the other two are logged.
    if (clientList_.size() >= maxClients_) {
      ZLOGW(tag_) << "room full: " << id << " not called";
      continue;
    }
    if (clientList_.empty()) {
      ZLOGI(tag_) << "first client " << id;
    } else {
      ZLOGI(tag_) << "handle additional beacons";
    }
    startClient(id, true, nlohmann::json(), clientList_.size());
  }
}

// Puts a new client at the given position, or at the end when the position equals the list's size.
// With two clients, position 1 replaces the second and position 2 appends a third. Replacing
// destroys the old client, so the caller must have disconnected it.
void ARDRoomController::startClient(const std::string& idx, bool initiator, const nlohmann::json& offer,
                                    size_t position) {
  auto client = std::make_unique<ARDAppClient>(this, loop_);
  client->setIdxString(idx);
  // The raw pointer is taken before the move empties the local owner. The client is stored before
  // it connects, so a callback made while connecting can already find it in the list.
  ARDAppClient* raw = client.get();
  if (position < clientList_.size()) {
    clientList_[position] = std::move(client);
  } else {
    clientList_.push_back(std::move(client));
  }
  raw->connectToRoomWithIdInitiatorOptions(idx, initiator, offer);
}

void ARDRoomController::webrtc_easyrtcCmd(const nlohmann::json& data) {
  if (!data.is_object() || hungUp_) return;
  const std::string type = textForKeyPath(data, {"msgType"});
  const std::string sender = textForKeyPath(data, {"senderEasyrtcid"});
  const nlohmann::json& msgData = valueForKeyPath(data, {"msgData"});
  ZLOGI(tag_) << "easyrtcCmd msgType " << type;
  if (type == "offer") {
    handleEasyOffer(sender, msgData);
  } else if (type == "answer") {
    ZLOGI(tag_) << "easy answer received:" << sender;
    // An answer only makes sense for a connection that exists, so one from an unknown sender is
    // dropped and creates no client.
    if (auto* c = getClientFromIDX(sender); c && msgData.is_object()) c->handleAnswer(msgData);
  } else if (type == "candidate") {
    ZLOGI(tag_) << "handle easy candidate from " << sender << " to " << textForKeyPath(data, {"easyrtcid"});
    auto* c = getClientFromIDX(sender);
    if (!c) {
      ZLOGI(tag_) << "no easy candidate for " << sender << " to " << textForKeyPath(data, {"easyrtcid"});
    } else if (msgData.is_object()) {
      c->handleCandidate(msgData);
    }
  } else if (type == "hangup") {
    // Only a sender still on the roster is hung up. Taking the record out first means that a later
    // "removeClient" for the same member finds nothing to do.
    if (ARDRoomRoster::removeMember(roomClientList_, sender)) handleEasyRemoveUser(sender);
  } else if (type == "roomData") {
    handleRoomData(msgData);
  }
}

void ARDRoomController::handleEasyOffer(const std::string& sender, const nlohmann::json& offer) {
  ZLOGI(tag_) << "easy offer received:" << sender;
  if (sender.empty() || !offer.is_object()) {
    ZLOGW(tag_) << "offer without a sender or a description dropped";
    return;
  }
  size_t position = clientList_.size();
  for (size_t i = 0; i < clientList_.size(); ++i) {
    if (clientList_[i]->idxString() != sender) continue;
    // A member that offers again starts afresh in the place of its old connection.
    ZLOGI(tag_) << "offer from " << sender << " replaces its connection " << i;
    // The old client is disconnected but stays in the list until startClient overwrites it, so the
    // other clients keep their positions while clientRemovedAt runs.
    clientList_[i]->disconnect();
    clientRemovedAt(i, true);
    position = i;
    break;
  }
  // The limit applies only to an offer that would lengthen the list. With a limit of 1 and a
  // connected, a new offer from a reuses position 0, while one from b is dropped.
  if (position == clientList_.size() && clientList_.size() >= maxClients_) {
    ZLOGW(tag_) << "room full: offer from " << sender << " dropped";
    return;
  }
  offerReceived(sender);
  startClient(sender, false, offer, position);
  ZLOGI(tag_) << "offer clientList " << clientList_.size();
}

void ARDRoomController::handleRoomData(const nlohmann::json& msgData) {
  // applyRoomData calls the lambda before it returns, so capturing this is enough. The user count
  // is set afterwards and so reflects both additions and removals.
  ARDRoomRoster::applyRoomData(roomClientList_, msgData, roomEasyName_, [this](const std::string& id) {
    ZLOGI(tag_) << "remove client key " << id;
    handleEasyRemoveUser(id);
  });
  if (view_) view_->setUserCount(static_cast<int>(roomClientList_.size()));
  ZLOGI(tag_) << "clientList from updates count: " << roomClientList_.size();
}

void ARDRoomController::handleEasyRemoveUser(const std::string& idx) {
  for (size_t i = 0; i < clientList_.size(); ++i) {
    if (clientList_[i]->idxString() != idx) continue;
    clientList_[i]->disconnect();
    // The client is erased before the hook runs, so later clients have already moved down:
    // removing b from a, b, c reports position 1, where c now stands. In the replacing case of
    // handleEasyOffer the position still holds the old client.
    clientList_.erase(clientList_.begin() + static_cast<std::ptrdiff_t>(i));
    clientRemovedAt(i, false);
    return;
  }
}

// The list keeps ownership, so the pointer is good only until that client is erased or replaced.
ARDAppClient* ARDRoomController::getClientFromIDX(const std::string& idx) const {
  for (const auto& c : clientList_)
    if (c->idxString() == idx) return c.get();
  return nullptr;
}

// ---- peer connection clients ----

std::string ARDRoomController::statusTextForState(RTCIceConnectionState state) {
  return state == RTCIceConnectionState::Checking ? "Connecting..." : "";
}

void ARDRoomController::appClientDidChangeState(ARDAppClient&, ARDAppClientState state) {
  static const char* const kTexts[] = {"Client disconnected.", "Client connecting.", "Client connected."};
  // The state indexes the table of three texts, so the range is checked first and any other value
  // is not logged.
  if (state >= 0 && state <= 2) ZLOGI(tag_) << kTexts[state];
}

void ARDRoomController::appClientDidChangeConnectionState(ARDAppClient&, RTCIceConnectionState state) {
  ZLOGI(tag_) << "ICE state changed: " << static_cast<long>(state);
  ZLOGI(tag_) << iceStateName(state);
  // The view is updated from a task on the room's loop, not inside the client's callback. The
  // state is captured by value, and view_ is tested when the task runs because it may have been
  // dropped by then.
  loop_.post(liveness_.wrap([this, state] {
    if (view_) view_->setStatusText(statusTextForState(state));
  }));
}

// An error in any one client ends the whole room, not just that connection. The message is shown
// before the hang-up starts to take the room down.
void ARDRoomController::appClientDidError(ARDAppClient&, const RTCError& error) {
  showAlert(error.description);
  hangup();
}

void ARDRoomController::showAlert(const std::string& message) {
  if (options_.alert) {
    options_.alert(message);
    return;
  }
  // The alert needs a root view controller to present it. With no key window, or a window without
  // a root, the message goes to the log only.
  ui::Window* key = ui::Application::shared().keyWindow();
  auto root = key ? key->rootViewController() : nullptr;
  if (!root) {
    ZLOGW(tag_) << "no window for the alert: " << message;
    return;
  }
  auto alert = ui::AlertController::alertControllerWithTitleMessagePreferredStyle(
      std::nullopt, message, ui::AlertControllerStyle::Alert);
  alert->addAction(ui::AlertAction::actionWithTitle("OK", ui::AlertActionStyle::Default));
  root->present(alert, true);
}

void ARDRoomController::handleServerMessageMessageData(ARDAppClient& client, const std::string& message,
                                                       const nlohmann::json& data) {
  // Relays a client's outgoing message to the member it is connected to, addressed by the client's
  // idxString. Types other than these three are dropped.
  if (message != "offer" && message != "answer" && message != "candidate") return;
  if (message == "answer") ZLOGI(tag_) << "create Easy Answer " << client.idxString();
  if (videoSocket_ && !hungUp_) videoSocket_->createEasyRTCCmdTargetIDXData(message, client.idxString(), data);
}
