#include "cli/call_console.h"

#include <sstream>

#include "calls/tovo_manager.h"
#include "cli/console.h"
#include "store/preference.h"

namespace cli {

void addCallCommands(Console& console) {
  console.addCommand("sip", "sip                  the SIP engine: mode, server, registration", [](const std::string&) {
    if (!TovoManager::runningCore()) return std::string("sip: no engine running");
    std::ostringstream out;
    out << "sip: mode " << TovoManager::instance().mVoipType << ", server "
        << Preference::readStringWithDefault("sipOutServer", "(none)") << ", "
        << (TovoManager::isRegistered() ? "registered" : "not registered")
        << (TovoManager::instance().inBackgroundMode() ? ", background keep-alive" : "");
    return out.str();
  });
  console.addCommand("sip-background", "sip-background       the SIP engine goes to its background keep-alive",
                     [](const std::string&) {
                       if (!TovoManager::runningCore()) return std::string("sip: no engine running");
                       TovoManager::instance().enterBackgroundMode();
                       return std::string(TovoManager::runningCore() ? "sip: background keep-alive"
                                                                     : "sip: no account, engine stopped");
                     });
  console.addCommand("sip-active", "sip-active           the SIP engine leaves its background keep-alive",
                     [](const std::string&) {
                       if (!TovoManager::runningCore()) return std::string("sip: no engine running");
                       TovoManager::instance().becomeActive();
                       return std::string("sip: active, registering");
                     });
}

}  // namespace cli
