// The reachability stand-in.
#include "platform/reachability.h"

#include <algorithm>
#include <mutex>
#include <vector>

#include "platform/notification_center.h"

namespace platform {

namespace {
std::mutex mu;
NetworkStatus current = NetworkStatus::ReachableViaWiFi;
// Weak references, so being started does not keep a monitor alive.
std::vector<std::weak_ptr<Reachability>> started;
}  // namespace

std::shared_ptr<Reachability> Reachability::reachabilityForInternetConnection() {
  return std::shared_ptr<Reachability>(new Reachability());
}

Reachability::~Reachability() {
  std::lock_guard lock(mu);
  // The last strong reference is gone once the destructor runs, so this monitor's own entry
  // already reads as expired.
  std::erase_if(started, [](auto& w) { return w.expired(); });
}

bool Reachability::startNotifier() {
  std::lock_guard lock(mu);
  // A repeated start adds no second entry, which would make one change post twice for this
  // monitor.
  if (!started_) {
    started_ = true;
    started.push_back(weak_from_this());
  }
  return true;
}

void Reachability::stopNotifier() {
  std::lock_guard lock(mu);
  started_ = false;
  std::erase_if(started, [this](auto& w) { return w.expired() || w.lock().get() == this; });
}

NetworkStatus Reachability::currentReachabilityStatus() const {
  std::lock_guard lock(mu);
  return current;
}

NetworkStatus Reachability::status() {
  std::lock_guard lock(mu);
  return current;
}

void Reachability::setStatus(NetworkStatus s) {
  // Declared outside the locked block: if this vector ends up holding the last reference to a
  // monitor, its destructor takes mu only after the block has released it.
  std::vector<std::shared_ptr<Reachability>> monitors;
  {
    std::lock_guard lock(mu);
    if (current == s) return;
    current = s;
    for (auto& w : started)
      if (auto m = w.lock()) monitors.push_back(m);
  }
  // Posted without mu held, so an observer can ask for the status, which locks it.
  for (auto& m : monitors) NotificationCenter::defaultCenter().post(kChangedNotification, m.get());
}

const char* Reachability::describe(NetworkStatus s) {
  switch (s) {
    case NetworkStatus::NotReachable: return "not reachable";
    case NetworkStatus::ReachableViaWiFi: return "reachable via WiFi";
    case NetworkStatus::ReachableViaWWAN: return "reachable via WWAN";
  }
  return "unknown";
}

}  // namespace platform
