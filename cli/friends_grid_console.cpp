// The friend grids' try-out pages.
// GCC 12 at -O3 reports a false -Wrestrict inside std::string's inlined copies (its bug 105329).
#if defined(__GNUC__) && !defined(__clang__) && __GNUC__ == 12
#pragma GCC diagnostic ignored "-Wrestrict"
#endif
#include "cli/friends_grid_console.h"

#include "app/app_delegate.h"
#include "cli/console.h"
#include "contacts/address_book_provider.h"
#include "contacts/friends_search_controller.h"
#include "contacts/search_controller.h"
#include "contacts/search_page_board.h"
#include "contacts/mq_book_controller.h"
#include "contacts/user_page_pad_controller.h"
#include "contacts/user_pick_up_board.h"
#include "contacts/xd_recent_call_view_controller.h"
#include "paidcalls/dq_dialer_cell.h"
#include "platform/device.h"
#include "store/users.h"
#include "ui/driver.h"
#include "ui/navigation_controller.h"
#include "ui/page_registry.h"

#include <iostream>

namespace cli {
namespace {

// Prints the picks of the try-out picker.
class PrintPicks : public DQPickupUserDelegate {
 public:
  // A set |users| wins over |addressBook|, and only when both are unset does the line say
  // cancelled. A list that is set but empty still counts as a pick: it prints "picked: users" or
  // "picked: numbers" with nothing after it.
  void returnPickedUsersAddressBook(const std::optional<std::vector<int32_t>>& users,
                                    const std::optional<std::vector<nlohmann::json>>& addressBook) override {
    std::string line = "picked:";
    if (users) {
      line += " users";
      for (int32_t idx : *users) line += " " + std::to_string(idx);
    } else if (addressBook) {
      line += " numbers";
      // An entry without "phonenum" adds only the blank, so the printed numbers can be fewer than
      // the picked entries.
      for (const auto& e : *addressBook) line += " " + e.value("phonenum", "");
    } else {
      line += " nothing (cancelled)";
    }
    // The text ends in "> " without a newline, so it is flushed by hand to show at once.
    std::cout << line << "\n> " << std::flush;
  }
};

// Takes plain digits only, so signs, blanks and the empty word give nullopt. The limit of six
// digits keeps the result at 999999 or less, so std::stoi cannot overflow and throw. "007" gives
// 7.
std::optional<int> number(const std::string& word) {
  if (word.empty() || word.size() > 6 || word.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
  return std::stoi(word);
}

}  // namespace

// Adds one command and then the page makers. A maker gets the words after the page's name and
// returns a null pointer when their count or content is wrong.
void addFriendsGridCommands(Console& console) {
  // The tablet friends page's calls that none of its controls make.
  console.addCommand("friendspage", "friendspage conference|portrait  the tablet friends page's conference picker or upright turn",
                     [](const std::string& args) {
    // Both the app delegate and its tablet controller may be null, and either case ends in the
    // same answer.
    auto* d = DQAppDelegate::shared();
    auto pad = d ? d->userPagePadController : nullptr;
    if (!pad) return std::string("friendspage: only on zuna --tablet after login");
    if (args == "portrait") {
      pad->resetOrientation();
      // The orientation is read back from the device after settling, so the answer tells the
      // outcome of the turn and not just that it was asked for.
      ui::Driver().settle();
      return std::string(platform::Device::orientation() == platform::DeviceOrientation::Portrait
                             ? "friendspage: the device is upright"
                             : "friendspage: the device did not turn");
    }
    // "portrait" has returned by now, so every other word, and no word at all, is refused here
    // before a picker is opened.
    if (args != "conference") return std::string("friendspage: conference or portrait");
    pad->conferenceCall();
    ui::Driver().settle();
    auto* nav = pad->navigationController();
    // Read after settling, so that a page pushed by the call is already on the stack. Without a
    // navigation controller the answer is the same as for an empty stack.
    auto top = nav ? nav->topViewController() : nullptr;
    return top ? "friendspage: " + top->kind() + " is open" : std::string("friendspage: nothing opened");
  });
  ui::PageRegistry::add("UserPageController", [](const std::vector<std::string>& args) -> ui::ViewControllerPtr {
    return args.empty() ? std::make_shared<UserPageController>() : nullptr;
  });
  // "page UserPickUpBoard [fromBoard] [limit]": the picks are printed.
  ui::PageRegistry::add("UserPickUpBoard", [](const std::vector<std::string>& args) -> ui::ViewControllerPtr {
    // The board is handed a plain pointer, so the printer is static and outlives every board. It
    // holds no state, so boards can share it.
    static PrintPicks printer;
    if (args.size() > 2) return nullptr;
    auto board = std::make_shared<UserPickUpBoard>();
    board->setDelegate(&printer);
    if (args.size() > 0) {
      // Only 0 and 1 pass. The words go by position, so a limit needs a fromBoard before it: "1 5"
      // sets fromBoard 1 and limit 5, while a lone "5" is refused.
      auto from = number(args[0]);
      if (!from || *from > 1) return nullptr;
      board->setFromBoard(*from);
    }
    if (args.size() > 1) {
      auto limit = number(args[1]);
      if (!limit) return nullptr;
      board->setLimit(*limit);
    }
    return board;
  });
  // "page MQBookController book|log": the picked number is printed.
  MQBookController::setDialerCell(
      [](const std::string& reuse) { return std::make_shared<DQDialerCell>(ui::TableViewCellStyle::Subtitle, reuse); },
      [](ui::TableViewCell& cell, const CallingHistoryRecord& row) {
        // The cell arrives as the base type. One that is not a DQDialerCell is left as it is.
        if (auto* dialer = dynamic_cast<DQDialerCell*>(&cell)) dialer->assign(row);
      });
  ui::PageRegistry::add("MQBookController", [](const std::vector<std::string>& args) -> ui::ViewControllerPtr {
    // With just these two words let through, the comparison below can treat anything but "book" as
    // the call log.
    if (args.size() != 1 || (args[0] != "book" && args[0] != "log")) return nullptr;
    auto page = std::make_shared<MQBookController>();
    page->setAddressBook(args[0] == "book");
    page->setBookblock([](const std::string& n) { std::cout << "book: picked \"" << n << "\"\n> " << std::flush; });
    return page;
  });
  ui::PageRegistry::add("XDRecentCallViewController", [](const std::vector<std::string>& args) -> ui::ViewControllerPtr {
    return args.empty() ? std::make_shared<XDRecentCallViewController>() : nullptr;
  });
  ui::PageRegistry::add("SearchPageBoard", [](const std::vector<std::string>& args) -> ui::ViewControllerPtr {
    return args.empty() ? std::make_shared<SearchPageBoard>() : nullptr;
  });
  // The friends search over the user list: "page SearchController <text>" lists the matches.
  ui::PageRegistry::add("SearchController", [](const std::vector<std::string>& args) -> ui::ViewControllerPtr {
    if (args.size() != 1) return nullptr;
    auto page = std::make_shared<SearchController>();
    // The user list is read inside DQLock::withUsers, and the page is given the result after that
    // call has returned.
    page->setDataArray({DQLock::withUsers([] { return AllUsers::getList(); })});
    // The returned view is dropped: the call is made for its effect, and before filter, so the
    // search runs on a page whose view has been asked for.
    page->view();
    page->filter(args[0]);
    return page;
  });
  // The address-book search over the device's address book: "page SearchContactsController <text>".
  ui::PageRegistry::add("SearchContactsController", [](const std::vector<std::string>& args) -> ui::ViewControllerPtr {
    if (args.size() != 1) return nullptr;
    auto page = std::make_shared<SearchContactsController>();
    // When there is no contact list the page still opens and searches an empty one.
    page->setDataArray(AddressBookProvider::getContactList().value_or(std::vector<nlohmann::json>{}));
    page->filter(args[0]);
    return page;
  });
}

}  // namespace cli
