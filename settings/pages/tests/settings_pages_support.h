// Shared fixture of the settings pages' tests: a sandbox home, a manual clock, a fresh main loop
// and a shown phone window, with the pages' outside effects recorded instead of sent.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/device.h"
#include "platform/paths.h"
#include "platform/run_loop.h"
#include "platform/threads.h"
#include "settings/pages/settings_actions.h"
#include "store/preference.h"
#include "store/users.h"
#include "ui/application.h"
#include "ui/driver.h"
#include "ui/window.h"

namespace settings_test {

// Puts process-wide state into a known condition before each settings test and lets the test
// compare what the pages would have sent. Hooks installed during set-up append to vectors on the
// fixture, so a check is a plain comparison with a list of Sent values. Broadcasts run on tracked
// threads, so the vectors they fill share one mutex, and a test joins those threads before reading
// them. Tear-down starts with the same join, because the hooks capture the fixture itself.
struct Sent {
  int32_t peer;
  std::string content;
  bool operator==(const Sent&) const = default;
};

class SettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    clock = std::make_shared<platform::ManualClock>();
    platform::Clock::setCurrent(clock);
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    // Suite name, test name and process id keep the directories of tests running in parallel
    // processes apart.
    home = std::filesystem::temp_directory_path() /
           ("zuna-settings-" + std::string(info->test_suite_name()) + "-" + info->name() + "-" +
            std::to_string(::getpid()));
    std::filesystem::remove_all(home);
    std::filesystem::create_directories(home);
    platform::Paths::setRootForTesting(home);
    Preference::resetForTesting();
    platform::RunLoop::resetMainForTesting();
    platform::RunLoop::main();
    platform::Device::setState(platform::Device::phone());
    ui::Application::resetForTesting();
    AllUsers::resetForTesting();
    window = std::make_shared<ui::Window>(ui::Rect(0, 0, 375, 667));
    window->makeKeyAndVisible();
    SettingsActions::Hooks h;
    h.send200 = [this](int32_t peer, const std::string& c) { record(mood, {peer, c}); };
    h.send800 = [this](int32_t peer, int32_t id, const std::string& c) {
      // The id is required to be 0 but not recorded, so an entry in names holds just the peer and
      // the content.
      EXPECT_EQ(id, 0);
      record(names, {peer, c});
    };
    // Notes the requested length and returns at once, so a broadcast that spaces out its messages
    // does not slow the test down.
    h.pause = [this](platform::Duration d) {
      std::lock_guard lock(mu);
      gaps.push_back(d);
    };
    h.uploadPhoto = [this] { ++uploads; };
    h.updateProfile = [this] { ++profileUpdates; };
    h.alert = [this](const std::string& title, const std::string& message) {
      alerts.push_back(title + " / " + message);
    };
    SettingsActions::setHooks(h);
  }
  void TearDown() override {
    // Has to come first: a broadcast thread still running could call a hook that writes into the
    // fixture's vectors after they are gone.
    platform::TrackedThreads::joinAll();
    SettingsActions::resetForTesting();
    window.reset();
    platform::RunLoop::main().runPending();
    ui::Application::resetForTesting();
    AllUsers::resetForTesting();
    platform::RunLoop::resetMainForTesting();
    Preference::resetForTesting();
    platform::Paths::setRootForTesting({});
    std::error_code ec;
    // With an error code the removal reports a failure through ec instead of throwing out of the
    // tear-down.
    std::filesystem::remove_all(home, ec);
    platform::Clock::setCurrent(nullptr);
  }

  void record(std::vector<Sent>& to, Sent s) {
    std::lock_guard lock(mu);
    to.push_back(std::move(s));
  }
  // A user of the list.
  void addUser(int32_t idx, int32_t groupId, int32_t type, int32_t status) {
    auto u = std::make_shared<ZunaUser>();
    u->setIdx(idx);
    u->setGroupId(groupId);
    u->setType(type);
    u->setStatus(status);
    u->setNickname("user" + std::to_string(idx));
    // The user is filled in before the lock is taken, so another thread that reads the list under
    // the lock finds it complete.
    DQLock::lockUsers().lock();
    AllUsers::getList().push_back(u);
    DQLock::lockUsers().unlock();
  }
  // Replaces a file already at |p|. The temporary stream is closed at the end of its statement, so
  // the content is written out before the function returns.
  static void writeFile(const std::filesystem::path& p, const std::string& body = "x") {
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << body;
  }
  // Moves the manual clock on by |ms| milliseconds, firing what falls due.
  void advanceMs(int64_t ms) { platform::RunLoop::main().advance(std::chrono::milliseconds(ms)); }
  // Waits for the broadcasts' threads.
  void joinBroadcasts() { platform::TrackedThreads::joinAll(); }

  std::shared_ptr<platform::ManualClock> clock;
  std::filesystem::path home;
  std::shared_ptr<ui::Window> window;
  ui::Driver driver;
  // Guards mood, names and gaps.
  std::mutex mu;
  std::vector<Sent> mood, names;
  std::vector<platform::Duration> gaps;
  std::vector<std::string> alerts;
  int uploads = 0, profileUpdates = 0;
};

}  // namespace settings_test
