// The user-defaults store: named, typed settings kept in memory and saved as one JSON file.
#pragma once

#include <nlohmann/json.hpp>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "platform/clock.h"

namespace platform {

class SerialQueue;

// A settings store over one file. Values are JSON: strings, integers, booleans, floats (32-bit
// figures), dates (the object {"$date": microseconds since the Unix epoch}) and arrays. The store
// does not check kinds: each typed read converts whatever is stored, as the settings store of the
// application expects (an integer read of the text "42" gives 42).
//
// Thread-safe: every member may be called from any thread. synchronize() writes the file
// atomically (temporary file, fsync, rename), so a crash leaves the previous or the new file.
// Lifetime: standard() lives until the process ends (or resetStandardForTesting()).
class Defaults {
 public:
  struct LoadReport {
    bool ok = true;               // false: the file was damaged or unreadable and is not in use
    std::string error;            // what went wrong, for the log and the caller
    std::filesystem::path setAside;  // where a damaged file was moved, when it was
  };

  explicit Defaults(std::filesystem::path file);
  ~Defaults();
  Defaults(const Defaults&) = delete;
  Defaults& operator=(const Defaults&) = delete;

  // The application's store, Library/Preferences/zuna.defaults.json under the sandbox root,
  // loaded on first use.
  static Defaults& standard();
  // The report of the standard store's first load.
  static LoadReport standardLoadReport();
  // Drops the standard store (unsaved changes are lost); the next standard() loads it again.
  static void resetStandardForTesting();

  // Replaces the values in memory by the file's. A missing file gives an empty store. A torn or
  // damaged file is moved aside, reported, and the store starts empty; nothing throws.
  LoadReport load();
  const std::filesystem::path& file() const { return file_; }

  // Raw access: the stored value as is; nullopt when missing.
  std::optional<nlohmann::json> object(std::string_view key) const;
  bool contains(std::string_view key) const { return object(key).has_value(); }
  void setObject(std::string_view key, nlohmann::json value);
  void remove(std::string_view key);
  // Every value, for a settings inspector.
  nlohmann::json dictionaryRepresentation() const;

  void setString(std::string_view key, std::string value) { setObject(key, std::move(value)); }
  void setInteger(std::string_view key, int64_t value) { setObject(key, value); }
  void setBool(std::string_view key, bool value) { setObject(key, value); }
  void setFloat(std::string_view key, float value) { setObject(key, floatToJson(value)); }
  void setDate(std::string_view key, WallTime value) { setObject(key, dateToJson(value)); }
  void setArray(std::string_view key, nlohmann::json array) { setObject(key, std::move(array)); }

  // Typed reads; nullopt when the key is missing (and, for string, date and array, when the stored
  // value cannot be read as one).
  std::optional<int64_t> integer(std::string_view key) const;
  std::optional<float> floating(std::string_view key) const;
  std::optional<bool> boolean(std::string_view key) const;
  std::optional<std::string> string(std::string_view key) const;
  std::optional<WallTime> date(std::string_view key) const;
  std::optional<nlohmann::json> array(std::string_view key) const;

  // How a stored value reads as each kind.
  // Integers: numbers (floats truncated toward zero, saturated), booleans 0/1, and text by its
  // leading decimal number after blanks and a sign ("12ab" is 12, "ab" is 0); anything else 0.
  static int64_t toInteger(const nlohmann::json& v);
  // Floats: numbers, booleans 0/1, text by its leading decimal number; anything else 0.
  static float toFloat(const nlohmann::json& v);
  // Booleans: numbers other than 0; text whose first character after blanks, a sign and leading
  // zeros is one of "YyTt" or a digit 1-9; anything else false.
  static bool toBool(const nlohmann::json& v);
  // Strings: text as is, numbers and booleans as their decimal text; nullopt for other kinds.
  static std::optional<std::string> toString(const nlohmann::json& v);
  static std::optional<WallTime> toDate(const nlohmann::json& v);
  static nlohmann::json dateToJson(WallTime t);
  // A 32-bit float as the shortest decimal that reads back to it.
  static nlohmann::json floatToJson(float f);

  // Saves the values if they changed since the last save. False (with |error|) when the file could
  // not be written; the values stay in memory and the next call tries again.
  [[nodiscard]] bool synchronize(std::string* error = nullptr);
  bool hasUnsavedChanges() const;
  // With autosave on, every change schedules a save on a background queue (several changes in a
  // row make one save), so a crash loses little. Off by default.
  void setAutosave(bool on);
  // Waits until a scheduled autosave has run (tests, shutdown).
  void flushAutosave();

  // Runs between writing the temporary file and renaming it over the store (tests simulate a crash
  // there).
  void setBeforeRenameHookForTesting(std::function<void()> hook);

 private:
  void changed();  // called with mu_ held

  const std::filesystem::path file_;
  mutable std::mutex mu_;
  nlohmann::json values_ = nlohmann::json::object();
  uint64_t generation_ = 0;      // bumps on every change
  uint64_t savedGeneration_ = 0;  // the generation last written to the file
  bool autosave_ = false;
  bool autosavePending_ = false;
  std::function<void()> beforeRename_;
  std::mutex saveMu_;  // one writer of the file at a time
  // Last member: destroyed first, so a queued autosave runs while the rest is still alive.
  std::unique_ptr<SerialQueue> autosaveQueue_;
};

}  // namespace platform
