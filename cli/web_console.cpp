#include "cli/web_console.h"

#include <charconv>
#include <functional>
#include <memory>

#include "cli/console.h"
#include "settings/widgets/web_pages.h"
#include "ui/application.h"
#include "ui/driver.h"
#include "ui/view_controller.h"
#include "ui/web_view.h"
#include "ui/window.h"

namespace cli {
namespace {

bool shownView(const ui::View& v) { return !v.hidden() && v.alpha() > 0.01; }

// The frontmost shown view of type T in |root|'s tree (later subviews lie in front).
template <typename T>
std::shared_ptr<T> frontmostIn(const ui::ViewPtr& root) {
  if (!root || !shownView(*root)) return nullptr;
  const auto subs = root->subviews();
  for (auto it = subs.rbegin(); it != subs.rend(); ++it)
    if (auto found = frontmostIn<T>(*it)) return found;
  return std::dynamic_pointer_cast<T>(root);
}

// The frontmost shown view of type T on the page a person looks at.
template <typename T>
std::shared_ptr<T> frontmostOnScreen() {
  ui::Driver driver;
  if (ui::ViewController* top = driver.topViewController())
    if (auto found = frontmostIn<T>(top->view())) return found;
  if (ui::Window* key = ui::Application::shared().keyWindow()) return frontmostIn<T>(key->self());
  return nullptr;
}

std::optional<size_t> wholeNumber(const std::string& word) {
  size_t v = 0;
  auto [end, ec] = std::from_chars(word.data(), word.data() + word.size(), v);
  if (word.empty() || ec != std::errc() || end != word.data() + word.size()) return std::nullopt;
  return v;
}

std::string link(const std::string& args) {
  auto n = wholeNumber(args);
  if (!n || *n == 0) return "link: the number of a link, from 1 (the page shows them as [n])";
  auto web = frontmostOnScreen<ui::WebView>();
  if (!web) return "link: no web page is shown";
  if (*n > web->page().links.size()) {
    return "link: the page has " + std::to_string(web->page().links.size()) + " link(s), no [" + args + "]";
  }
  web->followLink(*n);
  ui::Driver().settle();
  return {};
}

}  // namespace

void addWebCommands(Console& console) {
  installWebLoader();
  registerWebPages();
  console.addCommand("link", "link <n>             follow link [n] of the web page shown", link);
}

}  // namespace cli
