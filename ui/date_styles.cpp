// Date style patterns from ICU.
#include "ui/date_styles.h"

#include <memory>

#include <unicode/datefmt.h>
#include <unicode/smpdtfmt.h>

namespace ui {
namespace {

// Asks ICU for a locale's date and time formats, reads the pattern out of each and joins the two
// with a blank.
icu::DateFormat::EStyle icuStyle(DateStyle s) {
  switch (s) {
    case DateStyle::Short: return icu::DateFormat::kShort;
    case DateStyle::Medium: return icu::DateFormat::kMedium;
    case DateStyle::Long: return icu::DateFormat::kLong;
    case DateStyle::Full: return icu::DateFormat::kFull;
    case DateStyle::None: break;
  }
  return icu::DateFormat::kNone;
}

// Takes ownership of the format and frees it. The cast gives null both for a null pointer and for
// a format that has no pattern, and either yields an empty text.
std::string patternOf(icu::DateFormat* f) {
  std::unique_ptr<icu::DateFormat> owned(f);
  auto* simple = dynamic_cast<icu::SimpleDateFormat*>(owned.get());
  if (!simple) return {};
  icu::UnicodeString p;
  simple->toPattern(p);
  std::string out;
  p.toUTF8String(out);
  return out;
}

}  // namespace

std::string datePatternForStyles(DateStyle date, DateStyle time, const std::string& locale) {
  const icu::Locale loc(locale.c_str());
  std::string d = date == DateStyle::None ? "" : patternOf(icu::DateFormat::createDateInstance(icuStyle(date), loc));
  std::string t = time == DateStyle::None ? "" : patternOf(icu::DateFormat::createTimeInstance(icuStyle(time), loc));
  // A part can be empty by choice or because ICU gave no pattern; no stray blank is left then.
  if (d.empty()) return t;
  if (t.empty()) return d;
  return d + " " + t;
}

}  // namespace ui
