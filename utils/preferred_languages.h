// The user's preferred languages, as the platform would list them ("zh-Hans-CN", "en-US"),
// from the process locale; tests set them.
#pragma once

#include <string>
#include <vector>

class PreferredLanguages {
 public:
  // The languages, most preferred first; never empty ("en" when nothing says otherwise).
  static std::vector<std::string> preferredLanguages();
  // Replaces what the locale says (tests, the console's options); empty: back to the locale.
  static void setForTesting(std::vector<std::string> languages);
  // A POSIX locale name ("zh_CN.UTF-8", "zh_TW", "en_US") in the platform's form ("zh-Hans-CN",
  // "zh-Hant-TW", "en-US"); an empty text for "C" or "POSIX".
  static std::string fromPosixLocale(const std::string& locale);
};
