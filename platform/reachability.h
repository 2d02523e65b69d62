// Reachability: whether the default route is up and over which kind of interface. The Linux
// implementation reads the kernel's routing table and sysfs; tests install their own.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace platform {

enum class InterfaceKind { WiFi, Cellular, Other };

// What the default route looks like right now.
struct ReachabilityFlags {
  bool reachable = false;
  // The route exists only once a connection is brought up (dial-on-demand). Linux never needs it.
  bool connectionRequired = false;
  InterfaceKind kind = InterfaceKind::Other;
  std::string interfaceName;
};

// Status as the application delegate's monitor reports it.
enum class ReachabilityStatus { NotReachable = 0, ReachableViaWiFi = 1, ReachableViaWWAN = 2 };

// Thread-safe: flags are read fresh on every call and the object holds no mutable state.
class Reachability {
 public:
  virtual ~Reachability() = default;
  // Flags of the default route; nullopt when they cannot be read at all.
  virtual std::optional<ReachabilityFlags> defaultRouteFlags() const = 0;

  ReachabilityStatus currentStatus() const;

  // The process-wide instance (Linux's real state unless a test replaced it).
  static const Reachability& current();
  // Installs |r| as the current instance; nullptr restores the Linux one.
  static void setCurrent(std::shared_ptr<const Reachability> r);
};

// Reads /proc/net/route (then /proc/net/ipv6_route) for a default route and classifies its
// interface by /sys/class/net/<if>: "wireless" or "phy80211" → Wi-Fi; DEVTYPE=wwan → cellular.
class LinuxReachability final : public Reachability {
 public:
  // |root| prefixes /proc and /sys (tests point it at a fake tree).
  explicit LinuxReachability(std::filesystem::path root = "/");
  std::optional<ReachabilityFlags> defaultRouteFlags() const override;

 private:
  InterfaceKind kindOf(const std::string& ifname) const;
  std::filesystem::path root_;
};

}  // namespace platform
