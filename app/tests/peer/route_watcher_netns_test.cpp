// The routing-table watcher in a network namespace of the test's own (192.0.2.0/24 on a veth pair
// inside it, no route out): dropping the default route makes the network unreachable, restoring
// it makes the delegate log the channel in again.
#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "app_delegate_test_support.h"
#include "cmake/testing/test_peer.h"
#include "platform/reachability_monitor.h"
#include "platform/route_watcher.h"

namespace {

using app_test::AppTest;
using namespace std::chrono_literals;

int sh(const std::string& cmd) { return std::system((cmd + " >/dev/null 2>&1").c_str()); }

// A namespace of this test's own (a name no other test uses), removed by the test.
class NetnsTest : public AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    ns = zuna_testing::UniqueNetnsName("zsvc-");
    ASSERT_EQ(sh("ip netns add " + ns), 0) << "cannot make a network namespace (root and iproute2 needed)";
    made = true;
    for (const std::string& c : {"ip -n " + ns + " link set lo up", "ip -n " + ns + " link add d0 type veth peer name d1",
                                 "ip -n " + ns + " link set d1 up",
                                 "ip -n " + ns + " addr add 192.0.2.10/24 dev d0", "ip -n " + ns + " link set d0 up",
                                 "ip -n " + ns + " route add default via 192.0.2.1 dev d0"}) {
      ASSERT_EQ(sh(c), 0) << c;
    }
    home_ = ::open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(home_, 0);
    int fd = ::open(("/run/netns/" + ns).c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    // This thread (the process's main thread: /proc/net follows it) enters the namespace.
    ASSERT_EQ(::setns(fd, CLONE_NEWNET), 0);
    ::close(fd);
  }
  void TearDown() override {
    if (home_ >= 0) {
      (void)::setns(home_, CLONE_NEWNET);
      ::close(home_);
    }
    if (made) sh("ip netns del " + ns);
    AppTest::TearDown();
  }
  std::string ns;
  bool made = false;
  int home_ = -1;
};

TEST_F(NetnsTest, DefaultRouteDroppedAndRestoredLogsTheChannelInAgain) {
  AppSettings::writeBoolWithVal("Registered", true);
  AppSettings::writeBoolWithVal("ProfileComplete", true);
  launch();
  platform::RouteWatcher watcher(platform::RunLoop::main());
  ASSERT_TRUE(watcher.start());
  auto& loop = platform::RunLoop::main();
  ASSERT_TRUE(loop.runUntil([] { return platform::ReachabilityMonitor::status() != platform::NetworkStatus::NotReachable; }, 30s));
  // The first report may itself count as a change: its reaction runs before the drop.
  loop.runPending();
  loop.runPending();
  channel.calls.clear();
  const size_t before = watcher.changes();

  ASSERT_EQ(sh("ip -n " + ns + " route del default"), 0);
  ASSERT_TRUE(loop.runUntil([] { return platform::ReachabilityMonitor::status() == platform::NetworkStatus::NotReachable; }, 30s));
  loop.runPending();
  EXPECT_TRUE(channel.calls.empty());  // losing the network starts nothing

  ASSERT_EQ(sh("ip -n " + ns + " route add default via 192.0.2.1 dev d0"), 0);
  ASSERT_TRUE(loop.runUntil([&] { return !channel.calls.empty() && channel.calls.back() == "login"; }, 30s));
  EXPECT_EQ(channel.calls, (std::vector<std::string>{"setLogged NO", "login"}));
  EXPECT_TRUE(logged("login called from reachability change"));
  EXPECT_GE(watcher.changes(), before + 2);
}

}  // namespace
