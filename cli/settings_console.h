// Console commands of the settings pages: what the settings store holds for them.
#pragma once

namespace cli {
class Console;

// Registers "settings" and "server" on |console|.
void addSettingsCommands(Console& console);
}  // namespace cli
