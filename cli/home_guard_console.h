// Console commands of the home guard: the guard states the device replies stored ("guard").
#pragma once

#include <string>

namespace cli {
class Console;

// Registers "guard" on |console|.
void addHomeGuardCommands(Console& console);

namespace homeguardconsole {
// "guard: <our guard or none>; Guard <entries>; Sensors <entries>", each entry "num=state".
std::string guard();
}  // namespace homeguardconsole
}  // namespace cli
