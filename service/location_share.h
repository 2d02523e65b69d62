// The texts of location sharing: the agreement message a friend sends and the position reply of
// the server's friend-position script. Pure functions; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace location_share {

// Positions travel as millionths of a degree.
inline constexpr int64_t kMaxLatitudeE6 = 90000000;
inline constexpr int64_t kMaxLongitudeE6 = 180000000;

// "[<AGREESHARE>],<asker hex>,1,<lat>,<lon>": the agreement sent to the asker.
std::string agreementText(int32_t asker, int32_t latitudeE6, int32_t longitudeE6);

struct Agreement {
  int32_t asker = 0;  // the index the agreement names (must be mine)
  int32_t latitudeE6 = 0;
  int32_t longitudeE6 = 0;
};
// Reads an agreement text. Nothing for fewer than 5 comma-separated parts, an asker that is not
// hexadecimal, or positions that are not whole numbers within range.
std::optional<Agreement> parseAgreement(const std::string& text);

struct Position {
  int32_t latitudeE6 = 0;
  int32_t longitudeE6 = 0;
};
// Reads "Done=<lat>/<lon>..." and removes the server's per-axis offsets (the latitude offset is
// added back, the longitude offset subtracted). Nothing without "Done", with fewer than two parts,
// or with parts that are not whole numbers in range once the offsets are removed.
std::optional<Position> parsePositionReply(const std::string& reply, int32_t latOffset, int32_t lonOffset);

// A decimal whole number (optional sign) that fits 64 bits; nothing for anything else.
std::optional<int64_t> parseInteger(const std::string& text);

}  // namespace location_share
