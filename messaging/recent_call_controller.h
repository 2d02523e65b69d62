// RecentCallController: the Messages tab's list of conversations, one row per peer or group with
// its newest stored message, newest first. It keeps the tab's unread badge, shows a banner while
// the network is unreachable, repairs damaged nicknames and deletes whole conversations.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/notification_center.h"
#include "platform/reachability_monitor.h"
#include "platform/run_loop.h"
#include "service/dq_service.h"
#include "settings/widgets/rotate_view_controller.h"
#include "store/dqmsg.h"
#include "ui/refresh_control.h"
#include "ui/table_view.h"
#include "ui/view_controller.h"

// Main thread only. Created once by the home tab bar and kept for the program's life.
class RecentCallController : public ui::ViewController,
                             public DQServiceDelegate,
                             public ui::TableViewDataSource,
                             public ui::TableViewDelegate {
 public:
  RecentCallController();
  ~RecentCallController() override;

  void loadView() override;
  void viewDidLoad() override;
  void viewWillAppear(bool animated) override;
  void viewWillDisappear(bool animated) override;

  // Rebuilds the user list, the rows, then reloads the table on the next main-loop turn.
  void reloadRecents() override;
  // A walkie-talkie notice while active: the pop-up opens over the current page.
  void popupWTView(int32_t idx) override { DQWTView::open(idx); }
  void loadRecentMessages();
  void handleNotification();
  // One more received message while the page is hidden: the tab badge goes up by one.
  void messageCount();
  // Reads the reachability monitor's status and shows or hides the banner.
  void networkStatus();
  void networkStatusUIHide(bool hide);
  void launchSearchPage();

  const std::vector<DQMsg>& recents() const { return recents_; }
  ui::TableView* tableView() const { return table_.get(); }
  ui::View* networkView() const { return networkView_.get(); }
  // The tab item carrying the badge (the tab bar's first), or none outside a tab bar.
  ui::TabBarItem* item() const;

  // The row height of |m| (Algorithms of the list: null content 60, stickers 100/140, pictures by
  // their file, others 65 or the text's height on a tablet).
  static double rowHeightFor(const DQMsg& m, bool pad);
  // A nickname repair wanted for |nickname|: it holds "%" and splits at "%" into more than 3.
  static bool nicknameNeedsRepair(const std::string& nickname);
  // The stored form of a repaired nickname: the part before the first "<Z>".
  static std::string repairedNickname(const std::string& nickname);

  // What the Add button opens (the add-friend hub); set by the home tab bar.
  static void setSearchPageMaker(std::function<ui::ViewControllerPtr()> maker);
  // Forgets which users were repaired in this run (tests).
  static void resetForTesting();

  // ---- table
  int tableViewNumberOfRowsInSection(ui::TableView&, int) override;
  ui::TableViewCellPtr tableViewCellForRowAtIndexPath(ui::TableView&, ui::IndexPath) override;
  double tableViewHeightForRowAtIndexPath(ui::TableView&, ui::IndexPath) override;
  void tableViewDidSelectRowAtIndexPath(ui::TableView&, ui::IndexPath) override;
  std::vector<ui::TableViewRowActionPtr> tableViewEditActionsForRowAtIndexPath(ui::TableView&, ui::IndexPath) override;

 private:
  void refreshTableView();
  void setupRightMenuButton();
  // Badge (blocked users zeroed) and nickname repair over the user list.
  void badgeAndRepair();
  void repairNickname(int32_t idx, const std::string& nickname);
  void setBadge(int value);

  std::vector<DQMsg> recents_;
  std::shared_ptr<ui::TableView> table_;
  std::shared_ptr<ui::View> networkView_;
  std::shared_ptr<ui::RefreshControl> refresh_;
  // A message deleted on a chat page: the rows read again.
  void reloadDeleted();

  platform::ScopedObserver messageCountObserver_, recvObserver_, reachabilityObserver_, deletedObserver_;
  platform::TimerPtr refreshTimer_;
  std::shared_ptr<platform::ReachabilityMonitor> reachability_;
  platform::Liveness alive_;
};
