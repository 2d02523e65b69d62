// MQBookController: picks one telephone number from the device address book or from the recent
// paid calls and hands it to its opener's callback; it places no call itself.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "store/row_records.h"
#include "ui/table_view.h"
#include "ui/view_controller.h"

// Main thread only. Create, set addressBook and bookblock, push it.
class MQBookController : public ui::ViewController, public ui::TableViewDataSource, public ui::TableViewDelegate {
 public:
  using Bookblock = std::function<void(const std::string& number)>;
  // The paid-call log's row cell (the dialer's), made and filled by the paid-call pages.
  using CellMaker = std::function<ui::TableViewCellPtr(const std::string& reuseIdentifier)>;
  using CellAssign = std::function<void(ui::TableViewCell& cell, const CallingHistoryRecord& row)>;
  static void setDialerCell(CellMaker make, CellAssign assign);

  ~MQBookController() override;
  bool addressBook() const { return addressBook_; }
  void setAddressBook(bool v) { addressBook_ = v; }
  void setBookblock(Bookblock b) { bookblock_ = std::move(b); }

  void viewDidLoad() override;
  // The rows of the list in use, read the first time it is asked for: the address book's
  // contacts ("name", "phonenum") or the paid-call log's newest calls.
  size_t rowCount();
  const std::vector<nlohmann::json>& addressRows();
  const std::vector<CallingHistoryRecord>& historyRows();
  ui::TableView* tableView() const { return table_.get(); }

  int tableViewNumberOfRowsInSection(ui::TableView&, int) override;
  ui::TableViewCellPtr tableViewCellForRowAtIndexPath(ui::TableView&, ui::IndexPath) override;
  double tableViewHeightForRowAtIndexPath(ui::TableView&, ui::IndexPath) override { return 44; }
  void tableViewDidSelectRowAtIndexPath(ui::TableView&, ui::IndexPath) override;

 private:
  bool addressBook_ = true;
  Bookblock bookblock_;
  std::optional<std::vector<nlohmann::json>> addressList_;
  std::optional<std::vector<CallingHistoryRecord>> historyList_;
  std::shared_ptr<ui::TableView> table_;
};
