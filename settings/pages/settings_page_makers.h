// Pages the settings pages open by class name. Pages of subsystems that are not built yet open as
// placeholders naming their page.
#pragma once

#include <functional>
#include <string>

#include "ui/view_controller.h"

class SettingsPageMakers {
 public:
  using Maker = std::function<ui::ViewControllerPtr()>;
  // Registers the maker of the page of class |name|, replacing an earlier one. Main thread.
  static void add(const std::string& name, Maker maker);
  // The page of class |name|: its maker's page, or a placeholder page titled |name|.
  static ui::ViewControllerPtr make(const std::string& name);
  static void resetForTesting();
};
