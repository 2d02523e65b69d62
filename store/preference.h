// Preference: the application's settings, read and written by name from any thread.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "store/preference_keys.h"
#include "platform/clock.h"

// Class-level accessors over the user-defaults store (platform::Defaults::standard()).
// Credentials never reach the plain settings file: "myPassword", "FBAccessTokenKey" and the
// password (second element) of every "sip_%@" array live in the credential store
// (platform::SecureStore::standard()) under the same names; the accessors hide the difference.
//
// Thread-safe; no caller needs a lock around a read or a write. The stores open on first use;
// the program opens them at start (open()) to report a damaged file early.
class Preference {
 public:
  using Date = platform::WallTime;

  static int64_t readInt(std::string_view key);
  // The stored integer (a stored 0 is 0), or |def| when the key is missing.
  static int64_t readIntWithDefault(std::string_view key, int64_t def);
  static float readFloat(std::string_view key);
  static float readFloatWithDefault(std::string_view key, float def);
  static bool readBool(std::string_view key);
  // The stored text (numbers as their decimal text); nullopt when missing.
  static std::optional<std::string> readString(std::string_view key);
  // The stored text (an empty text stays empty), or |def| when missing.
  static std::string readStringWithDefault(std::string_view key, std::string_view def);
  static std::optional<Date> readDate(std::string_view key);
  static std::optional<nlohmann::json> readArray(std::string_view key);

  static void writeIntWithVal(std::string_view key, int64_t val);
  static void writeFloatWithVal(std::string_view key, float val);
  static void writeBoolWithVal(std::string_view key, bool val);
  // nullopt removes the key.
  static void writeStringWithVal(std::string_view key, std::optional<std::string> val);
  static void writeDateWithVal(std::string_view key, std::optional<Date> val);
  static void writeArrayWithVal(std::string_view key, std::optional<nlohmann::json> val);

  // The main screen in points; a tablet always answers in landscape (width the longer side).
  static float screenWidth();
  static float screenHeight();

  // True for the names whose values live in the credential store.
  static bool isSecretKey(std::string_view key);

  // Opens both stores and moves any credential found in the plain file into the credential store.
  // False when a store was damaged (the application goes on with empty values).
  static bool open();
  // Saves the plain settings now (the credential store saves on every change).
  static bool synchronize();
  // Forgets the opened stores so the next access opens them again from the sandbox root.
  static void resetForTesting();
};
