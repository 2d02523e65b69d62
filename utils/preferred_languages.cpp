// Preferred languages from the environment's locale (LANGUAGE, LC_ALL, LC_MESSAGES, LANG).
#include "utils/preferred_languages.h"

#include <cstdlib>
#include <mutex>

namespace {
std::mutex g_mu;
std::vector<std::string> g_override;  // guarded by g_mu

// Empty pieces are dropped, so "a::b" gives two pieces and an empty text gives none. The last
// piece ends at text.size(), which moves start past the end and stops the loop.
std::vector<std::string> split(const std::string& text, char sep) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find(sep, start);
    if (end == std::string::npos) end = text.size();
    if (end > start) out.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return out;
}
}  // namespace

// "zh_TW.UTF-8" is cut at the dot to "zh_TW", split into "zh" and "TW", and comes back as
// "zh-Hant-TW". A bare "zh" has no region and gives "zh-Hans".
std::string PreferredLanguages::fromPosixLocale(const std::string& locale) {
  std::string name = locale.substr(0, locale.find_first_of(".@"));
  if (name.empty() || name == "C" || name == "POSIX") return {};
  const size_t us = name.find('_');
  std::string lang = name.substr(0, us);
  std::string region = us == std::string::npos ? std::string() : name.substr(us + 1);
  if (lang == "zh") {
    // Chinese carries its script: Traditional for Taiwan, Hong Kong and Macao.
    const bool traditional = region == "TW" || region == "HK" || region == "MO";
    lang += traditional ? "-Hant" : "-Hans";
  }
  return region.empty() ? lang : lang + "-" + region;
}

std::vector<std::string> PreferredLanguages::preferredLanguages() {
  {
    std::lock_guard lock(g_mu);
    // The copy is made while the lock is held, so a concurrent setForTesting cannot change the
    // list halfway.
    if (!g_override.empty()) return g_override;
  }
  std::vector<std::string> out;
  if (const char* language = std::getenv("LANGUAGE"); language && *language) {
    for (const auto& piece : split(language, ':')) {
      std::string l = fromPosixLocale(piece);
      if (!l.empty()) out.push_back(l);
    }
  }
  if (out.empty()) {
    // The first variable that is set and not empty decides, even when it yields no language:
    // LC_ALL=C with LANG=de_DE ends in "en", because the break does not depend on l.
    for (const char* var : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
      const char* v = std::getenv(var);
      if (v && *v) {
        std::string l = fromPosixLocale(v);
        if (!l.empty()) out.push_back(l);
        break;
      }
    }
  }
  if (out.empty()) out.push_back("en");
  return out;
}

void PreferredLanguages::setForTesting(std::vector<std::string> languages) {
  std::lock_guard lock(g_mu);
  g_override = std::move(languages);
}
