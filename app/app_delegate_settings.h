// What the application delegate and the shells read of the settings store, the configuration
// and the device, in one place.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// The settings, configuration values and device facts that start-up, the call window and the
// shells use: settings forward to Preference, hosts to platform::Config, the idiom to
// platform::Device; the system version and locale (which the platform gives the phone) are kept
// here, set by the program and by tests.
// Thread-safe.
class AppSettings {
 public:
  // Settings store.
  static bool readBool(std::string_view key);
  static std::optional<std::string> readString(std::string_view key);
  static int64_t readIntWithDefault(std::string_view key, int64_t def);
  static void writeBoolWithVal(std::string_view key, bool val);
  static void writeStringWithVal(std::string_view key, std::optional<std::string> val);
  static void writeIntWithVal(std::string_view key, int64_t val);
  // The main screen in points; a tablet answers in landscape.
  static float screenWidth();
  static float screenHeight();

  // Configuration: the built-in server hosts.
  static std::string signallingHostChina();
  static std::string signallingHostInternational();
  static std::string httpApiHost();
  static void setHostsForTesting(std::string china, std::string international, std::string httpApi);

  // Device.
  static bool isTablet();
  static void setTablet(bool tablet);
  // The system's version text ("9.3.5").
  static std::string systemVersion();
  static void setSystemVersion(std::string v);
  // The current locale's identifier ("en_US", "zh-Hans_CN").
  static std::string localeIdentifier();
  static void setLocaleIdentifier(std::string id);

  // Back to empty settings and the built-in values (tests).
  static void resetForTesting();
};
