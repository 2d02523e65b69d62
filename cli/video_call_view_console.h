// Console commands of the video rooms' view: "videoviews" lists every video view of the room view
// shown (tag, frame, shown or hidden, picture size, pictures shown, newest camera stamp) and its
// status text. The kit's gestures (tap, doubletap, pinch, press, release) reach the video views
// and the sharing button by their names: localVideoView, remoteVideoView … remoteVideoView8,
// photoButton.
#pragma once

#include <string>

namespace cli {
class Console;

// Adds "videoviews" to |console|.
void addVideoCallViewCommands(Console& console);

// The command on its own.
std::string videoViewsCommand(const std::string& args);
}  // namespace cli
