// What the tests of the room's video call view share: the manual clock and a fresh main loop,
// application, settings and view state for each test, and camera pictures to render.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "kwvoip/media/ms_camera.h"
#include "kwvoip/media/ms_video.h"
#include "platform/clock.h"
#include "platform/device.h"
#include "platform/run_loop.h"
#include "store/preference.h"
#include "ui/application.h"
#include "ui/window.h"
#include "video/ard_video_call_view.h"

namespace call_view_test {

// Camera |back|'s picture |n| at w × h, I420.
inline RTCVideoFrame cameraPicture(int w, int h, int n, bool back) {
  RTCVideoFrame f{w, h, std::vector<uint8_t>(static_cast<size_t>(w * h * 3 / 2))};
  uint8_t* y = f.i420.data();
  YuvPicture pic{w, h, {y, y + w * h, y + w * h + w * h / 4, nullptr}, {w, w / 2, w / 2, 0}};
  ms_camera_draw(&pic, n, back);
  return f;
}

// On a 375 × 667 phone unless a test says otherwise; |view| and |window| go before the loop.
class CallViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    clock = std::make_shared<platform::ManualClock>();
    platform::Clock::setCurrent(clock);
    platform::RunLoop::resetMainForTesting();
    ui::Application::resetForTesting();
    Preference::resetForTesting();
    ARDVideoCallView::resetForTesting();
    platform::Device::setState(platform::Device::phone());
    ui::Screen::main().setBounds(ui::Rect(0, 0, 375, 667));
  }
  void TearDown() override {
    view.reset();
    window.reset();
    platform::RunLoop::main().runPending();
    ARDVideoCallView::resetForTesting();
    ui::Application::resetForTesting();
    platform::Device::setState(platform::Device::phone());
    ui::Screen::main().setBounds(ui::Rect(0, 0, 375, 667));
    platform::RunLoop::resetMainForTesting();
    platform::Clock::setCurrent(nullptr);
  }
  // A key window of the screen's size with a plain root page.
  void showWindow() {
    window = std::make_shared<ui::Window>(ui::Screen::main().bounds());
    window->setRootViewController(std::make_shared<ui::ViewController>());
    window->makeKeyAndVisible();
  }

  std::shared_ptr<platform::ManualClock> clock;
  std::shared_ptr<ARDVideoCallView> view;
  std::shared_ptr<ui::Window> window;
};

}  // namespace call_view_test
