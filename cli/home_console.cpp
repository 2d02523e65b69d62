// GCC 12 at -O3 reports a false -Wrestrict inside std::string's inlined copies (its bug 105329).
#if defined(__GNUC__) && !defined(__clang__) && __GNUC__ == 12
#pragma GCC diagnostic ignored "-Wrestrict"
#endif
#include "cli/home_console.h"

#include <sstream>

#include "cli/console.h"
#include "contacts/address_book_provider.h"
#include "contacts/xd_tab_bar_controller.h"
#include "ui/application.h"
#include "ui/driver.h"
#include "ui/window.h"

namespace cli {
namespace homeconsole {

// Reads the file once and reports from that result, so the card count, the skipped counts and the
// names below belong together. The two extra counts appear when they are not zero. The access
// state is printed but does not stop the reading.
std::string contacts() {
  std::ostringstream out;
  const auto read = AddressBookProvider::readFile();
  out << AddressBookProvider::filePath().string() << "\n";
  out << "access: " << AddressBookProvider::describe(AddressBookProvider::access()) << "\n";
  out << read.contacts.size() << " cards read";
  if (read.skipped) out << ", " << read.skipped << " left out";
  if (read.invalidBytes) out << ", " << read.invalidBytes << " bytes not UTF-8";
  for (const auto& c : read.contacts) {
    out << "\n  " << c.displayName() << ":";
    for (const auto& n : c.numbers) out << " " << n;
  }
  return out.str();
}

// The last word is the number and everything before it is the name, so names may contain blanks:
// "Ann Lee 5551234" gives "Ann Lee" and "5551234". A number typed with blanks would lose its first
// part to the name.
std::string contactAdd(const std::string& args) {
  std::string text = args;
  while (!text.empty() && text.back() == ' ') text.pop_back();
  // Trailing blanks are already gone, so the last blank stands before a real word. A single word
  // has no blank and is refused here.
  const auto blank = text.rfind(' ');
  if (blank == std::string::npos) return "contact-add: a name and a number";
  std::string name = text.substr(0, blank), number = text.substr(blank + 1);
  while (!name.empty() && name.front() == ' ') name.erase(0, 1);
  // appendCard reports failure by a non-empty text, which is passed on behind the command's name.
  // An empty text means the card was added.
  if (std::string error = AddressBookProvider::appendCard(name, number); !error.empty()) return "contact-add: " + error;
  return "added " + name + " to " + AddressBookProvider::filePath().string();
}

// Sets the state and then reads it back for the answer, so the reply shows what the provider
// holds. An empty argument passes through every branch and just reports.
std::string contactsAccess(const std::string& args) {
  if (args == "authorized" || args == "allow") {
    AddressBookProvider::setAccess(AddressBookProvider::Access::Authorized);
    // Granting access also publishes the cards, after the state is set. Denying and resetting
    // change the state alone.
    AddressBookProvider::publishToAddressBook();
  } else if (args == "denied" || args == "deny") {
    AddressBookProvider::setAccess(AddressBookProvider::Access::Denied);
  } else if (args == "reset") {
    AddressBookProvider::setAccess(AddressBookProvider::Access::NotDetermined);
  } else if (!args.empty()) {
    return "contacts-access: allow, deny or reset";
  }
  return std::string("access: ") + AddressBookProvider::describe(AddressBookProvider::access());
}

std::string tab(const std::string& args) {
  ui::Window* key = ui::Application::shared().keyWindow();
  // A missing key window and a root of another class both give null here, so one message covers
  // the two.
  auto tabs = key ? std::dynamic_pointer_cast<XDTabBarController>(key->rootViewController()) : nullptr;
  if (!tabs) return "tab: the home screen is not shown";
  const auto& all = tabs->viewControllers();
  // Without an argument the tabs are listed one to a line, the selected one marked with "* " and
  // the others indented by two blanks. A badge is added when the item has one.
  if (args.empty()) {
    std::string out;
    for (size_t i = 0; i < all.size(); ++i) {
      const auto& item = all[i]->tabBarItem();
      out += (out.empty() ? "" : "\n") + std::string(static_cast<int>(i) == tabs->selectedIndex() ? "* " : "  ") +
             item.title() + (item.badgeValue() ? " badge " + *item.badgeValue() : std::string());
    }
    return out;
  }
  int index = -1;
  // Matches a title exactly or a position counted from 0, so "1" means the second tab. The loop
  // does not stop at a match, so the last one counts.
  for (size_t i = 0; i < all.size(); ++i)
    if (all[i]->tabBarItem().title() == args || std::to_string(i) == args) index = static_cast<int>(i);
  // This name stands for position 2 whatever title that item carries, and it overrides a match
  // from the loop. Moving the tabs means changing this number too.
  if (args == "MultiCall") index = 2;
  if (index < 0) return "tab: Messages, Friends, MultiCall or Me";
  tabs->tapTab(index);
  // Settles the interface after the tap, before the command returns.
  ui::Driver().settle();
  return {};
}

}  // namespace homeconsole

void addHomeCommands(Console& console) {
  console.addCommand("contacts", "contacts             the address-book file, its access and the cards read",
                     [](const std::string&) { return homeconsole::contacts(); });
  console.addCommand("contact-add", "contact-add <name> <number>  append a card to the address-book file",
                     [](const std::string& args) { return homeconsole::contactAdd(args); });
  console.addCommand("contacts-access", "contacts-access [allow|deny|reset]  the address-book permission",
                     [](const std::string& args) { return homeconsole::contactsAccess(args); });
  console.addCommand("tab", "tab [Messages|Friends|MultiCall|Me]  choose a tab of the home screen (none: the tabs and badges)",
                     [](const std::string& args) { return homeconsole::tab(args); });
}

}  // namespace cli
