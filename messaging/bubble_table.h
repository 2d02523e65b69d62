// UIBubbleTableView: the chat page's table of bubbles, in sections of 900 s with a date row
// each, and its cells (date row, typing row, bubble) that lay each message out as a person sees
// it, with photo, member nickname, status marks and download spinner.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "messaging/bubble_data.h"
#include "service/sms_parse.h"
#include "ui/cap_inset_image.h"
#include "ui/controls.h"
#include "ui/menus.h"
#include "ui/refresh_control.h"
#include "ui/table_view.h"

class UIBubbleTableView;

class UIBubbleTableViewDataSource {
 public:
  virtual ~UIBubbleTableViewDataSource() = default;
  virtual int rowsForBubbleTable(UIBubbleTableView&) = 0;
  // Oldest first.
  virtual std::shared_ptr<NSBubbleData> bubbleTableViewDataForRow(UIBubbleTableView&, int row) = 0;
  // A pull asks the page for older messages: it raises its window by 20, reloads from the store
  // and answers how many older bubbles it loaded.
  virtual int bubbleTableViewLoadOlder(UIBubbleTableView&) { return 0; }
};

// The date row.
class UIBubbleHeaderTableViewCell : public ui::TableViewCell {
 public:
  using ui::TableViewCell::TableViewCell;
  static double height() { return 23; }
  static double heightForPad() { return 30; }
  void setDate(std::chrono::system_clock::time_point date);
  bool isUsingPad = false;
  ui::Label* label() const { return label_.get(); }
  std::string visibleText() const override;
  bool dumpsSubviews() const override { return false; }
  // The date as the row writes it (medium date and short time).
  static std::string dateText(std::chrono::system_clock::time_point date);

 private:
  std::shared_ptr<ui::Label> label_;
};

// The typing row (the chat page never shows one).
class UIBubbleTypingTableViewCell : public ui::TableViewCell {
 public:
  using ui::TableViewCell::TableViewCell;
  static double height() { return 40; }
  void setType(int type);
  bool showAvatar = false;
  int type = 0;
  ui::ImageView* typingImageView() const { return typingImageView_.get(); }

 private:
  std::shared_ptr<ui::ImageView> typingImageView_;
};

// A bubble. Laid out again each time its frame is set. A spinner waiting for a download
// listens for its own file at the message parser; the listener goes on relayout, reuse and
// destruction, and the parser's one delegate slot is left alone.
class UIBubbleTableViewCell : public ui::TableViewCell, public ui::EditActionResponder {
 public:
  // The bubble menu's actions (bubble_taps.h).
  bool canPerformActionWithSender(const std::string& action) override;
  void performEditAction(const std::string& action) override;
  UIBubbleTableViewCell(ui::TableViewCellStyle style, std::string reuseIdentifier);
  ~UIBubbleTableViewCell() override;

  void setFrame(ui::Rect frame) override;
  void setDataInternal(std::shared_ptr<NSBubbleData> data);
  // The same at |size|, for a cell the table places next at that size (set up once, not twice,
  // and not at all when its last set-up was for this bubble, as it is now, at that size).
  void setDataInternalAtSize(std::shared_ptr<NSBubbleData> data, ui::Size size);
  void setupInternalData();
  void createSpinnerY(int x, int y);
  // The parser's report that the file arrived: the spinner stops and goes.
  void updataProgress(float progress);
  // Starts the download of a received attachment unless one is pending for its file.
  void autoRedownload(const DQMsg& msg);
  void prepareForReuse() override;

  std::shared_ptr<NSBubbleData> data;
  ui::ViewPtr customView;
  bool showAvatar = true;
  bool isUsingPad = false;
  UIBubbleTableView* delegate = nullptr;
  ui::ViewController* navController = nullptr;
  ui::IndexPath indexPath;

  ui::CapInsetImageView* bubbleImage() const { return bubbleImage_.get(); }
  ui::ImageView* avatarImage() const { return avatarImage_.get(); }
  ui::Label* nickname() const { return nickname_.get(); }
  ui::ImageView* failView() const { return failView_.get(); }
  ui::View* spinnerView() const { return spinnerView_.get(); }
  ui::ActivityIndicator* spinner() const { return spinner_.get(); }
  // The spinner is shown and turning.
  bool spinning() const;
  // The bubble as a person reads it: who, what, and the state of one's own message.
  std::string line() const;
  std::string visibleText() const override { return line(); }
  bool dumpsSubviews() const override { return false; }

 private:
  void dropListener();
  void stopSpinner();
  std::shared_ptr<ui::CapInsetImageView> bubbleImage_;
  std::shared_ptr<ui::ImageView> avatarImage_, failView_;
  std::shared_ptr<ui::Label> nickname_;
  std::shared_ptr<ui::View> spinnerView_;
  std::shared_ptr<ui::ActivityIndicator> spinner_;
  DQSmsParse::ProgressToken listener_ = 0;
  std::string nicknameText_;
  // Whether the last set-up stands for |d| at |size|: made from it as it is now, with nothing
  // done to the cell since.
  bool isSetUpFor(const NSBubbleData* d, ui::Size size) const;
  struct SetUp {
    std::weak_ptr<const NSBubbleData> data;
    ui::Size size;
    DQMsg msg;
    bool showAvatar, pad;
  };
  std::optional<SetUp> setUp_;  // none after a reuse that tore down a spinner or a finished download
};

class UIBubbleTableView : public ui::TableView, public ui::TableViewDataSource, public ui::TableViewDelegate {
 public:
  explicit UIBubbleTableView(ui::Rect frame = {});
  ~UIBubbleTableView() override;

  UIBubbleTableViewDataSource* bubbleDataSource = nullptr;
  double snapInterval = 900;
  std::vector<std::vector<std::shared_ptr<NSBubbleData>>> bubbleSection;
  int typingBubble = 0;
  bool showAvatars = false;
  bool isUsingPad = false;
  ui::ViewController* navController = nullptr;
  // YES while older messages remain in the store (the pull view shows).
  bool notExceedMaxAmount = true;
  bool shouldReload = false;
  int numFetched = 0;
  long rowIndex = 0;
  int sectionIndex = 0;

  // Rebuilds the sections from the data source and reloads the rows.
  void reloadData();
  void appendDataWithRowAnimation(std::shared_ptr<NSBubbleData> data, ui::TableViewRowAnimation animation);
  void scrollBubbleViewToBottomAnimated(bool animated);
  // The flat index of the bubble at |path| (its section's date row being row 0).
  int caculatePosition(ui::IndexPath path) const;
  void showTheTimeLine(long n);
  ui::RefreshControl* pullToRefreshView() const { return refresh_.get(); }
  void pullToRefreshTriggered();
  // Every row as a person reads it, top to bottom: date rows as "-- <date> --".
  std::vector<std::string> lines();

  // Table data source and delegate.
  int numberOfSectionsInTableView(ui::TableView&) override;
  int tableViewNumberOfRowsInSection(ui::TableView&, int section) override;
  ui::TableViewCellPtr tableViewCellForRowAtIndexPath(ui::TableView&, ui::IndexPath p) override;
  double tableViewHeightForRowAtIndexPath(ui::TableView&, ui::IndexPath p) override;
  bool tableViewCanEditRowAtIndexPath(ui::TableView&, ui::IndexPath) override { return false; }
  void scrollViewDidScroll(ui::ScrollView&) override;
  void scrollViewDidEndDraggingWillDecelerate(ui::ScrollView&, bool) override;
  void scrollViewDidEndDecelerating(ui::ScrollView&) override;

 private:
  void initializator();
  // A bubble cell for |bubble| from those put aside, the one that showed it first, else a new one.
  std::shared_ptr<UIBubbleTableViewCell> bubbleCellFor(const NSBubbleData& bubble);
  std::vector<std::shared_ptr<UIBubbleTableViewCell>> spareCells_;
  bool released_ = false;
  std::shared_ptr<ui::RefreshControl> refresh_;
};
