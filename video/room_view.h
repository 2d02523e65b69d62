// The room's view when no video call view is given: nine video views that count the pictures
// they are sent (index 0 local, 1 to 8 remote) and a status label, laid out in a plain grid. The
// console reads what they show.
#pragma once

#include <array>
#include <atomic>
#include <memory>
#include <string>

#include "ui/controls.h"
#include "ui/view.h"
#include "video/room_common.h"

// One video view: it counts the pictures it is sent and keeps the size and camera stamp of the
// newest. Pictures arrive on the back end's thread.
class ARDRoomVideoView : public ui::View {
 public:
  explicit ARDRoomVideoView(int tag);
  void renderFrame(const RTCVideoFrame& frame);
  void renderEmptyFrame();
  int picturesShown() const { return shown_.load(); }
  int pictureWidth() const { return width_.load(); }
  int pictureHeight() const { return height_.load(); }
  int lastStamp() const { return stamp_.load(); }
  std::string kind() const override { return "ARDRoomVideoView"; }
  std::string visibleText() const override;

 private:
  std::atomic<int> shown_{0}, width_{0}, height_{0}, stamp_{-1};
};

class ARDPlainRoomView : public ARDRoomView {
 public:
  ARDPlainRoomView(bool broadcast);
  std::shared_ptr<ui::View> view() override { return root_; }
  void setUserCount(int count) override;
  int userCount() const { return userCount_; }
  void setStatusText(const std::string& text) override { if (status_) status_->setText(text); }
  std::string statusText() const override { return status_ ? status_->text() : std::string(); }
  RTCVideoTrack::Renderer rendererFor(int index) override;
  void renderEmptyFrame(int index) override;
  void resetRemoteVideoSize() override {}
  void setLocalMirrored(bool mirrored) override { mirrored_ = mirrored; }
  bool localMirrored() const { return mirrored_; }
  void releaseAllVariables() override;
  // The video view of an index (none outside the layout's views).
  ARDRoomVideoView* videoView(int index) const;

 private:
  bool broadcast_;
  int userCount_ = 0;
  bool mirrored_ = true;
  std::shared_ptr<ui::View> root_;
  std::shared_ptr<ui::Label> status_;
  std::array<std::shared_ptr<ARDRoomVideoView>, 9> views_;
};

// The view a room makes when it is given no maker.
std::shared_ptr<ARDRoomView> makeARDRoomView(bool broadcast, ARDRoomViewActions* actions);
