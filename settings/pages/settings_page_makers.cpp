// Pages by class name.
#include "settings/pages/settings_page_makers.h"

#include <map>

#include "settings/placeholder_page.h"

namespace {

// Keeps makers in a map built on first use, so registering one does not depend on the order in
// which static objects are initialised.
std::map<std::string, SettingsPageMakers::Maker>& makers() {
  static std::map<std::string, SettingsPageMakers::Maker> m;
  return m;
}

}  // namespace

void SettingsPageMakers::add(const std::string& name, Maker maker) { makers()[name] = std::move(maker); }

ui::ViewControllerPtr SettingsPageMakers::make(const std::string& name) {
  // An empty maker, or one that returns null, also ends at the placeholder.
  if (auto it = makers().find(name); it != makers().end() && it->second) {
    if (auto page = it->second()) return page;
  }
  return std::make_shared<NamedPlaceholderPage>(name);
}

void SettingsPageMakers::resetForTesting() { makers().clear(); }
