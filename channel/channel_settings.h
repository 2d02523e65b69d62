// The settings the signalling channel reads and writes, behind a small interface so the channel
// does not depend on the application's settings store directly (the application installs an
// adapter over Preference; tests use the in-memory store).
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "platform/clock.h"

// Thread-safe in every implementation: the channel reads and writes from the main thread and from
// its worker threads.
class ChannelSettings {
 public:
  virtual ~ChannelSettings() = default;
  virtual std::optional<int64_t> readInt(std::string_view key) = 0;
  virtual std::optional<std::string> readString(std::string_view key) = 0;
  virtual bool readBool(std::string_view key) = 0;
  virtual std::optional<platform::WallTime> readDate(std::string_view key) = 0;
  virtual void writeInt(std::string_view key, int64_t value) = 0;
  virtual void writeString(std::string_view key, std::string value) = 0;
  virtual void writeBool(std::string_view key, bool value) = 0;
  virtual void writeDate(std::string_view key, platform::WallTime value) = 0;

  int64_t readIntWithDefault(std::string_view key, int64_t def) {
    return readInt(key).value_or(def);
  }
  std::string readStringWithDefault(std::string_view key, std::string_view def) {
    auto v = readString(key);
    return v ? *v : std::string(def);
  }
};

// Settings held in memory (tests, and tools without a settings store).
class MemoryChannelSettings final : public ChannelSettings {
 public:
  std::optional<int64_t> readInt(std::string_view key) override;
  std::optional<std::string> readString(std::string_view key) override;
  bool readBool(std::string_view key) override;
  std::optional<platform::WallTime> readDate(std::string_view key) override;
  void writeInt(std::string_view key, int64_t value) override;
  void writeString(std::string_view key, std::string value) override;
  void writeBool(std::string_view key, bool value) override;
  void writeDate(std::string_view key, platform::WallTime value) override;
  void remove(std::string_view key);

 private:
  std::mutex mu_;
  std::map<std::string, std::string, std::less<>> values_;
};
