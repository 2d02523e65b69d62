// GCC 12 at -O3 reports a false -Wrestrict inside std::string's inlined copies (its bug 105329).
#if defined(__GNUC__) && !defined(__clang__) && __GNUC__ == 12
#pragma GCC diagnostic ignored "-Wrestrict"
#endif
#include "cli/friends_console.h"

#include <cstdlib>

#include "channel/dq_connection.h"
#include "cli/console.h"
#include "contacts/black_list_board.h"
#include "contacts/friend_status.h"
#include "contacts/friends_controller.h"
#include "contacts/qr_pages.h"
#include "contacts/xd_search_view_controller.h"
#include "ui/alert_controller.h"
#include "ui/application.h"
#include "ui/navigation_controller.h"
#include "ui/page_registry.h"
#include "ui/split_view_controller.h"
#include "ui/tab_bar_controller.h"
#include "ui/window.h"
#include "store/db_manager.h"
#include "store/users.h"

namespace cli {
namespace friendsconsole {
namespace {

// The controller the person looks at: down the presented, tab, split and navigation chains.
ui::ViewControllerPtr shownController() {
  // Walks from the key window's root to the innermost page. A tab bar whose selected tab holds a
  // navigation controller is followed to that controller and then to its top page. Without a
  // window, or with an empty navigation stack, the result is null.
  ui::Window* key = ui::Application::shared().keyWindow();
  ui::ViewControllerPtr vc = key ? key->rootViewController() : nullptr;
  // The bound of 32 steps ends the walk even if controllers should refer to each other in a
  // circle.
  for (int depth = 0; vc && depth < 32; ++depth) {
    // A presented page covers its presenter, so it is followed before any container is opened.
    // Alerts are passed over, which lets a command find its page while an alert is up.
    if (auto presented = vc->presentedViewController(); presented && !std::dynamic_pointer_cast<ui::AlertController>(presented)) {
      vc = presented;
    } else if (auto nav = std::dynamic_pointer_cast<ui::NavigationController>(vc)) {
      vc = nav->topViewController();
    } else if (auto tabs = std::dynamic_pointer_cast<ui::TabBarController>(vc)) {
      vc = tabs->selectedViewController();
    } else if (auto split = std::dynamic_pointer_cast<ui::SplitViewController>(vc)) {
      // An empty split view is itself the answer; otherwise the last of its controllers is
      // followed.
      if (split->viewControllers().empty()) break;
      vc = split->viewControllers().back();
    } else {
      break;
    }
  }
  return vc;
}

}  // namespace

std::string qrSave(const std::string& args) {
  if (args.empty()) return "qr-save: a path";
  // The cast gives null for another page and for no page alike, so one test covers both.
  auto page = std::dynamic_pointer_cast<QRCodeViewController>(shownController());
  if (!page) return "qr-save: my QR code is not shown";
  // savePng reports by text: empty means written, anything else is the reason shown to the person.
  if (std::string error = page->savePng(args); !error.empty()) return "qr-save: " + error;
  return "saved " + args;
}

// Needs the scanner to be the innermost page shown. The picture's path is handed to it in place of
// a live camera image, and an empty answer from cameraSees means that it was taken.
std::string camera(const std::string& args) {
  if (args.empty()) return "camera: a picture file";
  auto scanner = std::dynamic_pointer_cast<ScanViewController>(shownController());
  if (!scanner) return "camera: the scanner is not shown";
  if (std::string error = scanner->cameraSees(args); !error.empty()) return "camera: " + error;
  return "the camera sees " + args;
}

std::string presence() {
  // The query hands nothing back here, so the digits listed are whatever the user rows hold when
  // they are read below.
  DQConnection::queryStatus();
  std::string out;
  // The user list is shared, so the whole walk runs under the users' lock; the text is gathered by
  // reference and returned after the lock is released.
  DQLock::withUsers([&] {
    for (const auto& u : AllUsers::getList()) {
      // People who are friends: not blocked, removed or merely suggested, no group conversation.
      if (u->type() != 0 || u->blocked() || u->deleted() || u->possible() || u->groupId() > 0) continue;
      // Keeps 50 to 99999999: 49 and 100000000 are both left out. block uses the same bounds, so
      // the two have to be changed together.
      if (u->idx() < 50 || u->idx() >= 100000000) continue;  // the service's own rows
      out += (out.empty() ? "" : "\n") + std::to_string(u->idx()) + " " + u->nickname() + ": " +
             std::to_string(u->status()) + " " + friendStatusText(u->status());
    }
  });
  return out.empty() ? "presence: no friends" : out;
}

// Takes a number only, not a name, and checks its form, its range and the stored user before
// anything is changed.
std::string block(const std::string& args) {
  char* end = nullptr;
  const long idx = std::strtol(args.c_str(), &end, 10);
  // *end shows whether the whole text was read, so "12x" is refused. An overflowing number is
  // clamped by strtol to the largest long and fails the upper bound, and the same bounds make the
  // casts to int32_t below lossless.
  if (args.empty() || *end != '\0' || idx < 50 || idx >= 100000000) return "block: a user number";
  if (!DBManager::sharedService().evdbm_getUser(static_cast<int32_t>(idx))) return "block: no such user in the friends list";
  FriendsController::blockUser(static_cast<int32_t>(idx));
  // Reloaded after the block is made, so that the service's users are read again with the change
  // in place.
  DQService::sharedService().reloadZunaUsers();
  return "blocked " + std::to_string(idx);
}

}  // namespace friendsconsole

void addFriendsCommands(Console& console) {
  console.addCommand("presence", "presence             ask for the friends' online state; lists each friend's digit",
                     [](const std::string&) { return friendsconsole::presence(); });
  console.addCommand("block", "block <user>         put that friend on the block list",
                     [](const std::string& args) { return friendsconsole::block(args); });
  console.addCommand("qr-save", "qr-save <path>       write the shown QR code as a PNG",
                     [](const std::string& args) { return friendsconsole::qrSave(args); });
  console.addCommand("camera", "camera <path>        the scanner's camera sees that picture",
                     [](const std::string& args) { return friendsconsole::camera(args); });
  BlackListBoard::registerPage();
  // The three pages registered here take no arguments. Any argument makes the factory answer null
  // instead of being ignored, and each successful call builds a new controller.
  ui::PageRegistry::add("QRCodeViewController", [](const std::vector<std::string>& args) -> ui::ViewControllerPtr {
    return args.empty() ? std::make_shared<QRCodeViewController>() : nullptr;
  });
  ui::PageRegistry::add("ScanViewController", [](const std::vector<std::string>& args) -> ui::ViewControllerPtr {
    return args.empty() ? std::make_shared<ScanViewController>() : nullptr;
  });
  ui::PageRegistry::add("XDSearchViewController", [](const std::vector<std::string>& args) -> ui::ViewControllerPtr {
    return args.empty() ? std::make_shared<XDSearchViewController>() : nullptr;
  });
}

}  // namespace cli
