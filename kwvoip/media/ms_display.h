// IOSDisplay (id 83), the video display of calls, as a software stand-in: it keeps the newest
// picture of input 0 in memory, hands each shown picture to the "native window" (a
// MSDisplaySink), and frees every picture of input 1 (the local picture it does not show).
//
// Threads: process runs on the video ticker; the sink's callback runs there too. The window
// method and the readers below take the filter's lock.
#pragma once

#include <cstdint>
#include <vector>

#include "kwvoip/media/ms_video.h"

extern MSFilterDesc ms_ios_display_desc;

// The Linux "native window": a callback for every shown picture (planar 4:2:0). Passed by
// pointer with MS_VIDEO_DISPLAY_SET_NATIVE_WINDOW_ID; null stops the drawing.
struct MSDisplaySink {
  void (*on_picture)(void* user_data, const YuvPicture* pic);
  void* user_data;
};

// The renderer's BT.601 conversion (video range, as its shader computes it in floats) of a
// 4:2:0 picture into RGBA rows of |rgba_stride| bytes.
void ms_display_yuv_to_rgba(const YuvPicture* pic, uint8_t* rgba, int rgba_stride);
// Writes the newest shown picture as an RGBA PNG at |path|; 0, or -1 before the first picture
// or when the file cannot be written.
int ms_display_write_png(MSFilter* display, const char* path);

// ---- the renderer's geometry, as pure functions ----
// The smallest power of two not below |v| (1 up to 2^30); 0 when there is none.
int ms_renderer_pot(int v);
// The part of a texture of |allocated| texels that a picture of |size| covers.
float ms_renderer_extent(int size, int allocated);
struct MSRendererQuad {
  double left, right, bottom, top;  // surface fractions centred on 0
  int w, h;                         // the fitted picture in pixels
};
// Fits a pw × ph picture into the viewport (vx, vy, vw, vh) of a surface_w × surface_h surface
// with its aspect kept; orientation 90 or 270 swaps the surface.
MSRendererQuad ms_renderer_fit(int surface_w, int surface_h, int orientation, int pw, int ph, float vx, float vy,
                               float vw, float vh);
// Keeps the zoom window of |factor| inside |q|: the corrected centre (x, y).
void ms_renderer_clamp_zoom(float factor, const MSRendererQuad& q, float* cx, float* cy);
// The orthographic matrix of glOrtho, column order.
void ms_renderer_ortho(float l, float r, float b, float t, float n, float f, float m[16]);

// Pictures shown so far.
int ms_display_get_shown_count(MSFilter* display);
// A copy of the newest shown picture as tight I420 (w*h*3/2 bytes); false before the first.
bool ms_display_copy_newest(MSFilter* display, std::vector<uint8_t>* i420, MSVideoSize* size);
