// Day checks on the calendar of the default time zone.
#include "settings/widgets/day_checks.h"

#include "platform/clock.h"
#include "ui/date_formatter.h"

namespace NSDateDayChecks {
namespace {
Date now() { return platform::Clock::current().now(); }
}  // namespace

bool isToday(Date d) {
  ui::DateFormatter f;
  auto a = f.fieldsOfDate(d), b = f.fieldsOfDate(now());
  return a.year == b.year && a.month == b.month && a.day == b.day;
}

Date dateWithYMD(Date d) {
  ui::DateFormatter f;
  auto fields = f.fieldsOfDate(d);
  fields.second = 0;
  return f.dateFromFields(fields);
}

bool isYesterday(Date d) {
  ui::DateFormatter f;
  const Date from = dateWithYMD(d), to = dateWithYMD(now());
  // Whole days: one day on from the date (same wall-clock time) is reached, two days are not.
  auto daysOn = [&](int n) {
    auto fields = f.fieldsOfDate(from);
    fields.day += n;
    return f.dateFromFields(fields);
  };
  return daysOn(1) <= to && to < daysOn(2);
}

bool isThisYear(Date d) {
  ui::DateFormatter f;
  return f.fieldsOfDate(d).year == f.fieldsOfDate(now()).year;
}

Delta deltaWithNow(Date d) {
  const auto total = std::chrono::duration_cast<std::chrono::seconds>(now() - d).count();
  return {static_cast<long>(total / 3600), static_cast<int>(total % 3600 / 60), static_cast<int>(total % 60)};
}

}  // namespace NSDateDayChecks
