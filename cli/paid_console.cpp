/*
 * Ties the paid-call pages to the console in two steps: the page registry gets a factory under a
 * page name, and a command opens the page by that same name, so the two strings must stay equal.
 * Factories build a new controller on each call, and the text that opening returns becomes the
 * command's result, empty when the page opened. The edit command is the exception: it opens
 * nothing and works on the pad already on screen, found by walking down from the key window.
 */
#include "cli/paid_console.h"

#include <memory>
#include <string>
#include <vector>

#include "cli/console.h"
#include "paidcalls/mq_call_controller.h"
#include "paidcalls/rate_board.h"
#include "paidcalls/rate_pages.h"
#include "paidcalls/zuna_call_controller.h"
#include "ui/application.h"
#include "ui/navigation_controller.h"
#include "ui/page_registry.h"
#include "ui/window.h"

namespace cli {
namespace {

// The dial pad on top of the key window's navigation stack, if it is shown.
MQCallController* shownPad() {
  auto* window = ui::Application::shared().keyWindow();
  if (!window) return nullptr;
  // The raw pointers are borrowed from the window's hierarchy, so the result is good only for
  // immediate use and must not be stored. A window without a root leaves null here, which falls
  // through the loop and both casts to a null result.
  ui::ViewController* top = window->rootViewController().get();
  while (top && top->presentedViewController()) top = top->presentedViewController().get();
  if (auto* nav = dynamic_cast<ui::NavigationController*>(top)) top = nav->topViewController().get();
  auto* pad = dynamic_cast<MQCallController*>(top);
  // The same class also serves as the plain phone-number form, so the type alone does not identify
  // the pad; the flag does.
  return pad && pad->isZunaCall() ? pad : nullptr;
}

// The whole argument must match, so "cut " with a trailing space is refused. The checks run from
// the screen to the word to the pad's own answer, and the pad is changed only after all three
// pass.
std::string padEdit(const std::string& args) {
  auto* pad = shownPad();
  if (!pad) return "padedit: no dial pad shown";
  // The pad is asked by action name with a trailing colon, so "cut" is looked up as "cut:".
  const std::string action = args + ":";
  if (args != "cut" && args != "copy" && args != "paste") return "padedit: cut, copy or paste";
  if (!pad->canPerformAction(action)) return "padedit: nothing to " + args;
  if (args == "cut") pad->cut();
  if (args == "copy") pad->copy();
  if (args == "paste") pad->paste();
  // Read after the edit, so a cut or paste reports the number as it now stands.
  return "padedit: " + args + " \"" + pad->number() + "\"";
}

}  // namespace

void addPaidPageCommands(Console& console) {
  ui::PageRegistry::add("DialPad", [](const std::vector<std::string>&) -> ui::ViewControllerPtr {
    auto pad = std::make_shared<MQCallController>();
    // Must be set before the page is handed over: without the flag shownPad() would not accept
    // this page and "padedit" would find no pad.
    pad->setZunaCall(true);
    return pad;
  });
  console.addCommand("dialpad", "dialpad              the dial pad of paid calls (keys: tap num5Btn; hold: press/release)",
                     [](const std::string&) { return ui::PageRegistry::open("DialPad", {}); });
  ui::PageRegistry::add("ZunaCallController", [](const std::vector<std::string>&) -> ui::ViewControllerPtr {
    return std::make_shared<ZunaCallController>();
  });
  console.addCommand("zunacallpad", "zunacallpad          the tab-page pad of paid calls (ring keys, credit under them)",
                     [](const std::string&) { return ui::PageRegistry::open("ZunaCallController", {}); });
  ui::PageRegistry::add("DQZunaClassBoard", [](const std::vector<std::string>&) -> ui::ViewControllerPtr {
    // Presented in a navigation controller of its own, as a modal page.
    return std::make_shared<ui::NavigationController>(std::make_shared<DQZunaClassBoard>());
  });
  ui::PageRegistry::add("DQQueryRateBoard", [](const std::vector<std::string>&) -> ui::ViewControllerPtr {
    return std::make_shared<ui::NavigationController>(std::make_shared<DQQueryRateBoard>());
  });
  // Registered bare, without a navigation controller of its own, unlike the rate query and
  // purchase pages.
  ui::PageRegistry::add("RateBoardDetail",
                        [](const std::vector<std::string>&) -> ui::ViewControllerPtr { return std::make_shared<RateBoardDetail>(); });
  console.addCommand("callclass", "callclass            the call class page (Done stores the class)",
                     [](const std::string&) { return ui::PageRegistry::open("DQZunaClassBoard", {}); });
  console.addCommand("ratequery", "ratequery            the rate query page: any number's rate from the server",
                     [](const std::string&) { return ui::PageRegistry::open("DQQueryRateBoard", {}); });
  console.addCommand("ratelist", "ratelist             the rate list of the user's call class",
                     [](const std::string&) { return ui::PageRegistry::open("RateBoardDetail", {}); });
  ui::PageRegistry::add("RateBoard", [](const std::vector<std::string>&) -> ui::ViewControllerPtr {
    return std::make_shared<ui::NavigationController>(std::make_shared<RateBoard>());
  });
  ui::PageRegistry::add("DQPayPalHistoryBoard", [](const std::vector<std::string>&) -> ui::ViewControllerPtr {
    return std::make_shared<ui::NavigationController>(std::make_shared<DQPayPalHistoryBoard>());
  });
  console.addCommand("purchase", "purchase             the credit purchase page (tap package0 buys the first package)",
                     [](const std::string&) { return ui::PageRegistry::open("RateBoard", {}); });
  console.addCommand("payments", "payments             the payment history",
                     [](const std::string&) { return ui::PageRegistry::open("DQPayPalHistoryBoard", {}); });
  console.addCommand("padedit", "padedit cut|copy|paste  the dial pad's edit menu on its number", padEdit);
}

}  // namespace cli
