// Feeds the push payload reader, the URL-safe Base64 decoder and the web-call link reader
// arbitrary input: nothing may crash or read out of bounds.
#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <string>

#include "app/push_payload.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  auto payload = nlohmann::json::parse(text, nullptr, false);
  if (!payload.is_discarded()) (void)readPushPayload(payload);
  (void)decodeBase64Url(text);
  (void)readWebCallLink(text);
  return 0;
}
