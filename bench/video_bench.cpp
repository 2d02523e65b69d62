// Video benchmarks: frames per second of encode + decode of moving textured pictures through
// the filters (MSX264Enc -> H264Packer -> unpack -> MSH264Dec, in-process) against bare x264
// and libavcodec with the encoder's parameters on the same pictures, at 640 × 480 and
// 1280 × 720; the RFC 3984 packetizer alone (pack + unpack of one 640 × 480 picture's units).
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <x264.h>
}

#include "kwvoip/media/h264_packer.h"
#include "kwvoip/media/ms_ticker.h"
#include "kwvoip/media/ms_video.h"
#include "kwvoip/media/tests/media_test_util.h"

namespace {

using mstest::Node;

// Both video loops take their pictures modulo this count, so picture 31 is followed by picture 0
// and the motion jumps back once per cycle.
constexpr int kFrames = 32;

// The caller owns the returned messages and must release each with msgb_free.
std::vector<msgb*> makePictures(int w, int h) {
  std::vector<msgb*> out;
  for (int n = 0; n < kFrames; ++n) {
    YuvPicture p;
    msgb* m = ms_yuv_buf_alloc(&p, w, h);
    for (int i = 0; i < h; ++i)
      for (int j = 0; j < w; ++j) {
        // The mask wraps the gradient instead of clamping it. At 640 x 480 the last pixel of
        // picture 31 is 179 + 59 + 93 = 331, stored as 75.
        int v = (j * 180 / w + i * 60 / h + n * 3) & 0xFF;
        // A textured block 119 pixels wide moves 6 pixels right per picture, giving motion search
        // real work. In picture 31 it covers columns 227 to 345, still inside the 640 pixel width.
        if (j > 40 + n * 6 && j < 160 + n * 6 && i > 60 && i < 200) v = 235 - ((i ^ j) & 15);
        p.planes[0][i * p.strides[0] + j] = static_cast<uint8_t>(v);
      }
    memset(p.planes[1], 110, static_cast<size_t>(w * h / 4));
    memset(p.planes[2], 140, static_cast<size_t>(w * h / 4));
    out.push_back(m);
  }
  return out;
}

void BM_FilterPath(benchmark::State& state) {
  const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
  auto pics = makePictures(w, h);
  MSTicker tk{};
  Node enc(&ms_x264_enc_desc);
  Node dec(&ms_h264_dec_desc);
  MSVideoSize vs{w, h};
  ms_filter_call_method(enc.f, MS_FILTER_SET_VIDEO_SIZE, &vs);
  ms_filter_call_method(enc.f, MS_FILTER_ADD_FMTP, const_cast<char*>("packetization-mode=1"));
  ms_filter_preprocess(enc.f, &tk);
  ms_filter_preprocess(dec.f, &tk);
  int64_t frames = 0, n = 0;
  for (auto _ : state) {
    // The queue gets a duplicate, so the original stays with pics for later cycles and for the
    // release after the loop.
    ms_queue_put(&enc.in, msgb_dup(pics[static_cast<size_t>(n++ % kFrames)]));
    // Time is advanced by hand, about one frame interval at 15 frames a second, so the loop never
    // waits for a real clock.
    tk.time += 66;
    ms_filter_process(enc.f);
    while (msgb* p = ms_queue_get(&enc.out)) ms_queue_put(&dec.in, p);
    ms_filter_process(dec.f);
    // Only pictures that leave the decoder are counted, so an input that yields none lowers the
    // rate.
    while (msgb* o = ms_queue_get(&dec.out)) {
      ++frames;
      msgb_free(o);
    }
  }
  ms_filter_postprocess(enc.f);
  ms_filter_postprocess(dec.f);
  state.counters["fps"] = benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate);
  for (msgb* m : pics) msgb_free(m);
}

// The same parameters as MSX264Enc at start (device power 1500, the policy's default rate).
void bareParams(x264_param_t* p, int w, int h) {
  // The preset fills the whole structure, so it has to precede the individual settings.
  x264_param_default_preset(p, "superfast", "zerolatency");
  p->i_threads = 1;
  p->i_sync_lookahead = 0;
  p->i_width = w;
  p->i_height = h;
  p->i_fps_num = 15;
  p->i_fps_den = 1;
  p->i_slice_max_size = 1240;
  // 353280 - 10000 = 343280, which gives a bitrate of 343 kbit/s below, with the VBV rate and
  // buffer both at 353, one second's worth.
  const float r = 0.92f * 384000 - 10000;
  p->rc.i_rc_method = X264_RC_ABR;
  p->rc.i_qp_max = 43;
  p->rc.f_rate_tolerance = 1.0f;
  p->rc.i_bitrate = static_cast<int>(r / 1000);
  p->rc.i_vbv_max_bitrate = p->rc.i_vbv_buffer_size = static_cast<int>((r + 10000) / 1000);
  p->rc.f_vbv_buffer_init = 0.9f;
  p->rc.i_lookahead = 0;
  p->i_keyint_max = 150;
  p->i_keyint_min = 15;
  // The decoder is opened without extradata, so it depends on the parameter sets repeated in the
  // stream at key frames.
  p->b_repeat_headers = 1;
  p->b_annexb = 1;
  p->analyse.b_transform_8x8 = 1;
  p->analyse.i_chroma_qp_offset = 1;
  p->rc.i_aq_mode = 2;
  p->i_bframe = 0;
  p->vui.i_colorprim = 5;
  // Applied last because it restricts the settings above to what the profile allows.
  x264_param_apply_profile(p, "main");
}

void BM_BareLibraries(benchmark::State& state) {
  const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
  auto pics = makePictures(w, h);
  x264_param_t prm;
  bareParams(&prm, w, h);
  x264_t* enc = x264_encoder_open(&prm);
  const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
  AVCodecContext* ctx = avcodec_alloc_context3(codec);
  avcodec_open2(ctx, codec, nullptr);
  AVPacket* pkt = av_packet_alloc();
  AVFrame* fr = av_frame_alloc();
  std::vector<uint8_t> buf;
  int64_t frames = 0, n = 0;
  for (auto _ : state) {
    YuvPicture p;
    ms_yuv_buf_init_from_mblk(&p, pics[static_cast<size_t>(n % kFrames)]);
    x264_picture_t xp, out;
    x264_picture_init(&xp);
    xp.img.i_csp = X264_CSP_I420;
    xp.img.i_plane = 3;
    for (int i = 0; i < 3; ++i) {
      xp.img.plane[i] = p.planes[i];
      xp.img.i_stride[i] = p.strides[i];
    }
    // The timestamp keeps growing while the picture index wraps, since x264 expects increasing
    // timestamps.
    xp.i_pts = n++;
    x264_nal_t* nals = nullptr;
    int nn = 0;
    const int size = x264_encoder_encode(enc, &nals, &nn, &xp, &out);
    if (size > 0) {
      // x264 lays the units of one picture end to end, so size bytes from the first payload cover
      // them all.
      buf.assign(nals[0].p_payload, nals[0].p_payload + size);
      // libavcodec may read past the end of the data, so zeroed padding follows it and is left out
      // of pkt->size.
      buf.resize(static_cast<size_t>(size) + AV_INPUT_BUFFER_PADDING_SIZE, 0);
      pkt->data = buf.data();
      pkt->size = size;
      if (avcodec_send_packet(ctx, pkt) == 0) {
        while (avcodec_receive_frame(ctx, fr) == 0) {
          ++frames;
          av_frame_unref(fr);
        }
      }
    }
  }
  state.counters["fps"] = benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate);
  av_frame_free(&fr);
  av_packet_free(&pkt);
  avcodec_free_context(&ctx);
  x264_encoder_close(enc);
  for (msgb* m : pics) msgb_free(m);
}

void BM_PackerAlone(benchmark::State& state) {
  H264Packer* p = h264_packer_new();
  h264_packer_set_mode(p, 1);
  h264_packer_enable_aggregation(p, false);
  H264Packer* u = h264_packer_new();
  std::vector<uint8_t> unit(30000, 0x5A);
  unit[0] = 0x65;
  MSQueue in, out, nal;
  ms_queue_init(&in);
  ms_queue_init(&out);
  ms_queue_init(&nal);
  uint32_t ts = 0;
  for (auto _ : state) {
    for (int k = 0; k < 4; ++k) {
      msgb* m = msgb_alloc(static_cast<int>(unit.size()), 0);
      memcpy(m->b_wptr, unit.data(), unit.size());
      // memcpy does not move the write pointer, and without this step the message would count as
      // empty.
      m->b_wptr += unit.size();
      ms_queue_put(&in, m);
    }
    // All four units share one timestamp; 6000 ticks are 1/15 s on the 90 kHz video clock.
    h264_packer_pack(p, &in, &out, ts += 6000);
    while (msgb* m = ms_queue_get(&out)) h264_packer_unpack(u, m, &nal);
    // Emptied each round so that rebuilt units do not pile up over the iterations.
    ms_queue_flush(&nal);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 4 * 30000);
  h264_packer_destroy(p);
  h264_packer_destroy(u);
}

}  // namespace

BENCHMARK(BM_FilterPath)->Args({640, 480})->Args({1280, 720})->MinTime(3.0)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareLibraries)->Args({640, 480})->Args({1280, 720})->MinTime(3.0)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PackerAlone)->Unit(benchmark::kMicrosecond);
BENCHMARK_MAIN();
