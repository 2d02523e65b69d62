// Network state and the HTTP API host.
#include "utils/network_state.h"

#include <cstdio>
#include <mutex>

namespace {

// The Linux flags have no "WWAN" bit of their own: a cellular interface is the WWAN case.
std::optional<platform::ReachabilityFlags> flags() {
  auto f = platform::Reachability::current().defaultRouteFlags();
  // The missing value is passed on, and InternetAvailable and WiFiAvailable both read it as
  // offline.
  if (!f) std::puts("Error. Could not recover network reachability flags");
  return f;
}

std::mutex gSourcesMu;
MyServers::Sources gSources;

}  // namespace

bool DQNetInfo::InternetAvailable() {
  auto f = flags();
  return f && f->reachable && !f->connectionRequired;
}

bool DQNetInfo::WiFiAvailable() {
  auto f = flags();
  return f && f->reachable && !f->connectionRequired && f->kind == platform::InterfaceKind::WiFi;
}

int DQNetInfo::GetNetType() {
  // Wi-Fi has to be tested first: a Wi-Fi route also satisfies InternetAvailable, so the reverse
  // order would never give 3.
  if (WiFiAvailable()) return 3;
  if (InternetAvailable()) return 2;
  return 1;
}

int DQNetInfo::networkStatusFor(platform::ReachabilityStatus status, int cellularNetwork) {
  switch (status) {
    case platform::ReachabilityStatus::NotReachable:
      return 0;
    case platform::ReachabilityStatus::ReachableViaWiFi:
      return 5;
    case platform::ReachabilityStatus::ReachableViaWWAN:
      return cellularNetwork;
  }
  // Reached only by a status outside the three enumerators, which then counts as not reachable.
  return 0;
}

std::string MyServers::getMainPhpServerAddress() {
  // The lock stays held while the callbacks run, so a source must not call MyServers itself: the
  // mutex is not recursive. A setting that is present but empty is returned as it is.
  std::lock_guard lock(gSourcesMu);
  if (gSources.phpServerIP) {
    if (auto host = gSources.phpServerIP()) return *host;
  }
  return gSources.builtInPhpHost ? gSources.builtInPhpHost() : std::string();
}

void MyServers::setSources(Sources sources) {
  std::lock_guard lock(gSourcesMu);
  gSources = std::move(sources);
}
