// Rules A and B of the dial pads.
// GCC 12 at -O3 reports a false -Wrestrict inside std::string's inlined copies (its bug 105329).
#if defined(__GNUC__) && !defined(__clang__) && __GNUC__ == 12
#pragma GCC diagnostic ignored "-Wrestrict"
#endif
#include "paidcalls/dialled_number.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "ui/shared_alerts.h"
#include "utils/dq_telephony.h"
#include "utils/ns_strings.h"

namespace {

// Two bytes in UTF-8 but one UTF-16 unit, so byte offsets and the character offsets given to
// tailFrom differ.
constexpr std::string_view kNoBreakSpace = "\xc2\xa0";
// These rows are positions in DQTelephony::countryCodeModels() and must move with that list.
constexpr int kCanadaRow = 13;
constexpr int kUnitedStatesRow = 14;
constexpr int kChinaRow = 15;

// |text| from character |from| (counted from 0) on, or nothing when |text| is shorter.
std::optional<std::string> tailFrom(const std::string& text, size_t from) {
  // An offset equal to the length passes and yields an empty string.
  if (from > nsstr::utf16Length(text)) return std::nullopt;
  return text.substr(nsstr::utf16Prefix(text, from).size());
}

// The first row of the code list whose calling code begins |text| (or equals it, with |exact|).
std::optional<int> rowOfCode(const std::string& text, bool exact) {
  // The first match wins, so where one code begins another, the order of the list decides.
  const auto& rows = DQTelephony::countryCodeModels();
  for (size_t i = 0; i < rows.size(); ++i) {
    const std::string& code = rows[i].m_countrycode;
    if (exact ? text == code : nsstr::hasPrefix(text, code)) return static_cast<int>(i);
  }
  return std::nullopt;
}

}  // namespace

std::string DialPadNumber::countryTitle() const { return ui::localizedFormat("selectcountry", countryName); }

void DialPadNumber::setCountryKey(const std::string& key) {
  if (countryKey == key) return;
  countryKey = key;
  countryName = ui::localizedText(key);
}

void DialPadNumber::setCountryRow(int row) {
  // The row indexes the code list unchecked, so it must be a valid one. numLabel is left for the
  // caller to shorten.
  countryRow = row;
  setCountryKey(country_name_at_index(row));
  prefixNum = DQTelephony::countryCodeModels()[static_cast<size_t>(row)].m_countrycode;
}

// Tells the two "+1" countries apart: the '|'-separated beginnings of the Canada row are tried one
// by one against the number, and the United States stands if none fits. For a list "A|BC" it tries
// "A", then "BC", then from is 5, past the size 4, and the loop ends. prefixNum is not touched;
// the callers set it.
void DialPadNumber::resolveNorthAmerica(const std::string& s) {
  const std::string_view beginnings = DQTelephony::countryCodeModels()[kCanadaRow].m_beginning;
  if (beginnings.empty()) return;
  int row = kUnitedStatesRow;
  for (size_t from = 0; from <= beginnings.size();) {
    const size_t bar = std::min(beginnings.find('|', from), beginnings.size());
    if (nsstr::hasPrefix(s, beginnings.substr(from, bar - from))) {
      row = kCanadaRow;
      break;
    }
    from = bar + 1;
  }
  countryRow = row;
  setCountryKey(country_name_at_index(row));
}

// Turns a leading "00" into "+", then moves the calling code from numLabel to prefixNum.
// "0014165550100" becomes "+14165550100", which leaves "4165550100" with the prefix "+1".
void DialPadNumber::applyKeyedNumber() {
  std::string t = numLabel;
  if (nsstr::hasPrefix(t, "00")) {
    const bool northAmerica = nsstr::hasPrefix(t, "001");
    t = "+" + t.substr(2);
    numLabel = t;
    if (northAmerica) {
      resolveNorthAmerica(t);
      numLabel = t.substr(2);
      prefixNum = "+1";
      return;
    }
  } else if (!nsstr::hasPrefix(t, "+")) {
    // Neither "00" nor "+" in front: the number is national, and the country chosen before stays.
    return;
  } else if (nsstr::hasPrefix(t, "+1")) {
    resolveNorthAmerica(t);
    numLabel = t.substr(2);
    prefixNum = "+1";
    return;
  }
  if (auto row = rowOfCode(t, false)) {
    setCountryRow(*row);
    // setCountryRow has just put the matched code into prefixNum, so its size is the length to
    // cut; this must stay after that call.
    numLabel = t.substr(prefixNum.size());
  }
}

void DialPadNumber::applyPickedNumber(const std::string& picked) {
  numLabel = picked;
  const bool plus = nsstr::hasPrefix(picked, "+");
  const bool doubleZero = nsstr::hasPrefix(picked, "00");
  // Without a no-break space nothing marks where the code ends, so the number is matched like a
  // typed one.
  if ((plus || doubleZero) && picked.find(kNoBreakSpace) == std::string::npos) {
    applyKeyedNumber();
    return;
  }
  // With "+" or "00" in front a separator is certain here, so groups[1] exists below.
  const auto groups = nsstr::componentsSeparatedBy(picked, kNoBreakSpace);
  if (plus) {
    const std::string& first = groups[0];
    if (nsstr::hasPrefix(first, "+1")) {
      resolveNorthAmerica(withoutNoBreakSpaces(picked));
      numLabel = withoutNoBreakSpaces(picked.substr(first.size()));
      prefixNum = "+1";
    } else if (auto row = rowOfCode(first, true)) {
      setCountryRow(*row);
      numLabel = withoutNoBreakSpaces(picked.substr(first.size()));
    }
  } else if (doubleZero) {
    const std::string& second = groups[1];
    if (second == "1") {
      // "00", U+00A0, "1", U+00A0: the national number follows.
      auto national = tailFrom(picked, 4);
      // The four characters cover "00", one separator and "1"; the separator after them still
      // heads the tail and goes in withoutNoBreakSpaces.
      if (!national) return;
      std::string bare = picked;
      std::erase(bare, ' ');
      resolveNorthAmerica("+" + bare.substr(2));
      numLabel = withoutNoBreakSpaces(*national);
      prefixNum = "+1";
    } else if (auto row = rowOfCode("+" + second, true)) {
      // Past "00", the separator and the code digits.
      auto national = tailFrom(picked, nsstr::utf16Length(second) + 3);
      if (!national) return;
      setCountryRow(*row);
      numLabel = withoutNoBreakSpaces(*national);
    }
  } else if (nsstr::hasPrefix(picked, "010")) {
    // Tested before "01", which would match too. numLabel keeps the whole picked text, and the
    // empty prefix lets it be dialled as it stands.
    countryRow = kChinaRow;
    setCountryKey(country_name_at_index(kChinaRow));
    prefixNum.clear();
  } else if (nsstr::hasPrefix(picked, "01")) {
    countryRow = kUnitedStatesRow;
    setCountryKey(country_name_at_index(kUnitedStatesRow));
    prefixNum = "+1";
    numLabel = picked.substr(2);
  }
}

std::string DialPadNumber::dialledNumber() const {
  std::string number = prefixNum + numLabel;
  // A national number that itself starts with 1 would double the code: "+1" and "14165550100" join
  // to "+114165550100", and dropping one 1 gives "+14165550100".
  if (nsstr::hasPrefix(number, "+11")) number.erase(1, 1);
  return number;
}

std::string withoutNoBreakSpaces(std::string text) {
  for (size_t at = text.find(kNoBreakSpace); at != std::string::npos; at = text.find(kNoBreakSpace, at)) {
    // Both bytes go together, so the rest stays valid UTF-8; the search resumes at the same place
    // to catch adjacent separators.
    text.erase(at, kNoBreakSpace.size());
  }
  return text;
}
