// RecentPadViewController: the tablet's left column, one row per conversation with its newest
// stored message, newest first; a tap opens the conversation's chat in the right-hand column.
#pragma once

#include <memory>
#include <vector>

#include "platform/notification_center.h"
#include "service/dq_service.h"
#include "store/dqmsg.h"
#include "ui/table_view.h"
#include "ui/view_controller.h"

// Main thread only; lives as long as the tablet's left tab bar.
class RecentPadViewController : public ui::ViewController,
                                public DQServiceDelegate,
                                public ui::TableViewDataSource,
                                public ui::TableViewDelegate {
 public:
  static constexpr double kRowHeight = 60;
  static constexpr double kHeaderHeight = 30;

  void viewDidLoad() override;
  void viewWillAppear(bool animated) override;
  ~RecentPadViewController() override;
  // As the service's page delegate (the column is shown all along): the users read again (their
  // unread counts with them) fill the rows again; changed conversations reload them.
  void reloadData() override;
  void reloadRecents() override { reloadRecent(); }
  // Reads the conversations again and reloads the table (a new message came while this page is
  // the selected one); the service reads its users again, and their unread counts.
  void reloadRecent();
  void loadRecentMessages();
  // Opens the chat of conversation |idx| as a tap does, without the double-tap guard.
  void luanchMsgPage(int32_t idx);

  const std::vector<DQMsg>& recents() const { return recents_; }
  ui::TableView* recentTable() const { return table_.get(); }
  // True for 1 s after a tap, while further taps open nothing.
  bool waiting() const { return wait_; }
  int reloads = 0;

  // ---- table
  int tableViewNumberOfRowsInSection(ui::TableView&, int) override;
  ui::TableViewCellPtr tableViewCellForRowAtIndexPath(ui::TableView&, ui::IndexPath) override;
  double tableViewHeightForRowAtIndexPath(ui::TableView&, ui::IndexPath) override { return kRowHeight; }
  double tableViewHeightForHeaderInSection(ui::TableView&, int) override { return kHeaderHeight; }
  ui::ViewPtr tableViewViewForHeaderInSection(ui::TableView&, int) override;
  void tableViewDidSelectRowAtIndexPath(ui::TableView&, ui::IndexPath) override;

 private:
  std::vector<DQMsg> recents_;
  std::shared_ptr<ui::TableView> table_;
  bool wait_ = false;
  platform::ScopedObserver deletedObserver_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};
