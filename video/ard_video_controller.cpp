// The mesh video room.
#include "video/ard_video_controller.h"

#include "platform/config.h"
#include "platform/log.h"
#include "store/preference.h"
#include "ui/application.h"
#include "ui/window.h"
#include "video/screen/window_capture.h"

namespace {
// Runs a mesh room's pictures: the constructor builds the view and the local camera track, then
// sets up the connection to the chosen server. The slots tie tracks to the view, with the local
// track in slot 0 and the client at position p of clientList_ in slot p + 1. Arriving remote
// tracks fill a slot and removed clients shift the later ones down, so both sides keep the same
// numbering. hangup leaves the room, while dismissBoardVariables releases the media, the view and
// the window captures.
constexpr const char* kMeshTag = "videoroom";

// The server of the last conference invitation, else the one of the signalling-server query,
// else the first video signalling host; none when that is not one of ours.
std::optional<std::string> meshServerURL() {
  std::string server = Preference::readString("someOneCallYouServer").value_or("");
  if (server.empty()) server = Preference::readString("newServer").value_or("");
  if (server.empty()) {
    const std::string& host = platform::Config::current()->videoSignallingHostFirst();
    // The host is stored without a port, so a host "h" becomes "h:8443" before videoRoomServerURL
    // judges it.
    if (!host.empty()) server = host + ":8443";
  }
  return videoRoomServerURL(server);
}
}  // namespace

ARDVideoController::ARDVideoController(ARDVideoControllerDelegate* delegate, ARDRoomOptions options)
    : ARDRoomController(kMeshTag, false, kMaxRemote, delegate, std::move(options)) {
  // The order matters: createLocalMedia shows its track in view_, so the view must exist by then.
  // The server is read before the invitation's entry is cleared, and clearing it lets the next
  // room fall back to "newServer".
  loadView();
  createLocalMedia();
  setUpObservers(meshServerURL());
  Preference::writeStringWithVal("someOneCallYouServer", std::nullopt);
}

ARDVideoController::~ARDVideoController() {
  // A room already left is not left twice, but its media is released in either case. Virtual calls
  // made from a destructor reach this class's own versions.
  if (!hungUp_) hangup();
  dismissBoardVariables();
}

void ARDVideoController::createLocalMedia() {
  localSource_ = localFactory_->mediaStreamWithStreamId("ARDAMS");
  localVideoSource_ = localFactory_->avFoundationVideoSourceWithConstraints(RTCMediaConstraints());
  localVideoSource_->hdMode = Preference::readInt("enableHD") != 0;
  auto track = localFactory_->videoTrackWithSourceTrackId(localVideoSource_, "ARDAMSv0");
  localSource_->addVideoTrack(track);
  // The track is moved away here, so this has to follow its addition to the stream.
  setSlotTrack(0, std::move(track));
  ZLOGI(kMeshTag) << "finish setting local media stream:" << localSource_->streamId();
}

void ARDVideoController::setSlotTrack(int index, std::shared_ptr<RTCVideoTrack> track) {
  slots_[static_cast<size_t>(index)].show(view_.get(), index, std::move(track), index == 1);
}

void ARDVideoController::join(const std::string& room) { videoSocket_->joinRoom(room); }

void ARDVideoController::offerReceived(const std::string& sender) {
  // A sender already listed is not added again. The is_object test comes first because value()
  // throws on JSON that is not an object.
  for (const auto& r : roomClientList_)
    if (r.is_object() && r.value("easyrtcid", nlohmann::json()) == sender) return;
  roomClientList_.push_back({{"easyrtcid", sender}});
}

void ARDVideoController::webrtc_easyrtcWSDisconnect() {
  // hangup empties slot 0, so a disconnect that arrives after leaving does not open a new
  // connection.
  if (!slotTrack(0) || hungUp_ || !videoSocket_) return;
  ZLOGI(kMeshTag) << "WEBSOCKET unexpected disconnect";
  videoSocket_->connectToServer();
}

void ARDVideoController::appClientDidReceiveRemoteVideoTrack(ARDAppClient& client, std::shared_ptr<RTCVideoTrack> track) {
  for (size_t p = 0; p < clientList_.size(); ++p) {
    // The client is found by address, and its position decides the slot: position 0 fills slot 1,
    // position 7 fills slot 8. A client further back gets no picture.
    if (clientList_[p].get() != &client) continue;
    ZLOGI(kMeshTag) << "WEBRTC received remote video client " << p;
    if (p < kMaxRemote) setSlotTrack(static_cast<int>(p) + 1, std::move(track));
    return;
  }
}

void ARDVideoController::clientRemovedAt(size_t position, bool replaced) {
  if (position >= kMaxRemote) return;
  if (replaced) {
    // The new connection of the same member fills the same slot when its picture comes.
    setSlotTrack(static_cast<int>(position) + 1, nullptr);
    return;
  }
  // Closes the gap left by the removed client. For position 2, slot 3 takes the track of slot 4,
  // and so on until slot 7 takes that of slot 8, which is then emptied. Going upwards matters, as
  // each step reads a slot that has not been overwritten yet.
  for (size_t slot = position + 1; slot < kMaxRemote; ++slot) setSlotTrack(static_cast<int>(slot), slotTrack(static_cast<int>(slot) + 1));
  setSlotTrack(static_cast<int>(kMaxRemote), nullptr);
}

void ARDVideoController::hangup() {
  disconnectAll();
  stopWindowCapture();
  setSlotTrack(1, nullptr);
  setSlotTrack(0, nullptr);
}

void ARDVideoController::dismissBoardVariables() {
  // The capture hook is taken off while the video source still exists. The captures themselves go
  // last, after the clients are disconnected and the source is let go, because a running
  // connection may still read one.
  stopWindowCapture();
  isScreenShare_ = false;
  for (int i = 0; i <= static_cast<int>(kMaxRemote); ++i) setSlotTrack(i, nullptr);
  for (auto& c : clientList_) c->disconnect();
  clientList_.clear();
  localSource_.reset();
  localVideoSource_.reset();
  if (view_) view_->releaseAllVariables();
  view_.reset();
  localFactory_.reset();
  captures_.clear();
}

void ARDVideoController::switchCamera() {
  if (!localVideoSource_) return;
  localVideoSource_->useBackCamera = !localVideoSource_->useBackCamera;
  if (view_) view_->setLocalMirrored(!localVideoSource_->useBackCamera);
}

void ARDVideoController::switchScreen(std::shared_ptr<ui::Window> window) {
  // A call during sharing only ends it, whatever window is passed; sharing another window takes a
  // second call.
  if (isScreenShare_) {
    stopWindowCapture();
    isScreenShare_ = false;
    return;
  }
  if (!localVideoSource_) return;
  if (!window) {
    if (ui::Window* key = ui::Application::shared().keyWindow())
      window = std::static_pointer_cast<ui::Window>(key->shared_from_this());
  }
  if (!window) {
    ZLOGW(kMeshTag) << "no window to share";
    return;
  }
  isScreenShare_ = true;
  // The capture is stored before its hook is handed to the source, so the object behind the hook
  // stays alive even after sharing stops.
  captures_.push_back(std::make_unique<WindowCapture>(window, loop_));
  localVideoSource_->captureWindow = captures_.back()->hook();
  localVideoSource_->hdMode = Preference::readInt("enableHD") != 0;
}

void ARDVideoController::stopWindowCapture() {
  if (localVideoSource_) localVideoSource_->captureWindow = nullptr;
}
