// Console commands of the chat page beyond the generic ones (type, tap, hold, alert): a tap on a
// bubble, and the pickers the tool menu opens answered with "pick".
#pragma once

#include <string>

namespace cli {
class Console;

// Registers "bubble" and "fullpicture" on |console| and lets the pickers, the recorder and the file manager that
// the chat page opens be answered by "pick".
void addChatPageCommands(Console& console);

namespace chatpageconsole {
// "bubble <section> <row>": taps the middle of that bubble of the chat page.
std::string bubble(const std::string& args);
// "fullpicture <file>": the album picker's long press on that picture: the chat page shows it
// full screen ("tap detailPhoto.picture" closes it).
std::string fullPicture(const std::string& args);
}  // namespace chatpageconsole

}  // namespace cli
