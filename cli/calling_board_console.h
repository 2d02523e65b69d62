// Console commands of the call screen: a paid call as the dial pad places it, voice mail on the
// screen shown, and the call history picker.
#pragma once

#include <string>

namespace cli {
class Console;

// "paidcall <number>": the number in its international form, its country and prefix from the
// number tables, the credit check, the engine in the paid-call mode, the call screen and the call.
std::string paidCall(const std::string& args);
// Registers "paidcall", "voicemail" and "history" on |console|.
void addCallingBoardCommands(Console& console);
}  // namespace cli
