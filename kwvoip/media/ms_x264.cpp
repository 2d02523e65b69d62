// MSX264Enc: pictures to H.264 with x264, packed for RTP; the bit-rate and picture-size
// policy; the rate cut on hold, key-frame requests and the peer's crop window.
#include "kwvoip/media/ms_video.h"

#include <cstdlib>
#include <cstring>

extern "C" {
#include <x264.h>
}

#include "kwvoip/ice/ice_interface.h"
#include "kwvoip/media/h264_packer.h"
#include "kwvoip/media/ms_devices.h"
#include "kwvoip/media/ms_ticker.h"
#include "kwvoip/rtp/payload.h"
#include "kwvoip/rtp/rtp_session.h"

// Encodes the requested window of I420 pictures to H.264 and hands the NAL units to a packer for
// RTP. The methods collect rate, size and frame rate in X264EncState, enc_preprocess turns them
// into x264 parameters and opens the encoder, enc_process feeds it and enc_postprocess closes it.
// Setting the rate before opening runs choose_policy, which also picks size and frame rate; later
// it reconfigures the open encoder. Crop rectangles, key-frame flags and counters are
// process-wide, so encoders in one process share them. f->lock is held while the encoder is
// opened, closed, reconfigured or used.
MSVideoRect ms_video_crop_applied = {0, 0, 352, 288};
MSVideoSize ms_video_full_size = {352, 288};
int ms_video_force_idr = 0;
int ms_video_stats_bitrate = 0;
int ms_video_encoded_frames = 0;
int ms_video_hd_switch = 0;
int ms_video_hd_active = 0;
int ms_video_rate_ceiling = 0;
float ms_video_policy_fps = 0;
int ms_device_power = 1500;

// The four fields are loaded one by one, so a rectangle read during a store can mix two requests.
// enc_process therefore clamps the offsets again for each picture.
MSVideoRect ms_video_get_crop_request() {
  return {ms_video_crop_request.x.load(), ms_video_crop_request.y.load(), ms_video_crop_request.width.load(),
          ms_video_crop_request.height.load()};
}

void ms_video_set_crop_request(const MSVideoRect& r) {
  ms_video_crop_request.x.store(r.x);
  ms_video_crop_request.y.store(r.y);
  ms_video_crop_request.width.store(r.width);
  ms_video_crop_request.height.store(r.height);
}

namespace {

struct X264EncState {
  x264_t* enc;
  x264_param_t params;
  int width, height;
  int bitrate;
  float fps;
  int mode;
  uint64_t framenum;
  H264Packer* packer;
  uint8_t keyframe;
  int vga;
  int recv_only;
  int hd;
};

// Only fills s->params; an encoder sees the values when it is opened or reconfigured with them.
// The target stays below the nominal rate: 384000 * 0.92 - 10000 = 343280, so i_bitrate is 343
// kbit/s. The VBV limits get the 10000 back and become 353, a buffer of one second at the maximum
// rate.
void apply_bitrate(X264EncState* s, int bitrate) {
  x264_param_t* p = &s->params;
  s->bitrate = bitrate;
  float r = 0.92f * static_cast<float>(bitrate);
  if (r > 10000) r -= 10000;
  if (r <= 15000000.0f) {
    p->rc.i_rc_method = X264_RC_ABR;
    p->rc.i_qp_max = 43;
    p->rc.f_rate_tolerance = 1.0f;
    p->rc.i_bitrate = static_cast<int>(r / 1000);
    p->rc.i_vbv_max_bitrate = p->rc.i_vbv_buffer_size = static_cast<int>((r + 10000) / 1000);
    p->rc.f_vbv_buffer_init = 0.9f;
    p->b_deblocking_filter = 1;
    p->i_deblocking_filter_alphac0 = 0;
    p->i_deblocking_filter_beta = 0;
  } else {
    p->rc.i_rc_method = X264_RC_CRF;
    p->rc.i_bitrate = static_cast<int>(r / 1000);
    p->b_deblocking_filter = 1;
    p->rc.f_rate_tolerance = 0.5f;
    p->rc.f_rf_constant = 23.0f;
    p->rc.f_rf_constant_max = 34.0f;
    p->vui.b_fullrange = 0;
    p->rc.i_vbv_max_bitrate = p->rc.i_vbv_buffer_size = static_cast<int>((r + 10000) / 1000);
    p->rc.f_vbv_buffer_init = 0.9f;
  }
}

// The level is left to x264 (X264's own choice fits every size we send; a fixed 1.3 is wrong
// for 640 × 480 and 1280 × 720).
void common_params(X264EncState* s, int w, int h) {
  x264_param_t* p = &s->params;
  p->i_threads = 1;
  p->i_sync_lookahead = 0;
  p->i_width = w;
  p->i_height = h;
  // The fraction is cut off: 12.5 frames per second are configured as 12.
  p->i_fps_num = static_cast<uint32_t>(static_cast<int>(s->fps));
  p->i_fps_den = 1;
  // Slices are kept 200 bytes under the payload limit, so a limit of 1400 would give slices of at
  // most 1200 bytes.
  p->i_slice_max_size = ms_get_payload_max_size() - 200;
}

// The mode is read here, so a packetization-mode that arrives through enc_add_fmtp later takes
// effect with the next packer.
void new_packer(X264EncState* s) {
  if (s->packer != nullptr) h264_packer_destroy(s->packer);
  s->packer = h264_packer_new();
  h264_packer_set_mode(s->packer, s->mode);
  h264_packer_enable_aggregation(s->packer, false);
}

void enc_init(MSFilter* f) {
  // The braces zero the whole state, which later code relies on: a null enc means closed, and a
  // null packer means nothing to destroy.
  auto* s = new X264EncState{};
  s->width = 352;
  s->height = 288;
  s->bitrate = 384000;
  s->fps = 15.0f;
  f->data = s;
  ms_video_send_hold = 0;
  ms_video_encoded_frames = 0;
  ms_video_full_size = {352, 288};
  ms_video_crop_applied = {0, 0, 352, 288};
  ms_video_set_crop_request(ms_video_crop_applied);
}

void enc_preprocess(MSFilter* f) {
  auto* s = static_cast<X264EncState*>(f->data);
  x264_param_t* p = &s->params;
  new_packer(s);
  x264_param_default_preset(p, "superfast", "zerolatency");
  // A preset call starts from x264's defaults and overwrites the whole structure, so this one
  // fully replaces the one above. All other parameters must be set after it.
  if (ms_device_power < 1000) x264_param_default_preset(p, "ultrafast", "zerolatency");
  int h = s->height;
  // A width of 800 is encoded 450 rows high whatever s->height says; enc_process moves the window
  // down 60 rows to match.
  if (s->width == 800) h = 450;
  common_params(s, s->width, h);
  ms_video_full_size = {s->width, s->height};
  ms_video_crop_applied = {0, 0, s->width, s->height};
  ms_video_set_crop_request(ms_video_crop_applied);
  apply_bitrate(s, s->bitrate);
  p->rc.i_lookahead = 0;
  // At 15 frames per second a key frame comes at the latest after 150 pictures, and x264 places
  // them no closer than 15 apart unless one is forced.
  p->i_keyint_max = 10 * static_cast<int>(s->fps);
  p->i_keyint_min = static_cast<int>(s->fps);
  // Parameter sets go out with each key frame, so a receiver that lost the first ones can start at
  // a later one.
  p->b_repeat_headers = 1;
  // NAL units then start with a 4-byte length instead of a start code; enc_process strips exactly
  // those 4 bytes.
  p->b_annexb = 0;
  if (ms_device_power >= 1300) {
    p->rc.i_qp_max = 43;
    p->analyse.b_transform_8x8 = 1;
    p->analyse.i_chroma_qp_offset = 1;
    p->rc.i_aq_mode = 2;
    p->i_bframe = 0;
    p->i_deblocking_filter_alphac0 = 0;
    p->i_deblocking_filter_beta = 0;
    p->vui.i_colorprim = 5;
    x264_param_apply_profile(p, "main");
  } else {
    p->rc.i_qp_max = 44;
    p->analyse.b_transform_8x8 = 0;
    p->b_cabac = 0;
    p->i_cqm_preset = X264_CQM_FLAT;
    p->i_bframe = 0;
    p->analyse.i_weighted_pred = X264_WEIGHTP_NONE;
  }
  std::lock_guard<std::mutex> g(f->lock);
  s->enc = x264_encoder_open(p);
  s->framenum = 0;
}

void enc_postprocess(MSFilter* f) {
  auto* s = static_cast<X264EncState*>(f->data);
  if (s->packer != nullptr) h264_packer_destroy(s->packer);
  s->packer = nullptr;
  std::lock_guard<std::mutex> g(f->lock);
  if (s->enc != nullptr) x264_encoder_close(s->enc);
  // With a null encoder enc_process discards pictures, and a new rate goes through choose_policy
  // again.
  s->enc = nullptr;
}

void enc_uninit(MSFilter* f) { delete static_cast<X264EncState*>(f->data); }

void set_session_stat(MSFilter* f, int index, int value) {
  if (f->session_stats != nullptr) f->session_stats[index] = value;
}

// Replaces encoder and packer for a new window size. The caller must hold f->lock; taking it here
// as well would deadlock, as std::mutex is not recursive. Parameters are rebuilt from a preset, so
// what enc_preprocess set must be set again here if it is to hold. framenum returns to 0, so the
// timestamps given to x264 restart with the new encoder.
void reopen_cropped(MSFilter* f, X264EncState* s, int w, int h) {
  x264_param_t* p = &s->params;
  ms_video_force_idr = 1;
  s->width = w;
  s->height = h;
  if (s->enc != nullptr) x264_encoder_close(s->enc);
  s->enc = nullptr;
  new_packer(s);
  x264_param_default_preset(p, "superfast", "film");
  common_params(s, w, h);
  p->vui.b_fullrange = 0;
  apply_bitrate(s, s->bitrate);
  p->rc.i_lookahead = 0;
  p->b_repeat_headers = 1;
  p->b_annexb = 0;
  p->analyse.b_transform_8x8 = 0;
  p->b_cabac = 0;
  p->i_cqm_preset = X264_CQM_FLAT;
  p->i_bframe = 0;
  p->analyse.i_weighted_pred = X264_WEIGHTP_NONE;
  s->enc = x264_encoder_open(p);
  s->framenum = 0;
  (void)f;
}

// Brings the applied window in line with the request. Offsets are clamped first, then a changed
// size reopens the encoder. Writing the clamped rectangle back matters: otherwise an out-of-range
// offset would differ from the applied one on every tick and force a key frame each time.
void update_crop(MSFilter* f, X264EncState* s) {
  const MSVideoRect asked = ms_video_get_crop_request();
  MSVideoRect req = asked;
  MSVideoRect& app = ms_video_crop_applied;
  const int fw = ms_video_full_size.width;
  const int fh = ms_video_full_size.height;
  if (req.x != app.x || req.y != app.y) ms_video_force_idr = 1;
  // Keeps 16 pixels free at the right edge: in a 640-wide picture a 320-wide window starts at 304
  // at most. If there is no such room, it starts at 0.
  if (req.x >= fw - req.width - 16) req.x = fw - req.width - 16 > 0 ? fw - req.width - 16 : 0;
  if (req.y >= fh - req.height - 16) req.y = fh - req.height - 16 > 0 ? fh - req.height - 16 : 0;
  // A size below 160 × 120 is not applied; the encoder keeps its size, while the offsets are still
  // taken over.
  if ((req.width != app.width || req.height != app.height) && req.width >= 160 && req.height >= 120) {
    // The window must be smaller in both directions. Asking for 640 × 240 out of 640 × 480 selects
    // the whole picture.
    if (req.width < fw && req.height < fh) {
      app = req;
    } else {
      req = {0, 0, fw, fh};
      app = req;
    }
    if (req.x >= fw - req.width) req.x = fw - req.width;
    if (req.y >= fh - req.height) req.y = fh - req.height;
    if (s->enc != nullptr) {
      std::lock_guard<std::mutex> g(f->lock);
      reopen_cropped(f, s, req.width, req.height);
    }
  }
  // Offsets outside the picture (a request with a negative offset) start at its edge.
  if (req.x < 0) req.x = 0;
  if (req.y < 0) req.y = 0;
  app.x = req.x;
  app.y = req.y;
  // Written back only when clamped, so a request arriving meanwhile is rarely overwritten.
  if (req.x != asked.x || req.y != asked.y || req.width != asked.width || req.height != asked.height)
    ms_video_set_crop_request(req);
}

void enc_process(MSFilter* f) {
  auto* s = static_cast<X264EncState*>(f->data);
  // Milliseconds to the 90 kHz clock of RTP video: 40 ms are 3600 units. Pictures handled in the
  // same tick share this timestamp.
  const uint32_t ts = static_cast<uint32_t>(f->ticker->time * 90);
  ms_video_encoder_bitrate = s->bitrate;
  if (ms_video_send_hold == 1 && s->bitrate > 384000) {
    std::lock_guard<std::mutex> g(f->lock);
    // A quarter comes off: 768000 becomes 576000, then 432000, then 324000, which no longer passes
    // the test above. Clearing the hold flag below limits one hold to one cut.
    const int b = s->bitrate - (s->bitrate >> 2);
    apply_bitrate(s, b);
    set_session_stat(f, MS_SESSION_STATS_VIDEO_BITRATE, b);
    ms_video_stats_bitrate = b;
    ms_video_send_hold = 0;
  }
  update_crop(f, s);
  while (msgb* im = ms_queue_get(f->inputs[0])) {
    if (s->recv_only) {
      msgb_free(im);
      continue;
    }
    if (s->enc == nullptr) {
      msgb_free(im);
      continue;
    }
    // The wish is kept in s->keyframe, so it survives pictures that are skipped further down and
    // applies to the next one that reaches the encoder.
    if (ms_video_force_idr || s->framenum < 2 || ms_video_keyframe_request > 0) {
      s->keyframe = 1;
      ms_video_force_idr = 0;
    }
    YuvPicture pic;
    ms_yuv_buf_init_from_mblk(&pic, im);
    const int ew = s->params.i_width;
    const int eh = s->params.i_height;
    // Read from the request again, not from the applied window. It may have changed since
    // update_crop, hence the clamping below.
    int x = ms_video_crop_request.x.load();
    int y = ms_video_crop_request.y.load();
    if (ew == 800) y += 60;
    // The window is read from the picture only where it lies inside it: offsets are clamped
    // against the encoded size and the real picture, and a picture smaller than the window is
    // not encoded at all.
    const int avail = static_cast<int>(msgb_len(im));
    // I420 takes one and a half bytes per pixel, so 352 × 288 needs 152064 bytes.
    if (pic.w < ew || pic.h < eh || avail < pic.w * pic.h * 3 / 2) {
      msgb_free(im);
      continue;
    }
    if (x > pic.w - ew) x = pic.w - ew;
    if (y > pic.h - eh) y = pic.h - eh;
    if (x < 0) x = 0;
    if (y < 0) y = 0;
    // The chroma planes have half the resolution, so offsets must be even: 101 becomes 100, which
    // is chroma column 50. Rounding down cannot leave the range clamped above.
    x &= ~1;
    y &= ~1;
    x264_picture_t xpic;
    x264_picture_init(&xpic);
    xpic.i_type = X264_TYPE_AUTO;
    if (s->keyframe) {
      xpic.i_type = X264_TYPE_IDR;
      s->keyframe = 0;
      ms_video_keyframe_request = 0;
    }
    xpic.img.i_csp = X264_CSP_I420;
    xpic.img.i_plane = 3;
    for (int i = 0; i < 3; ++i) xpic.img.i_stride[i] = pic.strides[i];
    xpic.img.plane[0] = pic.planes[0] + x + y * pic.strides[0];
    xpic.img.plane[1] = pic.planes[1] + x / 2 + (y / 2) * pic.strides[1];
    xpic.img.plane[2] = pic.planes[2] + x / 2 + (y / 2) * pic.strides[2];
    xpic.i_pts = static_cast<int64_t>(s->framenum);
    xpic.i_qpplus1 = X264_QP_AUTO;
    x264_nal_t* nals = nullptr;
    int nnals = 0;
    x264_picture_t out;
    int r;
    {
      std::lock_guard<std::mutex> g(f->lock);
      r = x264_encoder_encode(s->enc, &nals, &nnals, &xpic, &out);
    }
    if (r >= 0) {
      MSQueue nq;
      ms_queue_init(&nq);
      for (int i = 0; i < nnals; ++i) {
        // Drops the 4-byte length prefix. The units are copied because x264 reuses its NAL memory
        // on the next encode call.
        const int len = nals[i].i_payload - 4;
        if (len <= 0) continue;
        msgb* m = msgb_alloc(len, 0);
        memcpy(m->b_wptr, nals[i].p_payload + 4, static_cast<size_t>(len));
        m->b_wptr += len;
        ms_queue_put(&nq, m);
      }
      if (!ms_queue_empty(&nq)) h264_packer_pack(s->packer, &nq, f->outputs[0], ts);
      ms_queue_flush(&nq);
      s->framenum++;
      ms_video_encoded_frames++;
      if (f->session_stats != nullptr) f->session_stats[MS_SESSION_STATS_VIDEO_FRAMES]++;
    }
    // x264 has copied the planes into a frame of its own by now, so the picture can go even if
    // encoding failed.
    msgb_free(im);
  }
}

// The bit-rate and picture-size policy, run when the rate is set before the encoder opens.
void choose_policy(MSFilter* f, X264EncState* s) {
  int state = 0;
  int callee = 0;
  if (f->ice_in_use != nullptr && *f->ice_in_use == 1) {
    state = GetICEState(f->ice);
    callee = IsICECallee(f->ice);
  }
  const int l = f->local_net_type != nullptr ? *f->local_net_type : 0;
  const int r = f->remote_net_type != nullptr ? *f->remote_net_type : 0;
  int b;
  if (state == 4) {
    if (l == 3 && r >= 3) b = callee == 1 ? 768000 : 576000;
    else if (l == 3) b = 512000;
    else if (l == 2) b = 384000;
    else b = 256000;
  } else {
    if (l == 3 && r >= 3) b = 512000;
    else if (l == 3 && r >= 2) b = 384000;
    else if (l == 2 && r >= 2) b = 384000;
    else b = 256000;
  }
  if (b < 256000) b = 256000;
  s->vga = 1;
  s->width = 640;
  s->height = 480;
  s->fps = b >= 512000 ? 15.0f : (b >= 384000 ? 12.0f : 10.0f);
  if (ms_video_hd_switch != 0 && l == 3) {
    b = 960000;
    s->width = 1280;
    s->height = 720;
    s->fps = 12.0f;
    ms_video_hd_active = 1;
  }
  s->bitrate = b;
  // Leaves 20 % above the chosen rate: 960000 gives 1152000.
  ms_video_rate_ceiling = static_cast<int>(1.2 * b);
  ms_video_policy_fps = s->fps;
  set_session_stat(f, MS_SESSION_STATS_VIDEO_BITRATE, b);
}

int enc_set_fps(MSFilter* f, void* arg) {
  auto* s = static_cast<X264EncState*>(f->data);
  s->fps = *static_cast<float*>(arg);
  std::lock_guard<std::mutex> g(f->lock);
  if (s->enc != nullptr) {
    s->params.i_fps_num = static_cast<uint32_t>(static_cast<int>(s->fps));
    x264_encoder_reconfig(s->enc, &s->params);
  }
  return 0;
}

// With an open encoder the rate is applied as given. Before that, it only goes into the statistic,
// and choose_policy decides what the encoder will use.
int enc_set_bitrate(MSFilter* f, void* arg) {
  auto* s = static_cast<X264EncState*>(f->data);
  const int b = *static_cast<int*>(arg);
  std::lock_guard<std::mutex> g(f->lock);
  if (s->enc != nullptr) {
    s->bitrate = b;
    ms_video_stats_bitrate = b;
    apply_bitrate(s, b);
    set_session_stat(f, MS_SESSION_STATS_VIDEO_BITRATE, b);
    x264_encoder_reconfig(s->enc, &s->params);
  } else {
    ms_video_stats_bitrate = b;
    choose_policy(f, s);
  }
  return 0;
}

int enc_get_bitrate(MSFilter* f, void* arg) {
  *static_cast<int*>(arg) = static_cast<X264EncState*>(f->data)->bitrate;
  return 0;
}

int enc_get_fps(MSFilter* f, void* arg) {
  *static_cast<float*>(arg) = static_cast<X264EncState*>(f->data)->fps;
  return 0;
}

int enc_get_vsize(MSFilter* f, void* arg) {
  auto* s = static_cast<X264EncState*>(f->data);
  *static_cast<MSVideoSize*>(arg) = {s->width, s->height};
  return 0;
}

// Only stores the size. enc_preprocess reads it when opening, so an encoder already running keeps
// its own.
int enc_set_vsize(MSFilter* f, void* arg) {
  auto* s = static_cast<X264EncState*>(f->data);
  const auto* v = static_cast<MSVideoSize*>(arg);
  s->width = v->width;
  s->height = v->height;
  return 0;
}

int enc_add_fmtp(MSFilter* f, void* arg) {
  auto* s = static_cast<X264EncState*>(f->data);
  const char* fmtp = static_cast<const char*>(arg);
  if (fmtp == nullptr) return 0;
  // Room for 11 characters and the terminator. A key that is not found leaves its field as it was,
  // and a value that is no number becomes 0 through atoi.
  char buf[12];
  if (fmtp_find_value(fmtp, "packetization-mode", buf, sizeof(buf))) s->mode = atoi(buf);
  if (fmtp_find_value(fmtp, "VGA", buf, sizeof(buf))) s->vga = atoi(buf);
  if (fmtp_find_value(fmtp, "RecvOnly", buf, sizeof(buf))) s->recv_only = atoi(buf);
  if (fmtp_find_value(fmtp, "HD", buf, sizeof(buf))) s->hd = atoi(buf);
  return 0;
}

int enc_req_vfu(MSFilter* f, void*) {
  static_cast<X264EncState*>(f->data)->keyframe = 1;
  return 0;
}

MSFilterMethod enc_methods[] = {
    {MS_FILTER_SET_FPS, enc_set_fps},
    {MS_FILTER_SET_BITRATE, enc_set_bitrate},
    {MS_FILTER_GET_BITRATE, enc_get_bitrate},
    {MS_FILTER_GET_FPS, enc_get_fps},
    {MS_FILTER_GET_VIDEO_SIZE, enc_get_vsize},
    {MS_FILTER_SET_VIDEO_SIZE, enc_set_vsize},
    {MS_FILTER_ADD_FMTP, enc_add_fmtp},
    {MS_FILTER_REQ_VFU, enc_req_vfu},
    {0, nullptr},
};

}  // namespace

MSFilterDesc ms_x264_enc_desc = {MS_X264_ENC_ID, "MSX264Enc", "A H264 encoder based on x264 project",
                                 MS_FILTER_ENCODER, "H264", 1, 1, enc_init, enc_preprocess, enc_process,
                                 enc_postprocess, enc_uninit, enc_methods, 0};

void ms_x264_filter_register() { ms_filter_register(&ms_x264_enc_desc); }

int ms_x264_enc_get_rate_params(MSFilter* f, int* bitrate_kbps, int* vbv_max_kbps, int* vbv_buffer_kbps) {
  // The descriptor check comes before the cast, because f->data of another filter type is not an
  // X264EncState.
  if (f == nullptr || f->desc != &ms_x264_enc_desc) return -1;
  auto* s = static_cast<X264EncState*>(f->data);
  *bitrate_kbps = s->params.rc.i_bitrate;
  *vbv_max_kbps = s->params.rc.i_vbv_max_bitrate;
  *vbv_buffer_kbps = s->params.rc.i_vbv_buffer_size;
  return 0;
}
