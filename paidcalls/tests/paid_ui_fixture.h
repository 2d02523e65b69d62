// The paid-call pages' test ground: a fresh settings store and main loop on the test clock, a
// phone screen, and a window with a navigation stack to show a page in.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "paidcalls/dq_currency.h"
#include "paidcalls/paid_call_flow.h"
#include "platform/clock.h"
#include "settings/widgets/web_image_view.h"
#include "platform/paths.h"
#include "platform/reachability.h"
#include "platform/run_loop.h"
#include "platform/threads.h"
#include "store/preference.h"
#include "ui/application.h"
#include "ui/driver.h"
#include "ui/navigation_controller.h"
#include "ui/pasteboard.h"
#include "ui/window.h"
#include "utils/dq_telephony.h"

class PaidUiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::Clock::setCurrent(clock);
    platform::RunLoop::resetMainForTesting();
    platform::RunLoop::main();
    home = std::filesystem::temp_directory_path() /
           ("zuna-paidui-" + std::to_string(::getpid()) + "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(home);
    std::filesystem::create_directories(home);
    platform::Paths::setRootForTesting(home);
    Preference::resetForTesting();
    ui::Application::resetForTesting();
    ui::Pasteboard::generalPasteboard().resetForTesting();
    DQTelephony::setIsPhone(true);
    DQCurrency::sharedCurrency().resetForTesting();
    // Flags and banners: no picture comes, nothing leaves for the network.
    DQWebImageView::setFetcher([](const std::string&) { return std::optional<std::string>(); });
  }
  void TearDown() override {
    window.reset();
    nav.reset();
    // A currency request on its way completes before the settings go.
    platform::RunLoop::main().runUntil([] { return !DQCurrency::sharedCurrency().euroRequestInFlight(); },
                                       std::chrono::seconds(20));
    ui::Screen::main().setBounds(ui::Rect(0, 0, 375, 667));
    // Flag loads still queued fetch through the stand-in, not over the network after it goes.
    platform::WorkerPool::global().waitIdle();
    DQWebImageView::setFetcher(nullptr);
    ui::Application::resetForTesting();
    Preference::resetForTesting();
    platform::Paths::setRootForTesting({});
    std::error_code ec;
    std::filesystem::remove_all(home, ec);
    platform::Clock::setCurrent(nullptr);
  }
  void show(std::shared_ptr<ui::ViewController> root, double height = 667) {
    ui::Screen::main().setBounds(ui::Rect(0, 0, 375, height));
    window = std::make_shared<ui::Window>(ui::Rect(0, 0, 375, height));
    nav = std::make_shared<ui::NavigationController>(std::move(root));
    window->setRootViewController(nav);
    window->makeKeyAndVisible();
    driver.settle();
  }
  // Moves the test clock on, firing what falls due, and lets the screens settle.
  void advance(std::chrono::milliseconds d) {
    platform::RunLoop::main().advance(d);
    driver.settle();
  }

  std::shared_ptr<platform::ManualClock> clock = std::make_shared<platform::ManualClock>();
  std::filesystem::path home;
  std::shared_ptr<ui::Window> window;
  std::shared_ptr<ui::NavigationController> nav;
  ui::Driver driver;
};

// A default route that is up unless a test takes it down.
struct FixedRoute : platform::Reachability {
  bool up = true;
  std::optional<platform::ReachabilityFlags> defaultRouteFlags() const override {
    if (!up) return std::nullopt;
    return platform::ReachabilityFlags{true, false, platform::InterfaceKind::Other, "eth0"};
  }
};

// The pads' ground: the network up, a credit of 5.00, the calls placed and the tones played kept
// instead of reaching the call side.
class PaidPadTest : public PaidUiTest {
 protected:
  void SetUp() override {
    PaidUiTest::SetUp();
    platform::Reachability::setCurrent(route);
    auto& hooks = PaidCallHooks::get();
    hooks = {};
    hooks.placeCall = [this](const PaidCallRequest& r) {
      calls.push_back(r);
      return true;
    };
    hooks.playSystemSound = [this](int id) { tones.push_back(id); };
    Preference::writeFloatWithVal("Credit", 5.0f);
  }
  void TearDown() override {
    PaidCallHooks::get() = {};
    platform::Reachability::setCurrent(nullptr);
    PaidUiTest::TearDown();
  }
  void key(const std::string& digits) {
    for (char c : digits) ASSERT_TRUE(driver.tap(std::string("num") + c + "Btn")) << driver.lastError();
  }

  std::shared_ptr<FixedRoute> route = std::make_shared<FixedRoute>();
  std::vector<PaidCallRequest> calls;
  std::vector<int> tones;
};
