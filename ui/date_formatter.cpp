// Date texts through ICU's SimpleDateFormat and Calendar.
#include "ui/date_formatter.h"

#include <memory>
#include <mutex>

#include <unicode/calendar.h>
#include <unicode/gregocal.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>
#include <unicode/unistr.h>

namespace ui {

namespace {

// Turns moments into texts or calendar fields and back through ICU. Each conversion builds a fresh
// ICU formatter or calendar from the stored pattern, zone and locale, so the setters have no ICU
// object to keep in step. The default zone name is shared by the whole process and guarded by a
// mutex; it is read at each conversion that has no zone of its own. When ICU cannot be set up,
// callers get an empty or default value.
std::mutex& defaultZoneLock() {
  static std::mutex m;
  return m;
}

// Hands out a reference to the shared string, so the caller must hold defaultZoneLock while using
// it.
std::string& defaultZoneName() {
  static std::string name;
  return name;
}

// Tries the given name, then the process default, then ICU's own default zone.
std::unique_ptr<icu::TimeZone> zoneNamed(const std::string& name) {
  const std::string use = name.empty() ? DateFormatter::defaultTimeZone() : name;
  if (use.empty()) return std::unique_ptr<icu::TimeZone>(icu::TimeZone::createDefault());
  return std::unique_ptr<icu::TimeZone>(icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(use)));
}

// Whole milliseconds since 1970; finer parts are cut off, so 1.9996 s becomes 1999.
UDate toUDate(DateFormatter::Date d) {
  return static_cast<UDate>(std::chrono::duration_cast<std::chrono::milliseconds>(d.time_since_epoch()).count());
}

DateFormatter::Date fromUDate(UDate u) {
  return DateFormatter::Date(std::chrono::duration_cast<DateFormatter::Date::duration>(
      std::chrono::milliseconds(static_cast<long long>(u))));
}

std::unique_ptr<icu::Calendar> calendarIn(const std::string& zone, const std::string& locale) {
  UErrorCode status = U_ZERO_ERROR;
  // The calendar takes ownership of the zone, hence release().
  auto cal = std::make_unique<icu::GregorianCalendar>(zoneNamed(zone).release(), icu::Locale(locale.c_str()), status);
  if (U_FAILURE(status)) return nullptr;
  return cal;
}

}  // namespace

DateFormatter::DateFormatter() = default;
DateFormatter::DateFormatter(std::string pattern) : pattern_(std::move(pattern)) {}

void DateFormatter::setDefaultTimeZone(std::string olsonName) {
  std::lock_guard lock(defaultZoneLock());
  defaultZoneName() = std::move(olsonName);
}

std::string DateFormatter::defaultTimeZone() {
  std::lock_guard lock(defaultZoneLock());
  return defaultZoneName();
}

std::string DateFormatter::stringFromDate(Date d) const {
  UErrorCode status = U_ZERO_ERROR;
  icu::SimpleDateFormat fmt(icu::UnicodeString::fromUTF8(pattern_), icu::Locale(locale_.c_str()), status);
  if (U_FAILURE(status)) return {};
  fmt.adoptTimeZone(zoneNamed(timeZone_).release());
  icu::UnicodeString out;
  fmt.format(toUDate(d), out);
  std::string s;
  out.toUTF8String(s);
  return s;
}

std::optional<DateFormatter::Date> DateFormatter::dateFromString(const std::string& text) const {
  UErrorCode status = U_ZERO_ERROR;
  icu::SimpleDateFormat fmt(icu::UnicodeString::fromUTF8(pattern_), icu::Locale(locale_.c_str()), status);
  if (U_FAILURE(status)) return std::nullopt;
  fmt.adoptTimeZone(zoneNamed(timeZone_).release());
  // A lenient parse would accept month 13 and roll it into the next year.
  fmt.setLenient(false);
  icu::UnicodeString in = icu::UnicodeString::fromUTF8(text);
  icu::ParsePosition pos(0);
  UDate u = fmt.parse(in, pos);
  // ICU may stop early and still succeed: with "HH:mm", "12:30x" ends at index 5 of 6 and is
  // refused.
  if (pos.getErrorIndex() >= 0 || pos.getIndex() != in.length() || in.isEmpty()) return std::nullopt;
  return fromUDate(u);
}

DateFormatter::Fields DateFormatter::fieldsOfDate(Date d) const {
  Fields f;
  auto cal = calendarIn(timeZone_, locale_);
  if (!cal) return f;
  UErrorCode status = U_ZERO_ERROR;
  cal->setTime(toUDate(d), status);
  f.year = cal->get(UCAL_YEAR, status);
  // Era 0 counts years BC upwards from 1. This makes 1 BC year 0 and 2 BC year -1, so years run on
  // without a gap.
  if (cal->get(UCAL_ERA, status) == 0) f.year = 1 - f.year;
  // ICU counts months from 0.
  f.month = cal->get(UCAL_MONTH, status) + 1;
  f.day = cal->get(UCAL_DATE, status);
  f.hour = cal->get(UCAL_HOUR_OF_DAY, status);
  f.minute = cal->get(UCAL_MINUTE, status);
  f.second = cal->get(UCAL_SECOND, status);
  return f;
}

DateFormatter::Date DateFormatter::dateFromFields(const Fields& f) const {
  auto cal = calendarIn(timeZone_, locale_);
  if (!cal) return {};
  // A new calendar holds the present moment; without this its milliseconds would stay in the
  // result.
  cal->clear();
  cal->set(f.year, f.month - 1, f.day, f.hour, f.minute, f.second);
  UErrorCode status = U_ZERO_ERROR;
  UDate u = cal->getTime(status);
  return U_FAILURE(status) ? Date{} : fromUDate(u);
}

}  // namespace ui
