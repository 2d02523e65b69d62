// The smart switch page: the switches of one user's switch box, each turned on or off and given
// start and end timers. Every command goes as an 800 command to the box's owner (when logged in)
// and as a form POST to the switch control server; an accepted command reloads the states.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "home/xd_light_sensor_cells.h"
#include "http/http_tool.h"
#include "platform/run_loop.h"
#include "ui/table_view.h"
#include "ui/view_controller.h"

// The parallel lists of one status reply; entry k of each describes row k.
struct SwitchLists {
  int64_t sensorCount = 0;
  // The five name parts, or empty for a placeholder (an empty slot).
  std::vector<SwitchNameParts> sensorNameArray;
  std::vector<std::string> sensorStatusArray, sensorTimerStartArray, sensorTimerEndArray, numArray;
  size_t entries() const { return sensorNameArray.size(); }
};

// One command of the page.
enum class SwitchOperation { On, Off, SetStart, SetEnd, DeleteStart, DeleteEnd };

// A switch as a row gives it.
struct SwitchRow {
  SwitchNameParts parts;
  std::string start, end, status, num;
};

namespace home {
// Reads a status reply; none when it is no JSON object.
std::optional<SwitchLists> readSwitchStatus(const std::string& reply);
// Upper-case hexadecimal, most significant digit first, no leading zeros, "0" for 0, at most
// nine digits (the lowest nine).
std::string ToHex(int64_t value);
// The start and end timers an operation sends.
std::pair<std::string, std::string> timersAfter(SwitchOperation op, const SwitchRow& row, const std::string& picked);
// The 800 command's object of an operation.
nlohmann::json switchCommand(SwitchOperation op, const SwitchRow& row, const std::string& start, const std::string& end);
}  // namespace home

// Main thread only. The opener sets idx before the page loads.
class XDLightSensorController : public ui::ViewController,
                                public ui::TableViewDataSource,
                                public ui::TableViewDelegate,
                                public XDLightSensorDelegate,
                                public XDLightSensorTimingDelegate {
 public:
  // How long the box id request may take before the status is loaded without it.
  static constexpr std::chrono::seconds kBoxIdTimeout{10};

  ~XDLightSensorController() override;
  void setIdx(int32_t idx) { idx_ = idx; }
  int32_t idx() const { return idx_; }
  void viewDidLoad() override;
  std::string kind() const override { return "XDLightSensorController"; }

  void CheckSensorStatus();
  const std::optional<std::string>& deviceIDX() const { return deviceIDX_; }
  const SwitchLists& lists() const { return lists_; }
  std::shared_ptr<ui::TableView> sensorTabelView() const { return sensorTabelView_; }
  std::shared_ptr<XDLightSensorTimingView> timingView() const { return timingView_; }

  // Rows: the fewer of the announced count and the entries built.
  int tableViewNumberOfRowsInSection(ui::TableView&, int) override;
  ui::TableViewCellPtr tableViewCellForRowAtIndexPath(ui::TableView&, ui::IndexPath) override;
  double tableViewHeightForRowAtIndexPath(ui::TableView&, ui::IndexPath) override { return 170; }
  bool tableViewShouldHighlightRowAtIndexPath(ui::TableView&, ui::IndexPath) override { return false; }
  std::optional<ui::IndexPath> tableViewWillSelectRowAtIndexPath(ui::TableView&, ui::IndexPath) override {
    return std::nullopt;
  }

  void openLightSensorWithStartTimerWithEndTimerWithStatusWithNum(const SwitchNameParts&, const std::string&,
                                                                  const std::string&, const std::string&,
                                                                  const std::string&) override;
  void closeLightSensorWithStartTimerWithEndTimerWithStatusWithNum(const SwitchNameParts&, const std::string&,
                                                                   const std::string&, const std::string&,
                                                                   const std::string&) override;
  void showStartTimingViewWithDataWithStartTimerWithEndTimerWithStatusWithNum(bool, const SwitchNameParts&,
                                                                             const std::string&, const std::string&,
                                                                             const std::string&,
                                                                             const std::string&) override;
  void addTimingWithWhetherStartTimingViewWithDataWithStartTimingWithEndTimingWithStatusWithNum(
      const std::string& picked, bool, const SwitchNameParts&, const std::string&, const std::string&,
      const std::string&, const std::string&) override;
  void deleteTimingWhetherStartTimingViewWithDataWithStartTimingWithEndTimingWithStatusWithNum(
      bool, const SwitchNameParts&, const std::string&, const std::string&, const std::string&,
      const std::string&) override;

 private:
  void setupUI();
  void CheckDevice();
  void boxIdEnded(std::optional<std::string> id);
  void command(SwitchOperation op, const SwitchRow& row, const std::string& picked);
  HttpParams switchFields(SwitchOperation op, const SwitchRow& row, const std::string& start, const std::string& end) const;
  void showAlert(const std::string& message);
  ui::View* overlayHost();

  int32_t idx_ = 0;
  std::optional<std::string> deviceIDX_;
  SwitchLists lists_;
  std::shared_ptr<ui::TableView> sensorTabelView_;
  std::shared_ptr<XDLightSensorTimingView> timingView_;
  // Set while the box id request runs; its reply or its time-out ends it, whichever comes first.
  std::shared_ptr<bool> boxIdPending_;
  platform::TimerPtr boxIdTimer_;
  platform::Liveness alive_;
};
