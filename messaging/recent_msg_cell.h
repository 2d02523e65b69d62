// DQRecentMsgCell: one row of the recent-conversations list (photo, nickname, unread badge, age
// and a one-line summary of the newest message), and the relative age text of its time.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "store/dqmsg.h"
#include "ui/controls.h"
#include "ui/table_view.h"

// The phrase for how long ago |date| was, seen from |now| ("Just now", "5 seconds ago", …
// "Last year", "2 years ago"); the difference is taken without its sign.
std::string relativeAgeText(std::chrono::system_clock::time_point date, std::chrono::system_clock::time_point now);

// Main thread only.
class DQRecentMsgCell : public ui::TableViewCell {
 public:
  DQRecentMsgCell(ui::TableViewCellStyle style, std::string reuseIdentifier);
  // Fills the row from |m| (none: clears it). A null content becomes "" on |m| itself.
  void assignAnimated(DQMsg* m, bool animated);

  ui::ImageView& photo() { return *photo_; }
  ui::Label& nickname() { return *nickname_; }
  ui::Button& unreadLabel() { return *unreadLabel_; }
  ui::Label& time() { return *time_; }
  ui::Label& content() { return *content_; }
  ui::ImageView& gifAndImg() { return *gifAndImg_; }
  bool isUsingPad() const { return isUsingPad_; }

 private:
  void setupUI();
  std::shared_ptr<ui::ImageView> photo_, gifAndImg_;
  std::shared_ptr<ui::Label> nickname_, time_, content_;
  std::shared_ptr<ui::Button> unreadLabel_;
  bool isUsingPad_ = false;
};
