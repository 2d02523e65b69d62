// The "AV Capture" cameras: pattern sources with a frame stamp.
#include "kwvoip/media/ms_camera.h"

#include <cstring>

#include "kwvoip/media/ms_devices.h"
#include "kwvoip/media/ms_ticker.h"
#include "kwvoip/media/video_stream.h"

namespace {

constexpr int kStampBlock = 16;
constexpr int kStampBits = 16;

struct CameraState {
  bool back;
  MSVideoSize vsize;
  float fps;
  int rotation;
  int index;
  uint64_t start;
};

void fill_block(uint8_t* y, int stride, int x0, int val) {
  for (int r = 0; r < kStampBlock; ++r) memset(y + r * stride + x0, val, kStampBlock);
}

void cam_init(MSFilter* f) { f->data = new CameraState{false, {352, 288}, 15.0f, 0, 0, 0}; }
void cam_uninit(MSFilter* f) { delete static_cast<CameraState*>(f->data); }

void cam_preprocess(MSFilter* f) {
  auto* s = static_cast<CameraState*>(f->data);
  s->start = f->ticker->time;
  s->index = 0;
}

void cam_process(MSFilter* f) {
  auto* s = static_cast<CameraState*>(f->data);
  MSVideoSize vs;
  float fps;
  {
    std::lock_guard<std::mutex> g(f->lock);
    vs = s->vsize;
    fps = s->fps;
  }
  const float elapsed = static_cast<float>(f->ticker->time - s->start);
  if (elapsed * fps / 1000.0f <= static_cast<float>(s->index)) return;
  // A late ticker skips pictures instead of bursting them out.
  s->index = static_cast<int>(elapsed * fps / 1000.0f);
  YuvPicture pic{};
  msgb* m = ms_yuv_buf_alloc(&pic, vs.width, vs.height);
  ms_camera_draw(&pic, s->index, s->back);
  ms_queue_put(f->outputs[0], m);
  s->index++;
}

int cam_set_vsize(MSFilter* f, void* arg) {
  auto v = *static_cast<MSVideoSize*>(arg);
  if (v.width < 2 || v.height < 2 || v.width > 4096 || v.height > 4096) return -1;
  std::lock_guard<std::mutex> g(f->lock);
  static_cast<CameraState*>(f->data)->vsize = {v.width & ~1, v.height & ~1};
  return 0;
}
int cam_get_vsize(MSFilter* f, void* arg) {
  std::lock_guard<std::mutex> g(f->lock);
  *static_cast<MSVideoSize*>(arg) = static_cast<CameraState*>(f->data)->vsize;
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
  std::lock_guard<std::mutex> g(f->lock);
  static_cast<CameraState*>(f->data)->rotation = *static_cast<int*>(arg);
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
    {0, nullptr},
};

MSFilter* create_reader(MSWebCam* c) {
  MSFilter* f = ms_filter_new_from_desc(&ms_av_capture_desc);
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

MSFilterDesc ms_av_capture_desc = {MS_V4IOS_ID, "MSAVCapture", "A camera drawing a stamped moving pattern",
                                   MS_FILTER_OTHER, nullptr, 0, 1, cam_init, cam_preprocess, cam_process,
                                   nullptr, cam_uninit, cam_methods, 0};

void ms_camera_register_av_capture() {
  ms_web_cam_manager_register_desc(ms_web_cam_manager_get(), &av_capture_cam_desc);
}

void ms_camera_draw(YuvPicture* pic, int n, bool back) {
  const int w = pic->w;
  const int h = pic->h;
  for (int y = 0; y < h; ++y) {
    uint8_t* row = pic->planes[0] + y * pic->strides[0];
    for (int x = 0; x < w; ++x) {
      const int t = back ? (2 * y + x / 4 + 3 * n) : (2 * x + y / 4 + 3 * n);
      row[x] = static_cast<uint8_t>(48 + t % 160);
    }
  }
  for (int y = 0; y < h / 2; ++y) {
    uint8_t* u = pic->planes[1] + y * pic->strides[1];
    uint8_t* v = pic->planes[2] + y * pic->strides[2];
    for (int x = 0; x < w / 2; ++x) {
      u[x] = static_cast<uint8_t>(back ? 88 + (y % 64) : 168 - (x % 64));
      v[x] = static_cast<uint8_t>(back ? 160 : 96);
    }
  }
  if (w < kStampBits * kStampBlock || h < kStampBlock) return;
  const int stamp = (n & 0x7fff) | (back ? MS_CAMERA_STAMP_BACK : 0);
  for (int i = 0; i < kStampBits; ++i) fill_block(pic->planes[0], pic->strides[0], i * kStampBlock, (stamp >> i) & 1 ? 235 : 16);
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
