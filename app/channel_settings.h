// The signalling channel's settings on the application's settings store (Preference).
#pragma once

#include "channel/channel_settings.h"

// Reads and writes go straight to Preference, which is thread-safe and keeps "myPassword" in the
// credential store. A missing key reads as nothing (or NO).
class PreferenceChannelSettings final : public ChannelSettings {
 public:
  std::optional<int64_t> readInt(std::string_view key) override;
  std::optional<std::string> readString(std::string_view key) override;
  bool readBool(std::string_view key) override;
  std::optional<platform::WallTime> readDate(std::string_view key) override;
  void writeInt(std::string_view key, int64_t value) override;
  void writeString(std::string_view key, std::string value) override;
  void writeBool(std::string_view key, bool value) override;
  void writeDate(std::string_view key, platform::WallTime value) override;
};
