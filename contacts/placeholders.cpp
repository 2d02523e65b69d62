// Placeholder pages of the contacts subsystem and the phone shell.
#include "contacts/placeholders.h"

#include <vector>

#include "messaging/placeholders.h"
#include "settings/navigation_controller.h"
#include "ui/window.h"

XDTabBarController::XDTabBarController() {
  struct Tab {
    const char* title;
    int tag;
  };
  std::vector<ui::ViewControllerPtr> tabs;
  for (Tab t : {Tab{"Messages", 101}, Tab{"Friends", 102}, Tab{"MultiCall", 103}, Tab{"Me", 104}}) {
    auto page = std::make_shared<ui::ViewController>();
    page->setTitle(t.title);
    auto nav = std::make_shared<OrientationRespectfulNavigationController>(page);
    nav->setTabBarItem(ui::TabBarItem(t.title, ui::Image(), t.tag));
    tabs.push_back(nav);
  }
  setViewControllers(tabs);
  // Placeholder pages show their title.
  for (auto& t : tabs) {
    auto nav = std::static_pointer_cast<ui::NavigationController>(t);
    fillPlaceholderPage(*nav->topViewController(), nav->topViewController()->title());
  }
}

std::shared_ptr<ui::NavigationController> XDTabBarController::currentController() const {
  return std::dynamic_pointer_cast<ui::NavigationController>(selectedViewController());
}

void XDTabBarController::showMsgBoard(const nlohmann::json& dic) {
  auto nav = currentController();
  if (!nav || !dic.is_object() || !dic.contains("idx") || !dic["idx"].is_number_integer()) return;
  nav->popToRootViewController(false);
  auto chat = std::make_shared<MsgPageBoard>();
  chat->setCurrentUserIdx(dic["idx"].get<int32_t>());
  nav->pushViewController(chat, true);
}
