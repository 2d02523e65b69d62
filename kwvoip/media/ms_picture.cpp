// Picture messages, the libswscale scaler table, the camera helpers, and the converters
// MSPixConv, MSSizeConv and MSJpegWriter.
#include "kwvoip/media/ms_video.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

#include <cstdio>
#include <cstring>

#include "kwvoip/media/ms_ticker.h"

// Lays three packed planes over memory the caller owns; nothing is copied. Luma takes w*h bytes
// and each chroma plane a quarter of that, so at 352x288 plane 1 starts at byte 101376 and plane 2
// at 126720. The halves and quarters are exact only when w and h are even.
void ms_yuv_buf_init(YuvPicture* pic, int w, int h, uint8_t* base) {
  const int ysize = w * h;
  pic->w = w;
  pic->h = h;
  pic->planes[0] = base;
  pic->planes[1] = base + ysize;
  pic->planes[2] = base + ysize + ysize / 4;
  pic->planes[3] = nullptr;
  pic->strides[0] = w;
  pic->strides[1] = w / 2;
  pic->strides[2] = w / 2;
  pic->strides[3] = 0;
}

// The size comes from two 16-bit values at the very start of the data block, not at b_rptr, so the
// message must carry the header that ms_yuv_buf_alloc writes. A message without it would give a
// meaningless size.
int ms_yuv_buf_init_from_mblk(YuvPicture* pic, msgb* m) {
  const uint16_t* hdr = reinterpret_cast<const uint16_t*>(m->b_datap->db_base);
  const int w = hdr[0];
  const int h = hdr[1];
  // When the message has a continuation, the pixels are taken from there and the first block
  // supplies only the header.
  uint8_t* base = m->b_cont != nullptr ? m->b_cont->b_rptr : m->b_rptr;
  ms_yuv_buf_init(pic, w, h, base);
  return 0;
}

// For messages without a size header: the caller supplies format and size, and pic only points
// into m, so m must outlive it. The packed formats use one plane; RGB24 at 352x288 has a stride of
// 1056 and needs 304128 bytes. Formats outside the switch return -1 and leave pic untouched.
int ms_picture_init_from_mblk_with_size(YuvPicture* pic, msgb* m, int format, int w, int h) {
  switch (format) {
    case MS_YUV420P:
      ms_yuv_buf_init(pic, w, h, m->b_rptr);
      return 0;
    case MS_YUYV:
    case MS_YUY2:
    case MS_RGB24:
    case MS_RGB24_REV: {
      const int bpp = (format == MS_RGB24 || format == MS_RGB24_REV) ? 3 : 2;
      // A message too short for the size cannot be read as a picture.
      if (msgb_len(m) < w * h * bpp) return -1;
      pic->w = w;
      pic->h = h;
      pic->planes[0] = m->b_rptr;
      pic->planes[1] = pic->planes[2] = pic->planes[3] = nullptr;
      pic->strides[0] = bpp * w;
      pic->strides[1] = pic->strides[2] = pic->strides[3] = 0;
      return 0;
    }
    default:
      return -1;
  }
}

// Places the size header in front of b_rptr, so the message length counts pixels only: 152064
// bytes for 352x288. The header fields are 16 bits wide, which limits each dimension to 65535.
// Only the header is cleared; the caller must fill the pixels.
msgb* ms_yuv_buf_alloc(YuvPicture* pic, int w, int h) {
  const int size = w * h * 3 / 2;
  msgb* m = msgb_alloc(size + 32, 0);
  memset(m->b_datap->db_base, 0, MS_PICTURE_HEADER_SIZE);
  auto* hdr = reinterpret_cast<uint16_t*>(m->b_datap->db_base);
  hdr[0] = static_cast<uint16_t>(w);
  hdr[1] = static_cast<uint16_t>(h);
  m->b_rptr = m->b_datap->db_base + MS_PICTURE_HEADER_SIZE;
  m->b_wptr = m->b_rptr + size;
  ms_yuv_buf_init(pic, w, h, m->b_rptr);
  return m;
}

// Converts a decoded frame to YUV420P, keeping the scaler and output buffer in out between calls.
// The result is a duplicate the caller must free, or null when the frame is refused or no scaler
// can be made.
msgb* ms_decoded_picture(MSDecodedPictures* out, const AVFrame* fr) {
  const int w = fr->width, h = fr->height;
  // Odd sizes are refused because the 4:2:0 layout halves both dimensions.
  if (w <= 0 || h <= 0 || (w & 1) != 0 || (h & 1) != 0 || w > MS_VIDEO_MAX_DECODED_WIDTH ||
      h > MS_VIDEO_MAX_DECODED_HEIGHT)
    return nullptr;
  if (out->sws == nullptr || w != out->w || h != out->h || fr->format != out->format) {
    // The old buffer goes together with the old scaler, since it was allocated for the previous
    // size. As everything is reset first, a failure below leaves sws null and the next frame tries
    // again.
    ms_decoded_pictures_free(out);
    if (fr->format < 0 || sws_isSupportedInput(static_cast<AVPixelFormat>(fr->format)) == 0) return nullptr;
    out->w = w;
    out->h = h;
    out->format = fr->format;
    out->sws = sws_getContext(w, h, static_cast<AVPixelFormat>(fr->format), w, h, AV_PIX_FMT_YUV420P,
                              SWS_FAST_BILINEAR, nullptr, nullptr, nullptr);
    if (out->sws == nullptr) return nullptr;
  }
  // The picture still travelling down the graph is left to its readers.
  if (out->picture != nullptr && out->picture->b_datap->db_ref.load() != 1) {
    // This gives up only the reference held here; the block lives on until its last reader frees
    // it.
    msgb_free(out->picture);
    out->picture = nullptr;
  }
  YuvPicture pic;
  if (out->picture == nullptr) out->picture = ms_yuv_buf_alloc(&pic, w, h);
  else ms_yuv_buf_init_from_mblk(&pic, out->picture);
  // Source and destination sizes match, so only pixel format and row padding change: linesize may
  // exceed the width, while the output rows are packed.
  sws_scale(out->sws, fr->data, fr->linesize, 0, h, pic.planes, pic.strides);
  // The duplicate shares the block and raises its reference count, which is how the next call can
  // tell whether the picture is still in use.
  return msgb_dup(out->picture);
}

// Resetting to the default state makes a second call harmless and lets ms_decoded_picture start
// afresh.
void ms_decoded_pictures_free(MSDecodedPictures* out) {
  if (out->sws != nullptr) sws_freeContext(out->sws);
  if (out->picture != nullptr) msgb_free(out->picture);
  *out = MSDecodedPictures{};
}

// MS_YUYV and MS_YUY2 name the same byte order here. The -1 for an unknown format is what makes
// sws_create refuse it.
int ms_pix_fmt_to_ffmpeg(int format) {
  switch (format) {
    case MS_YUV420P: return AV_PIX_FMT_YUV420P;
    case MS_YUYV: return AV_PIX_FMT_YUYV422;
    case MS_RGB24: return AV_PIX_FMT_RGB24;
    case MS_RGB24_REV: return AV_PIX_FMT_BGR24;
    case MS_UYVY: return AV_PIX_FMT_UYVY422;
    case MS_YUY2: return AV_PIX_FMT_YUYV422;
    case MS_RGBA32: return AV_PIX_FMT_RGBA;
    case MS_RGB565: return AV_PIX_FMT_RGB565LE;
    default: return -1;
  }
}

// ---- scaler ----

// Our contexts wrap the libswscale one with the source height that sws_scale needs.
struct MSScalerContext {
  SwsContext* sws;
  // Passed to sws_scale as the slice height, so one call converts the whole picture.
  int src_h;
};

namespace {

MSScalerContext* sws_create(int sw, int sh, int sfmt, int dw, int dh, int dfmt, int flags) {
  const int sf = ms_pix_fmt_to_ffmpeg(sfmt);
  const int df = ms_pix_fmt_to_ffmpeg(dfmt);
  if (sf < 0 || df < 0) return nullptr;
  // Either method flag selects bilinear; with neither, no filter is named to libswscale.
  const int method = (flags & (MS_SCALER_METHOD_NEIGHBOUR | MS_SCALER_METHOD_BILINEAR)) != 0 ? SWS_BILINEAR : 0;
  SwsContext* c = sws_getContext(sw, sh, static_cast<AVPixelFormat>(sf), dw, dh, static_cast<AVPixelFormat>(df),
                                 method, nullptr, nullptr, nullptr);
  if (c == nullptr) return nullptr;
  return new MSScalerContext{c, sh};
}

int sws_process(MSScalerContext* ctx, uint8_t* src[], int src_strides[], uint8_t* dst[], int dst_strides[]) {
  const int r = sws_scale(ctx->sws, src, src_strides, 0, ctx->src_h, dst, dst_strides);
  // sws_scale returns the number of output rows, so a positive result means success and becomes 0
  // here.
  return r > 0 ? 0 : -1;
}

void sws_free(MSScalerContext* ctx) {
  if (ctx == nullptr) return;
  sws_freeContext(ctx->sws);
  delete ctx;
}

MSScalerDesc ffmpeg_scaler = {sws_create, sws_process, sws_free};
// The ms_scaler_* wrappers go through this pointer, so a replacement table takes effect on their
// next call.
MSScalerDesc* scaler_impl = &ffmpeg_scaler;

}  // namespace

// The table is kept by pointer and must stay alive. A context is processed and freed by whichever
// table is current, so switch tables only while no context from the old one exists.
void ms_video_set_scaler_impl(MSScalerDesc* desc) { scaler_impl = desc; }
MSScalerDesc* ms_video_get_scaler_impl() { return scaler_impl; }

MSScalerContext* ms_scaler_create_context(int sw, int sh, int sfmt, int dw, int dh, int dfmt, int flags) {
  return scaler_impl->create_context(sw, sh, sfmt, dw, dh, dfmt, flags);
}

int ms_scaler_process(MSScalerContext* ctx, uint8_t* src[], int src_strides[], uint8_t* dst[], int dst_strides[]) {
  return scaler_impl->context_process(ctx, src, src_strides, dst, dst_strides);
}

void ms_scaler_context_free(MSScalerContext* ctx) { scaler_impl->context_free(ctx); }

// ---- camera helpers ----

msgb* ms_yuv_buf_alloc_from_semiplanar(const uint8_t* y, const uint8_t* cbcr, int rotation, int w, int h,
                                       int y_stride, int cbcr_stride, bool uFirstvSecond, bool /*down_scale*/) {
  // w and h are the destination size, after rotation. The returned message belongs to the caller.
  YuvPicture pic;
  msgb* m = ms_yuv_buf_alloc(&pic, w, h);
  uint8_t* dy = pic.planes[0];
  // Each chroma pair's first byte goes to du and its second to dv, so swapping the two pointers
  // handles both pair orders without separate loops.
  uint8_t* du = uFirstvSecond ? pic.planes[1] : pic.planes[2];
  uint8_t* dv = uFirstvSecond ? pic.planes[2] : pic.planes[1];
  const int cw = w / 2;
  const int ch = h / 2;
  if (rotation == 90 || rotation == 270) {
    // The source is h pixels wide and w rows high: each source row is one destination column.
    for (int i = 0; i < w; ++i) {
      const uint8_t* row = y + static_cast<ptrdiff_t>(i) * y_stride;
      // At 90 degrees the first source row becomes the rightmost column, read downwards, which is
      // a clockwise turn: with w = 4, source row 0 lands in column 3 and row 3 in column 0. At 270
      // both directions are reversed.
      const int col = rotation == 90 ? w - 1 - i : i;
      for (int k = 0; k < h; ++k) {
        const int drow = rotation == 90 ? k : h - 1 - k;
        dy[drow * w + col] = row[k];
      }
    }
    // The same walk at half size. A chroma row holds ch pairs, hence the index 2 * k for the first
    // byte of a pair.
    for (int i = 0; i < cw; ++i) {
      const uint8_t* row = cbcr + static_cast<ptrdiff_t>(i) * cbcr_stride;
      const int col = rotation == 90 ? cw - 1 - i : i;
      for (int k = 0; k < ch; ++k) {
        const int drow = rotation == 90 ? k : ch - 1 - k;
        du[drow * cw + col] = row[2 * k];
        dv[drow * cw + col] = row[2 * k + 1];
      }
    }
  } else if (rotation == 180) {
    // Half a turn reverses both the rows and the pixels within them. Chroma is reversed pair by
    // pair, so the two components keep their places.
    for (int k = 0; k < h; ++k) {
      const uint8_t* src = y + static_cast<ptrdiff_t>(h - 1 - k) * y_stride;
      for (int j = 0; j < w; ++j) dy[k * w + j] = src[w - 1 - j];
    }
    for (int k = 0; k < ch; ++k) {
      const uint8_t* src = cbcr + static_cast<ptrdiff_t>(ch - 1 - k) * cbcr_stride;
      for (int j = 0; j < cw; ++j) {
        du[k * cw + j] = src[2 * (cw - 1 - j)];
        dv[k * cw + j] = src[2 * (cw - 1 - j) + 1];
      }
    }
  } else {
    // Every other rotation value, 0 included, is copied upright. Rows are copied singly because
    // the source stride may be wider than w.
    for (int k = 0; k < h; ++k) memcpy(dy + k * w, y + static_cast<ptrdiff_t>(k) * y_stride, static_cast<size_t>(w));
    for (int i = 0; i < ch; ++i) {
      // Distinct buffers (the destination is new): the compiler may split in wide steps.
      const uint8_t* __restrict src = cbcr + static_cast<ptrdiff_t>(i) * cbcr_stride;
      uint8_t* __restrict u = du + i * cw;
      uint8_t* __restrict v = dv + i * cw;
      for (int j = 0; j < cw; ++j) {
        u[j] = src[2 * j];
        v[j] = src[2 * j + 1];
      }
    }
  }
  return m;
}

void ms_average_fps_init(MSAverageFPS* afps, float expected_fps) {
  // All ones marks that no frame has been seen yet, and a mean of 0 that no interval has been
  // measured.
  afps->last_frame_time = static_cast<uint32_t>(-1);
  afps->last_print_time = static_cast<uint32_t>(-1);
  afps->mean_inter_frame = 0;
  afps->expected_fps = expected_fps;
}

void ms_average_fps_update(MSAverageFPS* afps, uint32_t current_time) {
  if (afps->last_frame_time == static_cast<uint32_t>(-1)) {
    afps->last_print_time = current_time;
  } else {
    // Times are in milliseconds and the mean in seconds. The unsigned subtraction stays right when
    // the clock wraps round.
    const float t = static_cast<float>(current_time - afps->last_frame_time) / 1000.0f;
    // The first interval seeds the mean, and later ones weigh a fifth: a mean of 0.040 s followed
    // by a gap of 0.090 s gives 0.050 s.
    if (afps->mean_inter_frame == 0) afps->mean_inter_frame = t;
    else afps->mean_inter_frame = 0.8f * afps->mean_inter_frame + 0.2f * t;
  }
  afps->last_frame_time = current_time;
  if (current_time - afps->last_print_time > 5000 && afps->mean_inter_frame != 0) {
    afps->last_print_time = current_time;
  }
}

// ---- converters ----

namespace {

// The converter's own output picture: reused when nobody else holds it.
msgb* take_output(msgb** slot, YuvPicture* pic, int w, int h) {
  // A count above 1 means a duplicate sent earlier is still being read, and writing into it would
  // alter that picture.
  if (*slot != nullptr && (*slot)->b_datap->db_ref.load() != 1) {
    msgb_free(*slot);
    *slot = nullptr;
  }
  // A reused buffer takes its size from its own header, not from w and h. The slot keeps ownership
  // of the result, so callers send on a duplicate.
  if (*slot == nullptr) *slot = ms_yuv_buf_alloc(pic, w, h);
  else ms_yuv_buf_init_from_mblk(pic, *slot);
  return *slot;
}

// The scaler is created by the first frame that needs converting. out_fmt is set at init and stays
// MS_YUV420P.
struct PixConvState {
  msgb* out;
  MSScalerContext* scaler;
  MSVideoSize size;
  int in_fmt;
  int out_fmt;
};

// Input and output formats start equal, so frames pass through untouched until pixconv_set_fmt
// selects another one.
void pixconv_init(MSFilter* f) { f->data = new PixConvState{nullptr, nullptr, {352, 288}, MS_YUV420P, MS_YUV420P}; }

void pixconv_uninit(MSFilter* f) {
  auto* s = static_cast<PixConvState*>(f->data);
  if (s->scaler != nullptr) ms_scaler_context_free(s->scaler);
  if (s->out != nullptr) msgb_free(s->out);
  delete s;
}

void pixconv_process(MSFilter* f) {
  auto* s = static_cast<PixConvState*>(f->data);
  while (msgb* im = ms_queue_get(f->inputs[0])) {
    if (s->in_fmt == s->out_fmt) {
      // The message itself moves on, without a copy, and so must not be freed here.
      ms_queue_put(f->outputs[0], im);
      continue;
    }
    YuvPicture in;
    if (ms_picture_init_from_mblk_with_size(&in, im, s->in_fmt, s->size.width, s->size.height) != 0) {
      msgb_free(im);
      continue;
    }
    if (s->scaler == nullptr) {
      s->scaler = ms_scaler_create_context(s->size.width, s->size.height, s->in_fmt, s->size.width, s->size.height,
                                           MS_YUV420P, MS_SCALER_METHOD_BILINEAR);
      if (s->scaler == nullptr) {
        msgb_free(im);
        continue;
      }
    }
    // This format is read bottom row first: starting at the last row with a negative stride turns
    // the picture upright. At 352x288 the start moves by 303072 bytes and the stride becomes
    // -1056.
    if (s->in_fmt == MS_RGB24_REV) {
      in.planes[0] += static_cast<ptrdiff_t>(in.strides[0]) * (s->size.height - 1);
      in.strides[0] = -in.strides[0];
    }
    YuvPicture out;
    msgb* om = take_output(&s->out, &out, s->size.width, s->size.height);
    ms_scaler_process(s->scaler, in.planes, in.strides, out.planes, out.strides);
    msgb_free(im);
    ms_queue_put(f->outputs[0], msgb_dup(om));
  }
}

int pixconv_set_size(MSFilter* f, void* arg) {
  auto* s = static_cast<PixConvState*>(f->data);
  s->size = *static_cast<MSVideoSize*>(arg);
  return 0;
}

int pixconv_set_fmt(MSFilter* f, void* arg) {
  auto* s = static_cast<PixConvState*>(f->data);
  s->in_fmt = *static_cast<int*>(arg);
  return 0;
}

MSFilterMethod pixconv_methods[] = {
    {MS_FILTER_SET_VIDEO_SIZE, pixconv_set_size},
    {MS_FILTER_SET_PIX_FMT, pixconv_set_fmt},
    {0, nullptr},
};

// in_size is the input size the scaler was built for. A negative fps means no rate limit, and a
// frame_count of -1 means the rate clock has not started.
struct SizeConvState {
  MSVideoSize target;
  MSVideoSize in_size;
  MSScalerContext* scaler;
  msgb* out;
  float fps;
  uint64_t start_time;
  int frame_count;
  _queue pending;
};

void sizeconv_init(MSFilter* f) {
  auto* s = new SizeConvState{{352, 288}, {0, 0}, nullptr, nullptr, -1.0f, 0, -1, {}};
  msgb_queue_init(&s->pending);
  f->data = s;
}

// Drops what depends on the target size. The pointers are cleared so that sizeconv_process builds
// new ones on demand and a repeated call does nothing.
void sizeconv_reset(SizeConvState* s) {
  if (s->scaler != nullptr) ms_scaler_context_free(s->scaler);
  s->scaler = nullptr;
  if (s->out != nullptr) msgb_free(s->out);
  s->out = nullptr;
}

// Waiting frames are dropped too, and the -1 makes the next run take a fresh start time.
void sizeconv_postprocess(MSFilter* f) {
  auto* s = static_cast<SizeConvState*>(f->data);
  sizeconv_reset(s);
  msgb_queue_flush(&s->pending);
  s->frame_count = -1;
}

void sizeconv_uninit(MSFilter* f) {
  auto* s = static_cast<SizeConvState*>(f->data);
  sizeconv_postprocess(f);
  delete s;
}

void sizeconv_process(MSFilter* f) {
  auto* s = static_cast<SizeConvState*>(f->data);
  std::lock_guard<std::mutex> g(f->lock);
  const uint64_t now = f->ticker->time;
  if (s->frame_count == -1) {
    s->start_time = now;
    s->frame_count = 0;
  }
  while (msgb* m = ms_queue_get(f->inputs[0])) msgb_queue_put(&s->pending, m);
  // Number of frames due since the start. At 15 fps, 60 ms gives 0.9, cut to 0, and 70 ms gives
  // 1.05, cut to 1, so the first frame leaves only then.
  const int expected = static_cast<int>(static_cast<float>(now - s->start_time) * s->fps / 1000.0f);
  // With a rate set, only the newest waiting frame is kept. If it is not yet due it stays in
  // pending, where a later tick sends it or a newer frame replaces it.
  if (s->fps >= 0) {
    while (s->pending.q_mcount > 1) msgb_free(msgb_queue_get(&s->pending));
    if (expected <= s->frame_count) return;
  }
  while (msgb* im = msgb_queue_get(&s->pending)) {
    YuvPicture in;
    ms_yuv_buf_init_from_mblk(&in, im);
    if (in.w == s->target.width && in.h == s->target.height) {
      ms_queue_put(f->outputs[0], im);
    } else {
      // The output buffer survives a change of input size, because its own size depends on the
      // target alone.
      if (s->scaler != nullptr && (s->in_size.width != in.w || s->in_size.height != in.h)) {
        ms_scaler_context_free(s->scaler);
        s->scaler = nullptr;
      }
      if (s->scaler == nullptr) {
        s->in_size = {in.w, in.h};
        s->scaler = ms_scaler_create_context(in.w, in.h, MS_YUV420P, s->target.width, s->target.height, MS_YUV420P,
                                             MS_SCALER_METHOD_BILINEAR);
      }
      if (s->scaler != nullptr) {
        YuvPicture out;
        msgb* om = take_output(&s->out, &out, s->target.width, s->target.height);
        if (ms_scaler_process(s->scaler, in.planes, in.strides, out.planes, out.strides) == 0)
          ms_queue_put(f->outputs[0], msgb_dup(om));
      }
      msgb_free(im);
    }
    ++s->frame_count;
  }
}

int sizeconv_set_fps(MSFilter* f, void* arg) {
  auto* s = static_cast<SizeConvState*>(f->data);
  std::lock_guard<std::mutex> g(f->lock);
  s->fps = *static_cast<float*>(arg);
  // Restarts the count along with the rate. Otherwise, after 300 frames in 10 s at 30 fps, a
  // change to 15 fps would expect only 150 and hold back output for about another 10 s.
  s->frame_count = -1;
  return 0;
}

int sizeconv_set_size(MSFilter* f, void* arg) {
  auto* s = static_cast<SizeConvState*>(f->data);
  std::lock_guard<std::mutex> g(f->lock);
  s->target = *static_cast<MSVideoSize*>(arg);
  // The scaler and output buffer were made for the old target. Holding the lock keeps
  // sizeconv_process from using them while they are freed.
  sizeconv_reset(s);
  return 0;
}

MSFilterMethod sizeconv_methods[] = {
    {MS_FILTER_SET_FPS, sizeconv_set_fps},
    {MS_FILTER_SET_VIDEO_SIZE, sizeconv_set_size},
    {0, nullptr},
};

// An open file means a snapshot is waiting for a picture. The codec belongs to libavcodec and is
// never freed here.
struct JpegWriterState {
  FILE* file;
  const AVCodec* codec;
};

void jpg_init(MSFilter* f) { f->data = new JpegWriterState{nullptr, avcodec_find_encoder(AV_CODEC_ID_MJPEG)}; }

void jpg_uninit(MSFilter* f) {
  auto* s = static_cast<JpegWriterState*>(f->data);
  if (s->file != nullptr) fclose(s->file);
  delete s;
}

// Encodes one picture into the open file. Each step runs only if the one before it succeeded, and
// every path reaches the cleanup at the end. The picture is only read, so the caller still owns
// im.
void jpg_write(JpegWriterState* s, msgb* im) {
  YuvPicture pic;
  ms_yuv_buf_init_from_mblk(&pic, im);
  AVCodecContext* ctx = avcodec_alloc_context3(s->codec);
  bool ok = false;
  if (ctx != nullptr && pic.w > 0 && pic.h > 0) {
    ctx->width = pic.w;
    ctx->height = pic.h;
    // libavcodec wants a time base set before the encoder is opened, even for a single still.
    ctx->time_base = AVRational{1, 1};
    ctx->pix_fmt = AV_PIX_FMT_YUVJ420P;
    if (avcodec_open2(ctx, s->codec, nullptr) == 0) {
      AVFrame* fr = av_frame_alloc();
      fr->width = pic.w;
      fr->height = pic.h;
      fr->format = AV_PIX_FMT_YUVJ420P;
      // The buffer is allocated from the width, height and format set just above, so those must
      // come first.
      if (av_frame_get_buffer(fr, 0) == 0) {
        // The size stays the same; the pass changes to the full-range format the encoder was
        // opened with and fits the rows to the frame's own strides.
        SwsContext* sws = sws_getContext(pic.w, pic.h, AV_PIX_FMT_YUV420P, pic.w, pic.h, AV_PIX_FMT_YUVJ420P,
                                         SWS_FAST_BILINEAR, nullptr, nullptr, nullptr);
        if (sws != nullptr) {
          sws_scale(sws, pic.planes, pic.strides, 0, pic.h, fr->data, fr->linesize);
          sws_freeContext(sws);
          AVPacket* pkt = av_packet_alloc();
          // MJPEG codes each frame on its own, so the packet can be fetched straight after its
          // frame.
          if (avcodec_send_frame(ctx, fr) == 0 && avcodec_receive_packet(ctx, pkt) == 0) {
            ok = fwrite(pkt->data, 1, static_cast<size_t>(pkt->size), s->file) == static_cast<size_t>(pkt->size);
          }
          av_packet_free(&pkt);
        }
      }
      av_frame_free(&fr);
    }
  }
  if (ctx != nullptr) avcodec_free_context(&ctx);
  (void)ok;
  // The request ends after one attempt, whether or not it succeeded. Clearing the pointer keeps
  // jpg_uninit and jpg_take from closing the file again.
  fclose(s->file);
  s->file = nullptr;
}

void jpg_process(MSFilter* f) {
  auto* s = static_cast<JpegWriterState*>(f->data);
  std::lock_guard<std::mutex> g(f->lock);
  if (s->file != nullptr && s->codec != nullptr) {
    // Only the newest picture is used. It is looked at in place and stays queued, so the flush
    // below releases it with the others.
    msgb* last = msgb_queue_last(&f->inputs[0]->q);
    if (!msgb_queue_is_end(&f->inputs[0]->q, last) && last != nullptr) jpg_write(s, last);
  }
  ms_queue_flush(f->inputs[0]);
}

// Opens the file at once, but the picture is written by a later jpg_process. A new request closes
// the file of one still waiting; a null path cancels it and returns -1.
int jpg_take(MSFilter* f, void* arg) {
  auto* s = static_cast<JpegWriterState*>(f->data);
  const char* path = static_cast<const char*>(arg);
  std::lock_guard<std::mutex> g(f->lock);
  if (s->file != nullptr) fclose(s->file);
  s->file = path != nullptr ? fopen(path, "wb") : nullptr;
  return s->file != nullptr ? 0 : -1;
}

MSFilterMethod jpg_methods[] = {
    {MS_JPEG_WRITER_TAKE_SNAPSHOT, jpg_take},
    {0, nullptr},
};

}  // namespace

MSFilterDesc ms_pix_conv_desc = {MS_PIX_CONV_ID, "MSPixConv", "A pixel format converter", MS_FILTER_OTHER, nullptr,
                                 1, 1, pixconv_init, nullptr, pixconv_process, nullptr, pixconv_uninit,
                                 pixconv_methods, 0};

// sizeconv_postprocess clears the run's state when processing stops, while the target size and
// rate last until uninit.
MSFilterDesc ms_size_conv_desc = {MS_SIZE_CONV_ID, "MSSizeConv", "a small video size converter", MS_FILTER_OTHER,
                                  nullptr, 1, 1, sizeconv_init, nullptr, sizeconv_process, sizeconv_postprocess,
                                  sizeconv_uninit, sizeconv_methods, 0};

MSFilterDesc ms_jpeg_writer_desc = {MS_JPEG_WRITER_ID, "MSJpegWriter", "Take a video snapshot as jpg file",
                                    MS_FILTER_OTHER, nullptr, 1, 0, jpg_init, nullptr, jpg_process, nullptr,
                                    jpg_uninit, jpg_methods, 0};
