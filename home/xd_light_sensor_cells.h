// The smart switch row (a switch's picture, name, state, on/off buttons and its two timers) and
// the time picker panel that sets or deletes one timer. Neither talks to a server: both hand
// every press to their delegate, the smart switch page.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "ui/controls.h"
#include "ui/date_picker.h"
#include "ui/table_view.h"
#include "ui/view.h"

using SwitchNameParts = std::vector<std::string>;

// A row's buttons. Each call carries the row's name parts, start timer, end timer, state and
// number.
class XDLightSensorDelegate {
 public:
  virtual ~XDLightSensorDelegate() = default;
  virtual void openLightSensorWithStartTimerWithEndTimerWithStatusWithNum(const SwitchNameParts&, const std::string&,
                                                                          const std::string&, const std::string&,
                                                                          const std::string&) {}
  virtual void closeLightSensorWithStartTimerWithEndTimerWithStatusWithNum(const SwitchNameParts&, const std::string&,
                                                                           const std::string&, const std::string&,
                                                                           const std::string&) {}
  // |whether|: YES for the start timer, NO for the end timer.
  virtual void showStartTimingViewWithDataWithStartTimerWithEndTimerWithStatusWithNum(
      bool, const SwitchNameParts&, const std::string&, const std::string&, const std::string&, const std::string&) {}
};

// The panel's two buttons.
class XDLightSensorTimingDelegate {
 public:
  virtual ~XDLightSensorTimingDelegate() = default;
  virtual void addTimingWithWhetherStartTimingViewWithDataWithStartTimingWithEndTimingWithStatusWithNum(
      const std::string& /*picked*/, bool, const SwitchNameParts&, const std::string&, const std::string&,
      const std::string&, const std::string&) {}
  virtual void deleteTimingWhetherStartTimingViewWithDataWithStartTimingWithEndTimingWithStatusWithNum(
      bool, const SwitchNameParts&, const std::string&, const std::string&, const std::string&, const std::string&) {}
};

// Main thread only. Reused by the list: the page sets every value for each row it shows.
class XDLightSensorTableViewCell : public ui::TableViewCell {
 public:
  XDLightSensorTableViewCell(ui::TableViewCellStyle style, std::string reuseIdentifier);

  // "0" shows "已关闭" in red, "1" "已开启" in green; any other text leaves the label as it was.
  void setStatus(const std::string& status);
  void setNameArray(const SwitchNameParts& parts);
  // The timer label shows the text, or "未设定" when it is empty.
  void setStartTimer(const std::string& t);
  void setEndTimer(const std::string& t);
  void setNum(const std::string& n) {
    num_ = n;
    identify();
  }
  void setDelegate(XDLightSensorDelegate* d) { delegate_ = d; }

  const std::string& status() const { return status_; }
  const SwitchNameParts& nameArray() const { return nameArray_; }
  const std::string& startTimer() const { return startTimer_; }
  const std::string& endTimer() const { return endTimer_; }
  const std::string& num() const { return num_; }

  ui::Label& nameLabel() { return *nameLabel_; }
  ui::Label& statusLabel() { return *statusLabel_; }
  ui::Label& startTimerLabel() { return *startTimerLabel_; }
  ui::Label& endTimerLabel() { return *endTimerLabel_; }
  ui::Button& powerButton() { return *powerButton_; }
  ui::Button& closeButton() { return *closeButton_; }
  ui::Button& startTimerButton() { return *startTimerButton_; }
  ui::Button& endTimerButton() { return *endTimerButton_; }
  void prepareForReuse() override;

 private:
  void setupView();
  void identify();

  std::string status_, startTimer_, endTimer_, num_;
  SwitchNameParts nameArray_;
  XDLightSensorDelegate* delegate_ = nullptr;
  std::shared_ptr<ui::ImageView> imagePhoto_;
  std::shared_ptr<ui::Label> nameLabel_, statusLabel_, startTimerLabel_, startTimerStateLabel_, endTimerLabel_,
      endTimerStateLabel_;
  std::shared_ptr<ui::Button> powerButton_, closeButton_, startTimerButton_, endTimerButton_;
};

// The panel: as wide as the screen and half as high, below the screen at rest, with a dimming
// layer (black at 30 %) under it; both live in the window they are added to. Main thread only.
class XDLightSensorTimingView : public ui::View {
 public:
  XDLightSensorTimingView();
  // Adds the dimming layer and the panel to |host| (the key window), once.
  void addTo(ui::View& host);

  void setWhether(bool v) { whether_ = v; }
  void setData(const SwitchNameParts& d) { data_ = d; }
  void setStartTiming(const std::string& t) { startTiming_ = t; }
  void setEndTiming(const std::string& t) { endTiming_ = t; }
  void setStatus(const std::string& s) { status_ = s; }
  void setNum(const std::string& n) { num_ = n; }
  void setDelegate(XDLightSensorTimingDelegate* d) { delegate_ = d; }
  bool whether() const { return whether_; }

  void show();
  void hide();
  bool shown() const { return shown_; }
  void addTimingAction();
  void deleteTimingAction();

  ui::DatePicker& timingpicker() { return *timingpicker_; }
  ui::Button& addTimingButton() { return *addTimingButton_; }
  ui::Button& deleteTimingButton() { return *deleteTimingButton_; }
  ui::View& bgView() { return *bgView_; }
  // The last picked time ("HH:mm").
  const std::string& string() const { return string_; }
  std::vector<std::string> stateWords() const override;

 private:
  void place(bool up);

  bool whether_ = false, shown_ = false;
  SwitchNameParts data_;
  std::string startTiming_, endTiming_, status_, num_, string_;
  XDLightSensorTimingDelegate* delegate_ = nullptr;
  std::shared_ptr<ui::DatePicker> timingpicker_;
  std::shared_ptr<ui::Button> addTimingButton_, deleteTimingButton_;
  std::shared_ptr<ui::View> bgView_;
};
