// Console commands of the bubbles: a stored conversation as the chat page's bubble table.
#pragma once

#include <string>

namespace cli {
class Console;

// Registers "bubbles" on |console| and the pages "BubblePage", "MQPlayerView" and
// "ForbiddenView" (opened with "page").
void addBubbleCommands(Console& console);

namespace bubbleconsole {
// Opens the read-only bubbles page of |args| (a user number or name); the bubbles as read, one a
// line, or why not.
std::string bubbles(const std::string& args);
}  // namespace bubbleconsole

}  // namespace cli
