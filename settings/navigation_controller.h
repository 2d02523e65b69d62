// The application's navigation controller.
#pragma once

#include "ui/navigation_controller.h"

// The application's navigation controller: rotation follows its top controller.
class OrientationRespectfulNavigationController : public ui::NavigationController {
 public:
  using ui::NavigationController::NavigationController;
  bool shouldAutorotate() override;
  unsigned supportedInterfaceOrientations() override;
  ui::InterfaceOrientation preferredInterfaceOrientationForPresentation() override;
};
