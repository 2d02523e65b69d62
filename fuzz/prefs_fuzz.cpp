// Fuzzes the readers of local settings input: the configuration file and stored setting values.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/config.h"
#include "platform/defaults.h"

// The same bytes are tried as configuration text and as a stored value, which is the parsed JSON
// or, failing that, a plain string. Results are dropped, so only a crash, an escaping exception or
// a sanitizer report counts.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  platform::Config config;
  (void)config.apply(text);
  (void)config.linkKeyWords();

  nlohmann::json doc = nlohmann::json::parse(text, nullptr, false);
  if (doc.is_discarded()) doc = nlohmann::json(std::string(text));
  auto visit = [](const nlohmann::json& v) {
    (void)platform::Defaults::toInteger(v);
    (void)platform::Defaults::toFloat(v);
    (void)platform::Defaults::toBool(v);
    (void)platform::Defaults::toString(v);
    (void)platform::Defaults::toDate(v);
  };
  visit(doc);
  // Only one level down is visited: [1,[2]] gives the whole array, 1 and [2].
  if (doc.is_structured()) {
    for (const auto& v : doc) visit(v);
  }
  (void)doc.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  return 0;
}
