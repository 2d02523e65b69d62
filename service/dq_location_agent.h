// DQLocationAgent: the device's own position over the platform location source, with the
// adaptive distance filter; and DQNetLocation, the country code from the locale.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/location_source.h"

// One shared agent (created on first request, forgotten by release()). The platform callbacks
// and the manager run on the main loop; updateMyLocation runs on a worker thread of the service
// after each fix. Fields are guarded by a mutex.
class DQLocationAgent : public platform::LocationDelegate, public std::enable_shared_from_this<DQLocationAgent> {
 public:
  static std::shared_ptr<DQLocationAgent> instance();
  static bool instanceExists();
  // Forgets the shared agent; the next instance() makes a fresh one.
  static void release();
  // The process-wide one-time flag: the next stored fix stops the agent.
  static void setOneTimeFlag(bool on);
  static bool oneTimeFlag();
  // How many runs of updateMyLocation have finished in this process (tests pace on it).
  static uint64_t fixesDone();
  // Stops the shared agent, when there is one, and forgets it.
  static void stopAndRelease();
  // A sharing day that ends at |until| (the setting "KeepLocationUpdating") still runs: |until|
  // lies more than 0 and less than 86400 s ahead of now. Absent: no.
  static bool sharingRunsUntil(const std::optional<platform::WallTime>& until);

  // Creates and starts a manager when none exists (filter 20 m); main loop.
  void LocationPrepare();
  // Stops updates, sets the manager's filter to distanceFilter(), starts updates. Any thread
  // (the manager work runs on the main loop).
  void adjust();
  // Stops updates and drops the manager. Any thread.
  void stop();
  // Stores the last fix and adapts the filter (see the .cpp); a worker thread.
  void updateMyLocation(std::stop_token stop = {});

  // platform::LocationDelegate (main loop)
  void didUpdateLocations(const std::vector<platform::LocationFix>& fixes) override;
  void didFailWithError(int code) override;
  void didChangeAuthorizationStatus(int status) override;

  std::shared_ptr<platform::LocationManager> locationManager() const;
  double latitude() const;
  double longitude() const;
  double oldTime() const;
  double distanceFilter() const;
  // Tests: set the filter the next fix starts from.
  void setDistanceFilter(double metres);

  // The distance-filter step of a fix |dt| seconds after the previous one: the new filter of the
  // first band that applies, or nothing when none does (updates then stay stopped). A filter of
  // 0 or less is no filter at all.
  static std::optional<double> nextFilter(double dt, double filter);

 private:
  mutable std::mutex mu_;
  std::shared_ptr<platform::LocationManager> manager_;
  double latitude_ = 0, longitude_ = 0, oldTime_ = 0, distanceFilter_ = 20;
};

// The country code "iso" from the locale's identifier ("en_US" -> "us").
class DQNetLocation {
 public:
  // Runs visitForDeviceIp on the main loop without waiting.
  void getNetLocation();
  void visitForDeviceIp();
  // The locale identifier the lookup reads (default: LC_ALL, LC_MESSAGES or LANG without the
  // encoding). Tests replace it; nullptr restores the default.
  static void setLocaleSource(std::function<std::string()> source);
  static std::string localeIdentifier();
};
