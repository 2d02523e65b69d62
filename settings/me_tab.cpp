// The Me tab's page.
#include "settings/me_tab.h"

#include "settings/placeholder_page.h"

namespace {

std::function<ui::ViewControllerPtr()>& meTabMaker() {
  static std::function<ui::ViewControllerPtr()> maker;
  return maker;
}

}  // namespace

void setMeTabMaker(std::function<ui::ViewControllerPtr()> maker) { meTabMaker() = std::move(maker); }

ui::ViewControllerPtr makeMeTabPage() {
  if (meTabMaker()) {
    if (auto page = meTabMaker()()) return page;
  }
  return std::make_shared<NamedPlaceholderPage>("Me");
}
