// XDSearchViewController: the add-friend menu (user search bar and six rows: address book,
// possible friends, instant friends, QR scanner, my QR code, friend requests);
// XDSearchTableViewCell: the result row that adds a user as a friend in one tap.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "store/users.h"
#include "ui/controls.h"
#include "ui/search_controller.h"
#include "ui/table_view.h"
#include "ui/view_controller.h"

class XDSearchResultViewController;

// What a found user's result row shows from this device: whether the friends store has a row for
// the user (friend, possible, blocked or removed) and whether its thumbnail is here.
struct FoundUserState {
  bool inFriendsStore = false;
  bool hasPhoto = false;
};

// The found users' states, looked up for a screen of result rows at a time: the first row of a
// table pass without an answer looks up itself and the rows under it that the same pass shows
// (inside the table's bounds, not shown yet) with one friends-store read and one opening of the
// thumbnail folder. Each answer serves that one showing of its row: a row shown again (scrolled
// back, or at the next reload) is looked up anew, so writes by another connection or process,
// and thumbnails stored since, show at the next reload. Main thread only.
class FoundUserChecks {
 public:
  FoundUserState stateOf(ui::TableView& t, const ZunaUserList& users, ui::IndexPath p);
  // Drops the answers not used yet (a reload, a new list).
  void forget() { pending_.clear(); }
  // The states of |idxs| now, in their order.
  static std::vector<FoundUserState> lookUp(const std::vector<int32_t>& idxs);

 private:
  struct Answer {
    int section, row;
    int32_t idx;
    FoundUserState state;
  };
  std::vector<Answer> pending_;
};

// Found users as the rows of a table, one result row each, as the search page lists them: each
// reload (the table asks the count) looks the users it shows up afresh. Main thread only.
class FoundUserRows : public ui::TableViewDataSource {
 public:
  ZunaUserList users;
  int tableViewNumberOfRowsInSection(ui::TableView&, int) override;
  ui::TableViewCellPtr tableViewCellForRowAtIndexPath(ui::TableView& t, ui::IndexPath p) override;

 private:
  FoundUserChecks checks_;
};

// Main thread only.
class XDSearchTableViewCell : public ui::TableViewCell {
 public:
  XDSearchTableViewCell(ui::TableViewCellStyle style, std::string reuseIdentifier);
  // Stores the user and refreshes the cell from the friends store and the thumbnail folder.
  void setSearchUser(std::shared_ptr<ZunaUser> user);
  // The same with the user's state already looked up.
  void setSearchUser(std::shared_ptr<ZunaUser> user, FoundUserState state);
  const std::shared_ptr<ZunaUser>& searchUser() const { return searchUser_; }
  // The Add button's action: the user becomes a friend, greeted with "Hi".
  void addFriend();
  // The row of |users| at |p| in a list of found users: a reused "searchCellNew" cell (made when
  // there is none), selection style none, filled with that user and its state from |checks|.
  static ui::TableViewCellPtr resultRow(ui::TableView& t, const ZunaUserList& users, ui::IndexPath p,
                                        FoundUserChecks& checks);

  ui::ImageView& myImageView() { return *myImageView_; }
  ui::Label& nameLabel() { return *nameLabel_; }
  ui::Button& addButton() { return *addButton_; }

 private:
  void settingData(FoundUserState state);
  void showAdded();
  std::shared_ptr<ZunaUser> searchUser_;
  std::shared_ptr<ui::ImageView> myImageView_;
  std::shared_ptr<ui::Label> nameLabel_;
  std::shared_ptr<ui::Button> addButton_;
};

// Main thread only.
class XDSearchViewController : public ui::ViewController,
                               public ui::TableViewDataSource,
                               public ui::TableViewDelegate {
 public:
  XDSearchViewController();
  ~XDSearchViewController() override;
  void viewDidLoad() override;

  int tableViewNumberOfRowsInSection(ui::TableView&, int) override;
  ui::TableViewCellPtr tableViewCellForRowAtIndexPath(ui::TableView&, ui::IndexPath) override;
  double tableViewHeightForRowAtIndexPath(ui::TableView&, ui::IndexPath) override { return 50; }
  void tableViewDidSelectRowAtIndexPath(ui::TableView&, ui::IndexPath) override;

  // The hub's six entries (both hubs): titles, icon names, and the page each row opens.
  static std::vector<std::string> hubTitles();
  static std::vector<std::string> hubImageNames();
  static ui::ViewControllerPtr hubPage(int row);

  const std::vector<std::string>& array() const { return array_; }
  const std::vector<std::string>& imageNameArray() const { return imageNameArray_; }
  ui::TableView& listTableView() { return *listTableView_; }
  ui::SearchController& searchController();
  XDSearchResultViewController& searchResultController();

 private:
  std::vector<std::string> array_, imageNameArray_;
  std::shared_ptr<ui::TableView> listTableView_;
  std::shared_ptr<XDSearchResultViewController> searchResultController_;
  std::shared_ptr<ui::SearchController> searchController_;
};
