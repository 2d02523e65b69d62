// The fixture of the account screens' tests: a manual clock, a fresh main loop, a home folder of
// the test's own, fresh settings and a phone window with a navigation controller; and the first
// four alone, which the other account fixtures start from.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include "account/dq_image_picker.h"
#include "account/profile_completion.h"
#include "account/xd_login_view_controller.h"
#include "account/xd_region_view_controller.h"
#include "platform/clock.h"
#include "platform/log.h"
#include "platform/paths.h"
#include "platform/run_loop.h"
#include "service/dq_service.h"
#include "settings/navigation_controller.h"
#include "store/preference.h"
#include "ui/application.h"
#include "ui/driver.h"
#include "ui/shared_alerts.h"
#include "ui/window.h"
#include "utils/preferred_languages.h"

// A manual clock, a fresh main loop and application, and an empty home folder |home| of the
// test's own (|homeName| under the temporary folder) as the root of the paths, with fresh
// settings; leave() removes the folder and gives the clock back.
struct AccountSandbox {
  void enter(const std::string& homeName) {
    clock = std::make_shared<platform::ManualClock>();
    platform::Clock::setCurrent(clock);
    platform::RunLoop::resetMainForTesting();
    platform::RunLoop::main();
    home = std::filesystem::temp_directory_path() / homeName;
    std::filesystem::remove_all(home);
    std::filesystem::create_directories(home);
    platform::Paths::setRootForTesting(home);
    Preference::resetForTesting();
    ui::Application::resetForTesting();
  }
  void leave() {
    Preference::resetForTesting();
    platform::Paths::setRootForTesting({});
    std::error_code ec;  // a test may have locked the inbox
    std::filesystem::permissions(home / "Library" / "inbox", std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(home, ec);
    platform::Clock::setCurrent(nullptr);
  }

  std::shared_ptr<platform::ManualClock> clock;
  std::filesystem::path home;
};

class AccountScreenTest : public ::testing::Test, protected AccountSandbox {
 protected:
  void SetUp() override {
    enter("zuna-account-test-" + std::to_string(::getpid()) + "-" +
          ::testing::UnitTest::GetInstance()->current_test_info()->name());
    platform::Log::setCaptureForTesting(&logText);
    DQServiceHooks h;
    h.sleep = [](std::stop_token, double) {};
    DQService::setHooks(h);
    XDLoginViewController::setLaunchUserPage([this] { ++launches; });
    ProfileCompletion::setChannelLogin([this] { ++channelLogins; });
    DQImagePicker::resetForTesting();
    PreferredLanguages::setForTesting({"en-US"});
  }
  void TearDown() override {
    window.reset();
    nav.reset();
    ui::Application::resetForTesting();
    DQService::resetForTesting();
    DQService::setHooks({});
    XDLoginViewController::setLaunchUserPage(nullptr);
    ProfileCompletion::setChannelLogin(nullptr);
    DQImagePicker::resetForTesting();
    PreferredLanguages::setForTesting({});
    RegionLists::setResourceDirectory(std::nullopt);
    platform::Log::setCaptureForTesting(nullptr);
    leave();
  }

  // Shows |root| in a navigation controller in a 375 × 667 key window.
  void show(std::shared_ptr<ui::ViewController> root) {
    window = std::make_shared<ui::Window>(ui::Rect(0, 0, 375, 667));
    nav = std::make_shared<OrientationRespectfulNavigationController>(std::move(root));
    window->setRootViewController(nav);
    window->makeKeyAndVisible();
    driver.settle();
  }
  // Lets |d| of manual time pass on the main loop, then settles the screen.
  void pass(std::chrono::milliseconds d) {
    platform::RunLoop::main().advance(d);
    driver.settle();
  }
  // Taps |key| and lets the 0.5 s flip end.
  void tapAndFlip(const std::string& key) {
    ASSERT_TRUE(driver.tap(key)) << driver.lastError();
    pass(std::chrono::milliseconds(500));
  }
  std::string alertMessage() {
    auto a = driver.visibleAlert();
    return a && a->message() ? *a->message() : std::string();
  }
  void closeAlert(const std::string& buttonKey) {
    ASSERT_TRUE(driver.chooseAlertAction(ui::localizedText(buttonKey))) << driver.lastError();
    driver.settle();
  }

  std::string logText;
  std::shared_ptr<ui::Window> window;
  std::shared_ptr<OrientationRespectfulNavigationController> nav;
  ui::Driver driver;
  int launches = 0;
  int channelLogins = 0;
};
