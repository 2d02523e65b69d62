// The file viewer's receivers are picked on the multi-party user picker: the friend list alone
// (caller kind 0), at most the viewer's limit, and the picked friends handed back to the viewer,
// which sends the file to each of them.
#pragma once

// Makes the multi-party user picker the file viewer's (DQFileViewer::setPickerMaker). Called once
// by the program's start-up; main thread.
void installFileViewerPicker();
