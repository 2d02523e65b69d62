// MQSearchViewController: the older add-friends hub (six entries under a search bar whose results
// show in place), reached by the console's "page MQSearchViewController"; MQSearchTableViewCell:
// its entry row.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/run_loop.h"
#include "contacts/xd_search_view_controller.h"
#include "store/users.h"
#include "ui/bars.h"
#include "ui/controls.h"
#include "ui/table_view.h"
#include "ui/view_controller.h"

class MQSearchTableViewCell : public ui::TableViewCell {
 public:
  MQSearchTableViewCell(ui::TableViewCellStyle style, std::string reuseIdentifier);
  ui::ImageView& myImageView() { return *myImageView_; }
  ui::Label& nameLabel() { return *nameLabel_; }

 private:
  std::shared_ptr<ui::ImageView> myImageView_;
  std::shared_ptr<ui::Label> nameLabel_;
};

// Main thread only. Data source and delegate of two tables, told apart by identity: the hub's
// entries and the search results (shown over the entries while the search bar is in use).
class MQSearchViewController : public ui::ViewController,
                               public ui::TableViewDataSource,
                               public ui::TableViewDelegate,
                               public ui::SearchBarDelegate {
 public:
  ~MQSearchViewController() override;
  void viewDidLoad() override;

  void searchBarTextDidBeginEditing(ui::SearchBar& bar) override;
  void searchBarSearchButtonClicked(ui::SearchBar& bar) override;
  void searchBarCancelButtonClicked(ui::SearchBar& bar) override;
  void search(const std::string& keyword);

  ui::TableView& tableView() { return *tableView_; }
  ui::TableView& resultsTableView() { return *results_; }
  ui::SearchBar& searchBar() { return *searchBar_; }
  const ZunaUserList& resultsArray() const { return rows_.users; }

  int tableViewNumberOfRowsInSection(ui::TableView&, int) override;
  ui::TableViewCellPtr tableViewCellForRowAtIndexPath(ui::TableView&, ui::IndexPath) override;
  double tableViewHeightForRowAtIndexPath(ui::TableView&, ui::IndexPath) override { return 50; }
  void tableViewDidSelectRowAtIndexPath(ui::TableView&, ui::IndexPath) override;

 private:
  ui::View* overlayHost();
  void refreshTableView();
  std::vector<std::string> array_, imageNameArray_;
  FoundUserRows rows_;  // the found users and their rows
  std::shared_ptr<ui::TableView> tableView_, results_;
  std::shared_ptr<ui::SearchBar> searchBar_;
  platform::Liveness alive_;
};
