// The test picture MSMire, the still-picture source MSStaticImage, the external display
// MSExtDisplay, and their webcam drivers.
#include "kwvoip/media/ms_video.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "kwvoip/media/ms_devices.h"
#include "kwvoip/media/ms_ticker.h"

#ifndef ZUNA_IMAGE_DIR
// Used unless the build defines its own directory; static_init appends "/nowebcamCIF.jpg" to it
// for the default path.
#define ZUNA_IMAGE_DIR "/usr/share/zuna/images"
#endif

namespace {

// ---- MSMire ----

struct MireState {
  // Read only by mire_preprocess, so a size set while the filter runs takes effect at the next
  // preprocess.
  MSVideoSize vsize;
  // Describes the planes of pic, which mire_process draws into; it is of no use once pic is freed.
  YuvPicture pict;
  // Frames sent since starttime; both the pacing and the drawing derive from it.
  int index;
  uint64_t starttime;
  float fps;
  msgb* pic;
};

// Starts at 352x288 and 15 frames per second; the picture itself is allocated in mire_preprocess,
// after the size methods had their chance.
void mire_init(MSFilter* f) { f->data = new MireState{{352, 288}, {}, 0, 0, 15.0f, nullptr}; }

// Frees the state but not pic, which mire_postprocess must have released before.
void mire_uninit(MSFilter* f) { delete static_cast<MireState*>(f->data); }

void mire_preprocess(MSFilter* f) {
  auto* s = static_cast<MireState*>(f->data);
  s->pic = ms_yuv_buf_alloc(&s->pict, s->vsize.width, s->vsize.height);
  memset(s->pic->b_rptr, 0, static_cast<size_t>(msgb_len(s->pic)));
  // Pacing is measured from here, so time and frame count have to be reset together.
  s->starttime = f->ticker->time;
  s->index = 0;
}

void plane_draw(uint8_t* p, int w, int h, int stride, int k) {
  for (int i = 0; i < h; ++i) {
    for (int j = 0; j < w; ++j) {
      const int v = (i / 50) * 50 + (j / 50) * 50 + k;
      p[i * stride + j] = (v & 1) != 0 ? 200 : 0;
    }
  }
}

void mire_process(MSFilter* f) {
  auto* s = static_cast<MireState*>(f->data);
  const float elapsed = static_cast<float>(f->ticker->time - s->starttime);
  // A frame is due once the elapsed time covers more than index frame periods. At 15 fps the first
  // goes out as soon as time has advanced, the second after 66.7 ms. At most one frame is sent per
  // call, so a late ticker catches up over the following ticks instead of sending a burst.
  if (elapsed * s->fps / 1000.0f > static_cast<float>(s->index)) {
    const int n = s->index;
    plane_draw(s->pict.planes[0], s->pict.w, s->pict.h, s->pict.strides[0], 2 * n);
    plane_draw(s->pict.planes[1], s->pict.w / 2, s->pict.h / 2, s->pict.strides[1], n);
    plane_draw(s->pict.planes[2], s->pict.w / 2, s->pict.h / 2, s->pict.strides[2], n);
    ms_queue_put(f->outputs[0], msgb_dup(s->pic));
    s->index++;
  }
}

void mire_postprocess(MSFilter* f) {
  auto* s = static_cast<MireState*>(f->data);
  if (s->pic != nullptr) msgb_free(s->pic);
  // Cleared so that a repeated postprocess does not free the message twice.
  s->pic = nullptr;
}

int mire_set_vsize(MSFilter* f, void* arg) {
  static_cast<MireState*>(f->data)->vsize = *static_cast<MSVideoSize*>(arg);
  return 0;
}

int mire_set_fps(MSFilter* f, void* arg) {
  static_cast<MireState*>(f->data)->fps = *static_cast<float*>(arg);
  return 0;
}

// Shared by the method tables of both picture sources, since each works in planar 4:2:0 whatever
// its size.
int get_pix_fmt(MSFilter*, void* arg) {
  *static_cast<int*>(arg) = MS_YUV420P;
  return 0;
}

// The zero entry ends the table, as the array carries no length with it.
MSFilterMethod mire_methods[] = {
    {MS_FILTER_SET_VIDEO_SIZE, mire_set_vsize},
    {MS_FILTER_SET_FPS, mire_set_fps},
    {MS_FILTER_GET_PIX_FMT, get_pix_fmt},
    {0, nullptr},
};

// ---- MSStaticImage ----

std::string* static_image_default_path = nullptr;

struct StaticState {
  MSVideoSize vsize;
  std::string path;
  // Ticker time of the last picture sent; 0 means that no period has to be waited out.
  uint64_t lasttime;
  float fps;
  msgb* pic;
};

void static_init(MSFilter* f) {
  // Created by the first filter and kept for the life of the process; static_set_image
  // dereferences it, which works because init comes before any method call.
  if (static_image_default_path == nullptr)
    static_image_default_path = new std::string(std::string(ZUNA_IMAGE_DIR) + "/nowebcamCIF.jpg");
  f->data = new StaticState{{352, 288}, *static_image_default_path, 0, 1.0f, nullptr};
}

void static_postprocess(MSFilter* f) {
  auto* s = static_cast<StaticState*>(f->data);
  if (s->pic != nullptr) msgb_free(s->pic);
  s->pic = nullptr;
}

void static_uninit(MSFilter* f) {
  // Releases the picture here too, for a filter destroyed without a postprocess.
  static_postprocess(f);
  delete static_cast<StaticState*>(f->data);
}

void static_process(MSFilter* f) {
  auto* s = static_cast<StaticState*>(f->data);
  const uint64_t now = f->ticker->time;
  // A rate of zero or below falls back to one second, which avoids dividing by zero; 5 fps gives
  // 200 ms.
  const float period = s->fps > 0 ? 1000.0f / s->fps : 1000.0f;
  if (s->lasttime != 0 && static_cast<float>(now - s->lasttime) < period) return;
  // static_set_image frees the picture under the same lock, so it cannot vanish between the test
  // and the duplication.
  std::lock_guard<std::mutex> g(f->lock);
  if (s->pic != nullptr) {
    ms_queue_put(f->outputs[0], msgb_dup(s->pic));
    s->lasttime = now;
  }
}

int static_set_fps(MSFilter* f, void* arg) {
  auto* s = static_cast<StaticState*>(f->data);
  s->fps = *static_cast<float*>(arg);
  // Makes the next tick due at once instead of waiting out a period of the old rate, which may
  // have been long.
  s->lasttime = 0;
  return 0;
}

int static_get_fps(MSFilter* f, void* arg) {
  *static_cast<float*>(arg) = static_cast<StaticState*>(f->data)->fps;
  return 0;
}

int static_set_vsize(MSFilter* f, void* arg) {
  static_cast<StaticState*>(f->data)->vsize = *static_cast<MSVideoSize*>(arg);
  return 0;
}

int static_get_vsize(MSFilter* f, void* arg) {
  *static_cast<MSVideoSize*>(arg) = static_cast<StaticState*>(f->data)->vsize;
  return 0;
}

int static_set_image(MSFilter* f, void* arg) {
  auto* s = static_cast<StaticState*>(f->data);
  const char* path = static_cast<const char*>(arg);
  std::lock_guard<std::mutex> g(f->lock);
  // A null or empty path selects the default again.
  s->path = (path == nullptr || path[0] == '\0') ? *static_image_default_path : std::string(path);
  // The old picture belongs to the old path, so it is dropped together with it and lasttime is
  // cleared to end the current wait.
  if (s->pic != nullptr) msgb_free(s->pic);
  s->pic = nullptr;
  s->lasttime = 0;
  return 0;
}

MSFilterMethod static_methods[] = {
    {MS_FILTER_SET_FPS, static_set_fps},
    {MS_FILTER_GET_FPS, static_get_fps},
    {MS_FILTER_SET_VIDEO_SIZE, static_set_vsize},
    {MS_FILTER_GET_VIDEO_SIZE, static_get_vsize},
    {MS_FILTER_GET_PIX_FMT, get_pix_fmt},
    {MS_STATIC_IMAGE_SET_IMAGE, static_set_image},
    {0, nullptr},
};

// ---- MSExtDisplay ----

void ext_fill(MSQueue* q, YuvPicture* pic) {
  // Without a queued picture the view stays all zero, so the receiver can tell by its null planes
  // and zero size that there is nothing to draw.
  memset(pic, 0, sizeof(*pic));
  if (q == nullptr) return;
  // Only the newest picture is shown; older ones in the queue are skipped and later flushed by
  // ext_process.
  msgb* last = msgb_queue_last(&q->q);
  // An empty queue may answer with null or with its end marker, so both are tested.
  if (last == nullptr || msgb_queue_is_end(&q->q, last)) return;
  ms_yuv_buf_init_from_mblk(pic, last);
}

void ext_process(MSFilter* f) {
  MSExtDisplayOutput out;
  ext_fill(f->inputs[0], &out.remote_view);
  ext_fill(f->inputs[1], &out.local_view);
  // Notifies on every tick, even when both views are empty. The argument lives on the stack and
  // its planes belong to queued messages, so the handler has to finish with them before it
  // returns.
  ms_filter_notify(f, MS_EXT_DISPLAY_ON_DRAW, &out);
  // Flushing must follow the notification, because it releases the messages the views were filled
  // from. Either input may be unconnected.
  if (f->inputs[0] != nullptr) ms_queue_flush(f->inputs[0]);
  if (f->inputs[1] != nullptr) ms_queue_flush(f->inputs[1]);
}

// ---- webcam drivers ----

MSFilter* mire_create_reader(MSWebCam*) { return ms_filter_new(MS_MIRE_ID); }
MSFilter* static_create_reader(MSWebCam*) { return ms_filter_new(MS_STATIC_IMAGE_ID); }

void mire_detect(MSWebCamManager* m, MSWebCamDesc* d) {
  const char* debug = getenv("DEBUG");
  // atoi reads leading digits, so "1" and "01" list the camera while "10", "true" or an unset
  // variable do not.
  if (debug == nullptr || atoi(debug) != 1) return;
  MSWebCam* cam = ms_web_cam_new(d);
  ms_web_cam_set_name(cam, "Mire (synthetic moving picture)");
  ms_web_cam_manager_add_cam(m, cam);
}

void static_detect(MSWebCamManager* m, MSWebCamDesc* d) {
  MSWebCam* cam = ms_web_cam_new(d);
  ms_web_cam_set_name(cam, "Static picture");
  ms_web_cam_manager_add_cam(m, cam);
}

// The manager is given pointers to these two descriptors, hence their static storage.
MSWebCamDesc mire_cam_desc = {"Mire", mire_detect, nullptr, mire_create_reader, nullptr};
MSWebCamDesc static_cam_desc = {"StaticImage", static_detect, nullptr, static_create_reader, nullptr};

}  // namespace

MSFilterDesc ms_mire_desc = {MS_MIRE_ID, "MSMire", "A filter that outputs synthetic moving picture",
                             MS_FILTER_OTHER, nullptr, 0, 1, mire_init, mire_preprocess, mire_process,
                             mire_postprocess, mire_uninit, mire_methods, 0};

MSFilterDesc ms_static_image_desc = {MS_STATIC_IMAGE_ID, "MSStaticImage", "A filter that outputs a static image.",
                                     MS_FILTER_OTHER, nullptr, 0, 1, static_init, nullptr, static_process,
                                     static_postprocess, static_uninit, static_methods, 0};

// Two inputs, no output and no state: each tick is handled from the queues alone, so no init or
// uninit is needed.
MSFilterDesc ms_ext_display_desc = {MS_EXT_DISPLAY_ID, "MSExtDisplay",
                                    "A display filter sending the buffers to draw to the upper layer",
                                    MS_FILTER_OTHER, nullptr, 2, 0, nullptr, nullptr, ext_process, nullptr, nullptr,
                                    nullptr, 0};

void ms_video_register_webcam_drivers() {
  MSWebCamManager* m = ms_web_cam_manager_get();
  ms_web_cam_manager_register_desc(m, &mire_cam_desc);
  ms_web_cam_manager_register_desc(m, &static_cam_desc);
}
