// Network facts the application asks for: reachability of the internet and its kind, and the host
// of the HTTP API.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "platform/reachability.h"

// Class-level questions about the default route, answered from platform::Reachability::current().
// Any thread.
class DQNetInfo {
 public:
  DQNetInfo() = delete;
  // The default route is reachable and needs no connection first.
  static bool InternetAvailable();
  // As InternetAvailable, and the route is not over a cellular interface.
  static bool WiFiAvailable();
  // 3 Wi-Fi, 2 internet over another interface, 1 no internet.
  static int GetNetType();
  // The application delegate's network kind: 0 none, 5 Wi-Fi, otherwise |cellularNetwork| (the
  // radio kind the call subsystem stored: 1 other, 2 EDGE, 3 WCDMA, 4 LTE).
  static int networkStatusFor(platform::ReachabilityStatus status, int cellularNetwork);
};

// The HTTP API host.
class MyServers {
 public:
  MyServers() = delete;
  // The setting "PHPServerIP", or the built-in host when the setting is unset.
  static std::string getMainPhpServerAddress();

  // Where the setting and the built-in host come from (the settings store and platform::Config);
  // installed once at start-up.
  struct Sources {
    std::function<std::optional<std::string>()> phpServerIP;
    std::function<std::string()> builtInPhpHost;
  };
  static void setSources(Sources sources);
};
