// A plain member of a mesh video room.
#include "video/screen/room_member.h"

#include "kwvoip/media/ms_camera.h"
#include "platform/log.h"
#include "video/convert/ard_utilities.h"

namespace {
// Takes part in a video room as an ordinary peer and keeps figures on the pictures it receives.
// The constructor prepares an optional camera stream and connects; a connect event joins the room,
// and the member list in the reply decides whom to call. Commands then start, feed or drop
// clients, which are looked up by member id. Renderers record usable pictures in seen_ under its
// lock, and pictures returns a copy made under the same lock. After leave, commands are ignored
// and client messages are no longer sent.
constexpr const char* kMemberTag = "roommember";
using ARDUtilities::textForKeyPath;
using ARDUtilities::valueForKeyPath;
}  // namespace

RoomMember::RoomMember(std::string room, const std::string& url, RoomMemberOptions options)
    : room_(std::move(room)),
      loop_(options.loop ? *options.loop : platform::RunLoop::main()),
      factory_(options.factory ? std::move(options.factory) : std::make_shared<RTCPeerConnectionFactory>()) {
  if (options.sendCamera) {
    stream_ = factory_->mediaStreamWithStreamId("ARDAMS");
    auto source = factory_->avFoundationVideoSourceWithConstraints(RTCMediaConstraints());
    source->useBackCamera = options.backCamera;
    stream_->addVideoTrack(factory_->videoTrackWithSourceTrackId(source, "ARDAMSv0"));
  }
  signalling_ = std::make_unique<socketIOController>(url, this, true, loop_, std::move(options.socket));
  signalling_->connectToServer();
}

RoomMember::~RoomMember() {
  // With the delegate gone, events raised by the disconnect in leave no longer reach this object.
  signalling_->setVideoController(nullptr);
  leave();
}

void RoomMember::leave() {
  // Set first, so that messages the clients produce while disconnecting are not sent.
  left_ = true;
  signalling_->disconnect();
  for (auto& c : clients_) c->disconnect();
  clients_.clear();
}

std::map<std::string, RoomMember::Pictures> RoomMember::pictures() const {
  std::lock_guard<std::mutex> g(seen_->mu);
  return seen_->byMember;
}

void RoomMember::webrtc_easyrtcWSConnect() {
  if (!left_) signalling_->joinRoom(room_);
}

void RoomMember::webrtc_easyrtcConnect(const nlohmann::json& data) {
  easyID_ = textForKeyPath(data, {"msgData", "easyrtcid"});
  members_.clear();
  const nlohmann::json& list = valueForKeyPath(data, {"msgData", "roomData", room_, "clientList"});
  if (list.is_object())
    for (const auto& [id, record] : list.items()) members_.push_back(id);
  // The newcomer calls everyone already in.
  for (const auto& id : members_)
    if (id != easyID_ && !clientFor(id)) startClient(id, true, nlohmann::json());
}

void RoomMember::webrtc_easyrtcCmd(const nlohmann::json& data) {
  if (left_) return;
  const std::string type = textForKeyPath(data, {"msgType"});
  const std::string sender = textForKeyPath(data, {"senderEasyrtcid"});
  const nlohmann::json& msgData = valueForKeyPath(data, {"msgData"});
  if (type == "offer" && !sender.empty()) {
    dropClient(sender);  // a member that calls again starts afresh
    startClient(sender, false, msgData);
  } else if (type == "answer") {
    if (auto* c = clientFor(sender)) c->handleAnswer(msgData);
  } else if (type == "candidate") {
    if (auto* c = clientFor(sender)) c->handleCandidate(msgData);
  } else if (type == "hangup") {
    dropClient(sender);
  } else if (type == "roomData") {
    // Only the changes are applied: a joined id is added unless already listed, and a removed one
    // also loses its client. No call goes out to a joined member, since the newcomer is the one
    // that calls.
    const nlohmann::json& delta = valueForKeyPath(msgData, {"roomData", room_, "clientListDelta"});
    const nlohmann::json& joined = valueForKeyPath(delta, {"updateClient"});
    if (joined.is_object())
      for (const auto& [id, record] : joined.items())
        if (std::find(members_.begin(), members_.end(), id) == members_.end()) members_.push_back(id);
    const nlohmann::json& gone = valueForKeyPath(delta, {"removeClient"});
    if (gone.is_object()) {
      for (const auto& [id, record] : gone.items()) {
        members_.erase(std::remove(members_.begin(), members_.end(), id), members_.end());
        dropClient(id);
      }
    }
  }
}

ARDAppClient* RoomMember::clientFor(const std::string& id) const {
  for (const auto& c : clients_)
    if (c->idxString() == id) return c.get();
  return nullptr;
}

void RoomMember::startClient(const std::string& id, bool initiator, const nlohmann::json& offer) {
  auto client = std::make_unique<ARDAppClient>(this, loop_);
  client->setIdxString(id);
  ARDAppClient* raw = client.get();
  clients_.push_back(std::move(client));
  raw->connectToRoomWithIdInitiatorOptions(id, initiator, offer);
}

// An unknown id changes nothing, which lets the offer branch call this without checking for an
// earlier client.
void RoomMember::dropClient(const std::string& id) {
  for (auto it = clients_.begin(); it != clients_.end(); ++it) {
    if ((*it)->idxString() != id) continue;
    (*it)->disconnect();
    clients_.erase(it);
    return;
  }
}

void RoomMember::appClientDidReceiveRemoteVideoTrack(ARDAppClient& client, std::shared_ptr<RTCVideoTrack> track) {
  ZLOGI(kMemberTag) << "pictures from " << client.idxString();
  // Holds seen_ and the id by value and not this, because it runs on another thread and may still
  // be called after the client has been dropped.
  track->addRenderer([seen = seen_, id = client.idxString()](const RTCVideoFrame& f) {
    // The buffer has to cover at least the luma plane, the only part read below.
    if (f.width <= 0 || f.height <= 0 || f.i420.size() < static_cast<size_t>(f.width) * static_cast<size_t>(f.height)) return;
    std::lock_guard<std::mutex> g(seen->mu);
    Pictures& p = seen->byMember[id];
    ++p.count;
    p.width = f.width;
    p.height = f.height;
    const int stamp = ms_camera_read_stamp(f.i420.data(), f.width, f.width, f.height);
    // The first readable stamp only sets the baseline, and a repeat adds nothing. Stamps 5, 5, 7,
    // 3 give stampsRead 2 (for 7 and 3), stampsRising 1 (for 7) and lastReadStamp 3.
    if (stamp >= 0 && stamp != p.lastReadStamp) {
      if (p.lastReadStamp >= 0) {
        ++p.stampsRead;
        if (stamp > p.lastReadStamp) ++p.stampsRising;
      }
      p.lastReadStamp = stamp;
    }
    p.newestStamp = stamp;
    // Rows are packed without padding, so at 640 × 480 the index is 240 * 640 + 320 = 153920.
    p.centreLuma = f.i420[static_cast<size_t>(f.height / 2) * static_cast<size_t>(f.width) + static_cast<size_t>(f.width / 2)];
  });
}

void RoomMember::handleServerMessageMessageData(ARDAppClient& client, const std::string& message,
                                                const nlohmann::json& data) {
  if (!left_) signalling_->createEasyRTCCmdTargetIDXData(message, client.idxString(), data);
}
