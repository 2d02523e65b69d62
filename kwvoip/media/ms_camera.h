// The "AV Capture" webcam driver as a Linux stand-in: "Front Camera" and "Back Camera" draw a
// moving pattern of their own, each picture stamped with its frame number (and the camera) in
// its first 16 rows, so a receiver can match what it shows to what was sent.
//
// Threads: a producer thread "myQueue" (running between preprocess and postprocess) captures at
// the set rate into a one-picture slot; the reader's process on the video ticker takes the
// newest picture, at most one per tick. Methods run on the caller's thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "kwvoip/media/ms_video.h"

// The cameras' source filter (one of the built-in kinds).
extern MSFilterDesc ms_v4ios_desc;

// Adds the "AV Capture" driver and its two cameras to the webcam manager unless it is there
// already; ms_init does it before the test sources, so the cameras come first.
void ms_camera_register_av_capture();

// The size presets, by the request's pixel count: camera size, delivered (output) size and
// down-scaling; HD active forces 1280 × 720; orientation 0 or 180 (portrait) swaps the output.
struct MSCameraPreset {
  MSVideoSize camera;
  MSVideoSize output;
  int down_scale;
};
MSCameraPreset ms_camera_preset_for(MSVideoSize request, int orientation, int hd_active);

// A frame as the platform hands it over: luma and interleaved Cb Cr planes of width × height.
struct MSCameraFrame {
  const uint8_t* y;
  const uint8_t* cbcr;
  int width, height;
  int y_stride, cbcr_stride;
};
// The rotation a frame needs when the connection does not turn frames itself: portrait (0)
// turns by 90; landscape 90 turns the back camera by 180, 270 the front one; else none.
int ms_camera_frame_rotation(int orientation, bool back);
// Whether a frame of frame_w × frame_h holds the output (twice its size when down-scaling), read
// across when the rotation is 90 or 270.
bool ms_camera_frame_fits(MSVideoSize out, int down_scale, int rotation, int frame_w, int frame_h);
// Whether the camera's connection turns frames to the device orientation (true at creation); a
// camera whose connection cannot delivers every frame landscape and the camera turns it.
void ms_camera_set_turning_connection(MSFilter* camera, bool turns);
// Hands the camera one platform frame: turned when the connection cannot, dropped (false) when
// too small for the output, else converted into the picture waiting for the next tick.
bool ms_camera_deliver_frame(MSFilter* camera, const MSCameraFrame& frame);

// Called on the producer thread with the stamp of every pattern frame just captured (for the
// latency figures of the call harness); null (the default) for none.
extern std::atomic<void (*)(int stamp)> ms_camera_capture_observer;

// Captures one frame now, as the producer thread "myQueue" does at the set rate: it replaces
// the picture waiting for the next tick (for tests that drive the camera themselves).
void ms_camera_capture_frame(MSFilter* camera);

// The file the "Back Camera" loops over in place of its pattern: a Y4M file of 4:2:0 frames
// ("YUV4MPEG2 W<w> H<h> ..." then "FRAME" lines each followed by w × h × 3/2 bytes), or any
// other file as raw NV12 frames (w × h luma bytes, then w × h / 2 bytes of interleaved Cb Cr) of
// the camera's delivered size. Y4M frames are taken only when the file's size is the camera's
// delivered size; a short last frame is dropped and the file starts again. Null goes back to
// the pattern. Read at preprocess.
void ms_camera_set_back_file(const char* path);

// Opens the back camera's file now (done by preprocess; for tests that drive the camera).
void ms_camera_open_file(MSFilter* camera);

// ---- screen sharing ----
// The application's share window: fills |rgba| with its picture (4 bytes a pixel, R G B then
// an ignored byte, rows of w × 4 bytes) and its size; false when it has none.
struct MSShareWindow {
  bool (*snapshot)(void* user_data, int* w, int* h, std::vector<uint8_t>* rgba);
  void* user_data;
};
// While ms_share_screen is non-zero and a window is set, every camera frame is replaced by the
// window's picture (call engine's thread writes, the camera thread reads).
extern std::atomic<int> ms_share_screen;
extern std::atomic<MSShareWindow*> ms_share_window;
// The shot's size for a w × h window: 640 × 480 (1280 × 720 with HD), turned for a portrait one.
MSVideoSize ms_share_target_size(int w, int h, int hd_active);
// Where the scaled shot is drawn in a W × H picture (x to the right, y downwards).
void ms_share_offsets(int window_w, int W, int H, int hd_active, int* x, int* y);
// BT.601 video-range integer conversion of RGBX rows into a luma plane and interleaved Cb Cr
// (the chroma of a 2 × 2 block is its top-left pixel's).
void ms_share_rgb_to_nv12(const uint8_t* rgbx, int W, int H, uint8_t* y, uint8_t* cbcr);

// The stamp: 16 blocks of 16 × 16 luma pixels on the first rows, bit i at x = 16 i, bright for
// 1. Bits 0-14 hold the frame number modulo 32768, bit 15 is set by the back camera. Returns -1
// when the picture is too small to hold it.
constexpr int MS_CAMERA_STAMP_BACK = 0x8000;
int ms_camera_read_stamp(const uint8_t* y, int stride, int w, int h);
// Draws camera |back|'s picture number |n| into a w × h I420 picture. The chroma is the same
// in every picture of a camera: |chroma| false leaves the chroma planes as they are (a picture
// drawn before by the same camera at the same size).
void ms_camera_draw(YuvPicture* pic, int n, bool back, bool chroma = true);
