// Console commands of groups: the user's groups with their member rows.
#pragma once

namespace cli {
class Console;

// Registers "groups" and "groupcommand" on |console|.
void addGroupCommands(Console& console);
}  // namespace cli
