// The device's position: a source of fixes (a fixed position, a script of timed fixes, or none)
// and the location managers that screens and agents start and stop on it.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/run_loop.h"

namespace platform {

struct LocationFix {
  double latitude = 0;   // degrees, WGS-84
  double longitude = 0;  // degrees, WGS-84
  WallTime timestamp{};
};

// Authorisation states as the location callbacks report them.
enum class LocationAuthorization { NotDetermined = 0, Restricted = 1, Denied = 2, Always = 3, WhenInUse = 4 };

// Told what a location manager hears. Every call arrives on the main loop.
class LocationDelegate {
 public:
  virtual ~LocationDelegate() = default;
  virtual void didUpdateLocations(const std::vector<LocationFix>& /*fixes*/) {}
  // Error code 0: the position is not known yet.
  virtual void didFailWithError(int /*code*/) {}
  virtual void didChangeAuthorizationStatus(int /*status*/) {}
};

class LocationSource;

// One client's view of the source: a distance filter, updates on or off, a delegate.
// Main thread only. A manager stays attached to its source while it lives.
class LocationManager : public std::enable_shared_from_this<LocationManager> {
 public:
  ~LocationManager();
  void setDelegate(std::weak_ptr<LocationDelegate> d) { delegate_ = std::move(d); }
  // Metres a fix must lie from the last one delivered; 0 or less: every fix.
  void setDistanceFilter(double metres) { distanceFilter_ = metres; }
  double distanceFilter() const { return distanceFilter_; }
  void requestAlwaysAuthorization();
  // Starting delivers the current position (when the source knows one) on the main loop.
  void startUpdatingLocation();
  void stopUpdatingLocation() { updating_ = false; }
  void stopMonitoringSignificantLocationChanges() { significantStops_++; }
  bool updating() const { return updating_; }
  int starts() const { return starts_; }
  int significantStops() const { return significantStops_; }
  bool authorizationRequested() const { return authorizationRequested_; }

 private:
  friend class LocationSource;
  explicit LocationManager(std::shared_ptr<LocationSource> source) : source_(std::move(source)) {}
  // A fix from the source: passes the filter, then goes to the delegate.
  void offer(const LocationFix& fix, bool afterStart);
  void fail(int code);
  void authorization(int status);

  std::shared_ptr<LocationSource> source_;
  std::weak_ptr<LocationDelegate> delegate_;
  double distanceFilter_ = 0;
  bool updating_ = false;
  int starts_ = 0;
  int significantStops_ = 0;
  bool authorizationRequested_ = false;
  std::optional<LocationFix> lastDelivered_;
};

// Where positions come from. The process has one current source (config "location.source");
// tests install their own and inject fixes, failures and authorisation changes. A real source
// can take its place later by calling the same inject* entries. Thread-safe; callbacks go to the
// main loop.
class LocationSource : public std::enable_shared_from_this<LocationSource> {
 public:
  enum class Kind { None, Fixed, Scripted };
  struct ScriptedFix {
    double atSeconds = 0;  // from the start of the script
    double latitude = 0;
    double longitude = 0;
  };

  static std::shared_ptr<LocationSource> none();
  static std::shared_ptr<LocationSource> fixed(double latitude, double longitude);
  // Fixes fall due at their times after start() (timers on the main loop).
  static std::shared_ptr<LocationSource> scripted(std::vector<ScriptedFix> fixes);
  // "none", "fixed:<lat>,<lon>", "script:<file>"; nullopt for a bad text or file.
  static std::shared_ptr<LocationSource> fromSetting(const std::string& setting, std::string* error = nullptr);
  // Parses "<seconds> <lat> <lon>" lines ('#' comments, blank lines).
  static std::optional<std::vector<ScriptedFix>> parseScript(const std::string& text);

  // The process's source (built from the configuration on first use).
  static std::shared_ptr<LocationSource> current();
  static void setCurrent(std::shared_ptr<LocationSource> source);

  Kind kind() const { return kind_; }
  std::shared_ptr<LocationManager> makeManager();
  // Arms a script's timers on the main loop (once; makeManager also does it).
  void start();

  // The position the source knows now (nothing before the first).
  std::optional<LocationFix> currentFix() const;
  // A new position: delivered to every updating manager whose filter it passes.
  void injectFix(double latitude, double longitude);
  void injectFailure(int code);
  void injectAuthorization(int status);
  // The status requestAlwaysAuthorization reports (nothing when unset, as a system that keeps
  // the user's earlier answer).
  void setAuthorizationAnswer(std::optional<int> status);
  size_t managers() const;

 private:
  explicit LocationSource(Kind kind) : kind_(kind) {}
  friend class LocationManager;
  void detach(LocationManager* m);
  std::vector<std::shared_ptr<LocationManager>> live() const;
  void deliverToAll(std::function<void(LocationManager&)> fn);

  Kind kind_;
  mutable std::mutex mu_;
  std::optional<LocationFix> current_;
  std::vector<ScriptedFix> script_;
  bool started_ = false;
  std::optional<int> authorizationAnswer_;
  std::vector<std::weak_ptr<LocationManager>> managers_;
  std::vector<TimerPtr> timers_;
};

}  // namespace platform
