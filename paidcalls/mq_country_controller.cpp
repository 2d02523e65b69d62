// The country code picker.
#include "paidcalls/mq_country_controller.h"

#include "ui/navigation_controller.h"
#include "ui/shared_alerts.h"
#include "utils/dq_telephony.h"

MQCountryController::MQCountryController() = default;

// The view shares ownership of the table, which may therefore outlive this controller. Clearing
// both pointers keeps it from calling a destroyed object.
MQCountryController::~MQCountryController() {
  if (table_) {
    table_->setDataSource(nullptr);
    table_->setDelegate(nullptr);
  }
}

// The two lists are parallel, so index i must mean the same country in both. The loop ends with
// the shorter one. Rows are appended, so one call per picker is enough.
void MQCountryController::getData() {
  const auto keys = DQTelephony::getCountryKeyList();
  const auto rows = DQTelephony::getCountryCodeList();
  for (size_t i = 0; i < rows.size() && i < keys.size(); ++i) {
    MQCountrys country;
    country.setCountryName(ui::localizedText(keys[i]));
    country.setPrefix(country_code_for_iso(rows[i].m_isoCountryCode));
    countryList_.push_back(std::move(country));
  }
}

void MQCountryController::viewDidLoad() {
  ui::ViewController::viewDidLoad();
  // Filled before the table loads, because the row count comes from countryList_.
  getData();
  auto v = view();
  table_ = std::make_shared<ui::TableView>(ui::Rect(0, 0, v->bounds().width(), v->bounds().height()),
                                           ui::TableViewStyle::Plain);
  table_->setAccessibilityIdentifier("countryTable");
  table_->setDataSource(this);
  table_->setDelegate(this);
  v->addSubview(table_);
  table_->reloadData();
}

int MQCountryController::tableViewNumberOfRowsInSection(ui::TableView&, int section) {
  return section == 0 ? static_cast<int>(countryList_.size()) : 0;
}

ui::TableViewCellPtr MQCountryController::tableViewCellForRowAtIndexPath(ui::TableView& table, ui::IndexPath p) {
  auto cell = table.dequeueReusableCellWithIdentifier("countryCell");
  if (!cell) cell = std::make_shared<ui::TableViewCell>(ui::TableViewCellStyle::Value1, "countryCell");
  const MQCountrys& country = countryList_.at(static_cast<size_t>(p.row));
  cell->textLabel()->setText(country.countryName());
  cell->detailTextLabel()->setText(country.prefix());
  return cell;
}

void MQCountryController::tableViewDidSelectRowAtIndexPath(ui::TableView&, ui::IndexPath p) {
  if (p.section != 0 || p.row < 0 || static_cast<size_t>(p.row) >= countryList_.size()) return;
  // A copy, so the value handed to the block does not depend on countryList_ staying unchanged
  // while it runs. The block runs before the pop, so the screen underneath already has the new
  // country when it returns.
  const MQCountrys country = countryList_[static_cast<size_t>(p.row)];
  if (block_) block_(country);
  if (auto* nav = navigationController()) nav->popViewController(true);
}
