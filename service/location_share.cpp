/*
 * Writes and reads the comma-separated agreement text and reads the slash-separated position
 * reply. Both readers cut the text with split, turn the coordinates into 64-bit numbers with
 * parseInteger and narrow them through inRange, so a result they return lies within the latitude
 * and longitude limits. A failure at any step gives nothing, not a partly filled result. No state
 * is kept between calls.
 */
#include "service/location_share.h"

#include <charconv>
#include <cstdio>
#include <vector>

namespace location_share {
namespace {
std::vector<std::string> split(const std::string& s, char sep) {
  std::vector<std::string> out;
  size_t start = 0;
  // Empty pieces are kept so that field positions stay fixed: "a,,b" gives three parts, and an
  // empty text gives one empty part.
  while (true) {
    size_t at = s.find(sep, start);
    out.push_back(s.substr(start, at == std::string::npos ? std::string::npos : at - start));
    if (at == std::string::npos) break;
    start = at + 1;
  }
  return out;
}

std::optional<int32_t> inRange(std::optional<int64_t> v, int64_t limit) {
  if (!v || *v > limit || *v < -limit) return std::nullopt;
  // The cast loses nothing, because both limits passed in (90000000 and 180000000) fit 32 bits.
  return static_cast<int32_t>(*v);
}
}  // namespace

std::optional<int64_t> parseInteger(const std::string& text) {
  if (text.empty()) return std::nullopt;
  const char* b = text.data();
  const char* e = b + text.size();
  // from_chars takes a minus sign but not a plus, so the plus is stepped over here.
  if (*b == '+') ++b;
  int64_t v = 0;
  auto r = std::from_chars(b, e, v);
  // Requiring the read to end at e refuses trailing text: "12x" gives nothing, not 12.
  if (r.ec != std::errc() || r.ptr != e || b == e) return std::nullopt;
  return v;
}

std::string agreementText(int32_t asker, int32_t latitudeE6, int32_t longitudeE6) {
  char buf[96];
  // The index is printed as unsigned, so -1 becomes ffffffff and parseAgreement casts it back to
  // -1. The longest text is 49 characters, well within the buffer.
  std::snprintf(buf, sizeof buf, "[<AGREESHARE>],%x,1,%d,%d", static_cast<uint32_t>(asker), latitudeE6,
                longitudeE6);
  return buf;
}

std::optional<Agreement> parseAgreement(const std::string& text) {
  auto parts = split(text, ',');
  if (parts.size() < 5) return std::nullopt;
  const std::string& hex = parts[1];
  if (hex.empty() || hex.size() > 8) return std::nullopt;
  uint32_t asker = 0;
  auto r = std::from_chars(hex.data(), hex.data() + hex.size(), asker, 16);
  if (r.ec != std::errc() || r.ptr != hex.data() + hex.size()) return std::nullopt;
  auto lat = inRange(parseInteger(parts[3]), kMaxLatitudeE6);
  auto lon = inRange(parseInteger(parts[4]), kMaxLongitudeE6);
  if (!lat || !lon) return std::nullopt;
  return Agreement{static_cast<int32_t>(asker), *lat, *lon};
}

std::optional<Position> parsePositionReply(const std::string& reply, int32_t latOffset, int32_t lonOffset) {
  if (reply.rfind("Done", 0) != 0) return std::nullopt;
  if (reply.size() < 5) return std::nullopt;
  // Skips "Done" and the one character after it, leaving "<lat>/<lon>...".
  auto parts = split(reply.substr(5), '/');
  if (parts.size() < 2) return std::nullopt;
  // Without this, a line end after the longitude would make parseInteger refuse the number.
  auto strip = [](std::string s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ')) s.pop_back();
    return s;
  };
  auto lat = parseInteger(strip(parts[0]));
  auto lon = parseInteger(strip(parts[1]));
  if (!lat || !lon) return std::nullopt;
  // Whole 64-bit sums: the values were checked to fit before, so no overflow.
  if (*lat > INT32_MAX * 4LL || *lat < INT32_MIN * 4LL || *lon > INT32_MAX * 4LL || *lon < INT32_MIN * 4LL)
    return std::nullopt;
  // With offsets 100 and 200, "Done=37000000/127000000" gives 37000100 and 126999800.
  auto la = inRange(*lat + latOffset, kMaxLatitudeE6);
  auto lo = inRange(*lon - lonOffset, kMaxLongitudeE6);
  if (!la || !lo) return std::nullopt;
  return Position{*la, *lo};
}

}  // namespace location_share
