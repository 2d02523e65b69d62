// Console pages of the add-friends road.
#include "cli/add_friends_console.h"

#include <memory>
#include <string>
#include <vector>

#include "cli/console.h"
#include "contacts/mq_possible_friends_page.h"
#include "contacts/mq_search_view_controller.h"
#include "contacts/share_board.h"
#include "ui/page_registry.h"

namespace cli {

void addAddFriendsCommands(Console&) {
  ui::PageRegistry::add("MQPossibleFriendsPage", [](const std::vector<std::string>& args) -> ui::ViewControllerPtr {
    if (args.size() > 1 || (args.size() == 1 && args[0] != "instant")) return nullptr;
    auto page = std::make_shared<MQPossibleFriendsPage>();
    page->setUseInstanceFriend(args.size() == 1);
    return page;
  });
  ui::PageRegistry::add("MQSearchViewController", [](const std::vector<std::string>& args) -> ui::ViewControllerPtr {
    return args.empty() ? std::make_shared<MQSearchViewController>() : nullptr;
  });
  ui::PageRegistry::add("ShareBoard", [](const std::vector<std::string>& args) -> ui::ViewControllerPtr {
    return args.empty() ? std::make_shared<ShareBoard>() : nullptr;
  });
  ui::PageRegistry::add("ZunaSharePadViewController", [](const std::vector<std::string>& args) -> ui::ViewControllerPtr {
    return args.empty() ? std::make_shared<ZunaSharePadViewController>() : nullptr;
  });
  ui::PageRegistry::add("AddAddressBookFriend", [](const std::vector<std::string>& args) -> ui::ViewControllerPtr {
    return args.empty() ? std::make_shared<AddAddressBookFriend>() : nullptr;
  });
}

}  // namespace cli
