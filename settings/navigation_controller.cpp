// The application's navigation controllers.
#include "settings/navigation_controller.h"

// Styles the bar and hides the tab bar before handing over to the base push; the first page of an
// empty stack is left unchanged.
void OrientationRespectfulNavigationController::pushViewController(ui::ViewControllerPtr vc, bool animated) {
  if (vc && !viewControllers().empty()) vc->setHidesBottomBarWhenPushed(true);
  navigationBar().setTitleColor(ui::Color::black());
  navigationBar().setBarTintColor(ui::Color::rgb255(236, 240, 241));
  ui::NavigationController::pushViewController(std::move(vc), animated);
}
