// A phone's screen for the page tests: the device a phone, a key window of its size holding a
// navigation stack over an empty home page.
#pragma once

#include <memory>

#include "platform/device.h"
#include "ui/navigation_controller.h"
#include "ui/window.h"

namespace messaging_test {

inline void showPhoneStack(std::shared_ptr<ui::Window>& window, std::shared_ptr<ui::ViewController>& home,
                           std::shared_ptr<ui::NavigationController>& nav) {
  platform::Device::setState(platform::Device::phone());
  window = std::make_shared<ui::Window>(ui::Rect(0, 0, 375, 667));
  home = std::make_shared<ui::ViewController>();
  nav = std::make_shared<ui::NavigationController>(home);
  window->setRootViewController(nav);
  window->makeKeyAndVisible();
}

}  // namespace messaging_test
