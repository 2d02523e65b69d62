// Console commands of the home screen and its address book: the vCard file read ("contacts"), a
// card appended ("contact-add"), the permission state ("contacts-access") and the tabs with their
// badges, or one chosen ("tab").
#pragma once

#include <string>

namespace cli {
class Console;

// Registers "contacts", "contact-add", "contacts-access" and "tab" on |console|.
void addHomeCommands(Console& console);

// The commands' work (tests call them directly).
namespace homeconsole {
std::string contacts();
std::string contactAdd(const std::string& args);
std::string contactsAccess(const std::string& args);
std::string tab(const std::string& args);
}  // namespace homeconsole
}  // namespace cli
