// The rooms' view in the program.
#include "video/ard_video_call_view_port.h"

// Joins one video call view to a room in both directions: the room's calls go down to the view,
// and the view's button and share-window calls go up through actions_. The view starts with an
// empty rectangle, in its broadcast or its plain form, and this object is its delegate until
// releaseAllVariables or the destructor takes it off. actions_ is not owned and may be null, in
// which case the view's calls end here.
ARDVideoCallViewPort::ARDVideoCallViewPort(bool broadcast, ARDRoomViewActions* actions)
    : view_(broadcast ? ARDVideoCallView::createBroadcast(ui::Rect(0, 0, 0, 0), true)
                      : ARDVideoCallView::create(ui::Rect(0, 0, 0, 0), true)),
      actions_(actions) {
  view_->setDelegate(this);
  setLocalMirrored(true);
}

ARDVideoCallViewPort::~ARDVideoCallViewPort() {
  // view() shares ownership, so the view can live longer than this object; without this it would
  // keep a dangling delegate.
  if (view_) view_->setDelegate(nullptr);
}

void ARDVideoCallViewPort::setUserCount(int count) { view_->setUserCount(count); }

void ARDVideoCallViewPort::setStatusText(const std::string& text) {
  if (auto* label = view_->statusLabel()) label->setText(text);
  view_->setNeedsLayout();
}

std::string ARDVideoCallViewPort::statusText() const {
  auto* label = view_->statusLabel();
  return label ? label->text() : std::string();
}

void ARDVideoCallViewPort::addToTrack(int index, const std::shared_ptr<RTCVideoTrack>& track) {
  // An index for which the view gives no picture view is passed over, here and in the two methods
  // below.
  if (auto* v = view_->getVideoView(index)) v->addToTrack(track);
}

void ARDVideoCallViewPort::removeFromTrack(int index, const std::shared_ptr<RTCVideoTrack>& track) {
  if (auto* v = view_->getVideoView(index)) v->removeFromTrack(track);
}

void ARDVideoCallViewPort::renderEmptyFrame(int index) {
  if (auto* v = view_->getVideoView(index)) v->renderEmptyFrame();
}

void ARDVideoCallViewPort::setLocalMirrored(bool mirrored) {
  if (auto* v = view_->localVideoView()) v->setMirrored(mirrored);
}

bool ARDVideoCallViewPort::localMirrored() const {
  auto* v = view_->localVideoView();
  return v && v->mirrored();
}

void ARDVideoCallViewPort::resetRemoteVideoSize() { view_->setRemoteVideoSize(ui::Size{0, 0}); }

void ARDVideoCallViewPort::releaseAllVariables() {
  view_->releaseAllVariables();
  view_->setDelegate(nullptr);
}

void ARDVideoCallViewPort::videoCallViewDidSwitchCamera(ARDVideoCallView&) {
  if (actions_) actions_->videoCallViewDidSwitchCamera();
}

void ARDVideoCallViewPort::videoCallViewDidHangup(ARDVideoCallView&) {
  if (actions_) actions_->videoCallViewDidHangup();
}

void ARDVideoCallViewPort::videoCallDidSwitchScreenWindow(ARDVideoCallView&, ui::Window* window) {
  if (!actions_) return;
  // The raw pointer becomes an owning one, so the room can keep the window after this call. The
  // window must already be held by a shared_ptr, and null is passed on as null.
  actions_->videoCallDidSwitchScreen(window ? std::static_pointer_cast<ui::Window>(window->shared_from_this()) : nullptr);
}

std::shared_ptr<ARDRoomView> makeARDVideoCallViewPort(bool broadcast, ARDRoomViewActions* actions) {
  return std::make_shared<ARDVideoCallViewPort>(broadcast, actions);
}
