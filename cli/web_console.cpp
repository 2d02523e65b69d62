/*
 * Adds console commands that follow a numbered link of the web page on screen, open the drawing
 * canvas, and save the canvas or the window as PNG. The link and canvas commands find their target
 * by searching the view tree from the front, first in the top view controller and then in the key
 * window. Both picture commands end in one shared writer, which checks the path, encodes, writes
 * and words the answer.
 */
#include "cli/web_console.h"

#include <charconv>
#include <cmath>
#include <functional>
#include <memory>
#include <optional>

#include "cli/console.h"
#include "http/files.h"
#include "settings/widgets/canvas_views.h"
#include "settings/widgets/web_pages.h"
#include "ui/canvas.h"
#include "ui/page_registry.h"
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
  // A hidden or nearly transparent view rules out its whole subtree, even when the views below it
  // are themselves marked as shown.
  if (!root || !shownView(*root)) return nullptr;
  const auto subs = root->subviews();
  for (auto it = subs.rbegin(); it != subs.rend(); ++it)
    if (auto found = frontmostIn<T>(*it)) return found;
  // The view itself is tried last, because its subviews are drawn over it: of two nested matches
  // the inner one wins.
  return std::dynamic_pointer_cast<T>(root);
}

// The frontmost shown view of type T on the page a person looks at.
template <typename T>
std::shared_ptr<T> frontmostOnScreen() {
  ui::Driver driver;
  if (ui::ViewController* top = driver.topViewController())
    if (auto found = frontmostIn<T>(top->view())) return found;
  // Reached when there is no top view controller, or when its view holds no shown T.
  if (ui::Window* key = ui::Application::shared().keyWindow()) return frontmostIn<T>(key->self());
  return nullptr;
}

std::optional<size_t> wholeNumber(const std::string& word) {
  size_t v = 0;
  // from_chars takes no sign or leading blank for an unsigned type and reports overflow through
  // ec. It stops quietly at the first non-digit, so "12a" reads as 12 and only the end check below
  // refuses it.
  auto [end, ec] = std::from_chars(word.data(), word.data() + word.size(), v);
  if (word.empty() || ec != std::errc() || end != word.data() + word.size()) return std::nullopt;
  return v;
}

std::string link(const std::string& args) {
  auto n = wholeNumber(args);
  if (!n || *n == 0) return "link: the number of a link, from 1 (the page shows them as [n])";
  auto web = frontmostOnScreen<ui::WebView>();
  if (!web) return "link: no web page is shown";
  // Links count from 1, so the number may equal the size: with 3 links, 3 is followed and 4 is
  // refused.
  if (*n > web->page().links.size()) {
    return "link: the page has " + std::to_string(web->page().links.size()) + " link(s), no [" + args + "]";
  }
  web->followLink(*n);
  ui::Driver().settle();
  return {};
}

std::string writePicture(const char* command, const ui::Picture& picture, const std::string& path) {
  if (path.empty()) return std::string(command) + " <png>: the file to write";
  auto png = picture.pngData();
  if (!png) return std::string(command) + ": nothing to write";
  if (!httpWriteFileAtomically(path, *png)) return std::string(command) + ": cannot write " + path;
  return std::string(command) + ": wrote " + path + " (" + std::to_string(picture.width()) + "x" +
         std::to_string(picture.height()) + ")";
}

std::string canvasSave(const std::string& path) {
  ui::Driver driver;
  // The doodle page supplies its own saved picture, so it is asked before any bare canvas is
  // looked for.
  if (auto* page = dynamic_cast<DoodlePage*>(driver.topViewController())) {
    return writePicture("canvas-save", page->savedPicture(), path);
  }
  auto canvas = frontmostOnScreen<quartView>();
  if (!canvas) return "canvas-save: no canvas is shown (doodle opens one)";
  ui::Picture picture = canvas->viewImage();
  // A canvas that yields no picture is still saved, as a blank one of its own size.
  if (!picture) picture = ui::Picture::blank(canvas->bounds().width(), canvas->bounds().height());
  return writePicture("canvas-save", picture, path);
}

std::string screenshot(const std::string& path) {
  ui::Window* key = ui::Application::shared().keyWindow();
  if (!key) return "screenshot: no window is shown";
  return writePicture("screenshot", ui::rasterizeWindow(*key), path);
}

}  // namespace

void addWebCommands(Console& console) {
  installWebLoader();
  registerWebPages();
  console.addCommand("link", "link <n>             follow link [n] of the web page shown", link);
  registerCanvasPages();
  // The arguments go on unchanged after the page name: "doodle a.png" becomes "DoodlePage a.png".
  console.addCommand("doodle", "doodle [picture]     open the drawing canvas (over a picture file)",
                     [](const std::string& args) { return ui::PageRegistry::command("DoodlePage " + args); });
  console.addCommand("canvas-save", "canvas-save <png>    write the canvas shown (over its picture) as PNG", canvasSave);
  console.addCommand("screenshot", "screenshot <png>     write the window as PNG (frames filled with their colours)",
                     screenshot);
}

}  // namespace cli
