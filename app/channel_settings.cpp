// PreferenceChannelSettings: the channel's settings adapter over Preference.
#include "app/channel_settings.h"

#include "store/preference.h"

#include <cstdint>

// Adapts the channel's settings interface to Preference by passing each call straight through,
// holding no state of its own. The one read that does more is the integer read, which asks with a
// sentinel default so that an absent key comes back as nullopt.
std::optional<int64_t> PreferenceChannelSettings::readInt(std::string_view key) {
  // Preference answers 0 for a missing key; the channel needs to tell the two apart.
  constexpr int64_t kMissing = INT64_MIN;
  const int64_t v = Preference::readIntWithDefault(key, kMissing);
  // A stored 0 is returned as 0, while INT64_MIN is reserved: a caller that writes that value
  // reads it back as nullopt.
  if (v == kMissing) return std::nullopt;
  return v;
}

std::optional<std::string> PreferenceChannelSettings::readString(std::string_view key) {
  return Preference::readString(key);
}

bool PreferenceChannelSettings::readBool(std::string_view key) { return Preference::readBool(key); }

std::optional<platform::WallTime> PreferenceChannelSettings::readDate(std::string_view key) {
  return Preference::readDate(key);
}

void PreferenceChannelSettings::writeInt(std::string_view key, int64_t value) {
  Preference::writeIntWithVal(key, value);
}

void PreferenceChannelSettings::writeString(std::string_view key, std::string value) {
  Preference::writeStringWithVal(key, std::move(value));
}

void PreferenceChannelSettings::writeBool(std::string_view key, bool value) {
  Preference::writeBoolWithVal(key, value);
}

void PreferenceChannelSettings::writeDate(std::string_view key, platform::WallTime value) {
  Preference::writeDateWithVal(key, value);
}
