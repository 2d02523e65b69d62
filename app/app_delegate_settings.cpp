// The delegate's view of the settings store, the configuration and the device.
#include "app/app_delegate_settings.h"

#include <mutex>

#include "store/preference.h"
#include "platform/config.h"
#include "platform/defaults.h"
#include "platform/device.h"
#include "ui/window.h"

namespace {

// Serves settings, server hosts and device facts to start-up and the shells through static
// methods. Settings calls go straight to Preference, hosts are read from the current
// platform::Config at the time of the call, and the tablet test comes from platform::Device. This
// struct holds the two values kept here, the system version and the locale. Its mutex guards both
// strings, and state() builds the one instance on first use.
struct State {
  std::mutex mu;
  std::string systemVersion = "9.3.5";
  std::string locale = "en_US";
};

State& state() {
  static State s;
  return s;
}

}  // namespace

bool AppSettings::readBool(std::string_view key) { return Preference::readBool(key); }

std::optional<std::string> AppSettings::readString(std::string_view key) {
  return Preference::readString(key);
}

int64_t AppSettings::readIntWithDefault(std::string_view key, int64_t def) {
  return Preference::readIntWithDefault(key, def);
}

void AppSettings::writeBoolWithVal(std::string_view key, bool val) { Preference::writeBoolWithVal(key, val); }

void AppSettings::writeStringWithVal(std::string_view key, std::optional<std::string> val) {
  Preference::writeStringWithVal(key, std::move(val));
}

void AppSettings::writeIntWithVal(std::string_view key, int64_t val) { Preference::writeIntWithVal(key, val); }

// The screen the shells lay out on is ui's main screen, which the program sizes from the device.
float AppSettings::screenWidth() {
  ui::Rect b = ui::Screen::main().bounds();
  // A tablet held upright has its sides swapped, so 768 x 1024 gives a width of 1024 here and a
  // height of 768 in screenHeight(). A phone's bounds are returned as they are.
  if (isTablet() && b.height() > b.width()) return static_cast<float>(b.height());
  return static_cast<float>(b.width());
}

float AppSettings::screenHeight() {
  ui::Rect b = ui::Screen::main().bounds();
  if (isTablet() && b.height() > b.width()) return static_cast<float>(b.width());
  return static_cast<float>(b.height());
}

std::string AppSettings::signallingHostChina() { return platform::Config::current()->signallingHostChina(); }

std::string AppSettings::signallingHostInternational() {
  return platform::Config::current()->signallingHostInternational();
}

std::string AppSettings::httpApiHost() { return platform::Config::current()->httpApiHost(); }

void AppSettings::setHostsForTesting(std::string china, std::string international, std::string httpApi) {
  // Works on a copy, so other configuration values are kept and code still holding the old object
  // sees no change under it. The new hosts are seen through current() once setCurrent() has run.
  auto config = std::make_shared<platform::Config>(*platform::Config::current());
  config->apply("signalling.host.china = " + china + "\nsignalling.host.international = " + international +
                "\nhttp.api.host = " + httpApi + "\n");
  platform::Config::setCurrent(std::move(config));
}

bool AppSettings::isTablet() { return platform::Device::isTablet(); }

void AppSettings::setTablet(bool tablet) {
  // Puts a whole preset device state in place, not just the tablet flag.
  platform::Device::setState(tablet ? platform::Device::tablet() : platform::Device::phone());
}

std::string AppSettings::systemVersion() {
  auto& s = state();
  // The string is copied while the lock is held, so the caller's copy is unaffected by a later
  // setSystemVersion().
  std::lock_guard lock(s.mu);
  return s.systemVersion;
}

void AppSettings::setSystemVersion(std::string v) {
  auto& s = state();
  std::lock_guard lock(s.mu);
  s.systemVersion = std::move(v);
}

std::string AppSettings::localeIdentifier() {
  auto& s = state();
  std::lock_guard lock(s.mu);
  return s.locale;
}

void AppSettings::setLocaleIdentifier(std::string id) {
  auto& s = state();
  std::lock_guard lock(s.mu);
  s.locale = std::move(id);
}

void AppSettings::resetForTesting() {
  // Reopen the stores under the current sandbox root and start from empty settings.
  Preference::resetForTesting();
  // A copy of the stored settings is walked, because the loop removes entries from the store
  // itself.
  const nlohmann::json stored = platform::Defaults::standard().dictionaryRepresentation();
  for (const auto& item : stored.items()) platform::Defaults::standard().remove(item.key());
  Preference::writeStringWithVal("myPassword", std::nullopt);
  Preference::writeStringWithVal("FBAccessTokenKey", std::nullopt);
  platform::Device::setState(platform::Device::phone());
  platform::Config::setCurrent(nullptr);
  auto& s = state();
  // Locked last, so the mutex is not held during the calls into the stores, the device and the
  // configuration.
  std::lock_guard lock(s.mu);
  s.systemVersion = "9.3.5";
  s.locale = "en_US";
}
