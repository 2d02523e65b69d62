// Console commands of the account screens' stand-ins: turning the device (the tablet boards lay
// themselves out again) and the Facebook feed invitation.
#pragma once

namespace cli {
class Console;

// Registers "turn" and "fb-invite" on |console|.
void addAccountCommands(Console& console);
}  // namespace cli
