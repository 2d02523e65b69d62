// The recents page's network banner on the real routing table, in a network namespace of the
// test's own: with loopback alone the page says "disconnected" and shows the banner; a default
// route over a veth pair inside the namespace (198.51.100.0/24, no way out) hides it.
#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <cstdlib>

#include "cmake/testing/test_peer.h"
#include "messaging/recent_call_controller.h"
#include "platform/reachability_monitor.h"
#include "platform/route_watcher.h"
#include "service/tests/receive_test_support.h"
#include "ui/driver.h"
#include "ui/navigation_controller.h"
#include "ui/tab_bar_controller.h"
#include "ui/window.h"

namespace {

using namespace std::chrono_literals;

// Puts the main thread into a fresh network namespace, then changes that namespace's links and
// routes with the ip tool and waits for the page to follow. SetUp makes and enters the namespace,
// the test adds the route, and TearDown goes back and deletes it. The commands run through a shell
// with their output dropped, so a result of 0 is the sign of success.
int sh(const std::string& cmd) { return std::system((cmd + " >/dev/null 2>&1").c_str()); }

class RecentsBannerNetns : public receive_test::ReceiveTest {
 protected:
  void SetUp() override {
    ReceiveTest::SetUp();
    ns = zuna_testing::UniqueNetnsName("zrec-");
    ASSERT_EQ(sh("ip netns add " + ns), 0) << "cannot make a network namespace (root and iproute2 needed)";
    // TearDown runs even after a failed assertion in SetUp, so this flag and home record how far
    // the setup got and what has to be undone.
    made = true;
    ASSERT_EQ(sh("ip -n " + ns + " link set lo up"), 0);
    // Opened before the switch, since afterwards the same path would name the new namespace and
    // there would be no way back.
    home = ::open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(home, 0);
    int fd = ::open(("/run/netns/" + ns).c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    // The main thread (whose /proc/net the reachability reads) enters the namespace.
    ASSERT_EQ(::setns(fd, CLONE_NEWNET), 0);
    ::close(fd);
    ui::Application::resetForTesting();
    window = std::make_shared<ui::Window>(ui::Rect(0, 0, 375, 667));
  }
  void TearDown() override {
    if (DQService::exists()) DQService::sharedService().joinWorkers();
    window.reset();
    platform::RunLoop::main().runPending();
    // The thread returns to its first namespace before the test's own is deleted, so that it does
    // not keep the deleted one alive.
    if (home >= 0) {
      (void)::setns(home, CLONE_NEWNET);
      ::close(home);
    }
    if (made) sh("ip netns del " + ns);
    ReceiveTest::TearDown();
  }
  std::string ns;
  bool made = false;
  int home = -1;
  std::shared_ptr<ui::Window> window;
};

TEST_F(RecentsBannerNetns, LoopbackAloneShowsTheBannerADefaultRouteHidesIt) {
  // Started after SetUp has switched the thread, so the routes it watches are those of the
  // namespace.
  platform::RouteWatcher watcher(platform::RunLoop::main());
  ASSERT_TRUE(watcher.start());
  auto& loop = platform::RunLoop::main();
  // Waits for the disconnected state before the page is built, so that the page starts out with
  // it.
  ASSERT_TRUE(loop.runUntil([] { return platform::ReachabilityMonitor::status() == platform::NetworkStatus::NotReachable; }, 30s));
  auto page = std::make_shared<RecentCallController>();
  auto tabs = std::make_shared<ui::TabBarController>();
  tabs->setViewControllers({std::make_shared<ui::NavigationController>(page)});
  window->setRootViewController(tabs);
  window->makeKeyAndVisible();
  ui::Driver driver;
  driver.settle();
  EXPECT_EQ(page->navigationItem().title(), "Recents(disconnected)");
  ASSERT_NE(page->networkView(), nullptr);

  // The order matters: the pair must exist before its ends are brought up, and dz0 needs its
  // address before the default route, whose gateway lies in that subnet. Nothing answers at the
  // gateway; the route alone is enough.
  for (const std::string& c : {"ip -n " + ns + " link add dz0 type veth peer name dz1", "ip -n " + ns + " link set dz1 up",
                               "ip -n " + ns + " link set dz0 up", "ip -n " + ns + " addr add 198.51.100.2/24 dev dz0",
                               "ip -n " + ns + " route add default via 198.51.100.1 dev dz0"}) {
    ASSERT_EQ(sh(c), 0) << c;
  }
  // The page is not reopened, so the banner has to go through the route change itself.
  ASSERT_TRUE(loop.runUntil([&] { return page->networkView() == nullptr; }, 30s));
  EXPECT_EQ(page->navigationItem().title(), "Recents");
  EXPECT_EQ(page->tableView()->tableHeaderView(), nullptr);
}

}  // namespace
