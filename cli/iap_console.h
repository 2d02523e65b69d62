// Console commands of the purchase helper: the store's credit products and a purchase of one,
// printed as the helper answers and announces.
#pragma once

namespace cli {
class Console;

// Registers "iap" ("iap products", "iap buy <n>") on |console|.
void addIapCommands(Console& console);
}  // namespace cli
