// The tablet's recent-conversation row (RecentCell: photo, name, a short English phrase for the
// newest message, date, circular badge) and the second recents list's row (XDRecentTableViewCell:
// bracketed kind words, or the picture or sticker itself).
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "store/dqmsg.h"
#include "ui/controls.h"
#include "ui/table_view.h"

// Main thread only.
class RecentCell : public ui::TableViewCell {
 public:
  static constexpr double kHeight = 60;
  RecentCell(ui::TableViewCellStyle style, std::string reuseIdentifier);
  // The message line for |m|: its content, or the phrase its kind, direction and markers call
  // for. A null content reads as "".
  static std::string summary(const DQMsg& m);
  // Fills the row for conversation |m|: its user's name, photo and unread badge (none for a
  // user missing from the list), the summary and the age of |m|.
  void fill(const DQMsg& m);
  // 0 hides the badge; any other number shows it.
  void setBadgeNumber(int n);
  // Orange (read) or blue (unread) badge.
  void setBadgeReadOrUnRead(bool read);

  ui::ImageView& Photo() { return *photo_; }
  ui::Label& Name() { return *name_; }
  ui::Label& Message() { return *message_; }
  ui::Label& Date() { return *date_; }
  ui::Label& Badge() { return *badge_; }

 private:
  std::shared_ptr<ui::ImageView> photo_;
  std::shared_ptr<ui::Label> name_, message_, date_, badge_;
};

// Main thread only.
class XDRecentTableViewCell : public ui::TableViewCell {
 public:
  struct Size {
    double width = 0, height = 0;
    bool operator==(const Size&) const = default;
  };
  // What the row shows for |m|: a text, or a picture (a file in Documents) or a sticker.
  struct Summary {
    std::string text;
    std::optional<std::string> sticker;  // "em<code>.gif"
    std::optional<std::string> picture;  // the attachment's file name in Documents
    bool operator==(const Summary&) const = default;
  };
  static Summary summary(const DQMsg& m);
  // A picture wider than 200 or higher than 300 fits a 200 by 300 box; a smaller one keeps its
  // size.
  static Size pictureFit(Size picture);

  XDRecentTableViewCell(ui::TableViewCellStyle style, std::string reuseIdentifier);
  void setMsgModel(const DQMsg& m);
  // The row height for the fill made last (the container's bottom).
  double rowHeight() const { return rowHeight_; }

  ui::ImageView& iconImageView() { return *icon_; }
  ui::Button& unreadLabel() { return *unread_; }
  ui::Label& nameLabel() { return *name_; }
  ui::Label& timeLabel() { return *time_; }
  ui::Label& wordLabel() { return *word_; }
  ui::ImageView& messageImageView() { return *picture_; }

 private:
  std::shared_ptr<ui::ImageView> icon_, picture_;
  std::shared_ptr<ui::Button> unread_;
  std::shared_ptr<ui::View> container_;
  std::shared_ptr<ui::Label> name_, time_, word_;
  double rowHeight_ = 55;
};
