// FriendsController: the Friends tab. Three fixed entry rows (friend requests with their count,
// the group list, the phone's contacts), the friends online, the friends under the first letter
// of their sort key, and "#" for the others; a search by nickname, Delete and BlackList swipes,
// pull-to-refresh, and the tab's badge of friend requests that arrive elsewhere.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "contacts/friends_search_controller.h"
#include "platform/notification_center.h"
#include "platform/run_loop.h"
#include "service/dq_service.h"
#include "settings/widgets/rotate_view_controller.h"
#include "store/users.h"
#include "ui/refresh_control.h"
#include "ui/search_controller.h"
#include "ui/table_view.h"
#include "ui/view_controller.h"

// Main thread only. Created with the home tab bar; its view loads when the tab first shows.
class FriendsController : public ui::ViewController,
                          public SearchControllerDelegate,
                          public DQServiceDelegate,
                          public ui::TableViewDataSource,
                          public ui::TableViewDelegate {
 public:
  using Section = std::vector<std::shared_ptr<ZunaUser>>;
  FriendsController();
  ~FriendsController() override;

  void viewDidLoad() override;
  void viewWillAppear(bool animated) override;
  void viewWillDisappear(bool animated) override;

  // Rebuilds every section from the user list and reloads the table.
  void getdata();
  void reloadData() override { getdata(); }
  // A walkie-talkie notice while active: the pop-up opens over the current page.
  void popupWTView(int32_t idx) override { DQWTView::open(idx); }
  // One more friend request while the page is elsewhere: the tab badge goes up by one.
  void requestCount();
  void pushToMsgeBoard(const std::shared_ptr<ZunaUser>& user) override;
  bool respondsToPushToMsgeBoard() const override { return true; }
  void launchSearchPage();
  static bool validateCapitalletters(const std::string& s);
  // The list's BlackList action: the row is marked blocked in the store and in memory, the
  // conversation is removed and the server is told.
  static void blockUser(int32_t idx);

  // The sections of |users| (taken in list order): the Online section, the letter sections and
  // "#", with their keys, and the group entries; each listed friend's realname becomes its sort
  // key. The fixed rows are not included. Callers hold the user-list lock.
  struct Sections {
    Section online;
    std::vector<Section> letters;
    std::vector<std::string> letterKeys;
    Section special;
    Section groups;
  };
  static Sections groupUsers(const ZunaUserList& users);

  const std::vector<Section>& dataArray() const { return dataArray_; }
  const std::vector<std::string>& keyArray() const { return keyArray_; }
  const Section& groupList() const { return groupList_; }
  ui::TableView* tableView() const { return tableView_.get(); }
  ui::SearchController* searchVC() const { return searchVC_.get(); }
  SearchController* search() const { return search_.get(); }
  // The Friends tab's item (the tab bar's second), or none outside a tab bar.
  ui::TabBarItem* item() const;

  // What the Add button opens (the add-friend hub); set by the home tab bar.
  static void setSearchPageMaker(std::function<ui::ViewControllerPtr()> maker);
  // What the group-list row opens, given the group entries (until the group pages land).
  static void setGroupListMaker(std::function<ui::ViewControllerPtr(const Section&)> maker);

  // ---- table
  int numberOfSectionsInTableView(ui::TableView&) override;
  int tableViewNumberOfRowsInSection(ui::TableView&, int section) override;
  ui::TableViewCellPtr tableViewCellForRowAtIndexPath(ui::TableView&, ui::IndexPath) override;
  std::optional<std::string> tableViewTitleForHeaderInSection(ui::TableView&, int section) override;
  std::vector<std::string> sectionIndexTitlesForTableView(ui::TableView&) override { return keyArray_; }
  bool tableViewCanEditRowAtIndexPath(ui::TableView&, ui::IndexPath p) override { return p.section != 0; }
  double tableViewHeightForRowAtIndexPath(ui::TableView&, ui::IndexPath) override { return 60; }
  void tableViewDidSelectRowAtIndexPath(ui::TableView&, ui::IndexPath) override;
  std::vector<ui::TableViewRowActionPtr> tableViewEditActionsForRowAtIndexPath(ui::TableView&, ui::IndexPath) override;

 private:
  void buildSearch();
  void removeFriendAt(ui::IndexPath p, bool block);

  std::vector<Section> dataArray_;
  std::vector<std::string> keyArray_;
  Section otherList_, onlineDataArray_, specialArray_, groupList_;
  std::shared_ptr<ui::TableView> tableView_;
  std::shared_ptr<ui::SearchController> searchVC_;
  std::shared_ptr<SearchController> search_;
  std::shared_ptr<ui::RefreshControl> refresh_;
  platform::ScopedObserver requestObserver_, refreshObserver_, statusObserver_;
  platform::TimerPtr refreshTimer_;
  platform::Liveness alive_;
};
