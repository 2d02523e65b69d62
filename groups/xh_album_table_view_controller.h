// XHAlbumTableViewController: one user's timeline: a cover header (photo, name, date) over the
// owner's posts, read from the timeline read script, with the composer on the own timeline.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "groups/xh_album_rich_text_view.h"
#include "groups/xh_store_manager.h"
#include "platform/notification_center.h"
#include "ui/controls.h"
#include "ui/navigation_controller.h"
#include "ui/refresh_control.h"
#include "ui/table_view.h"
#include "ui/text_input.h"
#include "ui/view_controller.h"

// The row of one post.
class XHAlbumTableViewCell : public ui::TableViewCell {
 public:
  XHAlbumTableViewCell();
  std::shared_ptr<XHAlbumRichTextView> albumView;
};

// Main thread only. Pushed by the Me tab and the chat pages, or the tablet right pane's fifth
// tab; reads again on the notification "request" while it lives.
class XHAlbumTableViewController : public ui::ViewController,
                                   public ui::TableViewDataSource,
                                   public ui::TableViewDelegate,
                                   public ui::TextFieldDelegate {
 public:
  ~XHAlbumTableViewController() override;
  void setButtonTag(int tag) { buttonTag = tag; }
  void setMyName(std::string name) { myName = std::move(name); }
  void setCurrentUserIdx(int64_t idx) { currentUserIdx = idx; }

  void viewDidLoad() override;
  void viewWillAppear(bool animated) override;
  void viewWillDisappear(bool animated) override;

  // Sends the read request; the newest request's reply is the one shown.
  void request();
  // A pull on the cover header: reads again.
  void pull();
  void compose();
  void ClickHeadImage();
  void touchOnBigImage();

  static XHAlbumTableViewController* getInstance();
  static ui::NavigationController* getNavController();

  const std::vector<XHAlbumPtr>& posts() const { return posts_; }
  ui::TableView& tableView() { return *table_; }
  ui::View& albumHeaderContainerViewPathCover();
  ui::RefreshControl& refreshControl() { return *refresh_; }
  // The composer button on the page's navigation item (none for another user's timeline).
  ui::BarButtonItemPtr composeBtn;
  // The comment bar that no screen opens; built on demand. It sits on the page's bottom edge and
  // rises above the keyboard while its field has the keyboard.
  std::shared_ptr<ui::View> commentView();
  std::shared_ptr<ui::TextField> textField;
  std::shared_ptr<ui::Button> sendButton;
  // The comment bar's "send": comments the field's text on the post being viewed (the topmost
  // post on screen), then clears the field and drops the keyboard; the page reads again once the
  // server has it. An empty field, or no post on screen, sends nothing and keeps the text.
  void sendComment();
  // The post the comment bar comments on, or none.
  XHAlbumPtr viewedPost();

  int tableViewNumberOfRowsInSection(ui::TableView&, int) override { return static_cast<int>(posts_.size()); }
  ui::TableViewCellPtr tableViewCellForRowAtIndexPath(ui::TableView&, ui::IndexPath) override;
  double tableViewHeightForRowAtIndexPath(ui::TableView&, ui::IndexPath) override;
  void tableViewDidSelectRowAtIndexPath(ui::TableView&, ui::IndexPath) override;
  bool textFieldShouldReturn(ui::TextField&) override;

  int buttonTag = 0;
  std::string myName;
  int64_t currentUserIdx = 0;

 private:
  ui::BarButtonItemPtr makeComposeButton();
  ui::BarButtonItemPtr paneComposeBtn_;
  std::vector<XHAlbumPtr> posts_;
  std::shared_ptr<ui::TableView> table_;
  std::shared_ptr<ui::View> cover_;
  std::shared_ptr<ui::RefreshControl> refresh_;
  std::shared_ptr<ui::View> backdrop_;
  std::shared_ptr<ui::ImageView> bigImage_;
  std::shared_ptr<ui::View> commentView_;
  platform::ScopedObserver requestObserver_;
  platform::ScopedObserver keyboardShown_, keyboardHidden_;
  uint64_t readSerial_ = 0;
  int builtTag_ = 0;
  int64_t builtUser_ = 0;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};
