// SearchContactsController: the results page of the address-book search. It searches one line
// per contact, "name|number", so a typed text matches names and numbers alike, and hands the
// number of the tapped line to its delegate. (The friends search's SearchController is in
// friends_search_controller.h.)
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "ui/search_controller.h"
#include "ui/table_view.h"
#include "ui/view_controller.h"

class SearchContactsDelegate {
 public:
  virtual ~SearchContactsDelegate() = default;
  virtual void phoneNumber(const std::string& number) = 0;
};

// Main thread only. The opener sets the entries before the first search: the lines are built
// once, when the view loads.
class SearchContactsController : public ui::ViewController,
                                 public ui::SearchResultsUpdating,
                                 public ui::TableViewDataSource,
                                 public ui::TableViewDelegate {
 public:
  ~SearchContactsController() override;
  // Not owned; must outlive the page or be cleared.
  void setDelegate(SearchContactsDelegate* d) { delegate_ = d; }
  // Contact entries {"name", "phonenum"}.
  void setDataArray(std::vector<nlohmann::json> entries) { dataArray_ = std::move(entries); }
  // The searchable lines and those matching the current text, in address-book order.
  const std::vector<std::string>& array() const { return array_; }
  const std::vector<std::string>& results() const { return results_; }
  void filter(const std::string& text);
  // A line's title (before the first bar) and number (after the last one).
  static std::string titleOf(const std::string& line);
  static std::string numberOf(const std::string& line);

  void loadView() override;
  void viewDidLoad() override;
  void updateSearchResultsForSearchController(ui::SearchController& s) override { filter(s.searchBar().text()); }
  int tableViewNumberOfRowsInSection(ui::TableView&, int) override { return static_cast<int>(results_.size()); }
  ui::TableViewCellPtr tableViewCellForRowAtIndexPath(ui::TableView&, ui::IndexPath) override;
  double tableViewHeightForRowAtIndexPath(ui::TableView&, ui::IndexPath) override { return 60; }
  void tableViewDidSelectRowAtIndexPath(ui::TableView&, ui::IndexPath) override;
  void scrollViewWillBeginDragging(ui::ScrollView&) override;

 private:
  std::vector<nlohmann::json> dataArray_;
  std::vector<std::string> array_, results_;
  std::shared_ptr<ui::TableView> table_;
  SearchContactsDelegate* delegate_ = nullptr;
};
