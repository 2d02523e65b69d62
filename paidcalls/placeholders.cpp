// Placeholder pages of the tablet's right pane.
#include "paidcalls/placeholders.h"

#include "settings/me_tab.h"
#include "ui/window.h"

RightTabBarViewController::RightTabBarViewController() {
  auto page = [](const char* title) {
    auto p = std::make_shared<ui::ViewController>();
    fillPlaceholderPage(*p, title);
    return p;
  };
  setViewControllers({std::make_shared<UserPagePadController>(), page("Calls"), page("Radio"), makeTabPage("Settings"),
                      std::make_shared<XHAlbumTableViewController>()});
}

std::shared_ptr<XHAlbumTableViewController> RightTabBarViewController::albumPage() const {
  if (viewControllers().size() < 5) return nullptr;
  return std::dynamic_pointer_cast<XHAlbumTableViewController>(viewControllers()[4]);
}
