// Console commands of own location and sharing: the stand-ins for a GPS fix and for a friend
// who asks for or agrees to location sharing, and the friend map.
#pragma once

namespace cli {
class Console;

// Registers "fix", "share-ask", "share-agree", "share-yes" and "map" on |console|.
void addLocationCommands(Console& console);
}  // namespace cli
