// Console commands of groups: the user's groups with their member rows.
#pragma once

namespace cli {
class Console;

// Registers "groups" and "groupcommand" on |console|, and the pages "GroupBoard" and "ScanView".
void addGroupCommands(Console& console);
}  // namespace cli
