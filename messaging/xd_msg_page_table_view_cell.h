// XDMsgPageTableViewCell: a row of the newer chat page: one stored message with its author's
// avatar, a bubble whose content and size follow the message's kind, and a date line above the
// messages that start a new stretch of time. The bubble's bottom is the row's height.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "store/dqmsg.h"
#include "ui/controls.h"
#include "ui/rich_label.h"
#include "ui/table_view.h"

// Told of a tap on a row's bubble.
class XDMsgPageCellDelegate {
 public:
  virtual ~XDMsgPageCellDelegate() = default;
  virtual void singleTapShowSomething(const DQMsg& m) = 0;
};

// Main thread only.
class XDMsgPageTableViewCell : public ui::TableViewCell, public ui::RichLabelDelegate {
 public:
  enum class Kind { Voice, Picture, Video, VideoFile, Document, Sticker, Map, Text };
  // Link kinds a tapped link is reported with.
  enum LinkKind { kWebAddress = 0, kEmailAddress = 1, kPhoneNumber = 2 };

  XDMsgPageTableViewCell();
  // Lays the row out for |m| at the table's |width|.
  void setMsgModel(const DQMsg& m, double width = 320);
  const DQMsg& msgModel() const { return msgModel_; }
  Kind contentKind() const { return kind_; }
  // The bubble's bottom.
  double rowHeight() const { return container_->frame().maxY(); }

  void setDelegate(std::weak_ptr<XDMsgPageCellDelegate> d) { delegate_ = std::move(d); }
  // Called with a tapped link's text and kind.
  std::function<void(const std::string&, int)> didSelectLinkTextOperationBlock;
  // The bubble's tap.
  void SingleTap();
  void richLabelDidSelectLinkWithURL(ui::RichLabel&, const std::string& url) override;

  ui::ImageView& iconImageView() { return *icon_; }
  ui::View& container() { return *container_; }
  ui::ImageView& containerBackgroundImageView() { return *background_; }
  ui::ImageView& messageImageView() { return *picture_; }
  ui::RichLabel& label() { return *label_; }
  ui::Label& timeLabel() { return *time_; }
  // The bubble is clipped to its own shape (pictures, videos, stickers, maps).
  bool masked() const { return masked_; }
  // The video overlay is shown.
  bool playOverlay() const { return !overlay_->hidden(); }

  // A picture's shown size: within 200 wide and 300 high, scaled by its shape.
  static ui::Size fitPicture(ui::Size own);
  // A voice file's length in seconds (a RIFF/WAVE file's data over its byte rate); 0 when the
  // file is missing or unreadable.
  static double voiceSeconds(const std::filesystem::path& file);
  // A document's two lines: its name (second line) and its size line (the first line from the
  // end of its kind tag, up to and with ")"), trimmed.
  static std::pair<std::string, std::string> fileCard(const std::string& content);
  // The date line's text: local time "yyyy-MM-dd HH:mm:ss".
  static std::string timeHeader(const DQMsg& m);

 private:
  void layoutText(const std::string& text, double leftInset);
  void layoutPicture(const ui::Image& picture, ui::Size shown, double bottomPad, bool overlay);

  DQMsg msgModel_;
  Kind kind_ = Kind::Text;
  bool masked_ = false;
  std::weak_ptr<XDMsgPageCellDelegate> delegate_;
  std::shared_ptr<ui::ImageView> icon_, background_, picture_, overlay_, mask_;
  std::shared_ptr<ui::View> container_;
  std::shared_ptr<ui::RichLabel> label_;
  std::shared_ptr<ui::Label> time_;
};
