// Console commands of paid calls: the phone-number form and a country's rates in dollars and in
// the second currency. Also registers the form and the country picker as try-out pages.
#pragma once

#include <string>

namespace cli {
class Console;

// Registers "phoneform" and "rates" on |console|, and the pages "MQCallController" and
// "MQCountryController".
void addPaidCallCommands(Console& console);

// The text of "rates <iso>": the fixed and mobile rates of the user's call class in dollars per
// minute and in the second currency; an error text for a country without rates.
std::string ratesText(const std::string& iso);
}  // namespace cli
