// The patterns of the platform's date and time styles (short, medium, long, full) in a locale.
#pragma once

#include <string>

namespace ui {

enum class DateStyle { None, Short, Medium, Long, Full };

// ICU's pattern of |date| and |time| styles in |locale| (the date part, a blank, the time part;
// either may be None). "en_GB" medium and short: "d MMM y HH:mm". Thread: any.
std::string datePatternForStyles(DateStyle date, DateStyle time, const std::string& locale = "en_GB");

}  // namespace ui
