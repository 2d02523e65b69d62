// The set-up the call-control tests share: a settings store under a fresh directory, the manual
// clock on a fresh main loop, the log captured, a fresh engine bridge over the recording VoIP
// library, and the "LINE_NOTIF" codes posted.
#pragma once

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "calls/testing/recording_voip.h"
#include "calls/tovo_manager.h"
#include "platform/clock.h"
#include "platform/log.h"
#include "platform/notification_center.h"
#include "platform/paths.h"
#include "platform/run_loop.h"
#include "store/preference.h"

namespace calltest {

// Gives each case a private world and takes it apart again. SetUp points the process-wide services
// (paths, settings, clock, main loop, log) at fresh state, installs the recording library, then
// writes one account's settings; start() brings the engine bridge up on top of them. Log text and
// "LINE_NOTIF" codes collect in members for the case to read. Cases must call start() after
// changing a setting they want the bridge to start with.
class CallFixture : public ::testing::Test {
 protected:
  std::shared_ptr<platform::ManualClock> clock = std::make_shared<platform::ManualClock>();
  std::filesystem::path root;
  std::string logs;
  std::vector<std::string> lineNotifs;
  std::unique_ptr<platform::ScopedObserver> observer;
  std::unique_ptr<RecordingVoip> voip;

  void SetUp() override {
    std::string tmpl = ::testing::TempDir() + "zuna-calls-XXXXXX";
    // mkdtemp replaces the X's inside tmpl itself, so tmpl names the real directory afterwards. A
    // failure leaves SetUp here, with root still empty.
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    root = tmpl;
    platform::Paths::setRootForTesting(root);
    Preference::resetForTesting();
    platform::Clock::setCurrent(clock);
    platform::RunLoop::resetMainForTesting();
    platform::RunLoop::main();  // this thread is the main thread
    platform::Log::setCaptureForTesting(&logs);
    TovoManager::resetForTesting();
    voip = std::make_unique<RecordingVoip>();
    auto& center = platform::NotificationCenter::defaultCenter();
    observer = std::make_unique<platform::ScopedObserver>(
        center, center.addObserver("LINE_NOTIF", [this](const platform::Notification& n) {
          lineNotifs.push_back(n.userInfo.get<std::string>());
        }));
    Preference::writeIntWithVal("myIDX", 1234);
    Preference::writeStringWithVal("myUsername", "alice");
    Preference::writeStringWithVal("myPassword", "pw-alice-1");
    Preference::writeStringWithVal("mySipAddress", "127.0.0.1:5061");
    Preference::writeStringWithVal("myFreeswitchAddress", "gw.example.net:5060");
    Preference::writeStringWithVal("SipAccout", "web");
    // The key is "sip_" followed by the "web" just written under "SipAccout"; change the two
    // together.
    Preference::writeArrayWithVal("sip_web", nlohmann::json::array({"1234", "pw-web-9", "webcall.example.net"}));
  }
  void TearDown() override {
    // The bridge goes first, while the recording library's function table is still installed.
    TovoManager::resetForTesting();
    observer.reset();
    voip.reset();
    platform::RunLoop::resetMainForTesting();
    platform::Clock::setCurrent(nullptr);
    platform::Log::setCaptureForTesting(nullptr);
    Preference::resetForTesting();
    platform::Paths::setRootForTesting({});
    std::filesystem::remove_all(root);
  }

  TovoManager& start(int mode) {
    auto& m = TovoManager::instance();
    // Set before the start because coreModes() records the bridge's mode at each core_new.
    m.mVoipType = mode;
    m.startLibtovovoip();
    return m;
  }
};

}  // namespace calltest
