// The smart switch row and the timer picker panel: what they show and what they hand on.
#include <gtest/gtest.h>

#include "home/xd_light_sensor_cells.h"
#include "platform/clock.h"
#include "ui/date_formatter.h"
#include "ui/driver.h"
#include "ui/window.h"

namespace {

// Tests the switch row and the timer panel on their own, without a page or a server. Recorder
// stands in for the page as delegate of both and writes each call down as one line of text. A test
// fills the view through its setters, sends a button action and compares the recorded lines, which
// checks the callback, its arguments and the order together. The panel also gets a window, because
// showing and hiding it moves its frame against the screen's lower edge.
struct Recorder : XDLightSensorDelegate, XDLightSensorTimingDelegate {
  std::vector<std::string> calls;
  // Writes a row as "name start|end status num", so "Heater 07:00| 0 2" has no end timer, is off
  // and sits in slot 2. Empty name parts are written as "-".
  static std::string row(const SwitchNameParts& p, const std::string& s, const std::string& e, const std::string& st,
                         const std::string& n) {
    return (p.empty() ? "-" : p[0]) + " " + s + "|" + e + " " + st + " " + n;
  }
  void openLightSensorWithStartTimerWithEndTimerWithStatusWithNum(const SwitchNameParts& p, const std::string& s,
                                                                  const std::string& e, const std::string& st,
                                                                  const std::string& n) override {
    calls.push_back("on " + row(p, s, e, st, n));
  }
  void closeLightSensorWithStartTimerWithEndTimerWithStatusWithNum(const SwitchNameParts& p, const std::string& s,
                                                                   const std::string& e, const std::string& st,
                                                                   const std::string& n) override {
    calls.push_back("off " + row(p, s, e, st, n));
  }
  // The flag w tells which timer the picker is for: true for the start, false for the end.
  void showStartTimingViewWithDataWithStartTimerWithEndTimerWithStatusWithNum(bool w, const SwitchNameParts& p,
                                                                             const std::string& s, const std::string& e,
                                                                             const std::string& st,
                                                                             const std::string& n) override {
    calls.push_back(std::string(w ? "picker start " : "picker end ") + row(p, s, e, st, n));
  }
  // The picked time comes apart from the row, whose timers are still the old ones. Putting it in
  // place of the right one is left to the delegate.
  void addTimingWithWhetherStartTimingViewWithDataWithStartTimingWithEndTimingWithStatusWithNum(
      const std::string& picked, bool w, const SwitchNameParts& p, const std::string& s, const std::string& e,
      const std::string& st, const std::string& n) override {
    calls.push_back("add " + picked + (w ? " start " : " end ") + row(p, s, e, st, n));
  }
  void deleteTimingWhetherStartTimingViewWithDataWithStartTimingWithEndTimingWithStatusWithNum(
      bool w, const SwitchNameParts& p, const std::string& s, const std::string& e, const std::string& st,
      const std::string& n) override {
    calls.push_back(std::string(w ? "delete start " : "delete end ") + row(p, s, e, st, n));
  }
};

TEST(SwitchRow, ShowsNameStateAndTimers) {
  XDLightSensorTableViewCell cell(ui::TableViewCellStyle::Default, "sensorCell");
  cell.setNameArray({"Desk lamp", "A1", "k1", "A0", "k0"});
  cell.setStartTimer("");
  cell.setEndTimer("22:30");
  EXPECT_EQ(cell.nameLabel().text(), "Desk lamp");
  EXPECT_EQ(cell.startTimerLabel().text(), "未设定");
  EXPECT_EQ(cell.endTimerLabel().text(), "22:30");
  // The steps share one cell and depend on their order. "2" changes nothing, so it shows the "on"
  // text only because "1" came before it. An empty status counts as off.
  const struct {
    const char* status;
    const char* shown;
    ui::Color colour;
  } steps[] = {{"1", "已开启", ui::Color::rgb(0, 1, 0)},
               {"2", "已开启", ui::Color::rgb(0, 1, 0)},  // neither: the label keeps what it showed
               {"0", "已关闭", ui::Color::redColor()},
               {"", "已关闭", ui::Color::redColor()}};
  for (const auto& s : steps) {
    SCOPED_TRACE(s.status);
    cell.setStatus(s.status);
    EXPECT_EQ(cell.statusLabel().text(), s.shown);
    EXPECT_EQ(cell.statusLabel().textColor(), s.colour);
  }
  // Without name parts the row shows a dash, which is how a placeholder slot looks.
  cell.setNameArray({});
  EXPECT_EQ(cell.nameLabel().text(), "—");
}

TEST(SwitchRow, ButtonsHandTheRowToTheDelegate) {
  XDLightSensorTableViewCell cell(ui::TableViewCellStyle::Default, "sensorCell");
  Recorder r;
  cell.setStatus("0");
  cell.setNameArray({"Heater", "C3", "k2", "C2", "k1"});
  cell.setStartTimer("07:00");
  cell.setEndTimer("");
  cell.setNum("2");
  cell.setDelegate(&r);
  // The identifier contains the slot number given to setNum, which lets a test address the button
  // of one particular row.
  EXPECT_EQ(cell.powerButton().accessibilityIdentifier(), "switch.2.on");
  for (ui::Button* b : {&cell.powerButton(), &cell.closeButton(), &cell.startTimerButton(), &cell.endTimerButton()})
    b->sendActionsForControlEvents(ui::ControlEvent::TouchUpInside);
  // Each button hands on the row as it stands. The status is "0" even in the "on" call: it is the
  // present state, and the wanted one lies in which method is called.
  EXPECT_EQ(r.calls, (std::vector<std::string>{"on Heater 07:00| 0 2", "off Heater 07:00| 0 2",
                                               "picker start Heater 07:00| 0 2", "picker end Heater 07:00| 0 2"}));
}

// Puts the panel in a window of the screen's size, with an end timer but no start timer, so the
// two cannot be mixed up unnoticed in the recorded calls.
class TimingPanel : public ::testing::Test {
 protected:
  void SetUp() override {
    clock = std::make_shared<platform::ManualClock>();
    platform::Clock::setCurrent(clock);
    // A zone other than UTC, so a picked hour would come out shifted if picking and formatting did
    // not use the same zone.
    ui::DateFormatter::setDefaultTimeZone("Europe/Berlin");
    ui::Screen::main().setBounds(ui::Rect(0, 0, 375, 667));
    window = std::make_shared<ui::Window>(ui::Rect(0, 0, 375, 667));
    window->makeKeyAndVisible();
    panel = std::make_shared<XDLightSensorTimingView>();
    panel->addTo(*window);
    panel->setDelegate(&r);
    panel->setData({"Lamp", "A1", "k1", "A0", "k0"});
    panel->setStartTiming("");
    panel->setEndTiming("22:30");
    panel->setStatus("1");
    panel->setNum("0");
  }
  void TearDown() override {
    ui::DateFormatter::setDefaultTimeZone("");
    platform::Clock::setCurrent(nullptr);
  }
  std::shared_ptr<platform::ManualClock> clock;
  std::shared_ptr<ui::Window> window;
  std::shared_ptr<XDLightSensorTimingView> panel;
  Recorder r;
};

TEST_F(TimingPanel, HandsThePickedTimeOfDayInTwentyFourHours) {
  // Hours and minutes are padded to two digits: 7 and 5 give "07:05", and midnight gives "00:00"
  // rather than a twelve-hour form. The old end timer 22:30 stays in each call, even when a new
  // end time is picked.
  const struct {
    int hour, minute;
    bool whether;
    const char* call;
  } cases[] = {{19, 5, false, "add 19:05 end Lamp |22:30 1 0"}, {7, 5, true, "add 07:05 start Lamp |22:30 1 0"},
               {0, 0, true, "add 00:00 start Lamp |22:30 1 0"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.call);
    // The recorder lives for the whole test, so the previous case's call has to go before the next
    // comparison.
    r.calls.clear();
    panel->setWhether(c.whether);
    panel->show();
    EXPECT_TRUE(panel->shown());
    EXPECT_FALSE(panel->bgView().hidden());
    // When shown, the panel's bottom edge lies on the screen's bottom edge at 667.
    EXPECT_DOUBLE_EQ(panel->frame().maxY(), 667);
    ASSERT_TRUE(panel->timingpicker().pickTimeOfDay(c.hour, c.minute));
    panel->addTimingButton().sendActionsForControlEvents(ui::ControlEvent::TouchUpInside);
    EXPECT_EQ(r.calls, (std::vector<std::string>{c.call}));
    EXPECT_FALSE(panel->shown());
    EXPECT_TRUE(panel->bgView().hidden());
    // When hidden, its top edge lies there instead, so the whole panel is just below the screen.
    // The add button closes the panel itself; the test never asks for it.
    EXPECT_DOUBLE_EQ(panel->frame().minY(), 667);
  }
}

TEST_F(TimingPanel, DeleteFromTheEndTimerDeletesTheEndTimerWhateverThePickerShows) {
  panel->setWhether(false);
  panel->show();
  // Picks a time that must not turn up in the call: a delete hands on only the flag and the row.
  ASSERT_TRUE(panel->timingpicker().pickTimeOfDay(8, 15));
  panel->deleteTimingButton().sendActionsForControlEvents(ui::ControlEvent::TouchUpInside);
  EXPECT_EQ(r.calls, (std::vector<std::string>{"delete end Lamp |22:30 1 0"}));
  EXPECT_FALSE(panel->shown());
}

TEST_F(TimingPanel, ATapOnTheDimmingLayerClosesWithoutTellingTheDelegate) {
  panel->setWhether(true);
  panel->show();
  ui::Driver driver;
  // Goes through the driver, which looks the layer up by its identifier, rather than sending the
  // action to a button directly.
  ASSERT_TRUE(driver.tap("timingView.dim"));
  EXPECT_FALSE(panel->shown());
  // Closing this way is a cancel: neither an add nor a delete is recorded, so the row's timers
  // stay as they were.
  EXPECT_TRUE(r.calls.empty());
}

}  // namespace
