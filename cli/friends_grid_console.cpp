// The friend grids' try-out pages.
#include "cli/friends_grid_console.h"

#include "cli/console.h"
#include "contacts/user_page_pad_controller.h"
#include "ui/page_registry.h"

namespace cli {

void addFriendsGridCommands(Console&) {
  ui::PageRegistry::add("UserPageController", [](const std::vector<std::string>& args) -> ui::ViewControllerPtr {
    return args.empty() ? std::make_shared<UserPageController>() : nullptr;
  });
}

}  // namespace cli
