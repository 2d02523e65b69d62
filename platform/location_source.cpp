#include "platform/location_source.h"

#include <cmath>
#include <fstream>
#include <numbers>
#include <sstream>

#include "platform/config.h"
#include "platform/log.h"

namespace platform {
namespace {
constexpr const char* kTag = "location";

std::mutex g_current_mu;
std::shared_ptr<LocationSource>& currentSlot() {
  static std::shared_ptr<LocationSource> s;
  return s;
}

// Spherical distance in metres; enough to decide a distance filter.
double metresBetween(const LocationFix& a, const LocationFix& b) {
  constexpr double kR = 6371008.8;
  auto rad = [](double d) { return d * std::numbers::pi / 180.0; };
  double dLat = rad(b.latitude - a.latitude), dLon = rad(b.longitude - a.longitude);
  double h = std::sin(dLat / 2) * std::sin(dLat / 2) +
             std::cos(rad(a.latitude)) * std::cos(rad(b.latitude)) * std::sin(dLon / 2) * std::sin(dLon / 2);
  return 2 * kR * std::asin(std::sqrt(std::fmin(1.0, std::fmax(0.0, h))));
}

bool validPosition(double lat, double lon) {
  return std::isfinite(lat) && std::isfinite(lon) && std::fabs(lat) <= 90 && std::fabs(lon) <= 180;
}
}  // namespace

// ---- LocationManager

LocationManager::~LocationManager() {
  if (source_) source_->detach(this);
}

void LocationManager::requestAlwaysAuthorization() {
  authorizationRequested_ = true;
  std::optional<int> answer;
  {
    std::lock_guard lock(source_->mu_);
    answer = source_->authorizationAnswer_;
  }
  if (answer) authorization(*answer);
}

void LocationManager::startUpdatingLocation() {
  updating_ = true;
  ++starts_;
  if (auto fix = source_->currentFix()) offer(*fix, true);
}

void LocationManager::offer(const LocationFix& fix, bool afterStart) {
  RunLoop::main().post([weak = weak_from_this(), fix, afterStart] {
    auto self = weak.lock();
    if (!self || !self->updating_) return;
    // A start reports where the device is, unless that was reported already and the device has
    // not moved past the filter since.
    (void)afterStart;
    if (self->lastDelivered_ && self->distanceFilter_ > 0 &&
        metresBetween(*self->lastDelivered_, fix) < self->distanceFilter_) {
      return;
    }
    self->lastDelivered_ = fix;
    if (auto d = self->delegate_.lock()) d->didUpdateLocations({fix});
  });
}

void LocationManager::fail(int code) {
  RunLoop::main().post([weak = weak_from_this(), code] {
    auto self = weak.lock();
    if (!self) return;
    if (auto d = self->delegate_.lock()) d->didFailWithError(code);
  });
}

void LocationManager::authorization(int status) {
  RunLoop::main().post([weak = weak_from_this(), status] {
    auto self = weak.lock();
    if (!self) return;
    if (auto d = self->delegate_.lock()) d->didChangeAuthorizationStatus(status);
  });
}

// ---- LocationSource

std::shared_ptr<LocationSource> LocationSource::none() {
  return std::shared_ptr<LocationSource>(new LocationSource(Kind::None));
}

std::shared_ptr<LocationSource> LocationSource::fixed(double latitude, double longitude) {
  auto s = std::shared_ptr<LocationSource>(new LocationSource(Kind::Fixed));
  s->current_ = LocationFix{latitude, longitude, Clock::current().now()};
  return s;
}

std::shared_ptr<LocationSource> LocationSource::scripted(std::vector<ScriptedFix> fixes) {
  auto s = std::shared_ptr<LocationSource>(new LocationSource(Kind::Scripted));
  s->script_ = std::move(fixes);
  return s;
}

std::optional<std::vector<LocationSource::ScriptedFix>> LocationSource::parseScript(const std::string& text) {
  std::vector<ScriptedFix> out;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    auto hash = line.find('#');
    if (hash != std::string::npos) line.resize(hash);
    std::istringstream ls(line);
    ScriptedFix f;
    if (!(ls >> f.atSeconds)) {
      if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
      return std::nullopt;
    }
    std::string rest;
    if (!(ls >> f.latitude >> f.longitude) || (ls >> rest) || !std::isfinite(f.atSeconds) ||
        f.atSeconds < 0 || !validPosition(f.latitude, f.longitude)) {
      return std::nullopt;
    }
    out.push_back(f);
  }
  return out;
}

std::shared_ptr<LocationSource> LocationSource::fromSetting(const std::string& setting, std::string* error) {
  auto bad = [&](const std::string& why) -> std::shared_ptr<LocationSource> {
    if (error) *error = why;
    return nullptr;
  };
  if (setting.empty() || setting == "none") return none();
  if (setting.rfind("fixed:", 0) == 0) {
    std::string v = setting.substr(6);
    auto comma = v.find(',');
    if (comma == std::string::npos) return bad("fixed position is not <lat>,<lon>");
    try {
      size_t used1 = 0, used2 = 0;
      std::string a = v.substr(0, comma), b = v.substr(comma + 1);
      double lat = std::stod(a, &used1), lon = std::stod(b, &used2);
      if (used1 != a.size() || used2 != b.size() || !validPosition(lat, lon))
        return bad("fixed position out of range");
      return fixed(lat, lon);
    } catch (const std::exception&) {
      return bad("fixed position is not <lat>,<lon>");
    }
  }
  if (setting.rfind("script:", 0) == 0) {
    std::ifstream f(setting.substr(7));
    if (!f) return bad("script file cannot be read");
    std::stringstream ss;
    ss << f.rdbuf();
    auto fixes = parseScript(ss.str());
    if (!fixes) return bad("script file has a bad line");
    return scripted(std::move(*fixes));
  }
  return bad("unknown location source");
}

std::shared_ptr<LocationSource> LocationSource::current() {
  std::lock_guard lock(g_current_mu);
  auto& slot = currentSlot();
  if (!slot) {
    std::string error;
    slot = fromSetting(Config::current()->locationSource(), &error);
    if (!slot) {
      ZLOGW(kTag) << "location.source: " << error << "; no positions";
      slot = none();
    }
  }
  return slot;
}

void LocationSource::setCurrent(std::shared_ptr<LocationSource> source) {
  std::lock_guard lock(g_current_mu);
  currentSlot() = std::move(source);
}

std::shared_ptr<LocationManager> LocationSource::makeManager() {
  start();
  auto m = std::shared_ptr<LocationManager>(new LocationManager(shared_from_this()));
  std::lock_guard lock(mu_);
  std::erase_if(managers_, [](const std::weak_ptr<LocationManager>& w) { return w.expired(); });
  managers_.push_back(m);
  return m;
}

void LocationSource::start() {
  std::vector<ScriptedFix> script;
  {
    std::lock_guard lock(mu_);
    if (started_) return;
    started_ = true;
    script = script_;
  }
  auto& loop = RunLoop::main();
  for (const auto& f : script) {
    auto delay = std::chrono::duration_cast<Duration>(std::chrono::duration<double>(f.atSeconds));
    auto t = loop.postAfter(delay, [weak = weak_from_this(), f] {
      if (auto self = weak.lock()) self->injectFix(f.latitude, f.longitude);
    });
    std::lock_guard lock(mu_);
    timers_.push_back(std::move(t));
  }
}

std::optional<LocationFix> LocationSource::currentFix() const {
  std::lock_guard lock(mu_);
  return current_;
}

std::vector<std::shared_ptr<LocationManager>> LocationSource::live() const {
  std::vector<std::shared_ptr<LocationManager>> out;
  std::lock_guard lock(mu_);
  for (auto& w : managers_)
    if (auto m = w.lock()) out.push_back(std::move(m));
  return out;
}

void LocationSource::deliverToAll(std::function<void(LocationManager&)> fn) {
  for (auto& m : live()) fn(*m);
}

void LocationSource::injectFix(double latitude, double longitude) {
  LocationFix fix{latitude, longitude, Clock::current().now()};
  {
    std::lock_guard lock(mu_);
    current_ = fix;
  }
  deliverToAll([&](LocationManager& m) { m.offer(fix, false); });
}

void LocationSource::injectFailure(int code) {
  deliverToAll([&](LocationManager& m) { m.fail(code); });
}

void LocationSource::injectAuthorization(int status) {
  deliverToAll([&](LocationManager& m) { m.authorization(status); });
}

void LocationSource::setAuthorizationAnswer(std::optional<int> status) {
  std::lock_guard lock(mu_);
  authorizationAnswer_ = status;
}

size_t LocationSource::managers() const { return live().size(); }

void LocationSource::detach(LocationManager* m) {
  std::lock_guard lock(mu_);
  std::erase_if(managers_, [m](const std::weak_ptr<LocationManager>& w) {
    auto p = w.lock();
    return !p || p.get() == m;
  });
}

}  // namespace platform
