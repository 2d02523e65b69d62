// In-memory channel settings.
#include "channel/channel_settings.h"

#include "utils/ns_strings.h"

// Values are kept as text whatever type wrote them, so a number is converted on each read. A
// missing key gives nullopt.
std::optional<int64_t> MemoryChannelSettings::readInt(std::string_view key) {
  std::lock_guard lock(mu_);
  auto it = values_.find(key);
  if (it == values_.end()) return std::nullopt;
  return nsstr::longLongValue(it->second);
}

std::optional<std::string> MemoryChannelSettings::readString(std::string_view key) {
  std::lock_guard lock(mu_);
  auto it = values_.find(key);
  if (it == values_.end()) return std::nullopt;
  return it->second;
}

// A missing key reads as false, like a stored 0.
bool MemoryChannelSettings::readBool(std::string_view key) { return readInt(key).value_or(0) != 0; }

std::optional<platform::WallTime> MemoryChannelSettings::readDate(std::string_view key) {
  auto v = readInt(key);
  if (!v) return std::nullopt;
  return platform::WallTime(std::chrono::milliseconds(*v));
}

// Takes no lock itself: writeString locks mu_, which one thread must not lock twice.
void MemoryChannelSettings::writeInt(std::string_view key, int64_t value) {
  writeString(key, std::to_string(value));
}

void MemoryChannelSettings::writeString(std::string_view key, std::string value) {
  std::lock_guard lock(mu_);
  values_.insert_or_assign(std::string(key), std::move(value));
}

void MemoryChannelSettings::writeBool(std::string_view key, bool value) {
  writeInt(key, value ? 1 : 0);
}

// Anything finer than a millisecond is cut off: a time 1.9996 s after the epoch comes back from
// readDate as 1.999 s.
void MemoryChannelSettings::writeDate(std::string_view key, platform::WallTime value) {
  writeInt(key,
           std::chrono::duration_cast<std::chrono::milliseconds>(value.time_since_epoch()).count());
}

void MemoryChannelSettings::remove(std::string_view key) {
  std::lock_guard lock(mu_);
  auto it = values_.find(key);
  // Erasing by iterator reuses the string_view lookup, so no std::string is built for the key.
  if (it != values_.end()) values_.erase(it);
}
