/*
 * Shows the stored home guard state as one line of text for the console. It reads the preferences
 * and writes nothing, so it can be run at any time.
 */
#include "cli/home_guard_console.h"

#include "cli/console.h"
#include "store/preference.h"

namespace cli {
namespace homeguardconsole {
namespace {
// Joins the stored objects as "num=state" with single blanks between them, for example "12=on
// 15=?". Elements that are not objects are skipped, and a missing field shows as "?". A missing
// key, a value that is no array and an array without objects all give "none".
std::string entries(const char* key) {
  auto list = Preference::readArray(key);
  std::string out;
  if (list && list->is_array()) {
    for (const auto& e : *list) {
      if (!e.is_object()) continue;
      if (!out.empty()) out.push_back(' ');
      out.append(e.value("num", std::string("?"))).push_back('=');
      out.append(e.value("state", std::string("?")));
    }
  }
  return out.empty() ? std::string("none") : out;
}
}  // namespace

std::string guard() {
  const auto mine = Preference::readIntWithDefault("IHaveAGuard", 0);
  std::string out = "guard: ";
  // Zero, also the default for a missing key, means no guard is set.
  out.append(mine ? "my guard " + std::to_string(mine) : std::string("no guard of mine"));
  out.append("; Guard ").append(entries("Guard"));
  out.append("; Sensors ").append(entries("Sensors"));
  return out;
}
}  // namespace homeguardconsole

void addHomeGuardCommands(Console& console) {
  console.addCommand("guard", "guard                the home guard states devices replied",
                     [](const std::string&) { return homeguardconsole::guard(); });
}

}  // namespace cli
