// JSON text readers and the WebRTC logger's lines.
#include "video/convert/ard_utilities.h"

#include <cctype>
#include <climits>
#include <cmath>
#include <cstring>

#include "platform/log.h"

namespace ARDUtilities {

// Reads JSON without throwing on bad input and writes the WebRTC logger's lines. Text that does
// not parse to an object is logged and gives no value, while the readers below answer an
// unsuitable value with 0, null or an empty text. textForKeyPath builds on valueForKeyPath, and
// the log macros add the place of the call before logLine passes the line to the platform log.
std::optional<nlohmann::json> dictionaryWithJSONString(std::string_view text) {
  auto j = nlohmann::json::parse(text, nullptr, false);
  if (j.is_discarded()) {
    RTCLogError("Error parsing JSON: the text is not JSON (" + std::to_string(text.size()) + " bytes)");
    return std::nullopt;
  }
  if (!j.is_object()) {
    RTCLogError("Error parsing JSON: the text is not a JSON object");
    return std::nullopt;
  }
  return j;
}

std::optional<nlohmann::json> dictionaryWithJSONData(std::string_view data) { return dictionaryWithJSONString(data); }

std::string writeJSON(const nlohmann::json& value, bool pretty) {
  // An indent of -1 selects the compact form. The replace handler matters because dump() would
  // otherwise throw on invalid UTF-8.
  return value.dump(pretty ? 2 : -1, ' ', false, nlohmann::json::error_handler_t::replace);
}

int intValue(const nlohmann::json& value) {
  if (value.is_number_integer()) {
    // Unsigned numbers are read separately, since one above the int64_t range would turn negative
    // if read as signed.
    if (value.is_number_unsigned()) {
      auto u = value.get<uint64_t>();
      return u > static_cast<uint64_t>(INT_MAX) ? INT_MAX : static_cast<int>(u);
    }
    auto v = value.get<int64_t>();
    return v > INT_MAX ? INT_MAX : v < INT_MIN ? INT_MIN : static_cast<int>(v);
  }
  if (value.is_number_float()) {
    double d = value.get<double>();
    // NaN fails every comparison and would reach the cast, which is undefined for it. The limits
    // are tested before the cast for the same reason.
    if (std::isnan(d)) return 0;
    return d >= static_cast<double>(INT_MAX) ? INT_MAX
           : d <= static_cast<double>(INT_MIN) ? INT_MIN
                                              : static_cast<int>(d);
  }
  if (!value.is_string()) return 0;
  const std::string& s = value.get_ref<const std::string&>();
  size_t i = 0;
  while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
  bool negative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
  int64_t v = 0;
  for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
    v = v * 10 + (s[i] - '0');
    // Stopping just past INT_MAX + 1 keeps v from overflowing on long digit runs and still lets
    // -2147483648 through exactly. "-99999999999" stops at 9999999999 and is clamped to INT_MIN,
    // while " -12ab" gives -12.
    if (v > static_cast<int64_t>(INT_MAX) + 1) break;
  }
  if (negative) v = -v;
  return v > INT_MAX ? INT_MAX : v < INT_MIN ? INT_MIN : static_cast<int>(v);
}

const nlohmann::json& valueForKeyPath(const nlohmann::json& value, std::initializer_list<std::string_view> path) {
  // Static because a reference to it is returned. Other results point into value, so the caller
  // must keep that alive; an empty path gives value itself.
  static const nlohmann::json kNull;
  const nlohmann::json* at = &value;
  for (std::string_view key : path) {
    if (!at->is_object()) return kNull;
    auto it = at->find(key);
    if (it == at->end()) return kNull;
    at = &*it;
  }
  return *at;
}

std::string textForKeyPath(const nlohmann::json& value, std::initializer_list<std::string_view> path) {
  const nlohmann::json& v = valueForKeyPath(value, path);
  return v.is_string() ? v.get<std::string>() : std::string();
}

void logLine(bool error, const char* file, int line, const char* function, const std::string& message) {
  // Only the part after the last slash is kept, so "video/a.cpp" is logged as "a.cpp".
  const char* base = std::strrchr(file, '/');
  std::string text = std::string(base ? base + 1 : file) + ":" + std::to_string(line) + " " + function + ": " + message;
  platform::Log::write(error ? platform::LogLevel::Error : platform::LogLevel::Info, "webrtc", text);
}

}  // namespace ARDUtilities
