// TovoService's JSON conversions for the bodies of signalling commands 800 and 850.
#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string>

// Class-level operations; thread-safe. (The class also carries the UPnP port operations, which
// live in their own file.)
class TovoService {
 public:
  // Pretty-printed JSON text in UTF-8, keys in the order the dictionary holds them. Text that is
  // not valid UTF-8 is written with U+FFFD in place of the bad bytes (it never throws).
  static std::string convertDictionaryToString(const nlohmann::ordered_json& dictionary);
  // The parsed JSON (a top-level fragment such as a bare number is allowed), or nothing on a
  // parse error, including text that is not UTF-8.
  static std::optional<nlohmann::ordered_json> jsonToDictionary(const std::string& text);
  // The text after the |n|-th occurrence of |separator| (n = 0: the whole text), or nothing when
  // the text holds fewer than n separators.
  static std::optional<std::string> substringOfStringFromOccuranceOfVarriable(
      const std::string& text, int n, const std::string& separator);
};
