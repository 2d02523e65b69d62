/*
 * Adds console commands that open the walkie-talkie pop-up for a friend, and open or tune the
 * tablet's radio page. The page registry's factory for the radio page leaves a weak pointer to the
 * page it makes, and the tuning form of the command finds the page through that pointer. The page
 * must therefore be opened before it can be tuned.
 */
#include "cli/walkie_console.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "app/walkie_wiring.h"
#include "cli/console.h"
#include "service/dq_service.h"
#include "voice/dq_wt_view.h"
#include "voice/studio_board.h"
#include "ui/page_registry.h"

namespace cli {
namespace {

// Held weakly, so the console does not keep a closed page alive: once its owners let go, lock()
// gives null and tuning answers "not open".
std::weak_ptr<RadioPadViewController>& shownRadioPad() {
  static std::weak_ptr<RadioPadViewController> pad;
  return pad;
}

}  // namespace

void addWalkieCommands(Console& console) {
  console.addCommand("walkie", "walkie <user>        open the walkie-talkie pop-up for a friend (user number)",
                     [](const std::string& args) {
                       char* end = nullptr;
                       const long idx = std::strtol(args.c_str(), &end, 10);
                       // The whole text must be one number from 1 to 99999999, which also fits the
                       // int32_t cast below; "12x" stops at the x and is refused.
                       if (args.empty() || *end != '\0' || idx <= 0 || idx > 99999999)
                         return std::string("walkie: a user number");
                       if (!DQService::exists()) return std::string("walkie: not logged in");
                       openWalkieTalkie(static_cast<int32_t>(idx));
                       return std::string();
                     });
  StudioBoard::registerPage();
  // The tablet's radio page: no screen makes it; the console keeps the one it opened.
  ui::PageRegistry::add("RadioPadViewController", [](const std::vector<std::string>& args) -> ui::ViewControllerPtr {
    if (!args.empty()) return nullptr;
    auto pad = std::make_shared<RadioPadViewController>();
    shownRadioPad() = pad;
    return pad;
  });
  console.addCommand("radio-pad", "radio-pad [<lang> <channel>]  the tablet's radio page; tune it (rows from 0)",
                     [](const std::string& args) {
                       int lang = 0, channel = 0;
                       char extra = 0;
                       // The final %c catches anything after the second number: "1 2" gives 2 and
                       // tunes, while "1" gives 1 and "1 2 x" gives 3, which both get the usage
                       // text. An empty text opens the page.
                       const int n = std::sscanf(args.c_str(), "%d %d %c", &lang, &channel, &extra);
                       if (n == 2) {
                         auto pad = std::dynamic_pointer_cast<RadioPadViewController>(shownRadioPad().lock());
                         if (!pad) return std::string("radio-pad: not open");
                         auto* picker = pad->isViewLoaded() ? pad->picker() : nullptr;
                         if (!picker) return std::string("radio-pad: not open");
                         if (lang < 0 || lang >= picker->numberOfRowsInComponent(0) || channel < 0 ||
                             channel >= picker->numberOfRowsInComponent(1))
                           return "radio-pad: languages 0 to " + std::to_string(picker->numberOfRowsInComponent(0) - 1) +
                                  ", channels 0 to " + std::to_string(picker->numberOfRowsInComponent(1) - 1);
                         // As a person turns the wheels that move: each turn tunes.
                         if (picker->selectedRowInComponent(0) != lang) picker->turnTo(0, lang);
                         // The channel row is read only after the language wheel has turned, so a
                         // row which that turn moved is compared as it now stands.
                         if (picker->selectedRowInComponent(1) != channel) picker->turnTo(1, channel);
                         return std::string();
                       }
                       if (!args.empty() && n != 2) return std::string("radio-pad [<lang> <channel>]");
                       return ui::PageRegistry::open("RadioPadViewController", {});
                     });
}

}  // namespace cli
