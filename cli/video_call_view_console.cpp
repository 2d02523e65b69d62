// Console commands of the video rooms' view.
#include "cli/video_call_view_console.h"

#include <functional>
#include <memory>

#include "cli/console.h"
#include "ui/application.h"
#include "ui/window.h"
#include "video/ard_video_call_view.h"

namespace cli {
namespace {

// The frontmost room view in a shown window, or none.
std::shared_ptr<ARDVideoCallView> shownRoomView() {
  // A match overwrites the one before, so the last room view in window order, then subview order,
  // wins. The walk must therefore not stop at its first hit.
  std::shared_ptr<ARDVideoCallView> found;
  std::function<void(const ui::ViewPtr&)> visit = [&](const ui::ViewPtr& v) {
    // Returning here skips the subviews too: a room view inside a hidden parent does not count as
    // shown.
    if (v->hidden()) return;
    if (auto room = std::dynamic_pointer_cast<ARDVideoCallView>(v)) found = room;
    for (const auto& s : v->subviews()) visit(s);
  };
  for (auto* w : ui::Application::shared().windows())
    if (!w->hidden()) visit(w->self());
  return found;
}

}  // namespace

std::string videoViewsCommand(const std::string& args) {
  // Spaces alone pass as no words; anything else is refused before the search.
  if (args.find_first_not_of(' ') != std::string::npos) return "videoviews: takes no words";
  auto view = shownRoomView();
  if (!view) return "videoviews: no room view shown";
  return "videoviews: " + view->dump();
}

void addVideoCallViewCommands(Console& console) {
  console.addCommand("videoviews", "videoviews           the room view's video views and status text", videoViewsCommand);
}

}  // namespace cli
