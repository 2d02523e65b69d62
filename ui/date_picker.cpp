// The date and time picker.
#include "ui/date_picker.h"

#include "platform/clock.h"

namespace ui {

// Keeps one moment and shows or changes it as clock time in the picker's zone. Showing and picking
// both go through formatterFor, so they agree on that zone. pickTimeOfDay stores the new date
// before it sends ValueChanged, so a target already reads the new value.
DatePicker::DatePicker() : date_(platform::Clock::current().now()) {}
DatePicker::DatePicker(Rect frame) : Control(frame), date_(platform::Clock::current().now()) {}

void DatePicker::setDate(Date d, bool) { date_ = d; }

DateFormatter DatePicker::formatterFor(const char* pattern) const {
  DateFormatter f(pattern);
  f.setTimeZone(timeZone_);
  return f;
}

bool DatePicker::pickTimeOfDay(int hour, int minute) {
  if (!enabled() || hour < 0 || hour > 23 || minute < 0 || minute > 59) return false;
  // The pattern can be empty because the field conversions do not read it.
  auto f = formatterFor("");
  auto fields = f.fieldsOfDate(date_);
  fields.hour = hour;
  // With an interval of 15, minute 44 becomes 44 - 14 = 30.
  fields.minute = minute - minute % minuteInterval_;
  fields.second = 0;
  date_ = f.dateFromFields(fields);
  sendActionsForControlEvents(ControlEvent::ValueChanged);
  return true;
}

std::optional<std::pair<int, int>> DatePicker::parseTimeOfDay(const std::string& text) {
  auto digit = [](char c) { return c >= '0' && c <= '9'; };
  size_t colon = text.find(':');
  // One or two digits, a colon and two digits: "7:05" gives 4 - 1 = 3. The short length also keeps
  // stoi in range.
  if (colon == std::string::npos || colon == 0 || colon > 2 || text.size() - colon != 3) return std::nullopt;
  for (size_t i = 0; i < text.size(); ++i)
    if (i != colon && !digit(text[i])) return std::nullopt;
  int h = std::stoi(text.substr(0, colon));
  int m = std::stoi(text.substr(colon + 1));
  if (h > 23 || m > 59) return std::nullopt;
  return std::pair{h, m};
}

std::string DatePicker::visibleText() const {
  switch (mode_) {
    case DatePickerMode::Time: return formatterFor("HH:mm").stringFromDate(date_);
    case DatePickerMode::Date: return formatterFor("yyyy-MM-dd").stringFromDate(date_);
    case DatePickerMode::DateAndTime: return formatterFor("yyyy-MM-dd HH:mm").stringFromDate(date_);
    case DatePickerMode::CountDownTimer: return formatterFor("H:mm").stringFromDate(date_);
  }
  return {};
}

}  // namespace ui
