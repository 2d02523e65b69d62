// Console commands and try-out pages of the kit's players, photo browser and animations.
#pragma once

namespace cli {
class Console;

// Registers the pages "MoviePlayer", "avPlayerViewController", "AudioPlayer" and
// "PhotoBrowser", and the commands "settle" (finishes the running animations) and "animations"
// (lists them).
void addKitCommands(Console& console);
}  // namespace cli
