// The engine bridge with the real call core registers each SIP mode's account at the development
// SIP server: the own account over TLS (certificate checked against the test CA), "**<index>" and
// the web-call account over UDP; a wrong password is reported as "LINE_NOTIF" "12". Time on the
// main loop is a manual clock: each 100 ms it moves runs one core step.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "calls/tovo_manager.h"
#include "devserver/tests/sip/dev_sip_stack.h"
#include "platform/clock.h"
#include "platform/config.h"
#include "platform/log.h"
#include "platform/notification_center.h"
#include "platform/paths.h"
#include "platform/run_loop.h"
#include "store/preference.h"

namespace {

using namespace std::chrono_literals;

class TovoRegistrar : public ::testing::Test {
 protected:
  devserver::DevSipStack servers;
  devserver::OnAirServerProcess& http = servers.http;
  devserver::DevSipServer& sip = servers.sip;
  std::shared_ptr<platform::ManualClock> clock = std::make_shared<platform::ManualClock>();
  std::filesystem::path root;
  std::string logs;
  std::vector<std::string> lineNotifs;
  std::unique_ptr<platform::ScopedObserver> observer;

  void SetUp() override {
    std::string tmpl = ::testing::TempDir() + "zuna-tovo-peer-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    root = tmpl;
    platform::Paths::setRootForTesting(root);
    Preference::resetForTesting();
    platform::Clock::setCurrent(clock);
    platform::RunLoop::resetMainForTesting();
    platform::Log::setCaptureForTesting(&logs);
    auto config = std::make_shared<platform::Config>();
    ASSERT_TRUE(config->apply("sip.ca.file = " + http.caFile().string() + "\n").empty());
    platform::Config::setCurrent(config);
    TovoManager::resetForTesting();
    auto& center = platform::NotificationCenter::defaultCenter();
    observer = std::make_unique<platform::ScopedObserver>(
        center, center.addObserver("LINE_NOTIF", [this](const platform::Notification& n) {
          lineNotifs.push_back(n.userInfo.get<std::string>());
        }));
    http.addUsers(nlohmann::json::array({{{"idx", 1001}, {"id", "anna.tester"}, {"password", "pw-anna-1"}}}));
    Preference::writeIntWithVal("myIDX", 1001);
    Preference::writeStringWithVal("myUsername", "anna.tester");
    Preference::writeStringWithVal("myPassword", "pw-anna-1");
    Preference::writeStringWithVal("mySipAddress", sip.tlsHost());
    Preference::writeStringWithVal("myFreeswitchAddress", sip.udpHost());
  }
  void TearDown() override {
    if (TovoManager::runningCore()) TovoManager::instance().destroyLibtovovoip();
    TovoManager::resetForTesting();
    observer.reset();
    platform::RunLoop::resetMainForTesting();
    platform::Clock::setCurrent(nullptr);
    platform::Config::setCurrent(nullptr);
    platform::Log::setCaptureForTesting(nullptr);
    Preference::resetForTesting();
    platform::Paths::setRootForTesting({});
    std::filesystem::remove_all(root);
  }

  // Moves the main loop's clock on 100 ms at a time (one core step each) until a registration
  // report came, at most |steps| times; the network gets a moment of real time between steps.
  bool stepUntilReport(int steps) {
    auto& loop = platform::RunLoop::main();
    for (int i = 0; i < steps && lineNotifs.empty(); ++i) {
      loop.advance(100ms);
      loop.runUntil([this] { return !lineNotifs.empty(); }, 20ms);
    }
    return !lineNotifs.empty();
  }
};

TEST_F(TovoRegistrar, EachModesAccountRegistersAtTheDevelopmentServer) {
  struct Case {
    int mode;
    std::string password;
    std::vector<std::string> notifs;
    bool registered;
  } cases[] = {
      {0, "pw-anna-1", {"1"}, true},
      {2, "pw-anna-1", {"1"}, true},
      {0, "not-her-password", {"12"}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("mode " + std::to_string(c.mode) + " password " + c.password);
    Preference::writeStringWithVal("myPassword", c.password);
    lineNotifs.clear();
    auto& m = TovoManager::instance();
    m.mVoipType = c.mode;
    m.startLibtovovoip();
    ASSERT_NE(TovoManager::runningCore(), nullptr);
    EXPECT_TRUE(stepUntilReport(300)) << sip.log();
    EXPECT_EQ(lineNotifs, c.notifs);
    EXPECT_EQ(TovoManager::isRegistered(), c.registered);
    TovoManager::instance().destroyLibtovovoip();
    EXPECT_EQ(TovoManager::runningCore(), nullptr);
  }
  EXPECT_EQ(logs.find("pw-anna-1"), std::string::npos) << "a password reached the log";
}

}  // namespace
