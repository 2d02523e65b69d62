// The video rooms' place in the program: the call screen's video-conference toggle (and a call
// with a computer) opens the mesh room, or the broadcast room when "conferenceBroadcast" is set,
// for the room of "ChatroomHost"; the call screen ends it.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "video/room_common.h"

class ARDRoomController;

// Makes the call screen's rooms the program's mesh and broadcast rooms. Main thread;
// startServices() calls it.
void installVideoRoomWiring();

// The room the call screen holds now; none when it holds none (the console's report).
ARDRoomController* currentVideoRoom();
bool currentVideoRoomIsBroadcast();

// The options the next rooms are made with (tests: a fake back end, recording signalling).
void setVideoRoomOptionsForTesting(std::function<ARDRoomOptions()> options);
