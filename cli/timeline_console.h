// Console pages of the timeline: a user's timeline opened by number, and the photo-share page.
#pragma once

namespace cli {
class Console;

// Registers the page "XHAlbumTableViewController <user> [commentbar]" (the page command opens
// it; "commentbar" also builds the comment bar that no screen opens) and "PhotoShareController"
// (the photo picker that no screen opens).
void addTimelineCommands(Console& console);
}  // namespace cli
