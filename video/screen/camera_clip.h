// The camera stand-in's stamped pictures as a Y4M clip, for programs whose fake camera plays a
// file (a browser in a video room): their pictures then carry stamps a room member reads.
#pragma once

#include <string>

// Writes |frames| pictures of the front (or |back|) camera, numbered 0 to |frames| - 1, at w × h
// as a 4:2:0 Y4M file of 30 pictures a second; false when the file cannot be written or the
// arguments make no clip (sizes not even and positive, no frames, more than 32768).
bool writeCameraClip(const std::string& path, int w, int h, int frames, bool back);
