// RouteWatcher: follows the kernel's routing table (rtnetlink) on a run loop and feeds the
// reachability monitor with the status of the default route after every change.
#pragma once

#include <functional>
#include <memory>

#include "platform/reachability_monitor.h"
#include "platform/run_loop.h"

namespace platform {

// Thread: the loop's thread. Lifetime: stops at destruction (its reads are cancelled).
class RouteWatcher {
 public:
  // |onStatus| gets the status after each change; by default ReachabilityMonitor::setStatus.
  explicit RouteWatcher(RunLoop& loop, std::function<void(NetworkStatus)> onStatus = {});
  ~RouteWatcher();
  RouteWatcher(const RouteWatcher&) = delete;
  RouteWatcher& operator=(const RouteWatcher&) = delete;

  // Opens the netlink socket, reports the current status once and starts reading. False (and
  // logged) when the socket cannot be opened.
  bool start();
  void stop();
  // Route or address messages seen so far.
  size_t changes() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace platform
