// Console commands of the paid-call pages: the dial pad and its edit actions, the tab-page pad,
// the call class page, the rate pages, the credit purchase page and the payment history. Also
// registers the pages by name.
#pragma once

namespace cli {
class Console;

// Registers "dialpad", "padedit", "zunacallpad", "callclass", "ratequery", "ratelist",
// "purchase" and "payments" on |console|.
void addPaidPageCommands(Console& console);
}  // namespace cli
