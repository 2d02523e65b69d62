// Linux reachability from the routing table and sysfs.
#include "platform/reachability.h"

#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>

namespace platform {

namespace {

std::mutex gMu;
std::shared_ptr<const Reachability> gCurrent;

constexpr unsigned kRouteUp = 0x1;

unsigned hexFlags(const std::string& text) {
  return static_cast<unsigned>(std::strtoul(text.c_str(), nullptr, 16));
}

// Interface of the IPv4 default route from /proc/net/route, if any.
std::optional<std::string> ipv4DefaultInterface(const std::filesystem::path& file) {
  std::ifstream in(file);
  if (!in) return std::nullopt;
  std::string line;
  std::getline(in, line);  // header
  while (std::getline(in, line)) {
    std::istringstream s(line);
    std::string iface, dest, gateway, flags, refcnt, use, metric, mask;
    if (!(s >> iface >> dest >> gateway >> flags >> refcnt >> use >> metric >> mask)) continue;
    unsigned f = hexFlags(flags);
    if (dest == "00000000" && mask == "00000000" && (f & kRouteUp) && iface != "lo") return iface;
  }
  return std::string();
}

// Interface of the IPv6 default route from /proc/net/ipv6_route, if any.
std::optional<std::string> ipv6DefaultInterface(const std::filesystem::path& file) {
  std::ifstream in(file);
  if (!in) return std::nullopt;
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream s(line);
    std::string dest, plen, src, slen, next, metric, ref, use, flags, iface;
    if (!(s >> dest >> plen >> src >> slen >> next >> metric >> ref >> use >> flags >> iface)) {
      continue;
    }
    unsigned f = hexFlags(flags);
    if (dest == std::string(32, '0') && plen == "00" && (f & kRouteUp) && iface != "lo") {
      // The kernel keeps an unreachable default route on "lo"; a real one names its interface.
      return iface;
    }
  }
  return std::string();
}

}  // namespace

ReachabilityStatus Reachability::currentStatus() const {
  auto flags = defaultRouteFlags();
  if (!flags || !flags->reachable || flags->connectionRequired) {
    return ReachabilityStatus::NotReachable;
  }
  return flags->kind == InterfaceKind::Cellular ? ReachabilityStatus::ReachableViaWWAN
                                                : ReachabilityStatus::ReachableViaWiFi;
}

const Reachability& Reachability::current() {
  std::lock_guard lock(gMu);
  if (!gCurrent) gCurrent = std::make_shared<LinuxReachability>();
  return *gCurrent;
}

void Reachability::setCurrent(std::shared_ptr<const Reachability> r) {
  std::lock_guard lock(gMu);
  gCurrent = std::move(r);
}

LinuxReachability::LinuxReachability(std::filesystem::path root) : root_(std::move(root)) {}

std::optional<ReachabilityFlags> LinuxReachability::defaultRouteFlags() const {
  auto v4 = ipv4DefaultInterface(root_ / "proc/net/route");
  auto v6 = ipv6DefaultInterface(root_ / "proc/net/ipv6_route");
  if (!v4 && !v6) return std::nullopt;
  ReachabilityFlags flags;
  std::string iface = v4 && !v4->empty() ? *v4 : v6 ? *v6 : std::string();
  if (iface.empty()) return flags;
  flags.reachable = true;
  flags.interfaceName = iface;
  flags.kind = kindOf(iface);
  return flags;
}

InterfaceKind LinuxReachability::kindOf(const std::string& ifname) const {
  auto dir = root_ / "sys/class/net" / ifname;
  std::error_code ec;
  if (std::filesystem::exists(dir / "wireless", ec) || std::filesystem::exists(dir / "phy80211", ec)) {
    return InterfaceKind::WiFi;
  }
  std::ifstream uevent(dir / "uevent");
  std::string line;
  while (std::getline(uevent, line)) {
    if (line == "DEVTYPE=wwan") return InterfaceKind::Cellular;
  }
  return InterfaceKind::Other;
}

}  // namespace platform
