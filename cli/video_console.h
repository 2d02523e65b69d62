// Console commands of the video path: "avvideo" runs camera pictures through the H.264 encoder
// into the display layer.
#pragma once

namespace cli {
class Console;

// Adds "avvideo" to |console|.
void addVideoCommands(Console& console);
}  // namespace cli
