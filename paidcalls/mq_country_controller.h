// MQCountryController: the country code picker the dial pads and the phone-number form push:
// one row per country of the telephone tables (localized name, calling code); tapping a row hands
// the country back through the block and pops the picker.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "account/dq_image_picker.h"
#include "ui/table_view.h"
#include "ui/view_controller.h"

// Main thread only. A new picker for each opening.
class MQCountryController : public ui::ViewController, public ui::TableViewDataSource, public ui::TableViewDelegate {
 public:
  using Block = std::function<void(const MQCountrys& country)>;

  MQCountryController();
  ~MQCountryController() override;

  void setBlock(Block block) { block_ = std::move(block); }
  const std::vector<MQCountrys>& countryList() const { return countryList_; }
  void setCountryList(std::vector<MQCountrys> list) { countryList_ = std::move(list); }
  // Fills the list in table order: the localized name key and the calling code of each row.
  void getData();

  void viewDidLoad() override;
  int numberOfSectionsInTableView(ui::TableView&) override { return 1; }
  int tableViewNumberOfRowsInSection(ui::TableView&, int section) override;
  ui::TableViewCellPtr tableViewCellForRowAtIndexPath(ui::TableView& table, ui::IndexPath p) override;
  void tableViewDidSelectRowAtIndexPath(ui::TableView& table, ui::IndexPath p) override;

 private:
  Block block_;
  std::vector<MQCountrys> countryList_;
  std::shared_ptr<ui::TableView> table_;
};
