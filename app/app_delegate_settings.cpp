// In-memory settings, configuration and device facts of the delegate.
#include "app/app_delegate_settings.h"

#include <charconv>
#include <map>
#include <mutex>
#include <variant>

#include "ui/window.h"

namespace {

using Value = std::variant<bool, int64_t, std::string>;

struct State {
  std::mutex mu;
  std::map<std::string, Value, std::less<>> values;
  bool tablet = false;
  std::string systemVersion = "9.3.5";
  std::string locale = "en_US";
  // The local development servers (scripts/run.sh), as the configuration's built-in values.
  std::string chinaHost = "127.0.0.1", internationalHost = "127.0.0.1", httpApiHost = "127.0.0.1:8080";
};

State& state() {
  static State s;
  return s;
}

}  // namespace

bool AppSettings::readBool(std::string_view key) {
  auto& s = state();
  std::lock_guard lock(s.mu);
  auto it = s.values.find(key);
  if (it == s.values.end()) return false;
  if (auto* b = std::get_if<bool>(&it->second)) return *b;
  if (auto* i = std::get_if<int64_t>(&it->second)) return *i != 0;
  const auto& text = std::get<std::string>(it->second);
  int64_t n = 0;
  std::from_chars(text.data(), text.data() + text.size(), n);
  return n != 0 || text == "true" || text == "YES";
}

std::optional<std::string> AppSettings::readString(std::string_view key) {
  auto& s = state();
  std::lock_guard lock(s.mu);
  auto it = s.values.find(key);
  if (it == s.values.end()) return std::nullopt;
  if (auto* t = std::get_if<std::string>(&it->second)) return *t;
  if (auto* i = std::get_if<int64_t>(&it->second)) return std::to_string(*i);
  return std::get<bool>(it->second) ? "1" : "0";
}

int64_t AppSettings::readIntWithDefault(std::string_view key, int64_t def) {
  auto& s = state();
  std::lock_guard lock(s.mu);
  auto it = s.values.find(key);
  if (it == s.values.end()) return def;
  if (auto* i = std::get_if<int64_t>(&it->second)) return *i;
  if (auto* b = std::get_if<bool>(&it->second)) return *b ? 1 : 0;
  const auto& text = std::get<std::string>(it->second);
  int64_t n = 0;
  std::from_chars(text.data(), text.data() + text.size(), n);
  return n;
}

void AppSettings::writeBoolWithVal(std::string_view key, bool val) {
  auto& s = state();
  std::lock_guard lock(s.mu);
  s.values.insert_or_assign(std::string(key), val);
}

void AppSettings::writeStringWithVal(std::string_view key, std::optional<std::string> val) {
  auto& s = state();
  std::lock_guard lock(s.mu);
  if (!val) {
    if (auto it = s.values.find(key); it != s.values.end()) s.values.erase(it);
    return;
  }
  s.values.insert_or_assign(std::string(key), std::move(*val));
}

void AppSettings::writeIntWithVal(std::string_view key, int64_t val) {
  auto& s = state();
  std::lock_guard lock(s.mu);
  s.values.insert_or_assign(std::string(key), val);
}

float AppSettings::screenWidth() {
  ui::Rect b = ui::Screen::main().bounds();
  if (isTablet() && b.height() > b.width()) return static_cast<float>(b.height());
  return static_cast<float>(b.width());
}

float AppSettings::screenHeight() {
  ui::Rect b = ui::Screen::main().bounds();
  if (isTablet() && b.height() > b.width()) return static_cast<float>(b.width());
  return static_cast<float>(b.height());
}

std::string AppSettings::signallingHostChina() {
  std::lock_guard lock(state().mu);
  return state().chinaHost;
}

std::string AppSettings::signallingHostInternational() {
  std::lock_guard lock(state().mu);
  return state().internationalHost;
}

std::string AppSettings::httpApiHost() {
  std::lock_guard lock(state().mu);
  return state().httpApiHost;
}

void AppSettings::setHostsForTesting(std::string china, std::string international, std::string httpApi) {
  std::lock_guard lock(state().mu);
  state().chinaHost = std::move(china);
  state().internationalHost = std::move(international);
  state().httpApiHost = std::move(httpApi);
}

bool AppSettings::isTablet() {
  auto& s = state();
  std::lock_guard lock(s.mu);
  return s.tablet;
}

void AppSettings::setTablet(bool tablet) {
  auto& s = state();
  std::lock_guard lock(s.mu);
  s.tablet = tablet;
}

std::string AppSettings::systemVersion() {
  auto& s = state();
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
  auto& s = state();
  std::lock_guard lock(s.mu);
  s.values.clear();
  s.tablet = false;
  s.systemVersion = "9.3.5";
  s.locale = "en_US";
  s.chinaHost = s.internationalHost = "127.0.0.1";
  s.httpApiHost = "127.0.0.1:8080";
}
