// MQMyController: the phone's "Me" tab, a menu of five rows (own timeline, file manager, radio,
// black list, settings) and an Add button that opens the add-friend menu.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "ui/table_view.h"
#include "ui/view_controller.h"

// Main thread only. Made once by the home tab bar; lives as long as it.
class MQMyController : public ui::ViewController, public ui::TableViewDataSource, public ui::TableViewDelegate {
 public:
  MQMyController();
  ~MQMyController() override;

  void viewDidLoad() override;
  void setupRightMenuButton();
  void launchSearchPage();

  int tableViewNumberOfRowsInSection(ui::TableView&, int section) override;
  ui::TableViewCellPtr tableViewCellForRowAtIndexPath(ui::TableView& table, ui::IndexPath p) override;
  void tableViewDidSelectRowAtIndexPath(ui::TableView& table, ui::IndexPath p) override;
  double tableViewHeightForRowAtIndexPath(ui::TableView&, ui::IndexPath) override { return 60; }
  double tableViewHeightForHeaderInSection(ui::TableView&, int) override { return 30; }
  double tableViewHeightForFooterInSection(ui::TableView&, int) override { return 0.1; }

  const std::vector<std::string>& dataArray() const { return dataArray_; }
  const std::vector<std::string>& controllersArray() const { return controllersArray_; }
  std::shared_ptr<ui::TableView> tableView();

 private:
  std::shared_ptr<ui::TableView> tableView_;
  std::vector<std::string> dataArray_;
  std::vector<std::string> controllersArray_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};
