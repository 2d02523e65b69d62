#include "cli/home_guard_console.h"

#include "cli/console.h"
#include "store/preference.h"

namespace cli {
namespace homeguardconsole {
namespace {
std::string entries(const char* key) {
  auto list = Preference::readArray(key);
  if (!list || !list->is_array() || list->empty()) return "none";
  std::string out;
  for (const auto& e : *list) {
    if (!e.is_object()) continue;
    out += (out.empty() ? "" : " ") + e.value("num", std::string("?")) + "=" + e.value("state", std::string("?"));
  }
  return out.empty() ? "none" : out;
}
}  // namespace

std::string guard() {
  const auto mine = Preference::readIntWithDefault("IHaveAGuard", 0);
  return "guard: " + (mine ? "my guard " + std::to_string(mine) : std::string("no guard of mine")) + "; Guard " +
         entries("Guard") + "; Sensors " + entries("Sensors");
}
}  // namespace homeguardconsole

void addHomeGuardCommands(Console& console) {
  console.addCommand("guard", "guard                the home guard states devices replied",
                     [](const std::string&) { return homeguardconsole::guard(); });
}

}  // namespace cli
