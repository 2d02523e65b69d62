// XDSearchResultViewController: the results page under the add-friends hub's search bar. The
// keyboard's Search button (never typing) searches the user directory; each found user is a row
// with its Add button, and the rows' missing photos are fetched.
#pragma once

#include <memory>

#include "platform/run_loop.h"
#include "contacts/xd_search_view_controller.h"
#include "store/users.h"
#include "ui/bars.h"
#include "ui/search_controller.h"
#include "ui/table_view.h"
#include "ui/view_controller.h"

// Main thread only. Made by its hub, which installs it as its search controller's results page,
// search bar delegate and results updater.
class XDSearchResultViewController : public ui::ViewController,
                                     public ui::TableViewDataSource,
                                     public ui::TableViewDelegate,
                                     public ui::SearchResultsUpdating,
                                     public ui::SearchBarDelegate {
 public:
  ~XDSearchResultViewController() override;
  void viewDidLoad() override;
  void viewWillDisappear(bool animated) override;

  bool searchBarShouldBeginEditing(ui::SearchBar& bar) override;
  void searchBarSearchButtonClicked(ui::SearchBar& bar) override;
  void searchBarCancelButtonClicked(ui::SearchBar& bar) override;
  void updateSearchResultsForSearchController(ui::SearchController&) override;

  // Searches for |keyword| as the Search button does.
  void search(const std::string& keyword);
  void refreshTableView();

  const ZunaUserList& searchResultArray() const { return rows_.users; }
  ui::TableView& searchResultTableView();

  int tableViewNumberOfRowsInSection(ui::TableView&, int) override;
  ui::TableViewCellPtr tableViewCellForRowAtIndexPath(ui::TableView&, ui::IndexPath) override;

 private:
  ui::View* overlayHost();
  FoundUserRows rows_;  // the found users and their rows
  std::shared_ptr<ui::TableView> searchResultTableView_;
  platform::Liveness alive_;
};
