// The call history picker.
#include "calls/cr_history_controller.h"

#include "paidcalls/dq_dialer_cell.h"
#include "store/calling_history_db.h"
#include "store/db_manager.h"
#include "ui/navigation_controller.h"
#include "ui/shared_alerts.h"

namespace {

// Overrides shared by the pickers through one static instance. An empty member makes its caller
// fall back on its own: make to makeDialerCell, assign to assignDialerCell, source to readHistory.
struct CellKind {
  CRHistoryController::CellMaker make;
  CRHistoryController::CellAssign assign;
  std::function<std::vector<CallingHistoryRecord>()> source;
};
CellKind& cellKind() {
  static CellKind k;
  return k;
}

// The dial pads' history cell: the name over the date, the talk time and the cost.
ui::TableViewCellPtr makeDialerCell(const std::string& reuseIdentifier) {
  return std::make_shared<DQDialerCell>(ui::TableViewCellStyle::Subtitle, reuseIdentifier);
}

void assignDialerCell(ui::TableViewCell& cell, const CallingHistoryRecord& row) {
  // The cast gives null for a cell of another class, so a custom maker without a matching assign
  // leaves its cells unfilled here.
  if (auto* dialer = dynamic_cast<DQDialerCell*>(&cell)) dialer->assign(row);
}

std::vector<CallingHistoryRecord> readHistory() {
  std::vector<CallingHistoryRecord> rows;
  // The lambda fills rows by reference, so the cycle has to finish before this function returns.
  DBManager::sharedService().runStoreCycle([&] {
    rows = CallingHistoryDB::getDB().fetchHistory();
    CallingHistoryDB::close();
  });
  return rows;
}

// A conference row by its key or by its localised text, as the history rows are written.
bool named(const std::string& name, const char* key) { return name == key || name == ui::localizedText(key); }

}  // namespace

// Both are replaced together; passing an empty function brings back the built-in cell or filler.
void CRHistoryController::setDialerCell(CellMaker make, CellAssign assign) {
  cellKind().make = std::move(make);
  cellKind().assign = std::move(assign);
}

void CRHistoryController::setHistorySource(std::function<std::vector<CallingHistoryRecord>()> source) { cellKind().source = std::move(source); }

CRHistoryController::CRHistoryController() = default;

// The table holds this controller as data source and delegate, and shared ownership may let it
// outlive the controller, so both links are cut first.
CRHistoryController::~CRHistoryController() {
  if (table_) {
    table_->setDataSource(nullptr);
    table_->setDelegate(nullptr);
  }
}

const std::vector<CallingHistoryRecord>& CRHistoryController::historyList() {
  // Loaded on first use and then kept, even when the result is empty. A source set after that does
  // not change this controller's rows, so row indexes stay valid between the table's calls.
  if (!historyList_) historyList_ = cellKind().source ? cellKind().source() : readHistory();
  return *historyList_;
}

void CRHistoryController::viewDidLoad() {
  ui::ViewController::viewDidLoad();
  auto v = view();
  table_ = std::make_shared<ui::TableView>(ui::Rect(0, 0, v->bounds().width(), v->bounds().height()),
                                           ui::TableViewStyle::Plain);
  table_->setAccessibilityIdentifier("historyTable");
  table_->setDataSource(this);
  table_->setDelegate(this);
  v->addSubview(table_);
  table_->reloadData();
}

int CRHistoryController::tableViewNumberOfRowsInSection(ui::TableView&, int section) {
  return section == 0 ? static_cast<int>(historyList().size()) : 0;
}

ui::TableViewCellPtr CRHistoryController::tableViewCellForRowAtIndexPath(ui::TableView& table, ui::IndexPath p) {
  auto cell = table.dequeueReusableCellWithIdentifier(kReuseIdentifier);
  if (!cell) {
    cell = (cellKind().make ? cellKind().make : makeDialerCell)(kReuseIdentifier);
  }
  const auto& rows = historyList();
  // The sign is checked before the cast, since a negative row would turn into a huge index.
  if (p.row >= 0 && static_cast<size_t>(p.row) < rows.size()) {
    (cellKind().assign ? cellKind().assign : assignDialerCell)(*cell, rows[static_cast<size_t>(p.row)]);
  }
  return cell;
}

void CRHistoryController::tableViewDidSelectRowAtIndexPath(ui::TableView& table, ui::IndexPath p) {
  auto keep = self();  // the pop below may drop the last other owner
  const auto& rows = historyList();
  if (p.section == 0 && p.row >= 0 && static_cast<size_t>(p.row) < rows.size()) {
    // A record without a name is treated as an empty one.
    const std::string name = rows[static_cast<size_t>(p.row)].name.value_or("");
    // A "Conference" row is only deselected: nothing is reported and the picker stays open.
    if (!named(name, "Conference")) {
      // The block runs before the pop. "ConferenceCall" is reported as an empty string, while a
      // name such as "Anna" passes unchanged.
      if (bookblock_) bookblock_(named(name, "ConferenceCall") ? std::string() : name);
      if (auto* nav = navigationController()) nav->popViewController(true);
    }
  }
  table.deselectRowAtIndexPath(p, true);
}
