// IOSDisplay: the display filter of video calls, drawing to memory and to a picture sink.
#include "kwvoip/media/ms_display.h"

#include <pthread.h>

#include <atomic>
#include <bit>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include <vips/vips.h>

#include "kwvoip/media/video_stream.h"
#include "kwvoip/rtp/rtp_log.h"

namespace {

int write_rgba_png(const uint8_t* rgba, int w, int h, const char* path);

// The view: the renderer and the display thread drawing it at 15 Hz.
struct DisplayView {
  opengles_display* renderer = nullptr;
  MSDisplaySink sink{};  // a copy; the texts below are owned copies
  std::string png_folder;
  std::string yuv_dump;
  FILE* dump = nullptr;
  MSVideoSize dump_size{0, 0};
  std::chrono::steady_clock::time_point last_png{};
  uint32_t last_seq = 0;
  std::atomic<int> drawn{0};
  std::mutex draw_lock;  // one draw at a time (the thread, or a test's draw)
  std::thread thread;
  std::mutex run_lock;
  std::condition_variable run_cv;
  bool run = true;
  int idle_waits = 0;  // under run_lock: times the thread began to wait for something to draw
  bool idle = false;   // under run_lock: the thread waits for something to draw
};

struct DisplayState {
  MSDisplaySink* sink = nullptr;  // the caller's; not owned
  DisplayView* view = nullptr;
  msgb* newest = nullptr;         // a reference to the newest picture (copied only when asked)
  MSVideoSize size{0, 0};
  int shown = 0;
};

void copy_tight(const YuvPicture& p, std::vector<uint8_t>* out) {
  const int cw = p.w / 2;
  const int ch = p.h / 2;
  out->resize(static_cast<size_t>(p.w) * p.h + 2 * static_cast<size_t>(cw) * ch);
  uint8_t* d = out->data();
  for (int y = 0; y < p.h; ++y, d += p.w) memcpy(d, p.planes[0] + y * p.strides[0], static_cast<size_t>(p.w));
  for (int plane = 1; plane < 3; ++plane)
    for (int y = 0; y < ch; ++y, d += cw) memcpy(d, p.planes[plane] + y * p.strides[plane], static_cast<size_t>(cw));
}

void dump_picture(DisplayView* v, const std::vector<uint8_t>& i420, MSVideoSize size) {
  if (v->dump == nullptr) {
    v->dump = fopen(v->yuv_dump.c_str(), "wb");
    if (v->dump == nullptr) {
      rtp_log(RTP_WARNING, "display: cannot write %s", v->yuv_dump.c_str());
      v->yuv_dump.clear();
      return;
    }
    v->dump_size = size;
    fprintf(v->dump, "YUV4MPEG2 W%d H%d F15:1 Ip A1:1 C420jpeg\n", size.width, size.height);
  }
  if (size.width != v->dump_size.width || size.height != v->dump_size.height) return;
  fputs("FRAME\n", v->dump);
  fwrite(i420.data(), 1, i420.size(), v->dump);
  fflush(v->dump);
}

// One draw: a "layout" when the surface follows the pictures, the renderer's frame, then the
// sink's outputs when it shows a new picture. True when something had changed and was drawn.
bool view_draw(DisplayView* v) {
  std::lock_guard<std::mutex> g(v->draw_lock);
  if (v->sink.surface_w <= 0 || v->sink.surface_h <= 0) {
    int pw = 0, ph = 0;
    ogl_display_slot_size(v->renderer, &pw, &ph);
    int sw = 0, sh = 0;
    ogl_display_surface_size(v->renderer, &sw, &sh);
    if (pw > 0 && ph > 0 && (sw != pw || sh != ph)) ogl_display_init(v->renderer, pw, ph);
  }
  // The same picture at the same zoom and size gives the same frame: nothing to redraw.
  if (!ogl_display_changed(v->renderer)) return false;
  ogl_display_draw(v->renderer, 0);
  const MSRendererInfo info = ogl_display_info(v->renderer);
  if (info.drawn_seq == 0 || info.drawn_seq == v->last_seq) return true;
  v->last_seq = info.drawn_seq;
  v->drawn++;
  if (v->sink.on_frame != nullptr || !v->png_folder.empty()) {
    std::vector<uint8_t> rgba;
    int w = 0, h = 0;
    if (ogl_display_copy_surface(v->renderer, &rgba, &w, &h)) {
      if (v->sink.on_frame != nullptr) v->sink.on_frame(v->sink.user_data, rgba.data(), w, h);
      const auto now = std::chrono::steady_clock::now();
      if (!v->png_folder.empty() && now - v->last_png >= std::chrono::seconds(1)) {
        v->last_png = now;
        const std::string tmp = v->png_folder + "/view.tmp.png";
        if (write_rgba_png(rgba.data(), w, h, tmp.c_str()) == 0)
          rename(tmp.c_str(), (v->png_folder + "/view.png").c_str());
      }
    }
  }
  if (!v->yuv_dump.empty()) {
    std::vector<uint8_t> i420;
    MSVideoSize size{};
    if (ogl_display_copy_drawn(v->renderer, &i420, &size)) dump_picture(v, i420, size);
  }
  return true;
}

// Draws on a 15 Hz grid. After a second with nothing new to draw (no picture, zoom or size)
// the thread sleeps until something comes instead of ticking, then draws at the grid's next
// tick; while pictures flow it only ticks.
void view_thread(DisplayView* v) {
  pthread_setname_np(pthread_self(), "IOSDisplay");
  constexpr int kTicksPerSecond = 15;
  const auto period = std::chrono::microseconds(1000000 / kTicksPerSecond);
  auto next = std::chrono::steady_clock::now();
  int quiet = 0;  // ticks in a row that found nothing to draw
  std::unique_lock<std::mutex> g(v->run_lock);
  while (v->run) {
    g.unlock();
    quiet = view_draw(v) ? 0 : quiet + 1;
    next += period;
    g.lock();
    if (quiet >= kTicksPerSecond && !ogl_display_changed(v->renderer)) {
      v->idle_waits++;
      v->idle = true;
      v->run_cv.wait(g, [v] { return !v->run || ogl_display_changed(v->renderer); });
      v->idle = false;
      quiet = 0;
    }
    const auto now = std::chrono::steady_clock::now();
    if (next < now) next += (now - next + period - std::chrono::nanoseconds(1)) / period * period;
    v->run_cv.wait_until(g, next, [v] { return !v->run; });
  }
}

// Something for the view to draw came: end its wait for work (a thread that only waits for its
// next tick is left asleep).
void view_poke(DisplayView* v) {
  bool idle;
  {
    std::lock_guard<std::mutex> g(v->run_lock);
    idle = v->idle;
  }
  if (idle) v->run_cv.notify_all();
}

DisplayView* view_start(const MSDisplaySink& sink) {
  auto* v = new DisplayView();
  v->renderer = ogl_display_create();
  v->sink = sink;
  if (sink.png_folder != nullptr) v->png_folder = sink.png_folder;
  if (sink.yuv_dump != nullptr) v->yuv_dump = sink.yuv_dump;
  v->sink.png_folder = v->sink.yuv_dump = nullptr;
  // Pixels only for a sink that takes them; a snapshot of the view draws them when asked.
  ogl_display_set_pixels_wanted(v->renderer, v->sink.on_frame != nullptr || !v->png_folder.empty());
  if (sink.surface_w > 0 && sink.surface_h > 0) ogl_display_init(v->renderer, sink.surface_w, sink.surface_h);
  v->thread = std::thread(view_thread, v);
  return v;
}

// Stops the thread, then frees the renderer (with its picture and textures) and the view.
void view_stop(DisplayView* v) {
  if (v == nullptr) return;
  {
    std::lock_guard<std::mutex> g(v->run_lock);
    v->run = false;
  }
  v->run_cv.notify_all();
  if (v->thread.joinable()) v->thread.join();
  if (v->dump != nullptr) fclose(v->dump);
  ogl_display_free(v->renderer);
  delete v;
}

void display_init(MSFilter* f) { f->data = new DisplayState(); }
void display_uninit(MSFilter* f) {
  auto* s = static_cast<DisplayState*>(f->data);
  DisplayView* v;
  {
    std::lock_guard<std::mutex> g(f->lock);
    v = s->view;
    s->view = nullptr;
  }
  view_stop(v);
  if (s->newest != nullptr) msgb_free_chain(s->newest);
  delete s;
}

void display_process(MSFilter* f) {
  auto* s = static_cast<DisplayState*>(f->data);
  msgb* newest = nullptr;
  if (f->inputs[0] != nullptr) {
    while (msgb* m = ms_queue_get(f->inputs[0])) {
      if (newest != nullptr) msgb_free(newest);
      newest = m;
    }
  }
  if (f->inputs[1] != nullptr) ms_queue_flush(f->inputs[1]);
  if (newest == nullptr) return;
  YuvPicture pic{};
  if (ms_yuv_buf_init_from_mblk(&pic, newest) == 0 && pic.w > 0 && pic.h > 0) {
    std::lock_guard<std::mutex> g(f->lock);
    if (s->newest != nullptr) msgb_free_chain(s->newest);
    s->newest = msgb_dup_chain(newest);
    s->size = {pic.w, pic.h};
    s->shown++;
    if (s->view != nullptr) {
      ogl_display_set_picture(s->view->renderer, newest, 0);
      view_poke(s->view);
    }
    if (s->sink != nullptr && s->sink->on_picture != nullptr) s->sink->on_picture(s->sink->user_data, &pic);
  }
  msgb_free(newest);
}

// A second window while a view exists stops and frees the first view before the new one
// takes its place; null stops and frees it.
int display_set_window(MSFilter* f, void* arg) {
  auto* s = static_cast<DisplayState*>(f->data);
  MSDisplaySink* sink = *static_cast<MSDisplaySink**>(arg);
  DisplayView* old;
  {
    std::lock_guard<std::mutex> g(f->lock);
    if (sink != nullptr && sink == s->sink && s->view != nullptr) return 0;  // the same window again
    old = s->view;
    s->view = nullptr;
    s->sink = sink;
    if (old != nullptr && sink != nullptr) rtp_log(RTP_MESSAGE, "Multiple calls to iosdisplay_set_native_window\n");
  }
  view_stop(old);
  if (sink != nullptr) {
    DisplayView* v = view_start(*sink);
    std::lock_guard<std::mutex> g(f->lock);
    if (s->sink == sink && s->view == nullptr) {
      s->view = v;
      v = nullptr;
    }
    if (v != nullptr) view_stop(v);  // another window came meanwhile
  }
  return 0;
}

int display_zoom(MSFilter* f, void* arg) {
  auto* s = static_cast<DisplayState*>(f->data);
  const auto* z = static_cast<const MSDisplayZoom*>(arg);
  std::lock_guard<std::mutex> g(f->lock);
  if (s->view != nullptr) {
    ogl_display_set_zoom(s->view->renderer, z->factor, z->cx, z->cy);
    view_poke(s->view);
  }
  return 0;
}

int display_get_window(MSFilter*, void*) { return 0; }

int display_accept(MSFilter*, void*) { return 0; }

MSFilterMethod display_methods[] = {
    {MS_VIDEO_DISPLAY_SET_NATIVE_WINDOW_ID, display_set_window},
    {MS_VIDEO_DISPLAY_GET_NATIVE_WINDOW_ID, display_get_window},
    {MS_VIDEO_DISPLAY_ZOOM, display_zoom},
    {MS_FILTER_SET_VIDEO_SIZE, display_accept},
    {MS_FILTER_SET_PIX_FMT, display_accept},
    {0, nullptr},
};

}  // namespace

MSFilterDesc ms_ios_display_desc = {MS_IOS_DISPLAY_ID, "IOSDisplay", "IOS Display filter.",
                                    MS_FILTER_OTHER, nullptr, 2, 0, display_init, nullptr, display_process,
                                    nullptr, display_uninit, display_methods, 0};

int ms_display_get_shown_count(MSFilter* f) {
  std::lock_guard<std::mutex> g(f->lock);
  return static_cast<DisplayState*>(f->data)->shown;
}

bool ms_display_copy_newest(MSFilter* f, std::vector<uint8_t>* i420, MSVideoSize* size) {
  auto* s = static_cast<DisplayState*>(f->data);
  std::lock_guard<std::mutex> g(f->lock);
  if (s->shown == 0) return false;
  YuvPicture pic{};
  if (s->newest == nullptr || ms_yuv_buf_init_from_mblk(&pic, s->newest) != 0) return false;
  copy_tight(pic, i420);
  *size = s->size;
  return true;
}

namespace {

// BT.601 video range in fixed point with 20 fraction bits. The shader computes, per channel,
//   clamp(1.16438355 * (Y/255 - 0.0625) + c_u * (U/255 - 0.5) + c_v * (V/255 - 0.5)) * 255 + 0.5
// which is 1.16438355 * (Y - 15.9375) + c_u * (2U - 255) / 2 + c_v * (2V - 255) / 2 + 0.5 in
// 8-bit units; here every term is scaled by 2^20 (kYBias holds the offset and the 0.5) and the
// sum shifted back and clamped to 0..255. Sums stay below 2^31.
constexpr int kBt601Bits = 20;
constexpr int32_t fx(double c) { return static_cast<int32_t>(c * (1 << kBt601Bits) + 0.5); }
constexpr int32_t fxHalf(double c) { return static_cast<int32_t>(c * (1 << (kBt601Bits - 1)) + 0.5); }
constexpr int32_t kY = fx(1.16438355);
constexpr int32_t kYBias = (1 << (kBt601Bits - 1)) - fx(1.16438355 * 15.9375);  // 0.5 - 16 * 1.164...
constexpr int32_t kRV = fxHalf(1.596);
constexpr int32_t kGU = fxHalf(0.391);
constexpr int32_t kGV = fxHalf(0.813);
constexpr int32_t kBU = fxHalf(2.018);

inline uint32_t clamp_byte(int32_t v) {
  v >>= kBt601Bits;
  v = v < 0 ? 0 : v;
  return static_cast<uint32_t>(v > 255 ? 255 : v);
}

// Built twice, for AVX2 and for the baseline; the loader picks what the processor has. Kept
// inside this file: clang before 16 names the clones' entry so that other files cannot call it.
__attribute__((target_clones("avx2", "default"))) void bt601_row(const uint8_t* __restrict y, const uint8_t* __restrict u, const uint8_t* __restrict v,
                  uint8_t* __restrict rgba, int n) {
  static_assert(std::endian::native == std::endian::little, "RGBA words are built little-endian");
  for (int x = 0; x < n; ++x) {
    const int32_t yy = kY * y[x] + kYBias;
    const int32_t du = 2 * static_cast<int32_t>(u[x]) - 255;
    const int32_t dv = 2 * static_cast<int32_t>(v[x]) - 255;
    const uint32_t r = clamp_byte(yy + kRV * dv);
    const uint32_t g = clamp_byte(yy - kGU * du - kGV * dv);
    const uint32_t b = clamp_byte(yy + kBU * du);
    const uint32_t px = r | (g << 8) | (b << 16) | 0xFF000000u;
    memcpy(rgba + 4 * static_cast<size_t>(x), &px, 4);
  }
}

}  // namespace

void ms_bt601_row(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* rgba, int n) {
  bt601_row(y, u, v, rgba, n);
}

void ms_display_yuv_to_rgba(const YuvPicture* pic, uint8_t* rgba, int rgba_stride) {
  if (pic->w <= 0 || pic->h <= 0) return;
  std::vector<uint8_t> u(static_cast<size_t>(pic->w)), v(static_cast<size_t>(pic->w));
  for (int y = 0; y < pic->h; ++y) {
    const uint8_t* ur = pic->planes[1] + (y / 2) * pic->strides[1];
    const uint8_t* vr = pic->planes[2] + (y / 2) * pic->strides[2];
    for (int x = 0; x < pic->w; ++x) {
      u[static_cast<size_t>(x)] = ur[x / 2];
      v[static_cast<size_t>(x)] = vr[x / 2];
    }
    ms_bt601_row(pic->planes[0] + y * pic->strides[0], u.data(), v.data(), rgba + y * rgba_stride, pic->w);
  }
}

namespace {

int write_rgba_png(const uint8_t* rgba, int w, int h, const char* path) {
  static std::once_flag vips_once;
  static bool vips_ok = false;
  std::call_once(vips_once, [] { vips_ok = vips_init("zuna") == 0; });
  if (!vips_ok || path == nullptr || w <= 0 || h <= 0) return -1;
  VipsImage* img = vips_image_new_from_memory(rgba, static_cast<size_t>(w) * h * 4, w, h, 4, VIPS_FORMAT_UCHAR);
  if (img == nullptr) {
    vips_error_clear();
    return -1;
  }
  const int rc = vips_pngsave(img, path, nullptr);
  g_object_unref(img);
  if (rc != 0) vips_error_clear();
  return rc == 0 ? 0 : -1;
}

}  // namespace

int ms_display_write_png(MSFilter* f, const char* path) {
  std::vector<uint8_t> i420;
  MSVideoSize size{};
  if (path == nullptr || !ms_display_copy_newest(f, &i420, &size)) return -1;
  YuvPicture pic{};
  pic.w = size.width;
  pic.h = size.height;
  pic.planes[0] = i420.data();
  pic.planes[1] = pic.planes[0] + size.width * size.height;
  pic.planes[2] = pic.planes[1] + (size.width / 2) * (size.height / 2);
  pic.strides[0] = size.width;
  pic.strides[1] = pic.strides[2] = size.width / 2;
  std::vector<uint8_t> rgba(static_cast<size_t>(size.width) * size.height * 4);
  ms_display_yuv_to_rgba(&pic, rgba.data(), size.width * 4);
  return write_rgba_png(rgba.data(), size.width, size.height, path);
}

int ms_display_write_view_png(MSFilter* f, const char* path) {
  std::vector<uint8_t> rgba;
  int w = 0, h = 0;
  {
    std::lock_guard<std::mutex> g(f->lock);
    auto* s = static_cast<DisplayState*>(f->data);
    if (s->view == nullptr || s->view->drawn.load() == 0) return -1;
    DisplayView* v = s->view;
    std::lock_guard<std::mutex> dg(v->draw_lock);
    if (ogl_display_surface_stale(v->renderer)) {
      // The view left its pixels out (no sink takes them): draw the newest picture once now.
      ogl_display_draw_pixels_now(v->renderer);
    }
    if (!ogl_display_copy_surface(v->renderer, &rgba, &w, &h)) return -1;
  }
  return write_rgba_png(rgba.data(), w, h, path);
}

int ms_display_get_idle_waits(MSFilter* f) {
  std::lock_guard<std::mutex> g(f->lock);
  auto* s = static_cast<DisplayState*>(f->data);
  if (s->view == nullptr) return 0;
  std::lock_guard<std::mutex> rg(s->view->run_lock);
  return s->view->idle_waits;
}

int ms_display_get_drawn_count(MSFilter* f) {
  std::lock_guard<std::mutex> g(f->lock);
  auto* s = static_cast<DisplayState*>(f->data);
  return s->view != nullptr ? s->view->drawn.load() : 0;
}

bool ms_display_draw_now(MSFilter* f) {
  std::lock_guard<std::mutex> g(f->lock);
  auto* s = static_cast<DisplayState*>(f->data);
  if (s->view == nullptr) return false;
  (void)view_draw(s->view);
  return true;
}

opengles_display* ms_display_get_renderer(MSFilter* f) {
  std::lock_guard<std::mutex> g(f->lock);
  auto* s = static_cast<DisplayState*>(f->data);
  return s->view != nullptr ? s->view->renderer : nullptr;
}

int ms_renderer_pot(int v) {
  for (int p = 1; p > 0 && p <= (1 << 30); p <<= 1)
    if (p >= v) return p;
  return 0;
}

// Divides by the allocated size itself: one more (as a GL renderer of this kind did) crops a
// sliver of every picture.
float ms_renderer_extent(int size, int allocated) {
  return allocated > 0 ? static_cast<float>(size) / static_cast<float>(allocated) : 0.0f;
}

MSRendererQuad ms_renderer_fit(int surface_w, int surface_h, int orientation, int pw, int ph, float vx, float vy,
                               float vw, float vh) {
  MSRendererQuad q{};
  if (pw <= 0 || ph <= 0 || surface_w <= 0 || surface_h <= 0) return q;
  int W = surface_w, H = surface_h;
  if (orientation == 90 || orientation == 270) std::swap(W, H);
  int w, h, x, y;
  if (W <= H) {
    w = static_cast<int>(static_cast<float>(W) * vw);
    h = static_cast<int>(static_cast<float>(w) * static_cast<float>(ph) / static_cast<float>(pw));
    if (h > H) {
      w = static_cast<int>(static_cast<float>(w) * static_cast<float>(H) / static_cast<float>(h));
      h = H;
    }
    x = static_cast<int>(vx * static_cast<float>(surface_w));
    y = static_cast<int>(vy * static_cast<float>(surface_h));
  } else {
    h = static_cast<int>(static_cast<float>(H) * vh);
    w = static_cast<int>(static_cast<float>(h) * static_cast<float>(pw) / static_cast<float>(ph));
    if (w > W) {
      h = static_cast<int>(static_cast<float>(h) * static_cast<float>(W) / static_cast<float>(w));
      w = W;
    }
    x = static_cast<int>(vx * static_cast<float>(W));
    y = static_cast<int>(vy * static_cast<float>(H));
  }
  q.w = w;
  q.h = h;
  q.left = (x - w / 2.0) / W;
  q.right = (x + w / 2.0) / W;
  q.bottom = (y - h / 2.0) / H;
  q.top = (y + h / 2.0) / H;
  return q;
}

void ms_renderer_clamp_zoom(float factor, const MSRendererQuad& q, float* cx, float* cy) {
  const float d = (1.0f / factor) / 2.0f;
  auto clamp = [d](float c, double lo, double hi) {
    if (2 * d >= hi - lo) return 0.0f;
    if (c - d < lo) return static_cast<float>(c + (lo - (c - d)));
    if (c + d > hi) return static_cast<float>(c - ((c + d) - hi));
    return c;
  };
  *cx = clamp(*cx, q.left, q.right);
  *cy = clamp(*cy, q.bottom, q.top);
}

void ms_renderer_ortho(float l, float r, float b, float t, float n, float f, float m[16]) {
  for (int i = 0; i < 16; ++i) m[i] = 0;
  m[0] = 2 / (r - l);
  m[5] = 2 / (t - b);
  m[10] = -2 / (f - n);
  m[12] = -(r + l) / (r - l);
  m[13] = -(t + b) / (t - b);
  m[14] = -(f + n) / (f - n);
  m[15] = 1;
}
