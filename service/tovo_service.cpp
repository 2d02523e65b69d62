// TovoService's JSON conversions on nlohmann-json.
#include "service/tovo_service.h"

// Converts between JSON text and ordered dictionaries without throwing on bad input, and cuts a
// text after its n-th separator.
std::string TovoService::convertDictionaryToString(const nlohmann::ordered_json& dictionary) {
  return dictionary.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::optional<nlohmann::ordered_json> TovoService::jsonToDictionary(const std::string& text) {
  auto parsed = nlohmann::ordered_json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (parsed.is_discarded()) return std::nullopt;
  return parsed;
}

std::optional<std::string> TovoService::substringOfStringFromOccuranceOfVarriable(
    const std::string& text, int n, const std::string& separator) {
  size_t from = 0;
  for (int i = 0; i < n; ++i) {
    // An empty separator would match without moving |from|, so it counts as not found, except for
    // n = 0, which skips the loop.
    if (separator.empty()) return std::nullopt;
    size_t at = text.find(separator, from);
    if (at == std::string::npos) return std::nullopt;
    from = at + separator.size();
  }
  return text.substr(from);
}
