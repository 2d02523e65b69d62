// A stand-in for the platform's reachability monitor: the state of the internet connection.
#pragma once

#include <memory>
#include <string>

namespace platform {

enum class NetworkStatus { NotReachable, ReachableViaWiFi, ReachableViaWWAN };

// A monitor of the general internet connection. Once its notifier is started it posts
// kChangedNotification (object: the monitor) on the default notification centre whenever the
// status changes. The status itself is process-wide and set by the program or by tests
// (setStatus). Thread-safe; notifications go out on the thread that sets the status.
class Reachability : public std::enable_shared_from_this<Reachability> {
 public:
  static constexpr const char* kChangedNotification = "kNetworkReachabilityChangedNotification";

  static std::shared_ptr<Reachability> reachabilityForInternetConnection();
  ~Reachability();

  bool startNotifier();
  void stopNotifier();
  NetworkStatus currentReachabilityStatus() const;
  bool isReachable() const { return currentReachabilityStatus() != NetworkStatus::NotReachable; }

  // The connection changed: every started monitor posts when the status differs.
  static void setStatus(NetworkStatus status);
  static NetworkStatus status();
  static const char* describe(NetworkStatus s);

 private:
  Reachability() = default;
  bool started_ = false;
};

}  // namespace platform
