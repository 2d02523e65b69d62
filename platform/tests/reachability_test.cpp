// Linux reachability read from a fake /proc and /sys tree.
#include "platform/reachability.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

namespace platform {
namespace {

namespace fs = std::filesystem;

// Builds a small copy of the kernel's network files under a temporary root, which the tests hand
// to LinuxReachability in place of the real one. Tests write the routing tables with routes() and
// describe interfaces with device(). The process id in the folder name keeps test processes
// running at the same time apart.
class FakeTree : public ::testing::Test {
 protected:
  fs::path root = fs::temp_directory_path() / ("zuna_reach_" + std::to_string(getpid()));
  void SetUp() override { fs::create_directories(root / "proc/net"); }
  void TearDown() override { fs::remove_all(root); }
  // Each call replaces both tables, so no routes remain from an earlier call. Without a second
  // argument the IPv6 table exists but is empty, which is different from being unreadable.
  void routes(const std::string& v4, const std::string& v6 = "") {
    std::ofstream(root / "proc/net/route")
        << "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n"
        << v4;
    std::ofstream(root / "proc/net/ipv6_route") << v6;
  }
  // The marker is the name of a subfolder that exists for some kinds of interface; an empty marker
  // leaves only the uevent file to tell the kind.
  void device(const std::string& name, const std::string& marker, const std::string& uevent = "") {
    fs::create_directories(root / "sys/class/net" / name);
    if (!marker.empty()) fs::create_directories(root / "sys/class/net" / name / marker);
    std::ofstream(root / "sys/class/net" / name / "uevent") << uevent;
  }
};

// Builds an IPv4 default route row: destination and mask are zero, and flags 0003 combine up (1)
// and gateway (2). The text lives in a static string, so the returned pointer holds only until the
// next call.
const char* kDefaultVia(const char* iface) {
  static std::string line;
  line = std::string(iface) + "\t00000000\t0102A8C0\t0003\t0\t0\t600\t00000000\t0\t0\t0\n";
  return line.c_str();
}

TEST_F(FakeTree, ClassifiesTheDefaultRouteInterface) {
  struct Case {
    std::string iface, marker, uevent;
    InterfaceKind kind;
    ReachabilityStatus status;
  };
  // Either wireless marker gives WiFi, and DEVTYPE=wwan gives Cellular. A wired interface has kind
  // Other, yet its status is still ReachableViaWiFi, as the status has no value of its own for it
  // here.
  for (const Case& c : {Case{"wlan0", "wireless", "", InterfaceKind::WiFi,
                             ReachabilityStatus::ReachableViaWiFi},
                        Case{"wlp2s0", "phy80211", "", InterfaceKind::WiFi,
                             ReachabilityStatus::ReachableViaWiFi},
                        Case{"wwan0", "", "DEVTYPE=wwan\nINTERFACE=wwan0\n",
                             InterfaceKind::Cellular, ReachabilityStatus::ReachableViaWWAN},
                        Case{"eth0", "", "INTERFACE=eth0\n", InterfaceKind::Other,
                             ReachabilityStatus::ReachableViaWiFi}}) {
    // The first row is an ordinary network route with a non-zero destination, so taking the first
    // interface listed would wrongly give eth9.
    routes(std::string("eth9\t0002A8C0\t00000000\t0001\t0\t0\t0\t00FFFFFF\t0\t0\t0\n") +
           kDefaultVia(c.iface.c_str()));
    device(c.iface, c.marker, c.uevent);
    LinuxReachability r(root);
    auto flags = r.defaultRouteFlags();
    ASSERT_TRUE(flags) << c.iface;
    EXPECT_TRUE(flags->reachable);
    EXPECT_EQ(flags->interfaceName, c.iface);
    EXPECT_EQ(flags->kind, c.kind) << c.iface;
    EXPECT_EQ(r.currentStatus(), c.status) << c.iface;
  }
}

TEST_F(FakeTree, NoDefaultRouteIsNotReachable) {
  // The second row has a zero destination and mask, but flags 0002 lack the up bit (1), so it must
  // not count.
  routes("eth0\t0002A8C0\t00000000\t0001\t0\t0\t0\t00FFFFFF\t0\t0\t0\n"
         "eth0\t00000000\t0102A8C0\t0002\t0\t0\t0\t00000000\t0\t0\t0\n");  // default route down
  LinuxReachability r(root);
  auto flags = r.defaultRouteFlags();
  // Readable tables without a usable route still give flags, with reachable false; only unreadable
  // tables give none.
  ASSERT_TRUE(flags);
  EXPECT_FALSE(flags->reachable);
  EXPECT_EQ(r.currentStatus(), ReachabilityStatus::NotReachable);
}

TEST_F(FakeTree, AnIpv6OnlyDefaultRouteCounts) {
  // The IPv4 table has only its heading. In the IPv6 row, 32 zeros with prefix length 00 stand for
  // the default destination, and the flags 00000003 again mean up and gateway.
  routes("", std::string(32, '0') + " 00 " + std::string(32, '0') +
                 " 00 fe800000000000000000000000000001 00000400 00000001 00000000 00000003 "
                 "eth1\n");
  device("eth1", "");
  LinuxReachability r(root);
  auto flags = r.defaultRouteFlags();
  ASSERT_TRUE(flags);
  EXPECT_TRUE(flags->reachable);
  EXPECT_EQ(flags->interfaceName, "eth1");
}

TEST_F(FakeTree, UnreadableTablesGiveNoFlags) {
  // This root does not exist, so there is nothing to judge by: the flags are absent, and
  // currentStatus() turns that into NotReachable.
  LinuxReachability r(root / "missing");
  EXPECT_FALSE(r.defaultRouteFlags());
  EXPECT_EQ(r.currentStatus(), ReachabilityStatus::NotReachable);
}

TEST(Reachability, TestsCanReplaceTheCurrentInstance) {
  // Overrides only the flags; the inherited currentStatus() works out the status from them, here
  // Cellular to ReachableViaWWAN.
  struct Fixed : Reachability {
    std::optional<ReachabilityFlags> defaultRouteFlags() const override {
      return ReachabilityFlags{true, false, InterfaceKind::Cellular, "wwan0"};
    }
  };
  Reachability::setCurrent(std::make_shared<Fixed>());
  EXPECT_EQ(Reachability::current().currentStatus(), ReachabilityStatus::ReachableViaWWAN);
  // The current instance is shared by the whole process, so the replacement must be taken out
  // again or later tests would see it.
  Reachability::setCurrent(nullptr);
  // The real machine answers something without failing.
  (void)Reachability::current().currentStatus();
}

}  // namespace
}  // namespace platform
