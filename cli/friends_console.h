// Console commands of friends: their online state ("presence"), blocking ("block"), my QR code
// written to a file ("qr-save") and the scanner's camera stand-in ("camera").
#pragma once

#include <string>

namespace cli {
class Console;

// Registers "presence", "block", "qr-save" and "camera" on |console|, and the pages
// "BlackListBoard", "QRCodeViewController", "ScanViewController" and "XDSearchViewController".
void addFriendsCommands(Console& console);

// The commands' work (tests call them directly).
namespace friendsconsole {
// Asks the server for the friends' states and lists each friend with the digit and the word
// known now: "<index> <nickname>: <digit> <word>", one a line.
std::string presence();
std::string block(const std::string& args);
// Writes the shown my-QR-code page's code as a PNG.
std::string qrSave(const std::string& args);
// The shown scanner's camera sees the picture file.
std::string camera(const std::string& args);
}  // namespace friendsconsole
}  // namespace cli
