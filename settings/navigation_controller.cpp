// The application's navigation controller: rotation follows its top controller.
#include "settings/navigation_controller.h"

bool OrientationRespectfulNavigationController::shouldAutorotate() {
  auto top = topViewController();
  return top ? top->shouldAutorotate() : true;
}

unsigned OrientationRespectfulNavigationController::supportedInterfaceOrientations() {
  auto top = topViewController();
  return top ? top->supportedInterfaceOrientations() : ui::ViewController::supportedInterfaceOrientations();
}

ui::InterfaceOrientation OrientationRespectfulNavigationController::preferredInterfaceOrientationForPresentation() {
  auto top = topViewController();
  return top ? top->preferredInterfaceOrientationForPresentation()
             : ui::ViewController::preferredInterfaceOrientationForPresentation();
}
