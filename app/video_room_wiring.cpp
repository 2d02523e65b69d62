// The video rooms' place in the program.
#include "app/video_room_wiring.h"

#include "calls/call_screen_video.h"
#include "platform/log.h"
#include "video/ard_video_broadcast_controller.h"
#include "video/ard_video_controller.h"

namespace {

// Empty until a test sets it; the constructor below then falls back to default options.
std::function<ARDRoomOptions()>& roomOptions() {
  static std::function<ARDRoomOptions()> options;
  return options;
}

// The call screen's handle on a room: it is the room's delegate, handing the room's view to the
// screen, and passes the screen's teardown on.
class VideoRoomHandle : public DQVideoRoomController, public ARDVideoControllerDelegate {
 public:
  VideoRoomHandle(bool broadcast, const std::string& room, std::weak_ptr<DQCallVideo> screen)
      : screen_(std::move(screen)), broadcast_(broadcast) {
    // The function is called anew for each room, so no two rooms share one options object.
    ARDRoomOptions options = roomOptions() ? roomOptions()() : ARDRoomOptions();
    if (broadcast) {
      room_ = std::make_unique<ARDVideoBroadcastController>(this, std::move(options));
    } else {
      room_ = std::make_unique<ARDVideoController>(this, std::move(options));
    }
    room_->setRoomEasyName(room);
    // Registered last, when the room exists and has its name. A newer handle simply takes the
    // place of an older one.
    current() = this;
  }
  ~VideoRoomHandle() override {
    // The check matters when rooms overlap: if A opens, then B, and A is destroyed afterwards, B
    // must stay the current one.
    if (current() == this) current() = nullptr;
  }
  void videoCallView(std::shared_ptr<ui::View> view) override {
    // The screen is held weakly, so a view that arrives after the screen has gone is dropped.
    if (auto screen = screen_.lock()) screen->videoCallView(std::move(view));
  }
  void hangup() override { room_->hangup(); }
  void setDismiss(bool dismiss) override { room_->setDismissBoard(dismiss); }
  void dismissBoardVariables() override {
    room_->dismissBoardVariables();
    // The screen may keep the handle for a while after the teardown; from here on
    // currentVideoRoom() reports none all the same.
    if (current() == this) current() = nullptr;
  }
  ARDRoomController* room() const { return room_.get(); }
  bool broadcast() const { return broadcast_; }

  static VideoRoomHandle*& current() {
    static VideoRoomHandle* handle = nullptr;
    return handle;
  }

 private:
  std::weak_ptr<DQCallVideo> screen_;
  bool broadcast_;
  // Declared last and so destroyed first: the room holds this handle as its delegate, and screen_
  // is still valid if the room calls back while it is being destroyed.
  std::unique_ptr<ARDRoomController> room_;
};

}  // namespace

void installVideoRoomWiring() {
  DQCallVideo::setOpenVideoRoom([](bool broadcast, const std::string& room, std::weak_ptr<DQCallVideo> screen) {
    ZLOGI("videoroom") << (broadcast ? "broadcast" : "mesh") << " room " << room << " over the call";
    // The caller gets the owning pointer; this file keeps a raw one, which the handle clears
    // itself.
    return std::static_pointer_cast<DQVideoRoomController>(std::make_shared<VideoRoomHandle>(broadcast, room, screen));
  });
}

ARDRoomController* currentVideoRoom() {
  auto* handle = VideoRoomHandle::current();
  return handle ? handle->room() : nullptr;
}

bool currentVideoRoomIsBroadcast() {
  auto* handle = VideoRoomHandle::current();
  // False also when no room is open, so it tells mesh from broadcast just while currentVideoRoom()
  // is not null.
  return handle && handle->broadcast();
}

void setVideoRoomOptionsForTesting(std::function<ARDRoomOptions()> options) { roomOptions() = std::move(options); }
