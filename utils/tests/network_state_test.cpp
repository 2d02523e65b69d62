// Network kind answers over a replaceable reachability, and the HTTP API host fallback.
#include "utils/network_state.h"

#include <gtest/gtest.h>

namespace {

using platform::InterfaceKind;
using platform::ReachabilityFlags;
using platform::ReachabilityStatus;

// The flags are read at each query, so a test can change the route after the fake is installed. No
// value stands for a route that cannot be determined.
struct FakeReachability : platform::Reachability {
  std::optional<ReachabilityFlags> flags;
  std::optional<ReachabilityFlags> defaultRouteFlags() const override { return flags; }
};

TEST(DQNetInfo, AnswersFromTheDefaultRoute) {
  struct Case {
    std::optional<ReachabilityFlags> flags;
    bool internet, wifi;
    int type;
  };
  // The type is 3 for WiFi, 2 for any other usable route and 1 for none. A true second flag makes
  // even a WiFi route count as unavailable.
  const Case cases[] = {
      {ReachabilityFlags{true, false, InterfaceKind::WiFi, "wlan0"}, true, true, 3},
      {ReachabilityFlags{true, false, InterfaceKind::Other, "eth0"}, true, false, 2},
      {ReachabilityFlags{true, false, InterfaceKind::Cellular, "wwan0"}, true, false, 2},
      {ReachabilityFlags{true, true, InterfaceKind::WiFi, "wlan0"}, false, false, 1},
      {ReachabilityFlags{false, false, InterfaceKind::Other, ""}, false, false, 1},
      {std::nullopt, false, false, 1},
  };
  auto fake = std::make_shared<FakeReachability>();
  // The test keeps its own pointer to the fake, through which the loop changes the flags.
  platform::Reachability::setCurrent(fake);
  for (const Case& c : cases) {
    fake->flags = c.flags;
    EXPECT_EQ(DQNetInfo::InternetAvailable(), c.internet);
    EXPECT_EQ(DQNetInfo::WiFiAvailable(), c.wifi);
    EXPECT_EQ(DQNetInfo::GetNetType(), c.type);
  }
  platform::Reachability::setCurrent(nullptr);
}

// The second argument matters only for WWAN, where it is passed through; the other two answer a
// fixed 0 and 5.
TEST(DQNetInfo, DelegateNetworkStatus) {
  EXPECT_EQ(DQNetInfo::networkStatusFor(ReachabilityStatus::NotReachable, 4), 0);
  EXPECT_EQ(DQNetInfo::networkStatusFor(ReachabilityStatus::ReachableViaWiFi, 4), 5);
  EXPECT_EQ(DQNetInfo::networkStatusFor(ReachabilityStatus::ReachableViaWWAN, 4), 4);
}

TEST(MyServers, FallsBackToTheBuiltInHost) {
  std::optional<std::string> setting = "10.1.2.3";
  // The setting is captured by reference, so the reset below takes effect without installing the
  // sources again.
  MyServers::setSources({[&] { return setting; }, [] { return std::string("api.example.test"); }});
  EXPECT_EQ(MyServers::getMainPhpServerAddress(), "10.1.2.3");
  setting.reset();
  EXPECT_EQ(MyServers::getMainPhpServerAddress(), "api.example.test");
  // Drops the function that refers to the local setting before that goes out of scope.
  MyServers::setSources({});
}

}  // namespace
