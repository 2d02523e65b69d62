// Day checks of dates for the texts of posts and comments ("today", "yesterday", "this year").
#pragma once

#include <chrono>

// On the current calendar in the default time zone (ui::DateFormatter's), with now from the
// process clock. Thread: any.
namespace NSDateDayChecks {
using Date = std::chrono::system_clock::time_point;
bool isToday(Date d);
// One full day or more, and less than two, from the date to now (minutes counted, seconds not):
// 30 hours ago is yesterday, 20 hours ago is not even when that was the previous calendar day.
bool isYesterday(Date d);
// The date without its seconds and fractions; its year stays.
Date dateWithYMD(Date d);
bool isThisYear(Date d);
struct Delta {
  long hours = 0;
  int minutes = 0, seconds = 0;
  bool operator==(const Delta&) const = default;
};
// Hours, minutes and seconds from the date to now (negative parts for a date to come).
Delta deltaWithNow(Date d);
}  // namespace NSDateDayChecks
