// XHCommentViewController: the comments of one timeline post, newest first, with a line to write
// one and a delete button on the user's own comments (XHCommentTableViewCell).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/notification_center.h"
#include "ui/controls.h"
#include "ui/table_view.h"
#include "ui/text_input.h"
#include "ui/view_controller.h"

// One comment as the page shows it.
struct XHCommentRecord {
  // The comment's id; none for a sent comment whose reply named none (it cannot be deleted).
  std::optional<std::string> commentID;
  int32_t postidx = 0;
  int32_t idx = 0;
  std::string userName;
  std::string comment;
};
using XHCommentRecords = std::vector<XHCommentRecord>;

// A row: the comment text and, on the user's own comments, the delete button. Main thread only.
class XHCommentTableViewCell : public ui::TableViewCell {
 public:
  XHCommentTableViewCell();
  ~XHCommentTableViewCell() override { *alive_ = false; }
  void addDeleteBtn();
  void deleteButtonAction();

  std::shared_ptr<ui::Label> commentLabel;
  std::shared_ptr<ui::Button> deleteBtn;
  int32_t postID = 0;
  int32_t idx = 0;
  std::optional<std::string> commentID;
  // The page's list, shared.
  std::shared_ptr<XHCommentRecords> commentArr;

 private:
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// Main thread only. Pushed by the post view; lives while on the navigation stack.
class XHCommentViewController : public ui::ViewController,
                                public ui::TableViewDataSource,
                                public ui::TableViewDelegate,
                                public ui::TextFieldDelegate {
 public:
  ~XHCommentViewController() override;
  void viewDidLoad() override;

  void requestComment();
  void sendButtonAction();
  void refreshCommentTableView();
  static std::optional<std::string> Decode(const std::string& text);

  int32_t postID = 0;
  int32_t currentID = 0;
  std::vector<std::string> commentArray;
  std::shared_ptr<XHCommentRecords> commentsOnPost = std::make_shared<XHCommentRecords>();
  std::shared_ptr<ui::TextField> textField;
  std::shared_ptr<ui::Button> sendButton;
  std::shared_ptr<ui::TableView> tableView;

  int tableViewNumberOfRowsInSection(ui::TableView&, int) override;
  ui::TableViewCellPtr tableViewCellForRowAtIndexPath(ui::TableView&, ui::IndexPath) override;
  double tableViewHeightForRowAtIndexPath(ui::TableView&, ui::IndexPath) override;
  void tableViewDidSelectRowAtIndexPath(ui::TableView&, ui::IndexPath) override;
  bool textFieldShouldReturn(ui::TextField&) override;

  // The width the rows lay out in.
  static double pageWidth();
  static std::string rowText(const XHCommentRecord& r) { return "  " + r.userName + " :  " + r.comment; }

 private:
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  platform::ScopedObserver refreshObserver_;
};
