// UserPagePadController: the tablet's friends page, first tab of the right column. The friends
// and group conversations as a grid of photos, four to a row, with online and security marks; a
// search over the grid; a menu of Search (the add-friend search page), Delete and Block, in
// which every photo carries a delete mark that removes or blocks that friend at once. A photo
// opens the chat. UserPageController is the phone's grid host of the same cells, three to a row.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "contacts/dq_grid_user_cells.h"
#include "platform/notification_center.h"
#include "platform/run_loop.h"
#include "service/dq_service.h"
#include "store/users.h"
#include "ui/bars.h"
#include "ui/table_view.h"
#include "ui/view_controller.h"

// The friends that the grids never delete or block: the service's own accounts up to
// kLastServiceIdx, except the one of kDeletableServiceIdx.
namespace gridlimits {
inline constexpr int32_t kLastServiceIdx = 49;
inline constexpr int32_t kDeletableServiceIdx = 4;
inline bool removable(int32_t idx) { return idx > kLastServiceIdx || idx == kDeletableServiceIdx; }
}  // namespace gridlimits

// The grid pages' shared work. Main thread only.
class FriendGridPage : public ui::ViewController,
                       public DQServiceDelegate,
                       public GridFriendPage,
                       public ui::TableViewDataSource,
                       public ui::TableViewDelegate {
 public:
  // Leaving a group (the group service's removeMySelf:myIDX:): set when the services start.
  using GroupLeaver = std::function<void(int32_t groupId, const std::string& myIdx)>;
  static void setGroupLeaver(GroupLeaver leaver);
  // What deleting a group I may leave does: hands it to the leaver set (none set: only logged).
  static void leaveGroup(int32_t groupId, const std::string& myIdx);

  explicit FriendGridPage(int perRow);
  ~FriendGridPage() override;

  // ---- DQServiceDelegate
  void reloadData() override;
  void deleteOrBlock(int32_t block) override;
  void cancelDeleteOrBlock() override;

  // ---- the grid rows' taps
  void gridPhotoSelected(const std::shared_ptr<ZunaUser>& user) override;
  void gridUserDelete(const std::shared_ptr<ZunaUser>& user) override;

  // Counts the friends and group conversations (kind 0) of the list.
  void calcGridNumber();
  const std::vector<std::shared_ptr<ZunaUser>>& list() const { return list_; }
  const std::vector<std::shared_ptr<ZunaUser>>& searchItems() const { return searchItems_; }
  bool showSearchResult() const { return showSearchResult_; }
  int numTrueFriends() const { return numTrueFriends_; }
  int32_t currentUserIdx() const { return currentUserIdx_; }
  int32_t mGroupID() const { return mGroupID_; }
  ui::TableView* tableView() const { return tableView_.get(); }
  // The users row |row| shows.
  std::vector<std::shared_ptr<ZunaUser>> rowUsers(int row) const;
  // Reloads issued so far (each coalesced notification counts once).
  int reloads() const { return reloads_; }

  // Filters the list by |text| (nickname contains it, ignoring case); with a match the grid
  // shows the results.
  void search(const std::string& text);
  void cancelSearch();

  int tableViewNumberOfRowsInSection(ui::TableView&, int) override;
  void tableViewDidSelectRowAtIndexPath(ui::TableView& t, ui::IndexPath p) override { t.deselectRowAtIndexPath(p, true); }
  ui::TableViewCellEditingStyle tableViewEditingStyleForRowAtIndexPath(ui::TableView&, ui::IndexPath) override {
    return ui::TableViewCellEditingStyle::None;
  }

 protected:
  // Takes the shared list again.
  void takeList();
  // Observes "NOTI_RELOADUSERPAGE": a reload on the main loop, at most one waiting.
  void observeReloads();
  // The chat of the current user or group.
  void openChat(const std::shared_ptr<ZunaUser>& user);
  void leaveModes();

  int perRow_;
  std::vector<std::shared_ptr<ZunaUser>> list_, searchItems_;
  bool showSearchResult_ = false;
  int numTrueFriends_ = 0, numPossibles_ = 0, loadedCount_ = 0;
  int32_t currentUserIdx_ = 0, mGroupID_ = 0;
  int reloads_ = 0;
  std::shared_ptr<ui::TableView> tableView_;
  platform::ScopedObserver reloadObserver_;
  std::shared_ptr<std::atomic<bool>> reloadPending_ = std::make_shared<std::atomic<bool>>(false);
  platform::Liveness alive_;
};

class UserPagePadController : public FriendGridPage, public ui::SearchBarDelegate {
 public:
  UserPagePadController();
  ~UserPagePadController() override;

  void viewDidLoad() override;
  void viewWillAppear(bool animated) override;
  void viewDidAppear(bool animated) override;
  void viewWillDisappear(bool animated) override;

  // The developer page (the "testpage" scene of the "videoConference" interface resource):
  // its maker is set when the settings pages are wired; none set, pushToDebug does nothing.
  using DebugPageMaker = std::function<ui::ViewControllerPtr()>;
  static void setDebugPageMaker(DebugPageMaker maker);
  // Pushes the developer page without animation. No control of this page calls it (the console's
  // "debugpage" does).
  void pushToDebug();
  // The multi-party user picker for a caller kind and a limit: its maker is set when the call
  // pages are wired; none set, conferenceCall does nothing.
  using PickerMaker = std::function<ui::ViewControllerPtr(int fromBoard, int limit)>;
  static void setPickerMaker(PickerMaker maker);
  // Pushes, animated, the picker of a conference's members: the friends, contacts and call
  // segments (caller kind 1), at most 9, its picks handed to no one. No control of this page
  // calls it (the console's "friendspage conference" does).
  void conferenceCall();
  // Tells the device it is held upright (portrait).
  void resetOrientation();

  // The menu (Search, Delete, Block) under the menu button; a second call closes it.
  void showMenu();
  void pushMenuItem(int position);
  // A tap on the page outside the photos.
  void cancelDelete();

  // ---- the walkie-talkie pop-up
  void popupWTView(int32_t idx) override;
  void showWTViewDialog(int32_t idx);
  bool isWTShown() const { return false; }
  void closeWT();

  ui::SearchBar* searchBar() const { return searchBar_.get(); }
  ui::BarButtonItemPtr cachebtn() const { return cachebtn_; }

  // ---- search bar
  bool searchBarShouldBeginEditing(ui::SearchBar& bar) override;
  void searchBarTextDidChange(ui::SearchBar& bar, const std::string& text) override;
  void searchBarSearchButtonClicked(ui::SearchBar& bar) override;
  void searchBarCancelButtonClicked(ui::SearchBar& bar) override;

  // ---- grid
  ui::TableViewCellPtr tableViewCellForRowAtIndexPath(ui::TableView&, ui::IndexPath) override;
  double tableViewHeightForRowAtIndexPath(ui::TableView&, ui::IndexPath) override { return 150; }
  double tableViewHeightForHeaderInSection(ui::TableView&, int) override { return 60; }
  ui::ViewPtr tableViewViewForHeaderInSection(ui::TableView&, int) override;

 private:
  ui::BarButtonItemPtr makeMenuButton();
  // Pushes |page| on this page's navigation stack; none made, or no stack: logs |what| only.
  void pushMade(const ui::ViewControllerPtr& page, bool animated, const char* what);

  std::shared_ptr<ui::SearchBar> searchBar_;
  ui::BarButtonItemPtr cachebtn_;
  platform::TimerPtr loadTimer_;
};

// The phone's grid of friends (three to a row) on the phone's grid rows; a try-out host of
// DQGridUserCell with the same delete and block modes.
class UserPageController : public FriendGridPage {
 public:
  UserPageController();
  ~UserPageController() override;
  void viewDidLoad() override;
  void viewWillAppear(bool animated) override;

  ui::TableViewCellPtr tableViewCellForRowAtIndexPath(ui::TableView&, ui::IndexPath) override;
  double tableViewHeightForRowAtIndexPath(ui::TableView&, ui::IndexPath) override;
};
