// The friend grids' try-out pages.
#include "cli/friends_grid_console.h"

#include "cli/console.h"
#include "contacts/address_book_provider.h"
#include "contacts/friends_search_controller.h"
#include "contacts/search_controller.h"
#include "contacts/user_page_pad_controller.h"
#include "store/users.h"
#include "ui/page_registry.h"

namespace cli {

void addFriendsGridCommands(Console&) {
  ui::PageRegistry::add("UserPageController", [](const std::vector<std::string>& args) -> ui::ViewControllerPtr {
    return args.empty() ? std::make_shared<UserPageController>() : nullptr;
  });
  // The friends search over the user list: "page SearchController <text>" lists the matches.
  ui::PageRegistry::add("SearchController", [](const std::vector<std::string>& args) -> ui::ViewControllerPtr {
    if (args.size() != 1) return nullptr;
    auto page = std::make_shared<SearchController>();
    page->setDataArray({DQLock::withUsers([] { return AllUsers::getList(); })});
    page->view();
    page->filter(args[0]);
    return page;
  });
  // The address-book search over the device's address book: "page SearchContactsController <text>".
  ui::PageRegistry::add("SearchContactsController", [](const std::vector<std::string>& args) -> ui::ViewControllerPtr {
    if (args.size() != 1) return nullptr;
    auto page = std::make_shared<SearchContactsController>();
    page->setDataArray(AddressBookProvider::getContactList().value_or(std::vector<nlohmann::json>{}));
    page->filter(args[0]);
    return page;
  });
}

}  // namespace cli
