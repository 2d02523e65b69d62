// The sharing texts: an agreement message and a position reply, read with checked offsets.
#include <cstddef>
#include <cstdint>
#include <string>

#include "service/location_share.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  if (auto a = location_share::parseAgreement(text)) {
    if (a->latitudeE6 > 90000000 || a->latitudeE6 < -90000000) __builtin_trap();
    if (a->longitudeE6 > 180000000 || a->longitudeE6 < -180000000) __builtin_trap();
    // What is read writes back to a text that reads the same.
    auto again = location_share::parseAgreement(location_share::agreementText(a->asker, a->latitudeE6, a->longitudeE6));
    if (!again || again->asker != a->asker || again->latitudeE6 != a->latitudeE6) __builtin_trap();
  }
  for (int32_t offset : {0, 1234567, INT32_MAX, INT32_MIN}) {
    if (auto p = location_share::parsePositionReply(text, offset, offset / -2)) {
      if (p->latitudeE6 > 90000000 || p->latitudeE6 < -90000000) __builtin_trap();
      if (p->longitudeE6 > 180000000 || p->longitudeE6 < -180000000) __builtin_trap();
    }
  }
  return 0;
}
