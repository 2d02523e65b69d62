// The broadcast room.
#include "video/ard_video_broadcast_controller.h"

#include "platform/log.h"
#include "platform/notification_center.h"
#include "store/preference.h"
#include "video/convert/ard_utilities.h"

namespace {
constexpr const char* kBroadcastTag = "broadcastroom";
}  // namespace

ARDVideoBroadcastController::ARDVideoBroadcastController(ARDVideoBroadcastControllerDelegate* delegate,
                                                         ARDRoomOptions options)
    : ARDRoomController(kBroadcastTag, true, kNoLimit, delegate, std::move(options)) {
  loadView();
  // The view is built before the connection is set up, so it is already there when a track has to
  // be shown. A preference that was never stored is passed on as an empty address.
  setUpObservers(videoRoomServerURL(Preference::readString("someOneCallYouServer").value_or("")));
}

// The room is left here only if that has not happened yet. The cleanup runs in either case,
// because hangup keeps the peer connections in the list.
ARDVideoBroadcastController::~ARDVideoBroadcastController() {
  if (!hungUp_) disconnectAll();
  dismissBoardVariables();
}

void ARDVideoBroadcastController::join(const std::string& room) { videoSocket_->joinBroadcastRoom(room); }

bool ARDVideoBroadcastController::connectsAtJoin(const nlohmann::json& record) {
  if (ARDUtilities::intValue(ARDUtilities::valueForKeyPath(record, {"apiField", "broadcast", "fieldValue"})) == 0)
    return false;
  ZLOGI(kBroadcastTag) << "user " << ARDUtilities::textForKeyPath(record, {"easyrtcid"}) << " is broadcaster";
  return true;
}

void ARDVideoBroadcastController::webrtc_easyrtcWSDisconnect() {
  ZLOGI(kBroadcastTag) << "WEBSOCKET unexpected disconnect";
}

// The sender is recognised by its address in the list, and its position decides: a track from
// position 0 is shown, a track from a later position is ignored, as is one from a client that is
// not listed.
void ARDVideoBroadcastController::appClientDidReceiveRemoteVideoTrack(ARDAppClient& client,
                                                                      std::shared_ptr<RTCVideoTrack> track) {
  for (size_t p = 0; p < clientList_.size(); ++p) {
    ZLOGI(kBroadcastTag) << "WEBRTC received remote video client " << p;
    if (clientList_[p].get() == &client) {
      if (p == 0) setRemoteVideoTrack(std::move(track));
      return;
    }
  }
}

void ARDVideoBroadcastController::setRemoteVideoTrack(std::shared_ptr<RTCVideoTrack> track) {
  // The id is copied before the track is moved away, since |track| is empty after that. Clearing
  // passes null, which leaves the id empty and logs nothing.
  const std::string id = track ? track->trackId() : std::string();
  if (remote_.show(view_.get(), 1, std::move(track)) && !id.empty()) ZLOGI(kBroadcastTag) << "set remote track " << id;
}

void ARDVideoBroadcastController::clientRemovedAt(size_t position, bool) {
  if (position != 0) return;
  ZLOGI(kBroadcastTag) << "remove remotevideotrack1";
  setRemoteVideoTrack(nullptr);
}

void ARDVideoBroadcastController::hangup() {
  disconnectAll();
  setRemoteVideoTrack(nullptr);
  platform::NotificationCenter::defaultCenter().post("hangup");
}

void ARDVideoBroadcastController::dismissBoardVariables() {
  setRemoteVideoTrack(nullptr);
  localFactory_.reset();
  // Connections are closed explicitly before the list lets go of them, so closing does not depend
  // on who else holds a reference. The destructor repeats this method, by then possibly with an
  // empty list.
  for (auto& c : clientList_) c->disconnect();
  clientList_.clear();
}
