// Console commands of video calls and of the call screen's keypad and pan pad: the chat's direct
// video call, snapshots of the video views, screen sharing of a page, keys pressed on the call,
// the pan pad's button and arrows, a monitoring device's answer to a pan-pad request, and the
// video side's state.
#pragma once

#include <string>

namespace cli {
class Console;

// "videocall <user>": a one-to-one video call as the chat page's video button places it.
std::string videoCall(const std::string& args);
// Registers "videocall", "snapshot", "share", "key", "ptz", "ptz-move", "ptz-release",
// "ptz-answer" and "video-state" on |console|.
void addVideoCallCommands(Console& console);
}  // namespace cli
