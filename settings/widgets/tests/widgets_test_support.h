// Shared fixture of the widget tests: a manual clock, a fresh main loop and application, a shown
// key window and a phone held in portrait.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <memory>

#include "platform/clock.h"
#include "platform/device.h"
#include "platform/run_loop.h"
#include "ui/application.h"
#include "ui/driver.h"
#include "ui/window.h"

namespace widgets_test {

class WidgetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    clock = std::make_shared<platform::ManualClock>();
    platform::Clock::setCurrent(clock);
    platform::RunLoop::resetMainForTesting();
    platform::RunLoop::main();
    platform::Device::setState(platform::Device::phone());
    ui::Application::resetForTesting();
    window = std::make_shared<ui::Window>(ui::Rect(0, 0, 375, 667));
    window->makeKeyAndVisible();
  }
  void TearDown() override {
    window.reset();
    platform::RunLoop::main().runPending();
    ui::Application::resetForTesting();
    platform::Device::setState(platform::Device::phone());
    platform::RunLoop::resetMainForTesting();
    platform::Clock::setCurrent(nullptr);
  }
  // Moves the manual clock on by |ms| milliseconds, firing what falls due.
  void advanceMs(int64_t ms) { platform::RunLoop::main().advance(std::chrono::milliseconds(ms)); }

  std::shared_ptr<platform::ManualClock> clock;
  std::shared_ptr<ui::Window> window;
  ui::Driver driver;
};

}  // namespace widgets_test
