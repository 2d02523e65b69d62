// A phone-sized key window whose root is a navigation stack, for the pages' tests.
#pragma once

#include <memory>

#include "ui/navigation_controller.h"
#include "ui/window.h"

struct ShownNavigation {
  ShownNavigation() {
    window->setRootViewController(nav);
    window->makeKeyAndVisible();
  }
  std::shared_ptr<ui::Window> window = std::make_shared<ui::Window>(ui::Rect(0, 0, 375, 667));
  std::shared_ptr<ui::NavigationController> nav =
      std::make_shared<ui::NavigationController>(std::make_shared<ui::ViewController>());
};
