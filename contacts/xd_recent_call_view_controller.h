// XDRecentCallViewController: the newer form of the recent-conversations list. It keeps the
// Messages list's badge, banner, pull to refresh, nickname repair and swipe to delete, and shows
// its rows in the newer recents cell, opening the newer chat page.
#pragma once

#include "messaging/recent_call_controller.h"
#include "platform/notification_center.h"

// Main thread only.
class XDRecentCallViewController : public RecentCallController {
 public:
  XDRecentCallViewController();

  void loadView() override;
  void viewWillAppear(bool animated) override;
  void viewWillDisappear(bool animated) override;

  // The unread messages of the listed conversations (users neither listed nor stored count 0).
  int UnreadMessageCount() const;
  static int countUnreadMessage(int32_t idx);

  ui::TableViewCellPtr tableViewCellForRowAtIndexPath(ui::TableView&, ui::IndexPath) override;
  double tableViewHeightForRowAtIndexPath(ui::TableView&, ui::IndexPath) override;
  void tableViewDidSelectRowAtIndexPath(ui::TableView&, ui::IndexPath) override;
  // Delete: the list's own, then the user's unread count is 0 and the list is read again.
  std::vector<ui::TableViewRowActionPtr> tableViewEditActionsForRowAtIndexPath(ui::TableView&, ui::IndexPath) override;

 private:
  platform::ScopedObserver refreshObserver_;
  platform::Liveness alive_;
};
