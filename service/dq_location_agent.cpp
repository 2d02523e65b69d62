/*
 * Turns position fixes into stored coordinates and a location update, and takes the device's
 * country from its locale. A fix stops the updates; a worker then runs updateMyLocation, which
 * stores the position, calls DQService and, when the time since the last run falls in a band, sets
 * a new distance filter and restarts the updates on the main loop. mu_ guards an agent's manager,
 * position and filter, and g_mu the shared agent. The locale part has its own lock and shares no
 * state with the agent.
 */
#include "service/dq_location_agent.h"

#include <chrono>
#include <atomic>
#include <cmath>
#include <cctype>
#include <cstdlib>

#include "platform/clock.h"
#include "platform/log.h"
#include "platform/run_loop.h"
#include "service/dq_service.h"
#include "store/preference.h"

namespace {
constexpr const char* kTag = "DQLocationAgent";
// The filter a new manager and a first fix start from, and the one slow fixes go back to.
constexpr double kFirstFilter = 20;

std::mutex g_mu;
std::shared_ptr<DQLocationAgent> g_agent;
std::atomic<bool> g_oneTime{false};
std::atomic<uint64_t> g_fixesDone{0};
// Counts a run of updateMyLocation on leaving, whichever return it takes.
struct CountRun {
  ~CountRun() { ++g_fixesDone; }
};

double nowSeconds() {
  using namespace std::chrono;
  return duration<double>(platform::Clock::current().now().time_since_epoch()).count();
}

// Runs |fn| on the main loop (at once when already there).
void onMain(std::function<void()> fn) {
  auto& loop = platform::RunLoop::main();
  if (loop.isLoopThread()) {
    fn();
  } else {
    loop.post(std::move(fn));
  }
}

std::mutex g_locale_mu;
std::function<std::string()> g_locale;
}  // namespace

std::shared_ptr<DQLocationAgent> DQLocationAgent::instance() {
  std::lock_guard lock(g_mu);
  if (!g_agent) g_agent = std::make_shared<DQLocationAgent>();
  return g_agent;
}

bool DQLocationAgent::instanceExists() {
  std::lock_guard lock(g_mu);
  return g_agent != nullptr;
}

void DQLocationAgent::release() {
  // Declared before the lock, so it is destroyed after it: an agent freed here goes with g_mu
  // already open.
  std::shared_ptr<DQLocationAgent> gone;
  std::lock_guard lock(g_mu);
  gone = std::move(g_agent);
}

void DQLocationAgent::stopAndRelease() {
  // Without this test instance() would create an agent only to stop it.
  if (!instanceExists()) return;
  instance()->stop();
  release();
}

bool DQLocationAgent::sharingRunsUntil(const std::optional<platform::WallTime>& until) {
  if (!until) return false;
  const auto ahead = *until - platform::Clock::current().now();
  // Both ends are open: an end 3600 s ahead counts, one already reached or a full 86400 s ahead
  // does not.
  return ahead > std::chrono::seconds(0) && ahead < std::chrono::seconds(86400);
}

void DQLocationAgent::setOneTimeFlag(bool on) { g_oneTime = on; }
bool DQLocationAgent::oneTimeFlag() { return g_oneTime.load(); }
uint64_t DQLocationAgent::fixesDone() { return g_fixesDone.load(); }

void DQLocationAgent::LocationPrepare() {
  std::shared_ptr<platform::LocationManager> m;
  {
    // Test and creation share one lock, so calls that meet make a single manager; it is set up
    // after the lock is released, since the delegate's methods take mu_ themselves.
    std::lock_guard lock(mu_);
    if (manager_) return;
    manager_ = platform::LocationSource::current()->makeManager();
    m = manager_;
  }
  m->requestAlwaysAuthorization();
  m->setDelegate(weak_from_this());
  m->setDistanceFilter(kFirstFilter);
  m->startUpdatingLocation();
}

void DQLocationAgent::adjust() {
  onMain([self = shared_from_this()] {
    auto m = self->locationManager();
    // stop() may have dropped the manager since; then nothing is restarted.
    if (!m) return;
    m->stopUpdatingLocation();
    m->setDistanceFilter(self->distanceFilter());
    m->startUpdatingLocation();
  });
}

void DQLocationAgent::stop() {
  std::shared_ptr<platform::LocationManager> m;
  {
    std::lock_guard lock(mu_);
    // Moving it out makes a second stop() find nothing to do and lets LocationPrepare make a new
    // manager.
    m = std::move(manager_);
  }
  if (!m) return;
  // The manager is a main-loop object: it stops and goes there.
  onMain([m] { m->stopUpdatingLocation(); });
}

void DQLocationAgent::didUpdateLocations(const std::vector<platform::LocationFix>& fixes) {
  if (fixes.empty()) return;
  std::shared_ptr<platform::LocationManager> m;
  {
    std::lock_guard lock(mu_);
    latitude_ = fixes.back().latitude;
    longitude_ = fixes.back().longitude;
    m = manager_;
  }
  if (m) m->stopUpdatingLocation();
  DQService::sharedService().spawnWorker("updateMyLocation",
                                         [self = shared_from_this()](std::stop_token s) { self->updateMyLocation(s); });
}

std::optional<double> DQLocationAgent::nextFilter(double dt, double filter) {
  // The filter grows while fixes come quickly: 10 s apart takes 20 to 60, and 500 is the last
  // value raised, to 540.
  if (dt < 20 && filter <= 500) return filter + 40;
  // From 20 m this gives -20: no filter.
  if (dt > 25 && dt < 60 && filter > 19) return filter - 40;
  // A slow fix goes straight back: 90 s at 540 gives 20. Gaps of 20 to 25 s or exactly 60 s match
  // no band.
  if (dt > 60 && filter >= 20) return kFirstFilter;
  return std::nullopt;
}

void DQLocationAgent::updateMyLocation(std::stop_token) {
  CountRun count;
  double lat, lon;
  {
    std::lock_guard lock(mu_);
    lat = latitude_;
    lon = longitude_;
  }
  // No position: nothing is stored (and updates stay stopped).
  if (lat == 0 && lon == 0) return;
  // Stored as whole millionths of a degree, cut towards zero: 12.3456789 becomes 12345678 and
  // -12.3456789 becomes -12345678.
  Preference::writeIntWithVal("latitude", static_cast<int64_t>(std::trunc(lat * 1000000)));
  Preference::writeIntWithVal("longitude", static_cast<int64_t>(std::trunc(lon * 1000000)));
  // exchange reads and clears the flag in one step, so one request stops one run. stop() drops the
  // manager, so an adjust() further down has none to restart.
  if (g_oneTime.exchange(false)) stop();
  DQService::sharedService().updateLocation();

  double now = nowSeconds();
  std::optional<double> filter;
  {
    // Released before adjust(), which may run at once and takes mu_ again through
    // distanceFilter().
    std::lock_guard lock(mu_);
    if (oldTime_ == 0) {
      oldTime_ = now - 25;
      distanceFilter_ = kFirstFilter;
    }
    double dt = now - oldTime_;
    oldTime_ = now;
    filter = nextFilter(dt, distanceFilter_);
    if (filter) distanceFilter_ = *filter;
  }
  // Only a band restarts the updates the fix stopped; otherwise they stay stopped (the first fix
  // of an agent, 25 s after its made-up previous one, among them).
  if (filter) adjust();
}

void DQLocationAgent::didFailWithError(int code) {
  ZLOGW(kTag) << "location failed, code " << code;
  if (code != 0) return;
  auto m = locationManager();
  if (!m) return;
  m->setDelegate(weak_from_this());
  m->startUpdatingLocation();
}

void DQLocationAgent::didChangeAuthorizationStatus(int status) {
  ZLOGI(kTag) << "authorization status " << status;
  if (status == 3) {
    // Runs on the calling thread with the position already held; without one it stores nothing.
    updateMyLocation();
  } else if (status == 2) {
    if (auto m = locationManager()) m->stopMonitoringSignificantLocationChanges();
  }
}

std::shared_ptr<platform::LocationManager> DQLocationAgent::locationManager() const {
  std::lock_guard lock(mu_);
  return manager_;
}
double DQLocationAgent::latitude() const {
  std::lock_guard lock(mu_);
  return latitude_;
}
double DQLocationAgent::longitude() const {
  std::lock_guard lock(mu_);
  return longitude_;
}
double DQLocationAgent::oldTime() const {
  std::lock_guard lock(mu_);
  return oldTime_;
}
double DQLocationAgent::distanceFilter() const {
  std::lock_guard lock(mu_);
  return distanceFilter_;
}
void DQLocationAgent::setDistanceFilter(double metres) {
  std::lock_guard lock(mu_);
  // Only stored; the manager gets it at the next adjust().
  distanceFilter_ = metres;
}

// ---- DQNetLocation

void DQNetLocation::setLocaleSource(std::function<std::string()> source) {
  std::lock_guard lock(g_locale_mu);
  g_locale = std::move(source);
}

std::string DQNetLocation::localeIdentifier() {
  {
    std::lock_guard lock(g_locale_mu);
    // Called with g_locale_mu held, so the source must not call back into setLocaleSource or
    // localeIdentifier.
    if (g_locale) return g_locale();
  }
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* v = std::getenv(name);
    if (!v || !*v) continue;
    std::string id = v;
    // Cuts encoding and modifier: de_DE.UTF-8 gives de_DE, while C.UTF-8 gives C, which has no
    // country part.
    id = id.substr(0, id.find_first_of(".@"));
    return id;
  }
  return "en_US";
}

void DQNetLocation::getNetLocation() {
  // The lookup keeps no state, so it may run after this object is gone.
  platform::RunLoop::main().post([] { DQNetLocation().visitForDeviceIp(); });
}

// The early returns leave the stored iso value as it was.
void DQNetLocation::visitForDeviceIp() {
  ZLOGI(kTag) << "visitForDeviceIp";
  std::string id = localeIdentifier();
  auto us = id.find('_');
  if (us == std::string::npos) return;
  std::string country = id.substr(us + 1);
  // Drops what follows the country: en_US_POSIX gives US, stored as us.
  country = country.substr(0, country.find('_'));
  if (country.empty() || country.size() > 8) return;
  for (auto& c : country) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (char c : country)
    if (!std::isalnum(static_cast<unsigned char>(c))) return;
  ZLOGI(kTag) << "country " << country;
  Preference::writeStringWithVal("iso", country);
}
