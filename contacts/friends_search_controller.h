// SearchController: the results page of the friends search. It lists the friends of its sections
// whose nickname holds the typed text and reports the one tapped to its delegate.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "store/users.h"
#include "ui/bars.h"
#include "ui/search_controller.h"
#include "ui/table_view.h"
#include "ui/view_controller.h"

// Whether |text| occurs in |candidate|, upper and lower case alike (Unicode case folding).
bool containsIgnoringCase(const std::string& candidate, const std::string& text);

class SearchControllerDelegate {
 public:
  virtual ~SearchControllerDelegate() = default;
  virtual void pushToMsgeBoard(const std::shared_ptr<ZunaUser>&) {}
  virtual void addToConferenceList(const std::shared_ptr<ZunaUser>&) {}
  // Whether pushToMsgeBoard is answered (else addToConferenceList is called and the search ends).
  virtual bool respondsToPushToMsgeBoard() const { return false; }
};

// Main thread only.
class SearchController : public ui::ViewController,
                         public ui::SearchResultsUpdating,
                         public ui::SearchBarDelegate,
                         public ui::TableViewDataSource,
                         public ui::TableViewDelegate {
 public:
  using Sections = std::vector<std::vector<std::shared_ptr<ZunaUser>>>;
  ~SearchController() override;

  void setDataArray(Sections sections) { dataArray_ = std::move(sections); }
  const Sections& dataArray() const { return dataArray_; }
  // Not owned; must outlive the page or be cleared.
  void setDelegate(SearchControllerDelegate* d) { delegate_ = d; }
  // The friends shown now, in order.
  const std::vector<std::shared_ptr<ZunaUser>>& results() const { return results_; }
  // Filters dataArray by |text| (nickname contains it, ignoring case).
  void filter(const std::string& text);

  void loadView() override;
  void updateSearchResultsForSearchController(ui::SearchController& s) override;
  int tableViewNumberOfRowsInSection(ui::TableView&, int) override;
  ui::TableViewCellPtr tableViewCellForRowAtIndexPath(ui::TableView&, ui::IndexPath) override;
  double tableViewHeightForRowAtIndexPath(ui::TableView&, ui::IndexPath) override { return 60; }
  void tableViewDidSelectRowAtIndexPath(ui::TableView&, ui::IndexPath) override;
  // As the bar's delegate: the bar shows its Cancel button; YES.
  bool searchBarShouldBeginEditing(ui::SearchBar& bar) override;
  // Dragging the results hides the keyboard.
  void scrollViewWillBeginDragging(ui::ScrollView&) override;

  // The search this page serves (to end it on a pick); not owned.
  void setSearch(ui::SearchController* s) { search_ = s; }

 private:
  Sections dataArray_;
  std::vector<std::shared_ptr<ZunaUser>> results_;
  std::shared_ptr<ui::TableView> table_;
  SearchControllerDelegate* delegate_ = nullptr;
  ui::SearchController* search_ = nullptr;
};
