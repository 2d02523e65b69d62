// CRHistoryController: the latest entries of the call history (paid calls and conference calls)
// as a table from which the user picks an earlier number; the pushing screen gets the pick
// through its block, and the picker pops itself.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "store/row_records.h"
#include "ui/table_view.h"
#include "ui/view_controller.h"

// Main thread only. A new picker for each opening.
class CRHistoryController : public ui::ViewController, public ui::TableViewDataSource, public ui::TableViewDelegate {
 public:
  static constexpr const char* kReuseIdentifier = "history";
  // The history cell: made in the subtitle style with a reuse identifier, and filled from one
  // history row. Without one set, the dial pads' DQDialerCell (its assign:).
  using CellMaker = std::function<ui::TableViewCellPtr(const std::string& reuseIdentifier)>;
  using CellAssign = std::function<void(ui::TableViewCell& cell, const CallingHistoryRecord& row)>;
  static void setDialerCell(CellMaker make, CellAssign assign);
  // Where the rows come from (the 30 newest of the history store, newest first); tests give
  // their own.
  static void setHistorySource(std::function<std::vector<CallingHistoryRecord>()> source);

  CRHistoryController();
  ~CRHistoryController() override;

  void setBookblock(std::function<void(const std::string&)> block) { bookblock_ = std::move(block); }
  // Read once, on first use.
  const std::vector<CallingHistoryRecord>& historyList();

  void viewDidLoad() override;
  int numberOfSectionsInTableView(ui::TableView&) override { return 1; }
  int tableViewNumberOfRowsInSection(ui::TableView&, int section) override;
  ui::TableViewCellPtr tableViewCellForRowAtIndexPath(ui::TableView& table, ui::IndexPath p) override;
  void tableViewDidSelectRowAtIndexPath(ui::TableView& table, ui::IndexPath p) override;
  ui::TableView* table() const { return table_.get(); }

 private:
  std::function<void(const std::string&)> bookblock_;
  std::optional<std::vector<CallingHistoryRecord>> historyList_;
  std::shared_ptr<ui::TableView> table_;
};
