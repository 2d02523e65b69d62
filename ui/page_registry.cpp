// The registry of pages opened by name.
#include "ui/page_registry.h"

#include <map>
#include <sstream>

#include "ui/application.h"
#include "ui/driver.h"
#include "ui/main_thread.h"
#include "ui/navigation_controller.h"
#include "ui/window.h"

namespace ui {

namespace {

// Maps page names to makers and opens a page from a console line: command splits the line into
// words, and open finds the maker, builds the page and shows it. Errors come back as text, and an
// empty string means success. The map is created on first use, so makers can be added during
// static initialization in any order.
std::map<std::string, PageRegistry::Maker>& makers() {
  static std::map<std::string, PageRegistry::Maker> all;
  return all;
}

}  // namespace

void PageRegistry::add(const std::string& name, Maker maker) { makers()[name] = std::move(maker); }

std::vector<std::string> PageRegistry::names() {
  std::vector<std::string> out;
  for (auto& [name, maker] : makers()) out.push_back(name);
  return out;
}

void PageRegistry::resetForTesting() { makers().clear(); }

std::string PageRegistry::open(const std::string& name, const std::vector<std::string>& args) {
  UI_ASSERT_MAIN_THREAD();
  auto it = makers().find(name);
  if (it == makers().end()) return "page: no page \"" + name + "\" (page lists them)";
  // Checked before the maker runs, so no page is built when there is nowhere to show it.
  Window* key = Application::shared().keyWindow();
  if (!key || key->controllerStack().empty()) return "page: no screen to open it on";
  auto page = it->second(args);
  if (!page) return "page: " + name + " could not be made from those arguments";
  Driver driver;
  ViewController* top = driver.topViewController();
  if (NavigationController* nav = top ? top->navigationController() : nullptr) {
    nav->pushViewController(page, true);
  } else {
    key->controllerStack().back()->present(page, true);
  }
  driver.settle();
  return {};
}

std::string PageRegistry::command(const std::string& line) {
  std::istringstream in(line);
  std::string name, word;
  in >> name;
  if (name.empty()) {
    std::string list;
    for (auto& n : names()) list += (list.empty() ? "" : "\n") + n;
    return list.empty() ? "page: no pages" : list;
  }
  // Words split at whitespace, so an argument can't contain a space: "demo a b" opens demo with a
  // and b.
  std::vector<std::string> args;
  while (in >> word) args.push_back(word);
  return open(name, args);
}

}  // namespace ui
