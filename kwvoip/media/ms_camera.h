// The "AV Capture" webcam driver as a Linux stand-in: "Front Camera" and "Back Camera" draw a
// moving pattern of their own, each picture stamped with its frame number (and the camera) in
// its first 16 rows, so a receiver can match what it shows to what was sent.
//
// Threads: a producer thread "myQueue" (running between preprocess and postprocess) captures at
// the set rate into a one-picture slot; the reader's process on the video ticker takes the
// newest picture, at most one per tick. Methods run on the caller's thread.
#pragma once

#include <cstdint>

#include "kwvoip/media/ms_video.h"

extern MSFilterDesc ms_av_capture_desc;

// Adds the "AV Capture" driver and its two cameras to the webcam manager (the application,
// once after ms_init; the cameras then come first).
void ms_camera_register_av_capture();

// The size presets, by the request's pixel count: camera size, delivered (output) size and
// down-scaling; HD active forces 1280 × 720; orientation 0 or 180 (portrait) swaps the output.
struct MSCameraPreset {
  MSVideoSize camera;
  MSVideoSize output;
  int down_scale;
};
MSCameraPreset ms_camera_preset_for(MSVideoSize request, int orientation, int hd_active);

// Captures one frame now, as the producer thread "myQueue" does at the set rate: it replaces
// the picture waiting for the next tick (for tests that drive the camera themselves).
void ms_camera_capture_frame(MSFilter* camera);

// The stamp: 16 blocks of 16 × 16 luma pixels on the first rows, bit i at x = 16 i, bright for
// 1. Bits 0-14 hold the frame number modulo 32768, bit 15 is set by the back camera. Returns -1
// when the picture is too small to hold it.
constexpr int MS_CAMERA_STAMP_BACK = 0x8000;
int ms_camera_read_stamp(const uint8_t* y, int stride, int w, int h);
// Draws camera |back|'s picture number |n| into a w × h I420 picture.
void ms_camera_draw(YuvPicture* pic, int n, bool back);
