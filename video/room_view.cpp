// The room's plain view.
#include "video/room_view.h"

#include "kwvoip/media/ms_camera.h"
#include "platform/run_loop.h"

// Counts the pictures sent to each video view and lays the views out, without drawing any video. A
// renderer from rendererFor passes frames to one view, which stores size, stamp and count in
// atomics that visibleText reads back. The plain room view owns these views by index, and
// setUserCount both positions them and decides which are visible. After releaseAllVariables the
// indexes are empty, and later calls find no view.
ARDRoomVideoView::ARDRoomVideoView(int tag) : ui::View(ui::Rect(0, 0, 0, 0)) { setTag(tag); }

void ARDRoomVideoView::renderFrame(const RTCVideoFrame& f) {
  // The buffer must hold at least the luma plane, one byte per pixel, because the stamp is read
  // from it: 640x480 needs 307200 bytes. The casts come before the product so that it cannot
  // overflow an int.
  if (f.width <= 0 || f.height <= 0 || f.i420.size() < static_cast<size_t>(f.width) * static_cast<size_t>(f.height)) return;
  width_ = f.width;
  height_ = f.height;
  stamp_ = ms_camera_read_stamp(f.i420.data(), f.width, f.width, f.height);
  ++shown_;
}

void ARDRoomVideoView::renderEmptyFrame() {
  width_ = 0;
  height_ = 0;
}

std::string ARDRoomVideoView::visibleText() const {
  return std::to_string(picturesShown()) + " pictures at " + std::to_string(pictureWidth()) + "x" +
         std::to_string(pictureHeight()) + ", stamp " + std::to_string(lastStamp());
}

ARDPlainRoomView::ARDPlainRoomView(bool broadcast)
    : broadcast_(broadcast), root_(std::make_shared<ui::View>(ui::Rect(0, 0, 0, 0))), status_(std::make_shared<ui::Label>()) {
  // The broadcast layout makes only index 1, with tag 10001; the mesh makes 0 to 8, with tags 1000
  // to 1008. Unused entries stay null.
  for (int i = broadcast_ ? 1 : 0; i <= (broadcast_ ? 1 : 8); ++i) {
    views_[static_cast<size_t>(i)] = std::make_shared<ARDRoomVideoView>(broadcast_ ? 10001 : 1000 + i);
    root_->addSubview(views_[static_cast<size_t>(i)]);
  }
  status_->setTextColor(ui::Color::white());
  root_->addSubview(status_);
}

void ARDPlainRoomView::setUserCount(int count) {
  userCount_ = count;
  // A plain grid of three columns over the view's bounds.
  const ui::Rect b = root_->bounds();
  for (size_t i = 0; i < views_.size(); ++i) {
    if (!views_[i]) continue;
    const double w = b.width() / 3, h = b.height() / 3;
    // With bounds of 300 by 300, index 5 lands in column 2 of row 1, at (200, 100). A count of 3
    // leaves 0 to 2 visible; the broadcast view fills the bounds and is never hidden.
    views_[i]->setFrame(broadcast_ ? b : ui::Rect(static_cast<double>(i % 3) * w, static_cast<double>(i / 3) * h, w, h));
    views_[i]->setHidden(!broadcast_ && static_cast<int>(i) >= count);
  }
}

RTCVideoTrack::Renderer ARDPlainRoomView::rendererFor(int index) {
  ARDRoomVideoView* v = videoView(index);
  if (!v) return [](const RTCVideoFrame&) {};
  // The view may go before the track's last picture.
  std::weak_ptr<ui::View> weak = v->shared_from_this();
  // The raw pointer is used only while the locked pointer keeps the view alive.
  return [weak, v](const RTCVideoFrame& f) {
    if (auto alive = weak.lock()) v->renderFrame(f);
  };
}

void ARDPlainRoomView::renderEmptyFrame(int index) {
  if (auto* v = videoView(index)) v->renderEmptyFrame();
}

void ARDPlainRoomView::releaseAllVariables() {
  for (auto& v : views_) {
    if (v) v->removeFromSuperview();
    v.reset();
  }
  if (status_) status_->removeFromSuperview();
  status_.reset();
}

ARDRoomVideoView* ARDPlainRoomView::videoView(int index) const {
  if (index < 0 || index > 8) return nullptr;
  return views_[static_cast<size_t>(index)].get();
}

std::shared_ptr<ARDRoomView> makeARDRoomView(bool broadcast, ARDRoomViewActions*) {
  return std::make_shared<ARDPlainRoomView>(broadcast);
}
