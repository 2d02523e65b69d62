/*
 * Shows stored settings and drives the developer page from the console. The server command needs
 * that page to be loaded already, and works through its segment control instead of writing the
 * setting itself.
 */
#include "cli/settings_console.h"

#include <sstream>

#include "app/app_delegate.h"
#include "cli/console.h"
#include "contacts/user_page_pad_controller.h"
#include "settings/pages/testpage.h"
#include "store/preference.h"
#include "ui/driver.h"

namespace cli {

void addSettingsCommands(Console& console) {
  console.addCommand("settings", "settings             the stored profile and switches", [](const std::string&) {
    std::ostringstream out;
    for (const char* key : {"myNickname", "myMood", "myEmail"}) {
      // An unset key prints (none), while a stored empty string prints as "", so the two can be
      // told apart.
      auto v = Preference::readString(key);
      out << key << "=" << (v ? "\"" + *v + "\"" : std::string("(none)")) << "\n";
    }
    for (const char* key : {"BlockStrangers", "CustomBG", "EnableRinging"}) {
      out << key << "=" << (Preference::readBool(key) ? "YES" : "NO") << "\n";
    }
    out << "enableHD=" << Preference::readIntWithDefault("enableHD", 0);
    return out.str();
  });
  console.addCommand("debugpage", "debugpage            the tablet friends page's developer page (pushToDebug)",
                     [](const std::string&) {
    auto* d = DQAppDelegate::shared();
    auto pad = d ? d->userPagePadController : nullptr;
    if (!pad) return std::string("debugpage: only on zuna --tablet after login (page testpage elsewhere)");
    pad->pushToDebug();
    // Lets the interface finish the push before the next line asks whether the page is loaded.
    ui::Driver().settle();
    return std::string(testpage::loaded() ? "debugpage: the developer page is open"
                                          : "debugpage: the developer page did not open");
  });
  console.addCommand("server", "server <0|1|2>       the developer page's signalling server choice", [](const std::string& args) {
    auto page = testpage::loaded();
    if (!page) return std::string("server: the developer page is not open (page testpage)");
    if (args != "0" && args != "1" && args != "2") return std::string("server: 0, 1 or 2");
    // The check above leaves exactly one digit, so the subtraction yields a segment index of 0 to
    // 2.
    page->segmentControl().tapSegment(args[0] - '0');
    // Read back from the store after the tap, so the answer shows what is stored, not what was
    // typed.
    return "signalling server " + Preference::readStringWithDefault("TovoServerIP", "");
  });
}

}  // namespace cli
