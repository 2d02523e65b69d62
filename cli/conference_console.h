// Console commands of conferences on the call screen: the chat's group conference start with the
// friends named, adding friends or telephone numbers to the room, and the room's state.
#pragma once

#include <string>

namespace cli {
class Console;

// "conference <user>...": a conference in this user's own room, each user invited 0.25 s apart.
std::string conference(const std::string& args);
// Registers "conference", "conference-add" and "conference-state" on |console|.
void addConferenceCommands(Console& console);
}  // namespace cli
