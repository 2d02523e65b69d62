// Console commands of the video rooms: "screenroom <room> [ignore-id]" shares the key window into
// a mesh room through the screen-sharing room, "screenroom" reports it, "screenroom stop" ends it;
// "roomview <room> [back]" joins a room as a plain member sending the camera stand-in and counts
// the pictures each member sends, "roomview" reports them, "roomview stop" leaves;
// "cameraclip <file.y4m> [frames] [back]" writes the camera stand-in's stamped pictures as a clip.
#pragma once

#include <string>

namespace cli {
class Console;

// Adds "screenroom", "roomview" and "cameraclip" to |console|.
void addVideoRoomCommands(Console& console);

// The "screenroom" command on its own (for tests of the parsing and the replies).
std::string screenRoomCommand(const std::string& args);
std::string roomViewCommand(const std::string& args);
std::string cameraClipCommand(const std::string& args);
}  // namespace cli
