// Wiring of the HTTP client, reply readers and photos to the settings store and configuration.
#include "app/http_app_settings.h"

#include <map>
#include <mutex>

#if __has_include("app/preference.h") && __has_include("platform/config.h")
// Supplies the reply readers' settings object and the photo host lookups, with the backing chosen
// at compile time. When both headers are found, reads and writes go to Preference and the
// configuration; otherwise accounts stay in a map in memory and the hosts keep their defaults.
#define ZUNA_HTTP_HAS_PREFERENCE 1
#include "app/preference.h"
#include "platform/config.h"
#endif

namespace {

#ifdef ZUNA_HTTP_HAS_PREFERENCE
// "myIDX" and "sip_%@" through Preference, which keeps the password element in the secure store.
class PreferenceReplySettings final : public ReplySettings {
 public:
  int32_t myIDX() override { return static_cast<int32_t>(Preference::readInt("myIDX")); }
  void writeSipAccount(const std::string& key, const std::vector<std::string>& fields) override {
    Preference::writeArrayWithVal(key, nlohmann::json(fields));
  }
};
#else
class MemoryReplySettings final : public ReplySettings {
 public:
  int32_t myIDX() override { return 0; }
  void writeSipAccount(const std::string& key, const std::vector<std::string>& fields) override {
    // Guards the map against concurrent writers; a second write under the same key replaces the
    // earlier fields.
    std::lock_guard lock(mu_);
    accounts_[key] = fields;
  }

 private:
  std::mutex mu_;
  std::map<std::string, std::vector<std::string>> accounts_;
};
#endif

}  // namespace

ReplySettings& appReplySettings() {
#ifdef ZUNA_HTTP_HAS_PREFERENCE
  static PreferenceReplySettings settings;
#else
  static MemoryReplySettings settings;
#endif
  return settings;
}

DQImageHosts appImageHosts() {
  DQImageHosts hosts;
#ifdef ZUNA_HTTP_HAS_PREFERENCE
  hosts.photoHost = [] {
    auto host = Preference::readString("PHPServerIP");
    // Looked up on each call, so a changed setting takes effect without rebuilding the hosts; an
    // empty stored string counts as unset.
    return host && !host->empty() ? *host : platform::Config::current()->httpApiHost();
  };
  hosts.webCallHost = [] { return platform::Config::current()->webCallHost(); };
#endif
  return hosts;
}
