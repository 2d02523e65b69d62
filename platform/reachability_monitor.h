// The reachability monitor: posts a notification whenever the internet connection changes.
#pragma once

#include <memory>
#include <string>

#include "platform/reachability.h"

namespace platform {

using NetworkStatus = ReachabilityStatus;

// A monitor of the general internet connection. Once its notifier is started it posts
// kChangedNotification (object: the monitor) on the default notification centre whenever the
// status changes. The status itself is process-wide and set by the program or by tests
// (setStatus); until then it is what the current Reachability reads. Thread-safe; notifications go out on the thread that sets the status.
class ReachabilityMonitor : public std::enable_shared_from_this<ReachabilityMonitor> {
 public:
  static constexpr const char* kChangedNotification = "kNetworkReachabilityChangedNotification";

  static std::shared_ptr<ReachabilityMonitor> reachabilityForInternetConnection();
  ~ReachabilityMonitor();

  bool startNotifier();
  void stopNotifier();
  NetworkStatus currentReachabilityStatus() const;
  bool isReachable() const { return currentReachabilityStatus() != NetworkStatus::NotReachable; }

  // The connection changed: every started monitor posts when the status differs.
  static void setStatus(NetworkStatus status);
  static NetworkStatus status();
  static const char* describe(NetworkStatus s);

 private:
  ReachabilityMonitor() = default;
  bool started_ = false;
};

}  // namespace platform
