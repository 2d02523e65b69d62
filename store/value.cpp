#include "store/value.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace {
std::optional<double> parseWholeNumber(const std::string& text) {
  if (text.empty()) return std::nullopt;
  const char* begin = text.c_str();
  char* end = nullptr;
  errno = 0;
  double v = std::strtod(begin, &end);
  if (end == begin || *end != '\0' || errno == ERANGE || !std::isfinite(v)) return std::nullopt;
  return v;
}
}  // namespace

DbValue dbDateValue(DbDate date) {
  using namespace std::chrono;
  return duration_cast<duration<double>>(date.time_since_epoch()).count();
}

int64_t dbIntFromReal(double v, int64_t fallback) {
  if (!std::isfinite(v) || std::fabs(v) > 9.2e18) return fallback;
  return static_cast<int64_t>(v);
}

int64_t dbIntFromText(std::string_view text, int64_t fallback) {
  if (text.empty()) return fallback;
  const std::string s(text);  // the parsers need the terminating NUL
  errno = 0;
  char* end = nullptr;
  long long v = std::strtoll(s.c_str(), &end, 10);
  if (end != s.c_str() && *end == '\0' && errno != ERANGE) return v;
  if (auto d = parseWholeNumber(s); d && std::fabs(*d) < 9.2e18) return static_cast<int64_t>(*d);
  return fallback;
}

namespace {
// A plain decimal ("-"? digits ("." digits)?) of at most 15 digits, read exactly: the digits
// as a whole number (below 2^53, so exact as a double) divided once by a power of ten that a
// double holds exactly, which rounds correctly as strtod does. Nothing for any other text.
std::optional<double> shortDecimal(std::string_view text) {
  static constexpr double kTens[] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
  size_t i = 0;
  const bool negative = !text.empty() && text[0] == '-';
  if (negative) ++i;
  uint64_t digits = 0;
  int count = 0, fraction = 0;
  const size_t wholeStart = i;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i, ++count) digits = digits * 10 + static_cast<uint64_t>(text[i] - '0');
  if (i == wholeStart) return std::nullopt;
  if (i < text.size() && text[i] == '.') {
    const size_t fractionStart = ++i;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i, ++count, ++fraction) {
      if (count < 16) digits = digits * 10 + static_cast<uint64_t>(text[i] - '0');
    }
    if (i == fractionStart) return std::nullopt;
  }
  if (i != text.size() || count > 15) return std::nullopt;
  const double v = static_cast<double>(digits) / kTens[fraction];
  return negative ? -v : v;
}
}  // namespace

double dbSecondsFromText(std::string_view text) {
  if (auto v = shortDecimal(text)) return *v;
  // The usual stored date is a plain decimal number: read in place. from_chars rounds as strtod
  // does; what it does not take whole (spaces, a sign '+', hexadecimal, out of range) and the
  // tiny values strtod reports as out of range go the strtod way below, so every text reads as
  // it did.
  double quick = 0;
  auto [stop, error] = std::from_chars(text.data(), text.data() + text.size(), quick);
  if (error == std::errc() && stop == text.data() + text.size() && !text.empty()) {
    if (!std::isfinite(quick)) return 0.0;
    if (quick == 0 || std::isnormal(quick)) return quick;
  }
  // Stored dates are short: parsed from a terminated copy on the stack when they fit, by the
  // same rule as parseWholeNumber.
  char buf[48];
  if (text.size() < sizeof buf) {
    std::memcpy(buf, text.data(), text.size());
    buf[text.size()] = '\0';
    char* end = nullptr;
    errno = 0;
    double v = std::strtod(buf, &end);
    if (end == buf || *end != '\0' || errno == ERANGE || !std::isfinite(v)) return 0.0;
    return v;
  }
  return parseWholeNumber(std::string(text)).value_or(0.0);
}

DbDate dbDateFromSeconds(double secs) {
  using namespace std::chrono;
  // Beyond what a time_point holds (about ±292 years around 1970): treat as unreadable.
  if (!std::isfinite(secs) || std::fabs(secs) > 9.0e9) secs = 0;
  return DbDate(duration_cast<system_clock::duration>(duration<double>(secs)));
}

double dbSecondsFromValue(const DbValue& value) {
  if (value.is_number()) {
    double v = value.get<double>();
    return std::isfinite(v) ? v : 0.0;
  }
  if (value.is_string()) return dbSecondsFromText(value.get_ref<const std::string&>());
  return 0.0;
}

DbDate dbDateFromValue(const DbValue& value) { return dbDateFromSeconds(dbSecondsFromValue(value)); }

int64_t dbRowInt(const DbRow& row, const char* column, int64_t fallback) {
  if (!row.is_object()) return fallback;
  auto it = row.find(column);
  if (it == row.end()) return fallback;
  if (it->is_number_integer()) return it->get<int64_t>();
  if (it->is_number_float()) return dbIntFromReal(it->get<double>(), fallback);
  if (it->is_string()) return dbIntFromText(it->get_ref<const std::string&>(), fallback);
  return fallback;
}

std::optional<std::string> dbRowText(const DbRow& row, const char* column) {
  if (!row.is_object()) return std::nullopt;
  auto it = row.find(column);
  if (it == row.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

bool dbRowHas(const DbRow& row, const char* column) {
  if (!row.is_object()) return false;
  auto it = row.find(column);
  return it != row.end() && !it->is_null();
}
