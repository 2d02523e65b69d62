// The application's navigation controllers: the main stack and the portrait-only modal stack.
#pragma once

#include "ui/navigation_controller.h"

// The main stack: every push after the first hides the tab bar for the pushed page and gives the
// bar its colours (black title, bar tint 236/240/241); rotation follows the top controller and
// is always allowed to be asked. Thread: main thread only.
class OrientationRespectfulNavigationController : public ui::NavigationController {
 public:
  using ui::NavigationController::NavigationController;
  void pushViewController(ui::ViewControllerPtr vc, bool animated) override;
  bool shouldAutorotate() override { return true; }
};

// A stack for pages shown modally: portrait only, whatever its top page allows. Callers make it
// with a root page and present it. Thread: main thread only.
class NavigtionController : public ui::NavigationController {
 public:
  using ui::NavigationController::NavigationController;
  bool shouldAutorotateToInterfaceOrientation(ui::InterfaceOrientation o) const {
    return o == ui::InterfaceOrientation::Portrait;
  }
  bool shouldAutorotate() override { return false; }
  unsigned supportedInterfaceOrientations() override { return ui::InterfaceOrientationMaskPortrait; }
  ui::InterfaceOrientation preferredInterfaceOrientationForPresentation() override {
    return ui::InterfaceOrientation::Portrait;
  }
  // The back button of its root page: the stack goes away.
  void navBackBt() { dismiss(true); }
};
