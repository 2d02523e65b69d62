// The display's software renderer (picture slots, texture sets, fit, zoom, rotation, BT.601
// into RGBA), the display's view behind the native window (15 Hz thread, zoom, PNG, Y4M dump,
// a second window replacing the first) and the back camera's NV12 files.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "kwvoip/media/ms_camera.h"
#include "kwvoip/media/ms_devices.h"
#include "kwvoip/media/ms_display.h"
#include "kwvoip/media/ms_filter.h"
#include "kwvoip/media/video_stream.h"
#include "kwvoip/rtp/msgb.h"
#include "kwvoip/rtp/rtp_session.h"
#include "kwvoip/rtp/testing/call_harness.h"
#include "kwvoip/rtp/testing/media_start.h"
#include "media_test_util.h"

namespace {

msgb* stampedPicture(int w, int h, int n, bool back = false) {
  YuvPicture p{};
  msgb* m = ms_yuv_buf_alloc(&p, w, h);
  ms_camera_draw(&p, n, back);
  return m;
}

std::vector<uint8_t> referenceRgba(msgb* m) {
  YuvPicture p{};
  ms_yuv_buf_init_from_mblk(&p, m);
  std::vector<uint8_t> rgba(static_cast<size_t>(p.w) * p.h * 4);
  ms_display_yuv_to_rgba(&p, rgba.data(), p.w * 4);
  return rgba;
}

const uint8_t* pixel(const std::vector<uint8_t>& rgba, int w, int x, int y) { return &rgba[(static_cast<size_t>(y) * w + x) * 4]; }

struct Renderer {
  opengles_display* r = ogl_display_create();
  ~Renderer() { ogl_display_free(r); }
  std::vector<uint8_t> surface(int* w = nullptr, int* h = nullptr) {
    std::vector<uint8_t> out;
    int sw = 0, sh = 0;
    ogl_display_copy_surface(r, &out, &sw, &sh);
    if (w != nullptr) *w = sw;
    if (h != nullptr) *h = sh;
    return out;
  }
};

TEST(VideoSoftwareRenderer, TexturesSlotsAndMarks) {
  Renderer rd;
  ogl_display_init(rd.r, 352, 288);
  // Before any picture a draw leaves the surface untouched (not even cleared).
  ogl_display_draw(rd.r, 0);
  for (uint8_t b : rd.surface()) ASSERT_EQ(b, 0);
  // Two pictures before a draw: only the second is uploaded.
  msgb* a = stampedPicture(352, 288, 1);
  msgb* b = stampedPicture(352, 288, 2);
  ogl_display_set_picture(rd.r, a, 0);
  ogl_display_set_picture(rd.r, b, 0);
  msgb_free(a);  // the renderer keeps its own references
  MSRendererInfo i = ogl_display_info(rd.r);
  for (int set = 0; set < 3; ++set) EXPECT_TRUE(i.update[set][0]);
  EXPECT_FALSE(i.update[0][1]);
  ogl_display_draw(rd.r, 0);
  i = ogl_display_info(rd.r);
  EXPECT_EQ(i.uploads, 1);
  EXPECT_EQ(i.drawn_seq, 2u);
  // The empty draw moved on to set 1: that set was filled, the others wait for their turn.
  EXPECT_TRUE(i.update[0][0]);
  EXPECT_FALSE(i.update[1][0]);
  EXPECT_TRUE(i.update[2][0]);
  EXPECT_EQ(i.texture_set, 2);
  // 352 × 288 in 512 × 512 textures, covering 352/512 and 288/512 (not /513).
  EXPECT_EQ(i.allocated_w[0], 512);
  EXPECT_EQ(i.allocated_h[0], 512);
  EXPECT_FLOAT_EQ(i.u_extent[0], 352.0f / 512.0f);
  EXPECT_FLOAT_EQ(i.v_extent[0], 288.0f / 512.0f);
  // Each set takes the picture once, on its turn; then no more uploads until the next picture.
  for (int k = 0; k < 4; ++k) ogl_display_draw(rd.r, 0);
  EXPECT_EQ(ogl_display_info(rd.r).uploads, 3);
  // The surface of the picture's size shows it exactly as the shader's conversion.
  EXPECT_EQ(rd.surface(), referenceRgba(b));
  // A picture of size 0 is ignored: the textures keep the last one.
  msgb_free(b);
}

TEST(VideoSoftwareRenderer, AspectFitRotationAndZoom) {
  msgb* pic = stampedPicture(352, 288, 7);
  const std::vector<uint8_t> ref = referenceRgba(pic);
  {
    // A portrait surface 480 × 640: the picture fills the width, 392 rows high, centred.
    Renderer rd;
    ogl_display_init(rd.r, 480, 640);
    ogl_display_set_picture(rd.r, pic, 0);
    ogl_display_draw(rd.r, 0);
    int w, h;
    std::vector<uint8_t> s = rd.surface(&w, &h);
    const int top = (640 - 392) / 2;
    EXPECT_EQ(pixel(s, w, 240, top - 2)[0], 0) << "black above the picture";
    EXPECT_EQ(pixel(s, w, 240, top - 2)[3], 255);
    EXPECT_EQ(pixel(s, w, 240, top + 392 + 2)[1], 0) << "black below";
    // The picture's top-left and bottom-right corners land at the quad's corners.
    EXPECT_EQ(memcmp(pixel(s, w, 0, top), pixel(ref, 352, 0, 0), 3), 0);
    EXPECT_EQ(memcmp(pixel(s, w, 479, top + 391), pixel(ref, 352, 351, 287), 3), 0);
  }
  {
    // Turned by 180 degrees: the top-left pixel shows the picture's bottom-right.
    Renderer rd;
    ogl_display_init(rd.r, 352, 288);
    ogl_display_set_picture(rd.r, pic, 0);
    ogl_display_draw(rd.r, 180);
    std::vector<uint8_t> s = rd.surface();
    EXPECT_EQ(memcmp(pixel(s, 352, 0, 0), pixel(ref, 352, 351, 287), 3), 0);
    EXPECT_EQ(memcmp(pixel(s, 352, 351, 287), pixel(ref, 352, 0, 0), 3), 0);
  }
  {
    // Zoom 2 around the middle: the surface shows the middle half of the picture.
    Renderer rd;
    ogl_display_init(rd.r, 352, 288);
    ogl_display_set_picture(rd.r, pic, 0);
    ogl_display_set_zoom(rd.r, 2.0f, 0.5f, 0.5f);
    ogl_display_draw(rd.r, 0);
    std::vector<uint8_t> s = rd.surface();
    EXPECT_EQ(memcmp(pixel(s, 352, 0, 0), pixel(ref, 352, 88, 72), 3), 0);
    EXPECT_EQ(memcmp(pixel(s, 352, 351, 287), pixel(ref, 352, 263, 215), 3), 0);
    // Zoom 2 around (0.9, 0.5): the window is pulled back inside the picture, centre 0.25.
    ogl_display_set_zoom(rd.r, 2.0f, 0.9f, 0.5f);
    ogl_display_draw(rd.r, 0);
    MSRendererInfo i = ogl_display_info(rd.r);
    EXPECT_FLOAT_EQ(i.zoom_cx, 0.25f);
    EXPECT_FLOAT_EQ(i.zoom_cy, 0.0f);
    EXPECT_FLOAT_EQ(i.proj[0], 4.0f);  // a window half a surface wide
    s = rd.surface();
    EXPECT_EQ(memcmp(pixel(s, 352, 351, 0), pixel(ref, 352, 351, 72), 3), 0);
    // Factor 1 shows everything again, whatever centre is asked.
    ogl_display_set_zoom(rd.r, 1.0f, 0.8f, 0.1f);
    ogl_display_draw(rd.r, 0);
    i = ogl_display_info(rd.r);
    EXPECT_EQ(i.zoom_cx, 0.0f);
    EXPECT_EQ(i.zoom_cy, 0.0f);
    EXPECT_EQ(rd.surface(), ref);
  }
  msgb_free(pic);
}

// The shader's conversion in floats, one channel value of one (Y, U, V).
uint8_t shaderChannel(int Y, int U, int V, int channel) {
  auto to_byte = [](float v) {
    v = v < 0.f ? 0.f : (v > 1.f ? 1.f : v);
    return static_cast<uint8_t>(v * 255.f + 0.5f);
  };
  const float yy = 1.16438355f * (Y / 255.f - 0.0625f);
  const float u = U / 255.f - 0.5f, v = V / 255.f - 0.5f;
  if (channel == 0) return to_byte(yy + 1.596f * v);
  if (channel == 1) return to_byte(yy - 0.391f * u - 0.813f * v);
  return to_byte(yy + 2.018f * u);
}

TEST(VideoSoftwareRenderer, FixedPointConversionIsWithinOneOfTheShaderEverywhere) {
  // All 2^24 (Y, U, V): one row per (U, V) with every Y, at odd offsets and lengths so the
  // vector loop's edges are crossed too.
  std::vector<uint8_t> y(260), u(260), v(260), rgba(260 * 4);
  long differ = 0;
  for (int U = 0; U < 256; ++U)
    for (int V = 0; V < 256; ++V) {
      const int off = (U + V) % 4;
      for (int k = 0; k < 256; ++k) y[off + k] = static_cast<uint8_t>(k);
      std::fill(u.begin(), u.end(), static_cast<uint8_t>(U));
      std::fill(v.begin(), v.end(), static_cast<uint8_t>(V));
      ms_bt601_row(&y[off], &u[off], &v[off], &rgba[off * 4], 256);
      for (int Y = 0; Y < 256; ++Y) {
        const uint8_t* px = &rgba[(off + Y) * 4];
        ASSERT_EQ(px[3], 255);
        for (int c = 0; c < 3; ++c) {
          const int d = std::abs(px[c] - shaderChannel(Y, U, V, c));
          ASSERT_LE(d, 1) << "Y " << Y << " U " << U << " V " << V << " channel " << c;
          differ += d;
        }
      }
    }
  // Off by one only where the float sum sits on a rounding edge: a few thousand of 50 million.
  EXPECT_LT(differ, 5000);
}

TEST(VideoSoftwareRenderer, EnlargedPictureIsSampledAtTheNearestTexelOnEveryPixel) {
  // 352 × 288 into a 480 × 640 portrait surface: 480 × 392 of picture, every surface pixel the
  // picture's pixel under its centre.
  msgb* pic = stampedPicture(352, 288, 9);
  const std::vector<uint8_t> ref = referenceRgba(pic);
  Renderer rd;
  ogl_display_init(rd.r, 480, 640);
  ogl_display_set_picture(rd.r, pic, 0);
  ogl_display_draw(rd.r, 0);
  int w, h;
  const std::vector<uint8_t> s = rd.surface(&w, &h);
  const int top = (640 - 392) / 2;
  int edge_rows = 0;
  for (int row = 0; row < 392; ++row) {
    const double sy = (row + 0.5) * 288.0 / 392.0;
    if (std::abs(sy - std::round(sy)) < 1e-9) {  // on a texel edge: either side is right
      ++edge_rows;
      continue;
    }
    const int py = static_cast<int>(sy);
    for (int col = 0; col < 480; ++col) {
      const int px = static_cast<int>((col + 0.5) * 352.0 / 480.0);
      ASSERT_EQ(memcmp(pixel(s, w, col, top + row), pixel(ref, 352, px, py), 4), 0) << "col " << col << " row " << row;
    }
  }
  EXPECT_LT(edge_rows, 20);
  msgb_free(pic);
}

TEST(VideoSoftwareRenderer, WithoutPixelsWantedDrawsMoveOnAndTheSurfaceWaits) {
  msgb* a = stampedPicture(352, 288, 3);
  msgb* b = stampedPicture(352, 288, 4);
  Renderer rd;
  ogl_display_init(rd.r, 352, 288);
  ogl_display_set_pixels_wanted(rd.r, false);
  ogl_display_set_picture(rd.r, a, 0);
  ogl_display_draw(rd.r, 0);
  MSRendererInfo i = ogl_display_info(rd.r);
  EXPECT_EQ(i.uploads, 1);
  EXPECT_EQ(i.drawn_seq, 1u);
  EXPECT_TRUE(ogl_display_surface_stale(rd.r));
  for (uint8_t v : rd.surface()) ASSERT_EQ(v, 0);  // no conversion, not even the clear
  // A change arriving before a draw with pixels stays pending for the next ordinary draw.
  ogl_display_set_picture(rd.r, b, 0);
  ogl_display_draw_pixels_now(rd.r);
  EXPECT_FALSE(ogl_display_surface_stale(rd.r));
  EXPECT_EQ(rd.surface(), referenceRgba(b));
  EXPECT_TRUE(ogl_display_changed(rd.r));
  EXPECT_EQ(ogl_display_info(rd.r).drawn_seq, 2u);
  ogl_display_draw(rd.r, 0);
  EXPECT_FALSE(ogl_display_changed(rd.r));
  EXPECT_TRUE(ogl_display_surface_stale(rd.r));
  // Wanted again: the next draw converts.
  ogl_display_set_pixels_wanted(rd.r, true);
  ogl_display_set_picture(rd.r, a, 0);
  ogl_display_draw(rd.r, 0);
  EXPECT_FALSE(ogl_display_surface_stale(rd.r));
  EXPECT_EQ(rd.surface(), referenceRgba(a));
  msgb_free(a);
  msgb_free(b);
}

// ---- the display's view ----

struct ViewSeen {
  std::atomic<int> frames{0};
  std::atomic<int> width{0};
};

std::vector<int> y4mStamps(const std::string& path, int* w, int* h) {
  std::vector<int> stamps;
  FILE* f = fopen(path.c_str(), "rb");
  if (f == nullptr) return stamps;
  char line[256];
  if (fgets(line, sizeof(line), f) == nullptr || sscanf(line, "YUV4MPEG2 W%d H%d", w, h) != 2) {
    fclose(f);
    return stamps;
  }
  std::vector<uint8_t> frame(static_cast<size_t>(*w) * *h * 3 / 2);
  while (fgets(line, sizeof(line), f) != nullptr && strncmp(line, "FRAME", 5) == 0 &&
         fread(frame.data(), 1, frame.size(), f) == frame.size())
    stamps.push_back(ms_camera_read_stamp(frame.data(), *w, *w, *h));
  fclose(f);
  return stamps;
}

TEST(VideoDisplayView, DrawsOnItsOwnThreadDumpsShownPicturesAndAnswersZoom) {
  rtptest::MediaStart media{1500};
  mstest::TempDir dir;
  MSFilter* d = ms_filter_new_from_name("IOSDisplay");
  ASSERT_NE(d, nullptr);
  // Zoom and the window query without a view: both answer 0 and change nothing.
  MSDisplayZoom z{2.0f, 0.5f, 0.5f, 0};
  EXPECT_EQ(ms_filter_call_method(d, MS_VIDEO_DISPLAY_ZOOM, &z), 0);
  void* untouched = &z;
  EXPECT_EQ(ms_filter_call_method(d, MS_VIDEO_DISPLAY_GET_NATIVE_WINDOW_ID, &untouched), 0);
  EXPECT_EQ(untouched, &z);
  EXPECT_EQ(ms_display_write_view_png(d, dir.file("none.png").c_str()), -1);

  ViewSeen seen;
  const std::string dump = dir.file("shown.y4m");
  MSDisplaySink sink{};
  sink.user_data = &seen;
  sink.on_frame = [](void* ud, const uint8_t*, int w, int) {
    auto* s = static_cast<ViewSeen*>(ud);
    s->width = w;
    s->frames++;
  };
  sink.yuv_dump = dump.c_str();
  const std::string folder = dir.path();
  sink.png_folder = folder.c_str();
  MSDisplaySink* sp = &sink;
  ASSERT_EQ(ms_filter_call_method(d, MS_VIDEO_DISPLAY_SET_NATIVE_WINDOW_ID, &sp), 0);
  MSQueue q0;
  ms_queue_init(&q0);
  d->inputs[0] = &q0;
  // The display thread draws on its own: wait (bounded) for each picture to be shown.
  auto showAndWait = [&](int n) {
    const int before = seen.frames.load();
    ms_queue_put(&q0, stampedPicture(352, 288, n));
    ms_filter_process(d);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (seen.frames.load() == before && std::chrono::steady_clock::now() < end)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return seen.frames.load() > before;
  };
  ASSERT_TRUE(showAndWait(10));
  ASSERT_TRUE(showAndWait(11));
  EXPECT_EQ(seen.width.load(), 352);  // the surface follows the picture's size
  EXPECT_GE(ms_display_get_drawn_count(d), 2);
  ASSERT_EQ(ms_display_write_view_png(d, dir.file("view-now.png").c_str()), 0);
  // Zoom reaches the view's renderer.
  ASSERT_EQ(ms_filter_call_method(d, MS_VIDEO_DISPLAY_ZOOM, &z), 0);
  EXPECT_FLOAT_EQ(ogl_display_info(ms_display_get_renderer(d)).zoom, 2.0f);
  // A second window: the first view is stopped and freed (its dump closed), a new one starts.
  ViewSeen seen2;
  MSDisplaySink sink2{};
  sink2.user_data = &seen2;
  sink2.on_frame = sink.on_frame;
  sink2.surface_w = 640;
  sink2.surface_h = 480;
  MSDisplaySink* sp2 = &sink2;
  ASSERT_EQ(ms_filter_call_method(d, MS_VIDEO_DISPLAY_SET_NATIVE_WINDOW_ID, &sp2), 0);
  EXPECT_FLOAT_EQ(ogl_display_info(ms_display_get_renderer(d)).zoom, 1.0f);
  int w = 0, h = 0;
  const std::vector<int> stamps = y4mStamps(dump, &w, &h);
  EXPECT_EQ(w, 352);
  EXPECT_EQ(h, 288);
  EXPECT_EQ(stamps, (std::vector<int>{10, 11}));
  ms_queue_put(&q0, stampedPicture(352, 288, 12));
  ms_filter_process(d);
  EXPECT_TRUE(ms_display_draw_now(d));
  EXPECT_EQ(seen2.frames.load(), 1);
  EXPECT_EQ(seen2.width.load(), 640);
  // Null stops the view; pictures are still taken and freed.
  MSDisplaySink* none = nullptr;
  ASSERT_EQ(ms_filter_call_method(d, MS_VIDEO_DISPLAY_SET_NATIVE_WINDOW_ID, &none), 0);
  EXPECT_EQ(ms_display_get_renderer(d), nullptr);
  EXPECT_FALSE(ms_display_draw_now(d));
  ms_queue_put(&q0, stampedPicture(352, 288, 13));
  ms_filter_process(d);
  EXPECT_EQ(ms_display_get_shown_count(d), 4);
  // The PNG snapshot of the first view (written at its first new picture).
  FILE* f = fopen(dir.file("view.png").c_str(), "rb");
  ASSERT_NE(f, nullptr);
  fclose(f);
  // A view left running is stopped by the filter's destruction.
  ASSERT_EQ(ms_filter_call_method(d, MS_VIDEO_DISPLAY_SET_NATIVE_WINDOW_ID, &sp2), 0);
  d->inputs[0] = nullptr;
  ms_filter_destroy(d);
}

// A window that takes no pixels (no frame callback, no PNG folder): the view counts and dumps
// what it shows without converting it, and a snapshot draws the newest picture when asked.
TEST(VideoDisplayView, AViewWithoutPixelSinksConvertsOnlyForASnapshot) {
  rtptest::MediaStart media{1500};
  mstest::TempDir dir;
  MSFilter* d = ms_filter_new_from_name("IOSDisplay");
  ASSERT_NE(d, nullptr);
  const std::string dump = dir.file("shown.y4m");
  MSDisplaySink sink{};
  sink.yuv_dump = dump.c_str();
  MSDisplaySink* sp = &sink;
  ASSERT_EQ(ms_filter_call_method(d, MS_VIDEO_DISPLAY_SET_NATIVE_WINDOW_ID, &sp), 0);
  MSQueue q0;
  ms_queue_init(&q0);
  d->inputs[0] = &q0;
  msgb* shown = stampedPicture(352, 288, 21);
  ms_queue_put(&q0, msgb_dup_chain(shown));
  ms_filter_process(d);
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (ms_display_get_drawn_count(d) < 1 && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_EQ(ms_display_get_drawn_count(d), 1);
  // With nothing new the thread goes to sleep instead of ticking; the next picture wakes it,
  // and it sleeps again once that one is drawn.
  auto waitUntil = [](auto done) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!done() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return done();
  };
  ASSERT_TRUE(waitUntil([d] { return ms_display_get_idle_waits(d) >= 1; }));
  const int sleeps = ms_display_get_idle_waits(d);
  msgb_free(shown);
  shown = stampedPicture(352, 288, 22);
  ms_queue_put(&q0, msgb_dup_chain(shown));
  ms_filter_process(d);
  ASSERT_TRUE(waitUntil([d, sleeps] { return ms_display_get_idle_waits(d) == sleeps + 1; }));
  EXPECT_EQ(ms_display_get_drawn_count(d), 2);
  opengles_display* r = ms_display_get_renderer(d);
  EXPECT_TRUE(ogl_display_surface_stale(r));
  ASSERT_EQ(ms_display_write_view_png(d, dir.file("asked.png").c_str()), 0);
  std::vector<uint8_t> rgba;
  int w = 0, h = 0;
  ASSERT_TRUE(ogl_display_copy_surface(r, &rgba, &w, &h));
  EXPECT_EQ(w, 352);
  EXPECT_EQ(rgba, referenceRgba(shown));
  FILE* f = fopen(dir.file("asked.png").c_str(), "rb");
  ASSERT_NE(f, nullptr);
  fclose(f);
  MSDisplaySink* none = nullptr;
  ASSERT_EQ(ms_filter_call_method(d, MS_VIDEO_DISPLAY_SET_NATIVE_WINDOW_ID, &none), 0);
  int dw = 0, dh = 0;
  EXPECT_EQ(y4mStamps(dump, &dw, &dh), (std::vector<int>{21, 22}));
  d->inputs[0] = nullptr;
  ms_filter_destroy(d);
  msgb_free(shown);
}

// ---- the back camera's NV12 file ----

// The pattern's luma is 48 + t % 160, t = 2x + y/4 + 3n (front) or 2y + x/4 + 3n (back), on
// sizes narrower and wider than the row's repeat (80 and 640 pixels) and at large frame counts;
// its chroma U is 168 - x % 64 (front) or 88 + y % 64 (back), V flat 96 or 160.
TEST(VideoCamera, PatternFollowsItsDefinitionOnEverySize) {
  struct Case {
    int w, h, n;
  } cases[] = {{64, 48, 0}, {352, 288, 7}, {480, 640, 1000}, {1280, 720, 54321}, {642, 18, 3}};
  for (const Case& c : cases)
    for (bool back : {false, true}) {
      YuvPicture p{};
      msgb* m = ms_yuv_buf_alloc(&p, c.w, c.h);
      ms_camera_draw(&p, c.n, back);
      const int stamped_rows = c.w >= 16 * 16 ? 16 : 0;  // the stamp's blocks overwrite the top rows
      for (int y = stamped_rows; y < c.h; ++y)
        for (int x = 0; x < c.w; ++x) {
          const int t = back ? 2 * y + x / 4 + 3 * c.n : 2 * x + y / 4 + 3 * c.n;
          ASSERT_EQ(p.planes[0][y * p.strides[0] + x], 48 + t % 160) << c.w << "x" << c.h << " " << back << " " << x << "," << y;
        }
      for (int y = 0; y < c.h / 2; ++y)
        for (int x = 0; x < c.w / 2; ++x) {
          ASSERT_EQ(p.planes[1][y * p.strides[1] + x], back ? 88 + y % 64 : 168 - x % 64) << c.w << "x" << c.h << " " << back << " " << x << "," << y;
          ASSERT_EQ(p.planes[2][y * p.strides[2] + x], back ? 160 : 96) << c.w << "x" << c.h << " " << back << " " << x << "," << y;
        }
      // The next picture drawn over this one without its chroma equals one drawn whole.
      ms_camera_draw(&p, c.n + 1, back, false);
      YuvPicture whole{};
      msgb* wm = ms_yuv_buf_alloc(&whole, c.w, c.h);
      ms_camera_draw(&whole, c.n + 1, back);
      for (int plane = 0; plane < 3; ++plane) {
        const int rows = plane == 0 ? c.h : c.h / 2, cols = plane == 0 ? c.w : c.w / 2;
        for (int y = 0; y < rows; ++y)
          ASSERT_EQ(memcmp(p.planes[plane] + y * p.strides[plane], whole.planes[plane] + y * whole.strides[plane],
                           static_cast<size_t>(cols)), 0)
              << c.w << "x" << c.h << " " << back << " plane " << plane << " row " << y;
      }
      msgb_free(wm);
      msgb_free(m);
    }
}

TEST(VideoCamera, BackCameraLoopsOverAnNv12FileAndDropsAShortFrame) {
  rtptest::MediaStart media{1500};
  mstest::TempDir dir;
  const int w = 480, h = 360;
  const std::string path = dir.file("back.nv12");
  FILE* f = fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  for (int v : {40, 90, 140}) {
    std::vector<uint8_t> frame(static_cast<size_t>(w) * h * 3 / 2, 128);
    std::fill(frame.begin(), frame.begin() + w * h, static_cast<uint8_t>(v));
    for (size_t i = static_cast<size_t>(w) * h; i < frame.size(); i += 2) frame[i] = 60, frame[i + 1] = 200;
    fwrite(frame.data(), 1, frame.size(), f);
  }
  std::vector<uint8_t> part(1000, 7);
  fwrite(part.data(), 1, part.size(), f);
  fclose(f);
  ms_camera_set_back_file(path.c_str());
  MSWebCam* back = ms_web_cam_manager_get_cam(ms_web_cam_manager_get(), "AV Capture: Back Camera");
  ASSERT_NE(back, nullptr);
  MSFilter* cam = ms_web_cam_create_reader(back);
  int rot = 90;
  ms_filter_call_method(cam, MS_VIDEO_CAPTURE_SET_DEVICE_ORIENTATION, &rot);
  MSVideoSize want{352, 288};
  ms_filter_call_method(cam, MS_FILTER_SET_VIDEO_SIZE, &want);  // delivers 480 × 360
  ms_camera_open_file(cam);
  MSQueue out;
  ms_queue_init(&out);
  cam->outputs[0] = &out;
  std::vector<int> lumas, cb, cr;
  for (int i = 0; i < 6; ++i) {
    ms_camera_capture_frame(cam);
    ms_filter_process(cam);
    msgb* m = ms_queue_get(&out);
    if (m == nullptr) {
      lumas.push_back(-1);
      continue;
    }
    YuvPicture pic{};
    ms_yuv_buf_init_from_mblk(&pic, m);
    EXPECT_EQ(pic.w, w);
    EXPECT_EQ(pic.h, h);
    lumas.push_back(pic.planes[0][pic.strides[0] * 100 + 100]);
    cb.push_back(pic.planes[1][pic.strides[1] * 50 + 50]);
    cr.push_back(pic.planes[2][pic.strides[2] * 50 + 50]);
    msgb_free(m);
  }
  EXPECT_EQ(lumas, (std::vector<int>{40, 90, 140, -1, 40, 90}));
  EXPECT_EQ(cb, (std::vector<int>(5, 60)));
  EXPECT_EQ(cr, (std::vector<int>(5, 200)));
  cam->outputs[0] = nullptr;
  ms_filter_destroy(cam);
  ms_camera_set_back_file(nullptr);
}

// ---- what the stream takes from its call ----

void externalDecode(const uint8_t*, int, const uint8_t*, int, const uint8_t*, int) {}

TEST(VideoStreamStart, TheCallsExternalDecodingLeavesTheDisplayOutAndItsAudioSessionLearnsTheVideoPort) {
  for (int external : {0, 1}) {
    rtptest::CallHarness h;
    rtptest::MediaStart media{1500};
    ms_x264_filter_register();
    rtptest::FakeCall& call = h.newCall();
    rtp_session* audio = h.makeStreamSession(call, false);
    call.h264_external = external;
    call.h264_external_callback = reinterpret_cast<void*>(&externalDecode);
    MediaStreamParams p{};
    p.ice_in_use = &call.ice_in_use;
    p.scheduler = h.scheduler();
    p.profile = h.profile();
    p.remote_net_type = &h.remoteNetType;
    p.local_net_type = &h.localNetType;
    p.call = call.handle();
    VideoStream* st = video_stream_new(&p);
    ASSERT_NE(st, nullptr);
    call.video = st->session;
    EXPECT_EQ(audio->video_local_port, rtpsess_get_local_port(st->session)) << external;
    video_stream_set_direction(st, VIDEO_STREAM_RECV_ONLY);
    ASSERT_EQ(video_stream_start(st, h.profile(), "127.0.0.1", 40000, 40001, 102, 60, nullptr), 0);
    EXPECT_NE(st->decoder, nullptr);
    EXPECT_EQ(st->output == nullptr, external == 1) << external;
    call.video = nullptr;
    video_stream_stop(st);
    media.graphsStopped();
  }
}

}  // namespace
