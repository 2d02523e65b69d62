// The number picker over the address book or the paid-call log.
#include "contacts/mq_book_controller.h"

#include "contacts/address_book_provider.h"
#include "store/calling_history_db.h"
#include "store/db_manager.h"
#include "ui/navigation_controller.h"
#include "ui/window.h"

namespace {

// Shows one of two lists in a table, contacts or logged calls, and hands the number of the tapped
// row to a callback before leaving the screen. The addressBook_ flag picks the list, and the rows
// are read on first demand and then kept, so the flag has to be set before the table first asks
// for them. Log rows can be drawn by a maker and filler shared by the whole process; until a maker
// is set they use the same plain cell as contacts.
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

// The table is shared with the view it was added to and can outlive this object, so its plain
// pointers back here are cleared first. table_ is null if the view never loaded.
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

const std::vector<nlohmann::json>& MQBookController::addressRows() {
  // The optional tells "not read yet" from "read and empty": a failed read is kept as an empty
  // list and not tried again.
  if (!addressList_) {
    addressList_ = addressBook_ ? AddressBookProvider::getContactList().value_or(std::vector<nlohmann::json>{})
                                : std::vector<nlohmann::json>{};
  }
  return *addressList_;
}

const std::vector<CallingHistoryRecord>& MQBookController::historyRows() {
  if (!historyList_) {
    std::vector<CallingHistoryRecord> rows;
    if (!addressBook_) {
      // The lambda fills a local by reference and the rows are moved out right after, which relies
      // on the cycle having run it by the time the call returns.
      DBManager::sharedService().runStoreCycle([&] {
        rows = CallingHistoryDB::getDB().fetchHistory();
        CallingHistoryDB::close();
      });
    }
    historyList_ = std::move(rows);
  }
  return *historyList_;
}

size_t MQBookController::rowCount() { return addressBook_ ? addressRows().size() : historyRows().size(); }

int MQBookController::tableViewNumberOfRowsInSection(ui::TableView&, int) { return static_cast<int>(rowCount()); }

namespace {
// A name and number row in the plain subtitle cell.
ui::TableViewCellPtr plainCell(ui::TableView& t, const char* reuse, const std::string& name, const std::string& number) {
  auto cell = t.dequeueReusableCellWithIdentifier(reuse);
  if (!cell) cell = std::make_shared<ui::TableViewCell>(ui::TableViewCellStyle::Subtitle, reuse);
  cell->textLabel()->setText(name);
  cell->detailTextLabel()->setText(number);
  return cell;
}
}  // namespace

ui::TableViewCellPtr MQBookController::tableViewCellForRowAtIndexPath(ui::TableView& t, ui::IndexPath p) {
  const auto i = static_cast<size_t>(p.row);
  if (addressBook_) {
    const auto& row = addressRows()[i];
    return plainCell(t, "address", row.value("name", ""), row.value("phonenum", ""));
  }
  const auto& row = historyRows()[i];
  if (!dialerCell().make) return plainCell(t, "history", row.name.value_or(""), row.phonenum.value_or(""));
  auto cell = t.dequeueReusableCellWithIdentifier("history");
  if (!cell) cell = dialerCell().make("history");
  if (dialerCell().assign) dialerCell().assign(*cell, row);
  return cell;
}

void MQBookController::tableViewDidSelectRowAtIndexPath(ui::TableView& t, ui::IndexPath p) {
  if (p.row < 0 || static_cast<size_t>(p.row) >= rowCount()) return;
  const auto i = static_cast<size_t>(p.row);
  std::string number;
  if (addressBook_) {
    number = addressRows()[i].value("phonenum", "");
  } else {
    const CallingHistoryRecord& call = historyRows()[i];
    // A conference call in the log has no number to give.
    if (call.name.value_or("") == "Conference") {
      t.deselectRowAtIndexPath(p, true);
      return;
    }
    number = call.phonenum.value_or("");
  }
  // The callback or the pop may drop the last outside reference to this controller, so one is held
  // until the method ends.
  auto keep = self();
  if (bookblock_) bookblock_(number);
  // The callback may itself have changed the navigation stack; popping only while this page is on
  // top avoids removing another one.
  if (auto* nav = navigationController(); nav && nav->topViewController().get() == this) nav->popViewController(true);
  t.deselectRowAtIndexPath(p, true);
}
