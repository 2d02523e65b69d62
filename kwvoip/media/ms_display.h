// IOSDisplay (id 83), the video display of calls, as a software stand-in: it keeps the newest
// picture of input 0 in memory, and frees every picture of input 1 (the local picture it does
// not show). The "native window" (a MSDisplaySink) gets a view: the renderer below drawn by a
// display thread at 15 Hz (asleep once nothing changes for a second) into an RGBA surface,
// handed to the sink's callbacks, PNG snapshots and a Y4M dump of the displayed pictures. A
// null window stops and frees the view.
//
// Threads: process runs on the video ticker (the sink's on_picture runs there too) and hands
// the newest picture to the view's renderer; the view draws on its own thread "IOSDisplay"
// (on_frame, the PNG and the dump run there). The window and zoom methods and the readers
// below take the filter's lock; the display thread never takes it.
#pragma once

#include <cstdint>
#include <vector>

#include "kwvoip/media/ms_video.h"

extern MSFilterDesc ms_ios_display_desc;

// The Linux "native window", passed by pointer with MS_VIDEO_DISPLAY_SET_NATIVE_WINDOW_ID (the
// caller keeps it alive until it passes null or the filter is destroyed); null stops the drawing.
struct MSDisplaySink {
  // Every picture the filter takes (planar 4:2:0), on the ticker thread; may be null.
  void (*on_picture)(void* user_data, const YuvPicture* pic);
  void* user_data;
  // The view's surface in pixels; 0 × 0 follows each picture's own size.
  int surface_w = 0, surface_h = 0;
  // Every draw that shows a new picture: the RGBA surface (top row first), display thread.
  void (*on_frame)(void* user_data, const uint8_t* rgba, int w, int h) = nullptr;
  // A folder that receives "view.png", the surface, at most once a second; or null.
  const char* png_folder = nullptr;
  // A Y4M file that receives every newly displayed picture (pictures of another size than
  // the first are left out); or null.
  const char* yuv_dump = nullptr;
};

// The zoom record of MS_VIDEO_DISPLAY_ZOOM: factor (1 or more), centre x and y as fractions of
// the picture (0.5 the middle), a fourth value that is ignored.
struct MSDisplayZoom {
  float factor, cx, cy, unused;
};

// The renderer's BT.601 conversion (video range, its shader's coefficients) of a 4:2:0 picture
// into RGBA rows of |rgba_stride| bytes, row by row through ms_bt601_row.
void ms_display_yuv_to_rgba(const YuvPicture* pic, uint8_t* rgba, int rgba_stride);
// One row of |n| pixels with their own chroma (4:4:4 rows) into RGBA, alpha 255. Integer fixed
// point (20 fraction bits) written for the compiler's vector units; every value is within one
// of the shader's float conversion, and equal to it for all but a few thousandths of a percent
// of the (Y, U, V) triples.
void ms_bt601_row(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* rgba, int n);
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

// Writes the view's surface as a PNG; -1 without a view or before its first draw.
int ms_display_write_view_png(MSFilter* display, const char* path);
// Draws of the view that showed a new picture (0 without a view).
int ms_display_get_drawn_count(MSFilter* display);
// Times the view's thread, after a second with nothing new to draw, began to sleep until a
// picture, zoom or size comes (0 without a view).
int ms_display_get_idle_waits(MSFilter* display);
// Runs one draw of the view now, as its thread does at 15 Hz (for tests); false without a view.
bool ms_display_draw_now(MSFilter* display);
// The view's renderer, or null (valid until the window changes).
struct opengles_display* ms_display_get_renderer(MSFilter* display);

// ---- the software renderer (the GL renderer's record and steps, drawing to memory) ----
struct opengles_display;
opengles_display* ogl_display_create();
// Frees the record with the pictures it holds and its textures.
void ogl_display_free(opengles_display* r);
// Set-up for a surface of width × height (every layout); textures are allocated on demand.
void ogl_display_init(opengles_display* r, int width, int height);
void ogl_display_set_size(opengles_display* r, int width, int height);
// Keeps its own reference to |picture| for |kind| (0 the remote picture, 1 an inset) and marks
// the kind's textures of all three sets for a refill. Any thread; takes the renderer's lock.
void ogl_display_set_picture(opengles_display* r, msgb* picture, int kind);
// Factor, and the centre as fractions of the picture (0.5 the middle); under the lock.
void ogl_display_set_zoom(opengles_display* r, float factor, float cx, float cy);
// One frame: kind 0 over the whole surface (cleared), kind 1 as an inset; then the next
// texture set. Draws nothing before the first picture. Orientation in degrees.
void ogl_display_draw(opengles_display* r, int orientation);
void ogl_display_render_type(opengles_display* r, int kind, bool clear, int orientation, float x, float y, float w,
                             float h);
// True when a picture, the zoom or the size changed since the last draw (a software view
// skips redrawing the same frame).
bool ogl_display_changed(opengles_display* r);
struct MSRendererInfo {
  int allocated_w[2], allocated_h[2];
  float u_extent[2], v_extent[2];
  int picture_w[2], picture_h[2];
  bool update[3][2];
  float zoom, zoom_cx, zoom_cy;
  int texture_set;
  int uploads;            // texture refills so far
  uint32_t drawn_seq;     // the number of the kind 0 picture last drawn (1 for the first set)
  uint32_t picture_seq;   // the number of the kind 0 picture last set
  float proj[16];         // the last kind 0 projection
};
MSRendererInfo ogl_display_info(opengles_display* r);
bool ogl_display_copy_surface(opengles_display* r, std::vector<uint8_t>* rgba, int* w, int* h);
// The surface's size (0 × 0 before any), without copying its pixels.
void ogl_display_surface_size(opengles_display* r, int* w, int* h);
// Whether draws fill the surface's pixels (the default). Without, a draw still takes the
// pictures into the textures and moves the marks, zoom and projection on, but leaves the RGBA
// conversion out and marks the surface stale, until a draw with pixels wanted.
void ogl_display_set_pixels_wanted(opengles_display* r, bool wanted);
// True when the last draw left the pixels out (the surface is older than the textures).
bool ogl_display_surface_stale(opengles_display* r);
// One draw (orientation 0) with its pixels whatever the setting; a change pending before it
// stays pending for the next draw.
void ogl_display_draw_pixels_now(opengles_display* r);
// The kind 0 picture of the last draw as tight I420 (the drawing thread only).
bool ogl_display_copy_drawn(opengles_display* r, std::vector<uint8_t>* i420, MSVideoSize* size);
// The size of the kind 0 picture waiting in the slot (0 × 0 when none).
void ogl_display_slot_size(opengles_display* r, int* w, int* h);

// Pictures shown so far.
int ms_display_get_shown_count(MSFilter* display);
// A copy of the newest shown picture as tight I420 (w*h*3/2 bytes); false before the first.
bool ms_display_copy_newest(MSFilter* display, std::vector<uint8_t>* i420, MSVideoSize* size);
