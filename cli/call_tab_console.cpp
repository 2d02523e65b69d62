/*
 * Drives the call tab's pages from the console, looking them up afresh at each command so that no
 * page pointer is kept between commands. The picker command searches the view tree of the key
 * window, then prints the lists, ticks an entry, taps a segment or presses Go. The roster command
 * goes from the current call screen to its conference and roster view, then lists the names or
 * throws one out. The dialer command opens its page by the name registered alongside it.
 */
#include "cli/call_tab_console.h"

#include <memory>
#include <sstream>

#include "calls/calling_board.h"
#include "calls/conference_call.h"
#include "cli/console.h"
#include "paidcalls/dq_dialer_board.h"
#include "paidcalls/mq_user_pick_up_board.h"
#include "ui/application.h"
#include "ui/window.h"
#include "ui/navigation_controller.h"
#include "ui/page_registry.h"

namespace cli {

namespace {

// The user picker shown in |vc|'s tree (its stack, children and what it presents), or none.
MQUserPickUpBoard* pickerIn(ui::ViewController* vc) {
  // Null ends the recursion, so callers can pass a root or presented controller without testing
  // it.
  if (!vc) return nullptr;
  // A picker whose view isn't in a window doesn't count as shown; the search then goes on through
  // its children and what it presents.
  if (auto* picker = dynamic_cast<MQUserPickUpBoard*>(vc); picker && picker->isViewLoaded() && picker->view()->window())
    return picker;
  if (auto* nav = dynamic_cast<ui::NavigationController*>(vc)) {
    // The top of the stack is tried first, so a picker there wins over one found among the
    // children.
    if (auto* found = pickerIn(nav->topViewController().get())) return found;
  }
  for (const auto& child : vc->childViewControllers()) {
    if (auto* found = pickerIn(child.get())) return found;
  }
  return pickerIn(vc->presentedViewController().get());
}

// The user picker the person looks at, or none.
MQUserPickUpBoard* shownPicker() {
  auto* window = ui::Application::shared().keyWindow();
  return window ? pickerIn(window->rootViewController().get()) : nullptr;
}

// Writes one line such as "friends Ann[x] Bob[ ]; contacts Cid(123)[ ]" after the count label's
// text.
std::string pickerState(MQUserPickUpBoard& picker) {
  std::ostringstream out;
  out << "pickup: " << picker.selectCountLabel()->text() << "; friends";
  for (const auto& section : picker.friendsVC()->friendsArray()) {
    for (const auto& u : section) {
      const auto& sel = picker.friendsVC()->selectArray();
      out << " " << u->nickname() << (std::find(sel.begin(), sel.end(), u->idx()) != sel.end() ? "[x]" : "[ ]");
    }
  }
  out << "; contacts";
  for (const auto& e : picker.contactsVC()->contactsArray()) {
    const auto& sel = picker.contactsVC()->selectedArray();
    // Contacts are compared as whole JSON objects, so two entries with one name but different
    // numbers are ticked separately. Friends are matched by their index instead.
    const bool ticked = std::any_of(sel.begin(), sel.end(), [&](const nlohmann::json& s) { return s == e; });
    out << " " << e.value("name", std::string()) << "(" << e.value("phonenum", std::string()) << ")"
        << (ticked ? "[x]" : "[ ]");
  }
  return out.str();
}

std::string pickup(const std::string& args) {
  auto* picker = shownPicker();
  if (!picker || !picker->isViewLoaded()) return "pickup: no user picker shown";
  std::istringstream in(args);
  std::string verb;
  in >> verb;
  std::string rest;
  // Takes the remainder of the line rather than one word, so "tick Ann Lee" looks for "Ann Lee".
  // Only the single separating blank is removed.
  std::getline(in, rest);
  if (!rest.empty() && rest[0] == ' ') rest.erase(0, 1);
  if (verb.empty()) return pickerState(*picker);
  if (verb == "segment") {
    // Reads the first character as a digit: "2" gives 2, while a missing argument gives -1 and a
    // letter lands above 2, both refused below.
    const int segment = rest.empty() ? -1 : rest[0] - '0';
    if (segment < 0 || segment > 2 || !picker->segment()) return "pickup: pickup segment 0|1|2";
    picker->segment()->tapSegment(segment);
    return "pickup: segment " + rest;
  }
  if (verb == "go") {
    picker->goButtonAction();
    return "pickup: go";
  }
  if (verb == "tick") {
    // Friends are searched before contacts and the first match ends the search, so a friend wins
    // over a contact of the same name.
    for (const auto& section : picker->friendsVC()->friendsArray()) {
      for (const auto& u : section) {
        if (u->nickname() == rest || std::to_string(u->idx()) == rest) {
          picker->friendsVC()->toggleUser(u->idx());
          return pickerState(*picker);
        }
      }
    }
    const auto& contacts = picker->contactsVC()->contactsArray();
    for (size_t i = 0; i < contacts.size(); ++i) {
      if (contacts[i].value("name", std::string()) == rest || contacts[i].value("phonenum", std::string()) == rest) {
        // Contact rows count from 1 in the table, so the entry at index 0 is tapped as row 1.
        picker->contactsVC()->tapRow(static_cast<int>(i) + 1);
        return pickerState(*picker);
      }
    }
    return "pickup: nobody called \"" + rest + "\"";
  }
  return "pickup: pickup [tick <name|number>|segment <n>|go]";
}

std::string roster(const std::string& args) {
  auto board = DQCallingBoard::getCallingBoard();
  auto* conf = board ? board->conference() : nullptr;
  auto view = conf ? conf->rosterView() : nullptr;
  if (!view) return "roster: no conference roster";
  std::istringstream in(args);
  std::string verb;
  // "roster kick" without a number leaves this at -1, which the range check refuses.
  int item = -1;
  in >> verb >> item;
  // Without a carousel the count is 0, so every kick is refused before the carousel is used.
  const int items = view->carousel() ? view->carousel()->numberOfItems() : 0;
  if (verb == "kick") {
    if (item < 0 || item >= items) return "roster: roster kick <item 0.." + std::to_string(items - 1) + ">";
    // kick() takes no item, so the carousel is moved to the wanted one first. It stays there even
    // if that item turns out not to be kickable.
    view->carousel()->scrollToItemAtIndex(item);
    if (!view->kickable(item)) return "roster: item " + std::to_string(item) + " cannot be thrown out";
    view->kick();
    return "roster: kicked item " + std::to_string(item);
  }
  std::ostringstream out;
  out << "roster: " << items << " items:";
  for (int i = 0; i < items; ++i) out << (i ? ", " : " ") << view->nameOfItem(i);
  return out.str();
}

}  // namespace

void addCallTabCommands(Console& console) {
  ui::PageRegistry::add("DQDialerBoard", [](const std::vector<std::string>&) -> ui::ViewControllerPtr {
    // The board is wrapped in a navigation controller, which gives it a stack to push further
    // pages on.
    return std::make_shared<ui::NavigationController>(std::make_shared<DQDialerBoard>());
  });
  console.addCommand("dialer", "dialer               the dialer board: call log and contacts filtered as you key",
                     [](const std::string&) { return ui::PageRegistry::open("DQDialerBoard", {}); });
  console.addCommand("pickup", "pickup [tick <name|number>|segment <n>|go]  the user picker shown: its lists, a tick, a segment, Go", pickup);
  console.addCommand("roster", "roster [kick <item>] the running conference's roster: its names, or throw one out",
                     roster);
}

}  // namespace cli
