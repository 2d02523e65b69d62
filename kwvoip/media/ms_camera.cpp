// The "AV Capture" cameras and their source filter MSv4ios: pattern sources with a frame stamp.
#include "kwvoip/media/ms_camera.h"

#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <mutex>
#include <thread>
#include <vector>

#include "kwvoip/media/ms_devices.h"
#include "kwvoip/media/ms_filter.h"
#include "kwvoip/media/ms_ticker.h"
#include "kwvoip/media/video_stream.h"
#include "kwvoip/rtp/rtp_log.h"

namespace {

constexpr int kStampBlock = 16;
constexpr int kStampBits = 16;

void fill_block(uint8_t* y, int stride, int x0, int val) {
  for (int r = 0; r < kStampBlock; ++r) memset(y + r * stride + x0, val, kStampBlock);
}

// Writes camera |back|'s stamp of picture |n| into the picture's first rows (when it has room).
void stamp_picture(YuvPicture* pic, int n, bool back) {
  if (pic->w < kStampBits * kStampBlock || pic->h < kStampBlock) return;
  const int stamp = (n & 0x7fff) | (back ? MS_CAMERA_STAMP_BACK : 0);
  for (int i = 0; i < kStampBits; ++i) fill_block(pic->planes[0], pic->strides[0], i * kStampBlock, (stamp >> i) & 1 ? 235 : 16);
}

struct CameraState {
  bool back = false;
  MSVideoSize request{352, 288};
  MSCameraPreset preset{};
  float fps = 15.0f;
  int orientation = 0;
  bool turning_connection = true;  // the connection turns frames to the device orientation
  int index = 0;         // the next frame's number
  std::mutex slot_lock;  // guards msframe only
  msgb* msframe = nullptr;
  std::thread thread;
  std::mutex run_lock;
  std::condition_variable run_cv;
  bool run = false;
  MSAverageFPS afps{};
  // The back camera's file: open, its size and where its first frame starts.
  FILE* file = nullptr;
  int file_w = 0, file_h = 0;
  long data_start = 0;
  bool nv12 = false;  // a raw NV12 file: frames of the delivered size, no header
  // The drawing thread's pattern buffers, kept from frame to frame: the planar picture drawn,
  // and the interleaved chroma (it depends on the size and the camera only, not on the frame).
  msgb* pattern = nullptr;
  MSVideoSize pattern_size{0, 0};
  bool pattern_back = false;
  std::vector<uint8_t> cbcr;
};

std::mutex g_back_file_lock;
std::string g_back_file;

// Reads the Y4M header; false for anything but a plain 4:2:0 stream of sane size.
bool open_y4m(CameraState* s, const std::string& path) {
  FILE* f = fopen(path.c_str(), "rb");
  if (f == nullptr) return false;
  char line[512];
  if (fgets(line, sizeof(line), f) == nullptr || strncmp(line, "YUV4MPEG2 ", 10) != 0 || strchr(line, '\n') == nullptr) {
    fclose(f);
    return false;
  }
  int w = 0, h = 0;
  bool chroma_ok = true;
  for (char* tok = strtok(line + 10, " \n"); tok != nullptr; tok = strtok(nullptr, " \n")) {
    if (tok[0] == 'W') w = atoi(tok + 1);
    if (tok[0] == 'H') h = atoi(tok + 1);
    if (tok[0] == 'C' && strncmp(tok + 1, "420", 3) != 0) chroma_ok = false;
  }
  if (!chroma_ok || w < 2 || h < 2 || w > 4096 || h > 4096 || (w & 1) != 0 || (h & 1) != 0) {
    fclose(f);
    return false;
  }
  s->file = f;
  s->file_w = w;
  s->file_h = h;
  s->data_start = ftell(f);
  return true;
}

// A raw NV12 file (Y plane then interleaved Cb Cr, frame after frame): its frames take the
// camera's delivered size.
bool open_nv12(CameraState* s, const std::string& path) {
  FILE* f = fopen(path.c_str(), "rb");
  if (f == nullptr) return false;
  s->file = f;
  s->nv12 = true;
  s->data_start = 0;
  return true;
}

bool is_y4m(const std::string& path) {
  FILE* f = fopen(path.c_str(), "rb");
  if (f == nullptr) return false;
  char magic[9] = {};
  const bool y4m = fread(magic, 1, 9, f) == 9 && memcmp(magic, "YUV4MPEG2", 9) == 0;
  fclose(f);
  return y4m;
}

// The next NV12 frame as a picture of |out|; a short last frame is dropped and the file starts
// again.
msgb* next_nv12_frame(CameraState* s, MSVideoSize out) {
  if (out.width <= 0 || out.height <= 0 || (out.width & 1) != 0 || (out.height & 1) != 0) return nullptr;
  const size_t ysize = static_cast<size_t>(out.width) * out.height;
  std::vector<uint8_t> frame(ysize + ysize / 2);
  if (fread(frame.data(), 1, frame.size(), s->file) != frame.size()) {
    fseek(s->file, s->data_start, SEEK_SET);
    return nullptr;
  }
  return ms_yuv_buf_alloc_from_semiplanar(frame.data(), frame.data() + ysize, 0, out.width, out.height, out.width,
                                          out.width, true, false);
}

// The next frame of the file as a picture of |out|, or null (wrong size, short or bad frame).
msgb* next_file_frame(CameraState* s, MSVideoSize out) {
  if (s->nv12) return next_nv12_frame(s, out);
  if (s->file_w != out.width || s->file_h != out.height) return nullptr;
  char line[256];
  if (fgets(line, sizeof(line), s->file) == nullptr || strncmp(line, "FRAME", 5) != 0 || strchr(line, '\n') == nullptr) {
    fseek(s->file, s->data_start, SEEK_SET);  // the end, or garbage: start again
    return nullptr;
  }
  YuvPicture pic{};
  msgb* m = ms_yuv_buf_alloc(&pic, out.width, out.height);
  bool ok = true;
  for (int plane = 0; plane < 3 && ok; ++plane) {
    const int pw = plane == 0 ? out.width : out.width / 2;
    const int ph = plane == 0 ? out.height : out.height / 2;
    for (int r = 0; r < ph && ok; ++r)
      ok = fread(pic.planes[plane] + r * pic.strides[plane], 1, static_cast<size_t>(pw), s->file) == static_cast<size_t>(pw);
  }
  if (!ok) {
    msgb_free(m);
    fseek(s->file, s->data_start, SEEK_SET);
    return nullptr;
  }
  return m;
}

void cam_init(MSFilter* f) {
  auto* s = new CameraState();
  s->preset = ms_camera_preset_for(s->request, s->orientation, ms_video_hd_active);
  f->data = s;
}

void stop_thread(CameraState* s) {
  {
    std::lock_guard<std::mutex> g(s->run_lock);
    s->run = false;
  }
  s->run_cv.notify_all();
  if (s->thread.joinable()) s->thread.join();
}

void cam_uninit(MSFilter* f) {
  auto* s = static_cast<CameraState*>(f->data);
  stop_thread(s);
  if (s->file != nullptr) fclose(s->file);
  if (s->msframe != nullptr) msgb_free(s->msframe);
  if (s->pattern != nullptr) msgb_free(s->pattern);
  delete s;
}

void producer(MSFilter* f) {
  auto* s = static_cast<CameraState*>(f->data);
  pthread_setname_np(pthread_self(), "myQueue");
  auto next = std::chrono::steady_clock::now();
  std::unique_lock<std::mutex> g(s->run_lock);
  while (s->run) {
    g.unlock();
    ms_camera_capture_frame(f);
    int per_second;
    {
      std::lock_guard<std::mutex> l(f->lock);
      per_second = static_cast<int>(s->fps);
    }
    if (per_second < 1) per_second = 1;
    next += std::chrono::microseconds(1000000 / per_second);
    const auto now = std::chrono::steady_clock::now();
    if (next < now) next = now;
    g.lock();
    s->run_cv.wait_until(g, next, [s] { return !s->run; });
  }
}

void cam_preprocess(MSFilter* f) {
  auto* s = static_cast<CameraState*>(f->data);
  ms_average_fps_init(&s->afps, s->fps);
  ms_camera_open_file(f);
  std::lock_guard<std::mutex> g(s->run_lock);
  if (s->run) return;
  s->run = true;
  s->thread = std::thread(producer, f);
}

void cam_postprocess(MSFilter* f) { stop_thread(static_cast<CameraState*>(f->data)); }

void cam_process(MSFilter* f) {
  auto* s = static_cast<CameraState*>(f->data);
  msgb* m = nullptr;
  {
    std::lock_guard<std::mutex> g(s->slot_lock);
    m = s->msframe;
    s->msframe = nullptr;
  }
  if (m == nullptr) return;
  ms_queue_put(f->outputs[0], m);
  if (f->ticker != nullptr) ms_average_fps_update(&s->afps, static_cast<uint32_t>(f->ticker->time));
}

int cam_set_vsize(MSFilter* f, void* arg) {
  auto* s = static_cast<CameraState*>(f->data);
  std::lock_guard<std::mutex> g(f->lock);
  s->request = *static_cast<MSVideoSize*>(arg);
  s->preset = ms_camera_preset_for(s->request, s->orientation, ms_video_hd_active);
  return 0;
}
int cam_get_vsize(MSFilter* f, void* arg) {
  std::lock_guard<std::mutex> g(f->lock);
  *static_cast<MSVideoSize*>(arg) = static_cast<CameraState*>(f->data)->preset.output;
  return 0;
}
int cam_set_fps(MSFilter* f, void* arg) {
  const float v = *static_cast<float*>(arg);
  if (!(v > 0 && v <= 60)) return -1;
  std::lock_guard<std::mutex> g(f->lock);
  static_cast<CameraState*>(f->data)->fps = v;
  return 0;
}
int cam_get_fps(MSFilter* f, void* arg) {
  std::lock_guard<std::mutex> g(f->lock);
  *static_cast<float*>(arg) = static_cast<CameraState*>(f->data)->fps;
  return 0;
}
int cam_get_pix_fmt(MSFilter*, void* arg) {
  *static_cast<int*>(arg) = MS_YUV420P;
  return 0;
}
int cam_set_rotation(MSFilter* f, void* arg) {
  auto* s = static_cast<CameraState*>(f->data);
  std::lock_guard<std::mutex> g(f->lock);
  const int d = *static_cast<int*>(arg);
  if (d == s->orientation) return 0;
  s->orientation = d;
  s->preset = ms_camera_preset_for(s->request, s->orientation, ms_video_hd_active);
  return 0;
}
int cam_accept(MSFilter*, void*) { return 0; }

MSFilterMethod cam_methods[] = {
    {MS_FILTER_SET_VIDEO_SIZE, cam_set_vsize},
    {MS_FILTER_GET_VIDEO_SIZE, cam_get_vsize},
    {MS_FILTER_SET_FPS, cam_set_fps},
    {MS_FILTER_GET_FPS, cam_get_fps},
    {MS_FILTER_GET_PIX_FMT, cam_get_pix_fmt},
    {MS_VIDEO_CAPTURE_SET_DEVICE_ORIENTATION, cam_set_rotation},
    {MS_VIDEO_DISPLAY_SET_NATIVE_WINDOW_ID, cam_accept},
    {MS_VIDEO_DISPLAY_GET_NATIVE_WINDOW_ID, cam_accept},  // answers 0, the argument untouched
    {0, nullptr},
};

MSFilter* create_reader(MSWebCam* c) {
  MSFilter* f = ms_filter_new_from_desc(&ms_v4ios_desc);
  static_cast<CameraState*>(f->data)->back = c->data != nullptr;
  return f;
}

void detect(MSWebCamManager* m, MSWebCamDesc* d) {
  MSWebCam* front = ms_web_cam_new(d);
  ms_web_cam_set_name(front, "Front Camera");
  ms_web_cam_manager_add_cam(m, front);
  MSWebCam* back = ms_web_cam_new(d);
  ms_web_cam_set_name(back, "Back Camera");
  back->data = back;  // marks the back camera
  ms_web_cam_manager_add_cam(m, back);
}

MSWebCamDesc av_capture_cam_desc = {"AV Capture", detect, nullptr, create_reader, nullptr};

}  // namespace

MSFilterDesc ms_v4ios_desc = {MS_V4IOS_ID, "MSv4ios", "A video for IOS compatible source filter to stream pictures.",
                              MS_FILTER_OTHER, nullptr, 0, 1, cam_init, cam_preprocess, cam_process,
                              cam_postprocess, cam_uninit, cam_methods, 0};

void ms_camera_register_av_capture() {
  MSWebCamManager* m = ms_web_cam_manager_get();
  if (ms_list_find(m->descs, &av_capture_cam_desc) != nullptr) return;
  ms_web_cam_manager_register_desc(m, &av_capture_cam_desc);
}

void ms_camera_draw(YuvPicture* pic, int n, bool back, bool chroma) {
  const int w = pic->w;
  const int h = pic->h;
  // Luma 48 + t % 160 with t = 2x + y/4 + 3n (front) or 2y + x/4 + 3n (back): along a row t
  // repeats every 80 (front) or 640 (back) pixels, so one period is copied from a table and
  // the rest of the row from the row's own start, doubling each time.
  //   front, c = (y/4 + 3n) % 160 = 2j + p: pixel x is 48 + p + 2 ((j + x) % 80)
  //   back,  c = (2y + 3n) % 160:           pixel x is 48 + (c + x/4) % 160
  struct Tables {
    uint8_t front[2][160];
    uint8_t back[1280];
    Tables() {
      for (int k = 0; k < 160; ++k)
        for (int p = 0; p < 2; ++p) front[p][k] = static_cast<uint8_t>(48 + p + 2 * (k % 80));
      for (int k = 0; k < 1280; ++k) back[k] = static_cast<uint8_t>(48 + (k / 4) % 160);
    }
  };
  static const Tables tables;
  const bool stepped = n >= 0 && n < (1 << 28) && h < (1 << 20);
  for (int y = 0; y < h; ++y) {
    uint8_t* row = pic->planes[0] + y * pic->strides[0];
    if (!stepped) {
      for (int x = 0; x < w; ++x) {
        const int t = back ? (2 * y + x / 4 + 3 * n) : (2 * x + y / 4 + 3 * n);
        row[x] = static_cast<uint8_t>(48 + t % 160);
      }
      continue;
    }
    const int period = back ? 640 : 80;
    const int first = w < period ? w : period;
    const int c = (back ? 2 * y + 3 * n : y / 4 + 3 * n) % 160;
    memcpy(row, back ? tables.back + 4 * c : tables.front[c & 1] + (c >> 1), static_cast<size_t>(first));
    // row[0, x) holds whole periods, so it may be copied as one block.
    for (int x = first; x < w;) {
      const int len = w - x < x ? w - x : x;
      memcpy(row + x, row, static_cast<size_t>(len));
      x += len;
    }
  }
  // Chroma: U is 88 + y % 64 along each row (back) or 168 - x % 64 across it (front, every
  // row the same), V is flat: whole rows are filled or copied.
  const size_t cw = static_cast<size_t>(w / 2);
  for (int y = 0; chroma && y < h / 2; ++y) {
    uint8_t* u = pic->planes[1] + y * pic->strides[1];
    uint8_t* v = pic->planes[2] + y * pic->strides[2];
    if (back) {
      memset(u, 88 + (y % 64), cw);
    } else if (y == 0) {
      for (size_t x = 0; x < cw; ++x) u[x] = static_cast<uint8_t>(168 - (x % 64));
    } else {
      memcpy(u, pic->planes[1], cw);
    }
    memset(v, back ? 160 : 96, cw);
  }
  stamp_picture(pic, n, back);
}

int ms_camera_read_stamp(const uint8_t* y, int stride, int w, int h) {
  if (w < kStampBits * kStampBlock || h < kStampBlock) return -1;
  int stamp = 0;
  for (int i = 0; i < kStampBits; ++i) {
    int sum = 0;
    // The inner 8 × 8 of each block: codec ringing stays at the edges.
    for (int r = 4; r < 12; ++r)
      for (int c = 4; c < 12; ++c) sum += y[r * stride + i * kStampBlock + c];
    if (sum / 64 > 125) stamp |= 1 << i;
  }
  return stamp;
}

void ms_camera_set_back_file(const char* path) {
  std::lock_guard<std::mutex> g(g_back_file_lock);
  g_back_file = path != nullptr ? path : "";
}

void ms_camera_open_file(MSFilter* f) {
  auto* s = static_cast<CameraState*>(f->data);
  if (!s->back || s->file != nullptr) return;
  std::string path;
  {
    std::lock_guard<std::mutex> g(g_back_file_lock);
    path = g_back_file;
  }
  if (path.empty()) return;
  if (is_y4m(path)) {
    if (!open_y4m(s, path)) rtp_log(RTP_WARNING, "camera: %s is no 4:2:0 Y4M file", path.c_str());
  } else if (!open_nv12(s, path)) {
    rtp_log(RTP_WARNING, "camera: cannot open %s", path.c_str());
  }
}

std::atomic<void (*)(int)> ms_camera_capture_observer{nullptr};
std::atomic<int> ms_share_screen{0};
std::atomic<MSShareWindow*> ms_share_window{nullptr};

MSVideoSize ms_share_target_size(int w, int h, int hd_active) {
  if (hd_active) return w < h ? MSVideoSize{720, 1280} : MSVideoSize{1280, 720};
  return w < h ? MSVideoSize{480, 640} : MSVideoSize{640, 480};
}

void ms_share_offsets(int window_w, int W, int H, int hd_active, int* x, int* y) {
  const int x0 = window_w > W ? 0 : static_cast<int>((window_w - W / 2.0) / 2 - 8);
  *x = W > H ? 0 : x0;
  *y = W > H && !hd_active ? 55 : 0;  // drawn 55 rows lower
}

void ms_share_rgb_to_nv12(const uint8_t* px, int W, int H, uint8_t* yp, uint8_t* cbcr) {
  for (int r = 0; r < H; ++r) {
    for (int c = 0; c < W; ++c) {
      const uint8_t* p = px + (static_cast<size_t>(r) * W + c) * 4;
      const int R = p[0], G = p[1], B = p[2];
      yp[static_cast<size_t>(r) * W + c] = static_cast<uint8_t>(((66 * R + 129 * G + 25 * B) >> 8) + 16);
      if ((r & 1) == 0 && (c & 1) == 0) {
        uint8_t* d = cbcr + static_cast<size_t>(r / 2) * W + c;
        d[0] = static_cast<uint8_t>(((112 * B - 38 * R - 74 * G) >> 8) + 128);
        d[1] = static_cast<uint8_t>(((112 * R - 94 * G - 18 * B) >> 8) + 128);
      }
    }
  }
}

namespace {

// The share window's picture scaled into its target size at the offsets, as a semi-planar
// frame of that size; false when there is no shot.
bool share_frame(std::vector<uint8_t>* y, std::vector<uint8_t>* cbcr, MSVideoSize* target) {
  MSShareWindow* win = ms_share_window.load();
  int w = 0, h = 0;
  std::vector<uint8_t> shot;
  if (win == nullptr || win->snapshot == nullptr || !win->snapshot(win->user_data, &w, &h, &shot) || w <= 0 ||
      h <= 0 || shot.size() < static_cast<size_t>(w) * h * 4)
    return false;
  const int hd = ms_video_hd_active;
  const MSVideoSize t = ms_share_target_size(w, h, hd);
  const float scale = w > h ? static_cast<float>(t.width) / w : static_cast<float>(t.height) / h;
  const int sw = static_cast<int>(w * scale), sh = static_cast<int>(h * scale);
  int ox = 0, oy = 0;
  ms_share_offsets(w, t.width, t.height, hd, &ox, &oy);
  std::vector<uint8_t> canvas(static_cast<size_t>(t.width) * t.height * 4, 0);
  for (int r = 0; r < sh; ++r) {
    const int dr = r + oy;
    if (dr < 0 || dr >= t.height) continue;
    const int sr = std::min(h - 1, static_cast<int>(r / scale));
    for (int c = 0; c < sw; ++c) {
      const int dc = c + ox;
      if (dc < 0 || dc >= t.width) continue;
      const int sc = std::min(w - 1, static_cast<int>(c / scale));
      memcpy(&canvas[(static_cast<size_t>(dr) * t.width + dc) * 4], &shot[(static_cast<size_t>(sr) * w + sc) * 4], 4);
    }
  }
  y->assign(static_cast<size_t>(t.width) * t.height, 0);
  cbcr->assign(static_cast<size_t>(t.width) * (t.height / 2), 0);
  ms_share_rgb_to_nv12(canvas.data(), t.width, t.height, y->data(), cbcr->data());
  *target = t;
  return true;
}

}  // namespace

MSCameraPreset ms_camera_preset_for(MSVideoSize request, int orientation, int hd_active) {
  MSCameraPreset p{};
  const long pixels = static_cast<long>(request.width) * request.height;
  if (hd_active || pixels == 921600) {
    p = {{1280, 720}, {1280, 720}, 0};
  } else if (pixels == 76800) {
    p = {{640, 480}, {320, 240}, 1};
  } else if (pixels == 307200) {
    p = {{640, 480}, {640, 480}, 0};
  } else {
    p = {{480, 360}, {480, 360}, 0};
  }
  if (orientation == 0 || orientation == 180) std::swap(p.output.width, p.output.height);
  return p;
}

namespace {

struct CaptureSettings {
  MSCameraPreset preset;
  int orientation;
  bool turning;
};

CaptureSettings capture_settings(MSFilter* f) {
  auto* s = static_cast<CameraState*>(f->data);
  std::lock_guard<std::mutex> g(f->lock);
  return {s->preset, s->orientation, s->turning_connection};
}

// The output picture of a platform frame (rotation, size check, conversion), or null when the
// frame is too small for the output.
msgb* convert_frame(CameraState* s, const CaptureSettings& c, const MSCameraFrame& fr) {
  const int r = c.turning ? 0 : ms_camera_frame_rotation(c.orientation, s->back);
  const MSVideoSize out = c.preset.output;
  if (!ms_camera_frame_fits(out, c.preset.down_scale, r, fr.width, fr.height)) return nullptr;
  return ms_yuv_buf_alloc_from_semiplanar(fr.y, fr.cbcr, r, out.width, out.height, fr.y_stride, fr.cbcr_stride, true,
                                          c.preset.down_scale != 0);
}

// The newest picture waits in the slot; the one it replaces is freed.
void keep_newest(CameraState* s, msgb* m) {
  std::lock_guard<std::mutex> g(s->slot_lock);
  if (s->msframe != nullptr) msgb_free(s->msframe);
  s->msframe = m;
}

}  // namespace

int ms_camera_frame_rotation(int orientation, bool back) {
  switch (orientation) {
    case 0: return 90;
    case 90: return back ? 180 : 0;
    case 270: return back ? 0 : 180;
    default: return 0;
  }
}

bool ms_camera_frame_fits(MSVideoSize out, int down_scale, int rotation, int frame_w, int frame_h) {
  const long k = down_scale != 0 ? 2 : 1;
  const bool turned = rotation == 90 || rotation == 270;
  const long fw = turned ? frame_h : frame_w;
  const long fh = turned ? frame_w : frame_h;
  return out.width * k <= fw && out.height * k <= fh;
}

void ms_camera_set_turning_connection(MSFilter* camera, bool turns) {
  std::lock_guard<std::mutex> g(camera->lock);
  static_cast<CameraState*>(camera->data)->turning_connection = turns;
}

bool ms_camera_deliver_frame(MSFilter* camera, const MSCameraFrame& frame) {
  auto* s = static_cast<CameraState*>(camera->data);
  msgb* m = convert_frame(s, capture_settings(camera), frame);
  if (m == nullptr) return false;
  keep_newest(s, m);
  return true;
}

// The frame the sensor gives: the camera's pattern as a semi-planar (Cb Cr interleaved) frame of
// the camera size (turned upright when the connection turns frames), taken through the rotation
// and size check into the output picture as a frame of the platform would be, then stamped.
void ms_camera_capture_frame(MSFilter* f) {
  auto* s = static_cast<CameraState*>(f->data);
  const CaptureSettings c = capture_settings(f);
  const MSVideoSize out = c.preset.output;
  const int n = s->index++;
  if (ms_share_screen.load() != 0) {
    // A shot that cannot be made, or that is too small, is dropped: the waiting picture stays.
    std::vector<uint8_t> y, cbcr;
    MSVideoSize t{};
    if (share_frame(&y, &cbcr, &t)) {
      if (msgb* shot = convert_frame(s, c, {y.data(), cbcr.data(), t.width, t.height, t.width, t.width}))
        keep_newest(s, shot);
    }
    return;
  }
  if (s->file != nullptr) {
    if (msgb* m = next_file_frame(s, out)) keep_newest(s, m);
    return;
  }
  MSVideoSize frame = c.preset.camera;
  if (c.turning && (c.orientation == 0 || c.orientation == 180)) std::swap(frame.width, frame.height);
  YuvPicture planar{};
  const bool same = s->pattern != nullptr && s->pattern_size.width == frame.width &&
                    s->pattern_size.height == frame.height && s->pattern_back == s->back;
  if (!same) {
    if (s->pattern != nullptr) msgb_free(s->pattern);
    s->pattern = ms_yuv_buf_alloc(&planar, frame.width, frame.height);
    s->pattern_size = frame;
    s->pattern_back = s->back;
  } else {
    ms_yuv_buf_init_from_mblk(&planar, s->pattern);
  }
  ms_camera_draw(&planar, n, s->back, !same);
  if (!same) {
    s->cbcr.assign(static_cast<size_t>(frame.width) * (frame.height / 2), 0);
    for (int y = 0; y < frame.height / 2; ++y)
      for (int x = 0; x < frame.width / 2; ++x) {
        s->cbcr[y * frame.width + 2 * x] = planar.planes[1][y * planar.strides[1] + x];
        s->cbcr[y * frame.width + 2 * x + 1] = planar.planes[2][y * planar.strides[2] + x];
      }
  }
  msgb* m = convert_frame(s, c, {planar.planes[0], s->cbcr.data(), frame.width, frame.height, planar.strides[0], frame.width});
  if (m == nullptr) return;
  // A turned frame carries its stamp elsewhere: the picture is stamped again where it is read.
  YuvPicture pic{};
  ms_yuv_buf_init_from_mblk(&pic, m);
  stamp_picture(&pic, n, s->back);
  keep_newest(s, m);
  if (auto* observe = ms_camera_capture_observer.load()) observe((n & 0x7fff) | (s->back ? MS_CAMERA_STAMP_BACK : 0));
}
