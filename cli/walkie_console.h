// Console commands of the walkie-talkie: the pop-up for a friend (its talk button is worked with
// the kit's press and release), and the client's wiring to the application's settings.
#pragma once

namespace cli {
class Console;

// Wires the walkie-talkie client and pop-ups into the program and registers "walkie" on |console|.
void addWalkieCommands(Console& console);
}  // namespace cli
