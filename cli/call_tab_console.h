// Console commands of the call tab's pages: the user picker shown ("pickup"), the roster of the
// running conference ("roster") and the dialer board ("dialer").
#pragma once

namespace cli {
class Console;

// Registers "pickup", "roster" and "dialer" on |console|.
void addCallTabCommands(Console& console);
}  // namespace cli
