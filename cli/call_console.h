// Console commands of the SIP engine: its mode, server and registration, and its background
// keep-alive.
#pragma once

namespace cli {
class Console;

// Registers "sip", "sip-background" and "sip-active" on |console|.
void addCallCommands(Console& console);
}  // namespace cli
