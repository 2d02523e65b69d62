#include "store/value.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>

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

double dbSecondsFromValue(const DbValue& value) {
  if (value.is_number()) {
    double v = value.get<double>();
    return std::isfinite(v) ? v : 0.0;
  }
  if (value.is_string()) return parseWholeNumber(value.get_ref<const std::string&>()).value_or(0.0);
  return 0.0;
}

DbDate dbDateFromValue(const DbValue& value) {
  using namespace std::chrono;
  double secs = dbSecondsFromValue(value);
  // Beyond what a time_point holds (about ±292 years around 1970): treat as unreadable.
  if (std::fabs(secs) > 9.0e9) secs = 0;
  return DbDate(duration_cast<system_clock::duration>(duration<double>(secs)));
}

int64_t dbRowInt(const DbRow& row, const char* column, int64_t fallback) {
  if (!row.is_object()) return fallback;
  auto it = row.find(column);
  if (it == row.end()) return fallback;
  if (it->is_number_integer()) return it->get<int64_t>();
  if (it->is_number_float()) {
    double v = it->get<double>();
    if (!std::isfinite(v) || std::fabs(v) > 9.2e18) return fallback;
    return static_cast<int64_t>(v);
  }
  if (it->is_string()) {
    const auto& s = it->get_ref<const std::string&>();
    if (s.empty()) return fallback;
    errno = 0;
    char* end = nullptr;
    long long v = std::strtoll(s.c_str(), &end, 10);
    if (end != s.c_str() && *end == '\0' && errno != ERANGE) return v;
    if (auto d = parseWholeNumber(s); d && std::fabs(*d) < 9.2e18) return static_cast<int64_t>(*d);
  }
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
