// The device status page of a home guard: the devices a status server keeps for one guard device,
// each running or warning, with a refresh and a reset of the warnings.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/run_loop.h"
#include "ui/controls.h"
#include "ui/table_view.h"
#include "ui/view_controller.h"

// The lists a status reply gives: leftArray (titles: "Devices" then the names), dataArray (the
// count as sent, then the state flags) and subArray (second lines, one per device).
struct DeviceStatusLists {
  std::vector<std::string> leftArray, dataArray, subArray;
};

namespace home {
// Reads a status reply: segments split at ";", parts at ":"; segment 0's part 1 is the count N,
// segments 2..N+1 with at least three parts are devices. |devicesTitle| heads the first row.
// Segment 0 without ":" gives the title with an empty count and no devices.
DeviceStatusLists readDeviceStatus(const std::string& reply, const std::string& devicesTitle);
// A text's truth: after optional blanks and one sign, "Y", "y", "T", "t" or a digit 1-9 after
// any leading zeros.
bool textBoolValue(const std::string& text);
// The integer value of a text (leading blanks, a sign, digits; 0 when none; clamped to 32 bits).
int32_t textIntValue(const std::string& text);
// The first |n| characters (UTF-8 code points) of |text|.
std::string firstCharacters(const std::string& text, size_t n);
}  // namespace home

// Main thread only. The opener sets idx before the page loads.
class CustomController : public ui::ViewController, public ui::TableViewDataSource, public ui::TableViewDelegate {
 public:
  ~CustomController() override;
  void setIdx(int32_t idx) { idx_ = idx; }
  int32_t idx() const { return idx_; }
  void viewDidLoad() override;
  std::string kind() const override { return "CustomController"; }

  // Loads the list (also the refresh button's action).
  void getData();
  void didClickResetBtnAction();

  const DeviceStatusLists& lists() const { return lists_; }
  std::shared_ptr<ui::TableView> tableView() const { return tableView_; }
  std::shared_ptr<ui::Button> resetBtn() const { return resetBtn_; }
  // Rows shown: the title row and the devices read.
  int tableViewNumberOfRowsInSection(ui::TableView&, int) override;
  ui::TableViewCellPtr tableViewCellForRowAtIndexPath(ui::TableView&, ui::IndexPath) override;
  double tableViewHeightForRowAtIndexPath(ui::TableView&, ui::IndexPath) override { return 60; }
  bool tableViewShouldHighlightRowAtIndexPath(ui::TableView&, ui::IndexPath) override { return false; }
  std::optional<ui::IndexPath> tableViewWillSelectRowAtIndexPath(ui::TableView&, ui::IndexPath) override {
    return std::nullopt;
  }

 private:
  void setupRightBar();
  void placeList();
  ui::View* overlayHost();

  int32_t idx_ = 0;
  DeviceStatusLists lists_;
  std::shared_ptr<ui::TableView> tableView_;
  std::shared_ptr<ui::Button> resetBtn_;
  platform::Liveness alive_;
};
