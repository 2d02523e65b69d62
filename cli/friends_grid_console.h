// The friend grids' try-out pages: the phone's photo grid ("page UserPageController") and the
// pickers and result pages that nothing else opens.
#pragma once

namespace cli {
class Console;

// Registers the pages on the page registry (the console's "page").
void addFriendsGridCommands(Console& console);
}  // namespace cli
