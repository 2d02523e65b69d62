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

// Which found users already have a row in the friends store, asked for a screen of result rows
// at a time: the first row of a table pass without an answer asks the store once for itself and
// the rows under it that the same pass shows (inside the table's bounds, not shown yet). Each
// answer serves that one showing of its row: a row shown again (scrolled back, or at the next
// reload) is asked anew, so writes by another connection or process show at the next reload.
// Main thread only.
class FriendsStoreMarks {
 public:
  // Whether users[p.row] has a row in the friends store.
  bool inFriendsStore(ui::TableView& t, const ZunaUserList& users, ui::IndexPath p);
  // Drops the answers not used yet (a reload, a new list).
  void forget() { pending_.clear(); }

 private:
  struct Answer {
    int section, row;
    int32_t idx;
    bool inStore;
  };
  std::vector<Answer> pending_;
};

// Main thread only.
class XDSearchTableViewCell : public ui::TableViewCell {
 public:
  XDSearchTableViewCell(ui::TableViewCellStyle style, std::string reuseIdentifier);
  // Stores the user and refreshes the cell from the friends store.
  void setSearchUser(std::shared_ptr<ZunaUser> user);
  // The same with the store's answer for the user already known.
  void setSearchUser(std::shared_ptr<ZunaUser> user, bool inFriendsStore);
  const std::shared_ptr<ZunaUser>& searchUser() const { return searchUser_; }
  // The Add button's action: the user becomes a friend, greeted with "Hi".
  void addFriend();
  // The row of |users| at |p| in a list of found users: a reused "searchCellNew" cell (made when
  // there is none), selection style none, filled with that user and its answer from |marks|.
  static ui::TableViewCellPtr resultRow(ui::TableView& t, const ZunaUserList& users, ui::IndexPath p,
                                        FriendsStoreMarks& marks);

  ui::ImageView& myImageView() { return *myImageView_; }
  ui::Label& nameLabel() { return *nameLabel_; }
  ui::Button& addButton() { return *addButton_; }

 private:
  void settingData(bool inFriendsStore);
  void showAdded();
  std::shared_ptr<ZunaUser> searchUser_;
  std::shared_ptr<ui::ImageView> myImageView_;
  std::shared_ptr<ui::Label> nameLabel_;
  std::shared_ptr<ui::Button> addButton_;
  int addToken_ = -1;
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
