#include "cli/settings_console.h"

#include <sstream>

#include "cli/console.h"
#include "store/preference.h"

namespace cli {

void addSettingsCommands(Console& console) {
  console.addCommand("settings", "settings             the stored profile and switches", [](const std::string&) {
    std::ostringstream out;
    for (const char* key : {"myNickname", "myMood", "myEmail"}) {
      auto v = Preference::readString(key);
      out << key << "=" << (v ? "\"" + *v + "\"" : std::string("(none)")) << "\n";
    }
    for (const char* key : {"BlockStrangers", "CustomBG", "EnableRinging"}) {
      out << key << "=" << (Preference::readBool(key) ? "YES" : "NO") << "\n";
    }
    out << "enableHD=" << Preference::readIntWithDefault("enableHD", 0);
    return out.str();
  });
}

}  // namespace cli
