// The tab pages the settings pages fill.
#include "settings/me_tab.h"

#include <map>

#include "settings/placeholder_page.h"

namespace {

// Keeps one page maker per tab name and builds pages from them; the map is created on first use,
// so a maker can be installed at any point of start-up.
std::map<std::string, std::function<ui::ViewControllerPtr()>>& tabMakers() {
  static std::map<std::string, std::function<ui::ViewControllerPtr()>> makers;
  return makers;
}

}  // namespace

void setTabPageMaker(const std::string& tab, std::function<ui::ViewControllerPtr()> maker) {
  tabMakers()[tab] = std::move(maker);
}

ui::ViewControllerPtr makeTabPage(const std::string& tab) {
  if (auto it = tabMakers().find(tab); it != tabMakers().end() && it->second) {
    // A maker that returns null gets the placeholder too.
    if (auto page = it->second()) return page;
  }
  return std::make_shared<NamedPlaceholderPage>(tab);
}
