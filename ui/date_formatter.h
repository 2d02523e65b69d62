// Dates to texts and back by a pattern ("MM-dd HH:mm"), in a time zone that tests can set.
#pragma once

#include <chrono>
#include <optional>
#include <string>

namespace ui {

// A date formatter on ICU. The pattern uses ICU's letters (yyyy MM dd HH mm ss …); the time zone
// is an Olson name ("Asia/Shanghai", "UTC"), the process default unless set. Thread: any, one
// formatter per thread.
class DateFormatter {
 public:
  using Date = std::chrono::system_clock::time_point;
  DateFormatter();
  explicit DateFormatter(std::string pattern);

  const std::string& dateFormat() const { return pattern_; }
  void setDateFormat(std::string pattern) { pattern_ = std::move(pattern); }
  // Empty: the default time zone at the time of formatting.
  const std::string& timeZone() const { return timeZone_; }
  void setTimeZone(std::string olsonName) { timeZone_ = std::move(olsonName); }
  // "en_US_POSIX" unless set.
  void setLocaleIdentifier(std::string id) { locale_ = std::move(id); }

  std::string stringFromDate(Date d) const;
  // The date the whole text stands for; none when it does not match the pattern. Fields the
  // pattern leaves out take their values from 1 January 1970, 00:00:00.
  std::optional<Date> dateFromString(const std::string& text) const;

  // Calendar fields of |d| in the formatter's time zone.
  struct Fields {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  };
  Fields fieldsOfDate(Date d) const;
  // The date of |f| in the formatter's time zone (the clock's moment, lenient on overflow).
  Date dateFromFields(const Fields& f) const;

  // The time zone formatters use when none is set: the system's, until a test or the program
  // sets another ("" goes back to the system's).
  static void setDefaultTimeZone(std::string olsonName);
  static std::string defaultTimeZone();

 private:
  std::string pattern_;
  std::string timeZone_;
  std::string locale_ = "en_US_POSIX";
};

}  // namespace ui
