// Console commands of the chat page until its input bar, tool menu and pickers exist: open a
// conversation, send from the input bar, open what the tool menu would, answer the picker on
// screen, and forward a file.
#pragma once

#include <string>

namespace cli {
class Console;

// Registers "chat", "say", "attach", "pick" and "forward" on |console|.
void addChatCommands(Console& console);

namespace chatconsole {
// Each command: the rest of the line in, the line to print out (empty: nothing to say).
std::string chat(const std::string& args);
std::string say(const std::string& args);
std::string attach(const std::string& args);
std::string pick(const std::string& args);
std::string forward(const std::string& args);
// Forgets the picker on screen (tests).
void resetForTesting();
}  // namespace chatconsole

}  // namespace cli
