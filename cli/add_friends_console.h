// Console pages of the add-friends road that no screen of the phone reaches by itself:
// "MQPossibleFriendsPage [instant]" (the hub's rows 1 and 2 open the same page), the older hub
// "MQSearchViewController", the invitations "ShareBoard" (until the settings pages open it),
// "ZunaSharePadViewController", "AddAddressBookFriend", and the doodle editors' eraser strip
// "XDEraserView" (the width picked shows above it), and the photo album list
// "MQAlbumTableViewController".
#pragma once

namespace cli {
class Console;

// Registers the pages on the console's "page" command.
void addAddFriendsCommands(Console& console);
}  // namespace cli
