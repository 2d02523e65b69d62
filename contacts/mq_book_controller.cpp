// The number picker over the address book or the paid-call log.
#include "contacts/mq_book_controller.h"

#include "contacts/address_book_provider.h"
#include "store/calling_history_db.h"
#include "store/db_manager.h"
#include "ui/navigation_controller.h"
#include "ui/window.h"

namespace {

struct DialerCellKind {
  MQBookController::CellMaker make;
  MQBookController::CellAssign assign;
};

DialerCellKind& dialerCell() {
  static DialerCellKind kind;
  return kind;
}

}  // namespace

void MQBookController::setDialerCell(CellMaker make, CellAssign assign) {
  dialerCell() = {std::move(make), std::move(assign)};
}

MQBookController::~MQBookController() {
  if (table_) {
    table_->setDataSource(nullptr);
    table_->setDelegate(nullptr);
  }
}

void MQBookController::viewDidLoad() {
  ui::ViewController::viewDidLoad();
  table_ = std::make_shared<ui::TableView>(ui::Screen::main().bounds());
  table_->setAccessibilityIdentifier(addressBook_ ? "bookAddress" : "bookHistory");
  table_->setDataSource(this);
  table_->setDelegate(this);
  view()->addSubview(table_);
}

const std::vector<nlohmann::json>& MQBookController::rows() {
  if (addressBook_) {
    if (!addressList_) addressList_ = AddressBookProvider::getContactList().value_or(std::vector<nlohmann::json>{});
    return *addressList_;
  }
  if (!historyList_) {
    std::vector<nlohmann::json> rows;
    DBManager::sharedService().runStoreCycle([&] {
      rows = CallingHistoryDB::getDB().fetchHistory();
      CallingHistoryDB::close();
    });
    historyList_ = std::move(rows);
  }
  return *historyList_;
}

int MQBookController::tableViewNumberOfRowsInSection(ui::TableView&, int) { return static_cast<int>(rows().size()); }

ui::TableViewCellPtr MQBookController::tableViewCellForRowAtIndexPath(ui::TableView& t, ui::IndexPath p) {
  const auto& row = rows()[static_cast<size_t>(p.row)];
  if (addressBook_ || !dialerCell().make) {
    const char* reuse = addressBook_ ? "address" : "history";
    auto cell = t.dequeueReusableCellWithIdentifier(reuse);
    if (!cell) cell = std::make_shared<ui::TableViewCell>(ui::TableViewCellStyle::Subtitle, reuse);
    cell->textLabel()->setText(row.value("name", ""));
    cell->detailTextLabel()->setText(row.value("phonenum", ""));
    return cell;
  }
  auto cell = t.dequeueReusableCellWithIdentifier("history");
  if (!cell) cell = dialerCell().make("history");
  if (dialerCell().assign) dialerCell().assign(*cell, row);
  return cell;
}

void MQBookController::tableViewDidSelectRowAtIndexPath(ui::TableView& t, ui::IndexPath p) {
  if (p.row < 0 || p.row >= static_cast<int>(rows().size())) return;
  const auto entry = rows()[static_cast<size_t>(p.row)];
  // A conference call in the log has no number to give.
  if (!addressBook_ && entry.value("name", "") == "Conference") {
    t.deselectRowAtIndexPath(p, true);
    return;
  }
  auto keep = self();
  if (bookblock_) bookblock_(entry.value("phonenum", ""));
  if (auto* nav = navigationController(); nav && nav->topViewController().get() == this) nav->popViewController(true);
  t.deselectRowAtIndexPath(p, true);
}
