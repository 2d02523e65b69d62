// A picker of a date or of a time of day.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "ui/controls.h"
#include "ui/date_formatter.h"

namespace ui {

enum class DatePickerMode { Time, Date, DateAndTime, CountDownTimer };

// Shows its date in its mode and time zone; a person's choice moves the date and sends
// ValueChanged, code's does not. Thread: main thread only.
class DatePicker : public Control {
 public:
  using Date = DateFormatter::Date;
  DatePicker();
  explicit DatePicker(Rect frame);

  DatePickerMode datePickerMode() const { return mode_; }
  void setDatePickerMode(DatePickerMode m) { mode_ = m; }
  Date date() const { return date_; }
  void setDate(Date d, bool animated = false);
  // Empty: the default time zone.
  const std::string& timeZone() const { return timeZone_; }
  void setTimeZone(std::string olsonName) { timeZone_ = std::move(olsonName); }
  // Minutes between the wheel's choices (1 to 30).
  int minuteInterval() const { return minuteInterval_; }
  void setMinuteInterval(int m) { minuteInterval_ = m >= 1 && m <= 30 ? m : 1; }

  // A person turns the wheels to |hour|:|minute| of the date's day (the minute rounded down to
  // the interval): false, and nothing changes, outside 0–23 and 0–59.
  bool pickTimeOfDay(int hour, int minute);
  // "HH:mm" (the console's settime) read into hour and minute; none when malformed.
  static std::optional<std::pair<int, int>> parseTimeOfDay(const std::string& text);

  std::string visibleText() const override;
  bool handleTap() override { return false; }

 private:
  DateFormatter formatterFor(const char* pattern) const;
  DatePickerMode mode_ = DatePickerMode::DateAndTime;
  Date date_;
  std::string timeZone_;
  int minuteInterval_ = 1;
};

}  // namespace ui
