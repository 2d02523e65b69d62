// The reachability monitor.
#include "platform/reachability_monitor.h"

#include <optional>

#include <algorithm>
#include <mutex>
#include <vector>

#include "platform/notification_center.h"

namespace platform {

namespace {
std::mutex mu;
std::optional<NetworkStatus> current;  // read from the routing table on first use
std::vector<std::weak_ptr<ReachabilityMonitor>> started;

// The caller must hold mu. The first call fills the cache and later ones return it, so a later
// change shows up only through setStatus.
NetworkStatus currentLocked() {
  if (!current) current = Reachability::current().currentStatus();
  return *current;
}
}  // namespace

std::shared_ptr<ReachabilityMonitor> ReachabilityMonitor::reachabilityForInternetConnection() {
  return std::shared_ptr<ReachabilityMonitor>(new ReachabilityMonitor());
}

ReachabilityMonitor::~ReachabilityMonitor() {
  std::lock_guard lock(mu);
  // Expired entries include this monitor's own, because its strong count has reached zero by now.
  std::erase_if(started, [](auto& w) { return w.expired(); });
}

bool ReachabilityMonitor::startNotifier() {
  std::lock_guard lock(mu);
  // The flag keeps a monitor to one entry, and so to one post per change, however often it is
  // started.
  if (!started_) {
    started_ = true;
    started.push_back(weak_from_this());
  }
  return true;
}

void ReachabilityMonitor::stopNotifier() {
  std::lock_guard lock(mu);
  // Clearing the flag lets a later startNotifier register the monitor again.
  started_ = false;
  std::erase_if(started, [this](auto& w) { return w.expired() || w.lock().get() == this; });
}

NetworkStatus ReachabilityMonitor::currentReachabilityStatus() const {
  std::lock_guard lock(mu);
  return currentLocked();
}

NetworkStatus ReachabilityMonitor::status() {
  std::lock_guard lock(mu);
  return currentLocked();
}

void ReachabilityMonitor::setStatus(NetworkStatus s) {
  // Holds the monitors alive through the posts and releases them once mu is free, as their
  // destructor locks it.
  std::vector<std::shared_ptr<ReachabilityMonitor>> monitors;
  {
    std::lock_guard lock(mu);
    // While nothing is cached there is no value to compare, so a first setStatus posts whatever
    // the status is, and the routing table is then not consulted.
    if (current && *current == s) return;
    current = s;
    for (auto& w : started)
      if (auto m = w.lock()) monitors.push_back(m);
  }
  // The post carries no status; an observer reads it from the monitor, which works because mu is
  // already released.
  for (auto& m : monitors) NotificationCenter::defaultCenter().post(kChangedNotification, m.get());
}

const char* ReachabilityMonitor::describe(NetworkStatus s) {
  switch (s) {
    case NetworkStatus::NotReachable: return "not reachable";
    case NetworkStatus::ReachableViaWiFi: return "reachable via WiFi";
    case NetworkStatus::ReachableViaWWAN: return "reachable via WWAN";
  }
  return "unknown";
}

}  // namespace platform
