// The "bubbles" command.
#include "cli/bubble_console.h"

#include "cli/console.h"
#include "cli/send_console.h"
#include "messaging/bubble_page.h"
#include "ui/application.h"
#include "ui/driver.h"
#include "ui/page_registry.h"

namespace cli {
namespace bubbleconsole {

std::string bubbles(const std::string& args) {
  std::string who = args;
  while (!who.empty() && (who.back() == ' ' || who.back() == '\r' || who.back() == '\n')) who.pop_back();
  while (!who.empty() && who.front() == ' ') who.erase(0, 1);
  if (who.empty()) return "bubbles: bubbles <user>";
  // Resolves a user number or name to a conversation index, which is then passed on as text
  // because page factories take words.
  auto idx = sendconsole::conversationOf(who);
  if (!idx) return "bubbles: no user \"" + who + "\"";
  const std::string error = ui::PageRegistry::open("BubblePage", {std::to_string(*idx)});
  if (!error.empty()) return "bubbles: " + error;
  // Lets the interface settle before the top page is looked up and its lines are read.
  ui::Driver().settle();
  // The cast gives null if some other page is on top, and the answer is then empty.
  auto* page = dynamic_cast<BubblePage*>(ui::Driver().topViewController());
  if (!page) return {};
  std::string out;
  for (const auto& line : page->lines()) out += (out.empty() ? "" : "\n") + line;
  return out.empty() ? "(no messages)" : out;
}

}  // namespace bubbleconsole

void addBubbleCommands(Console& console) {
  // Must have run before "bubbles" is used, since the command opens "BubblePage" by its registered
  // name.
  registerBubblePages();
  console.addCommand("bubbles", "bubbles <user>       a stored conversation as chat bubbles (pull: 20 older)",
                     [](const std::string& a) { return bubbleconsole::bubbles(a); });
}

}  // namespace cli
