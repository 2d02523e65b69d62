// The bit-rate policy, MSX264Enc's controls, MSH264Dec, the sources and the external display,
// and the encoder → packer → unpacker → decoder path with the picture quality measured here.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "kwvoip/media/ms_devices.h"
#include "kwvoip/media/ms_filters.h"
#include "kwvoip/media/ms_video.h"
#include "kwvoip/rtp/rtp_session.h"
#include "media_test_util.h"

using mstest::FakeTicker;
using mstest::Node;
using mstest::psnr;

// ---- policy ----

TEST(VideoPolicy, Table) {
  // In these rows the ceiling is 1.2 times the bit rate, such as 1.2 × 512000 = 614400. With HD
  // off, the lower of the two network types picks the rate: 3 with 1 and 1 with 3 both give
  // 256000.
  struct Case {
    int ice_in_use, local, remote, hd;
    int bitrate, w, h;
    float fps;
    int ceiling;
  } cases[] = {
      // No ICE (flag 0).
      {0, 3, 3, 0, 512000, 640, 480, 15, 614400},
      {0, 3, 2, 0, 384000, 640, 480, 12, 460800},
      {0, 3, 1, 0, 256000, 640, 480, 10, 307200},
      {0, 2, 2, 0, 384000, 640, 480, 12, 460800},
      {0, 2, 1, 0, 256000, 640, 480, 10, 307200},
      {0, 1, 3, 0, 256000, 640, 480, 10, 307200},
      // HD on Wi-Fi whatever the remote and the ICE state; not on cellular.
      {0, 3, 2, 1, 960000, 1280, 720, 12, 1152000},
      {0, 2, 3, 1, 384000, 640, 480, 12, 460800},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.local << "/" << c.remote << " hd " << c.hd);
    Node n(&ms_x264_enc_desc);
    int32_t in_use = c.ice_in_use, l = c.local, r = c.remote;
    int32_t stats[24] = {};
    // The encoder is given pointers, not values, so the locals have to be filled in and linked
    // before the call that runs the policy.
    n.f->ice_in_use = &in_use;
    n.f->local_net_type = &l;
    n.f->remote_net_type = &r;
    n.f->session_stats = stats;
    ms_video_hd_switch = c.hd;
    ms_video_hd_active = 0;
    int arg = 2000000;  // the payload's own rate never reaches the encoder
    // The encoder was not attached, so this call runs the policy, and the rate read back below
    // comes from the table instead of the argument.
    ms_filter_call_method(n.f, MS_FILTER_SET_BITRATE, &arg);
    int b = 0;
    float fps = 0;
    MSVideoSize vs{};
    ms_filter_call_method(n.f, MS_FILTER_GET_BITRATE, &b);
    ms_filter_call_method(n.f, MS_FILTER_GET_FPS, &fps);
    ms_filter_call_method(n.f, MS_FILTER_GET_VIDEO_SIZE, &vs);
    EXPECT_EQ(b, c.bitrate);
    EXPECT_EQ(vs.width, c.w);
    EXPECT_EQ(vs.height, c.h);
    EXPECT_EQ(fps, c.fps);
    EXPECT_EQ(ms_video_rate_ceiling, c.ceiling);
    EXPECT_EQ(ms_video_policy_fps, c.fps);
    // HD needs both the switch and local type 3. The last row has the switch on with local type 2,
    // so it expects 0 and the 640 × 480 settings.
    EXPECT_EQ(ms_video_hd_active, c.hd != 0 && c.local == 3 ? 1 : 0);
    EXPECT_EQ(stats[MS_SESSION_STATS_VIDEO_BITRATE], c.bitrate);
  }
  // The switch is a global that outlives this test. Left at 1, it would turn on HD in later tests
  // that run the policy with local type 3.
  ms_video_hd_switch = 0;
}

// 1.2 has no exact binary form and the cast truncates. The product still rounds to exactly 691200
// as a double; a result a hair below would truncate to 691199.
TEST(VideoPolicy, CeilingOf576000) { EXPECT_EQ(static_cast<int>(1.2 * 576000), 691200); }

// ---- encoder controls ----

struct EncFixture : ::testing::Test {
  // Members are destroyed in reverse order, so the encoder node goes before the ticker it was
  // attached to. GoogleTest builds a new fixture for each test, but the ms_video_ globals carry
  // over from one test to the next.
  FakeTicker tk;
  Node enc{&ms_x264_enc_desc};
  YuvPicture pic{};
  msgb* picture(int w, int h, int seed) {
    msgb* m = ms_yuv_buf_alloc(&pic, w, h);
    // Each byte is its column plus the seed plus a third of its row, wrapped to 8 bits. With w =
    // 320 and seed 0, byte 965 is row 3, column 5, giving 5 + 1 = 6. A new seed shifts the whole
    // picture, so successive pictures differ.
    for (int i = 0; i < msgb_len(m); ++i) m->b_rptr[i] = static_cast<uint8_t>((i % w) + seed + (i / w) / 3);
    return m;
  }
  void start(int w, int h, int bitrate) {
    MSVideoSize vs{w, h};
    ms_filter_call_method(enc.f, MS_FILTER_SET_VIDEO_SIZE, &vs);
    // Without the policy: a bit rate set with the encoder closed goes through the policy,
    // so the size is set after it.
    (void)bitrate;
    tk.attach(enc.f);
  }
  // Runs one 10 ms step and returns how many packets it produced. A null message gives a step
  // without a picture, which is enough for the encoder to act on control flags. The output is
  // flushed so that the next count starts from zero.
  int tick(msgb* m) {
    if (m != nullptr) ms_queue_put(&enc.in, m);
    tk.t.time += 10;
    ms_filter_process(enc.f);
    int n = ms_queue_count(&enc.out);
    ms_queue_flush(&enc.out);
    return n;
  }
  // This detaches unconditionally, so a test that detaches the encoder itself has to attach it
  // again before it ends.
  void TearDown() override { tk.detach(enc.f); }
};

TEST_F(EncFixture, RateCutOnHold) {
  start(320, 240, 0);
  int b = 768000;
  // The encoder is attached by now, so the rate is taken as given instead of being replaced by the
  // policy.
  ms_filter_call_method(enc.f, MS_FILTER_SET_BITRATE, &b);
  ms_video_send_hold = 1;
  // The hold flag is acted on while the encoder processes, not when it is set, so a step has to
  // run before the rate is read back.
  tick(nullptr);
  ms_filter_call_method(enc.f, MS_FILTER_GET_BITRATE, &b);
  // The cut is to three quarters: 768000 × 0.75 = 576000. The flag is cleared along with it.
  EXPECT_EQ(b, 576000);
  EXPECT_EQ(ms_video_stats_bitrate, 576000);
  EXPECT_EQ(ms_video_send_hold, 0);
  b = 384000;
  ms_filter_call_method(enc.f, MS_FILTER_SET_BITRATE, &b);
  ms_video_send_hold = 1;
  tick(nullptr);
  ms_filter_call_method(enc.f, MS_FILTER_GET_BITRATE, &b);
  EXPECT_EQ(b, 384000);
  // At 384000 no cut is made and the flag stays raised, so a cleared flag tells that a cut took
  // place.
  EXPECT_EQ(ms_video_send_hold, 1);
  EXPECT_EQ(ms_video_encoder_bitrate, 384000);
}

TEST_F(EncFixture, RateControlFromBitRate) {
  start(320, 240, 0);
  struct Case {
    int bitrate, kbps, vbv;
  } cases[] = {{384000, 343, 353}, {960000, 873, 883}, {256000, 225, 235}};
  for (const Case& c : cases) {
    int b = c.bitrate;
    ms_filter_call_method(enc.f, MS_FILTER_SET_BITRATE, &b);
    int kbps = 0, vmax = 0, vbuf = 0;
    // The outputs start at 0 and are only worth comparing if the call succeeds, so a failure ends
    // the test here.
    ASSERT_EQ(ms_x264_enc_get_rate_params(enc.f, &kbps, &vmax, &vbuf), 0);
    EXPECT_EQ(kbps, c.kbps) << c.bitrate;
    EXPECT_EQ(vmax, c.vbv) << c.bitrate;
    EXPECT_EQ(vbuf, c.vbv) << c.bitrate;
    EXPECT_EQ(ms_video_stats_bitrate, c.bitrate);
  }
}

TEST_F(EncFixture, Width800EncodesTheMiddle450Rows) {
  // 450 is 800 × 9 / 16, so a 4:3 picture is cut to 16:9. The cut starts at row 60; a start at 75,
  // which would centre it, would take in dark rows 510 to 524 and fail the bottom check below.
  start(800, 600, 0);
  Node dec(&ms_h264_dec_desc);
  tk.attach(dec.f);
  YuvPicture p;
  msgb* m = ms_yuv_buf_alloc(&p, 800, 600);
  memset(m->b_rptr, 16, static_cast<size_t>(msgb_len(m)));
  // Rows 60 to 509 bright, the rest dark: the encoded picture is all bright.
  memset(p.planes[0] + 60 * 800, 200, static_cast<size_t>(450 * 800));
  ms_queue_put(&enc.in, m);
  tk.t.time += 10;
  ms_filter_process(enc.f);
  while (msgb* o = ms_queue_get(&enc.out)) ms_queue_put(&dec.in, o);
  ms_filter_process(dec.f);
  auto out = mstest::drain(&dec.out);
  ASSERT_EQ(out.size(), 1u);
  YuvPicture y;
  ms_yuv_buf_init_from_mblk(&y, out[0]);
  EXPECT_EQ(y.w, 800);
  EXPECT_EQ(y.h, 450);
  // Coding is lossy, hence the margin of 6. The two checks look at the first and last pixel of the
  // output, which come from source rows 60 and 509, so a window off by several rows shows up at
  // one end.
  EXPECT_NEAR(y.planes[0][0], 200, 6);
  EXPECT_NEAR(y.planes[0][449 * 800 + 799], 200, 6);
  // y was set up from out[0], so the message is released only after the last pixel has been read.
  mstest::freeAll(out);
  tk.detach(dec.f);
}

TEST_F(EncFixture, DecoderCapsPictureSize) {
  struct Case {
    int w, h;
    size_t pictures;
  } cases[] = {{1920, 1088, 1}, {2048, 1080, 0}};
  // The refused size has fewer rows than the accepted one (1080 against 1088), so height alone
  // does not decide. Width and area are both larger: 2048 × 1080 = 2211840 pixels against 1920 ×
  // 1088 = 2088960.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.w);
    MSVideoSize vs{c.w, c.h};
    ms_filter_call_method(enc.f, MS_FILTER_SET_VIDEO_SIZE, &vs);
    // Each round attaches and detaches the encoder itself because the size changes between rounds,
    // which is why start() is not used here.
    tk.attach(enc.f);
    Node dec(&ms_h264_dec_desc);
    tk.attach(dec.f);
    YuvPicture p;
    msgb* m = ms_yuv_buf_alloc(&p, c.w, c.h);
    memset(m->b_rptr, 90, static_cast<size_t>(msgb_len(m)));
    ms_queue_put(&enc.in, m);
    tk.t.time += 10;
    ms_filter_process(enc.f);
    while (msgb* o = ms_queue_get(&enc.out)) ms_queue_put(&dec.in, o);
    ms_filter_process(dec.f);
    auto out = mstest::drain(&dec.out);
    EXPECT_EQ(out.size(), c.pictures);
    mstest::freeAll(out);
    tk.detach(dec.f);
    tk.detach(enc.f);
  }
  tk.attach(enc.f);  // TearDown detaches
}

TEST_F(EncFixture, CropWindowReopensAndClamps) {
  start(640, 480, 0);
  EXPECT_GT(tick(picture(640, 480, 0)), 0);
  ms_video_set_crop_request({100, 50, 320, 240});
  // A crop request only takes effect when the next picture is processed, so the size and the
  // applied window are read after this step.
  tick(picture(640, 480, 1));
  MSVideoSize vs{};
  ms_filter_call_method(enc.f, MS_FILTER_GET_VIDEO_SIZE, &vs);
  EXPECT_EQ(vs.width, 320);
  EXPECT_EQ(vs.height, 240);
  EXPECT_EQ(ms_video_crop_applied.width, 320);
  EXPECT_EQ(ms_video_crop_applied.x, 100);
  EXPECT_EQ(ms_video_crop_applied.y, 50);
  // x clamped to 640 − 320 − 16.
  ms_video_set_crop_request({600, 0, 320, 240});
  tick(picture(640, 480, 2));
  // The clamp is written back into the request itself: 640 − 320 − 16 = 304 replaces the 600 asked
  // for.
  EXPECT_EQ(ms_video_get_crop_request().x, 304);
  // Rows past the picture: (600, 400) with an 8 × 8 request keeps the size and clamps.
  ms_video_set_crop_request({600, 400, 8, 8});
  EXPECT_GT(tick(picture(640, 480, 3)), 0);
  // The whole picture resets the window.
  ms_video_set_crop_request({0, 0, 640, 480});
  tick(picture(640, 480, 4));
  EXPECT_EQ(ms_video_crop_applied.width, 640);
  EXPECT_EQ(ms_video_crop_applied.x, 0);
  ms_filter_call_method(enc.f, MS_FILTER_GET_VIDEO_SIZE, &vs);
  EXPECT_EQ(vs.width, 640);
  // A picture smaller than the window is not read.
  EXPECT_EQ(tick(picture(320, 240, 5)), 0);
  // Stop and restart: full picture again.
  tk.detach(enc.f);
  // This request is made while the encoder is detached, and attaching discards it: the request
  // reads back as the full 640 width at x = 0.
  ms_video_set_crop_request({10, 10, 200, 200});
  tk.attach(enc.f);
  EXPECT_EQ(ms_video_get_crop_request().width, 640);
  EXPECT_EQ(ms_video_get_crop_request().x, 0);
}

TEST_F(EncFixture, RecvOnlySendsNothing) {
  ms_filter_call_method(enc.f, MS_FILTER_ADD_FMTP, const_cast<char*>("packetization-mode=1;RecvOnly=1"));
  start(320, 240, 0);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(tick(picture(320, 240, i)), 0);
  // The counter is global and other tests encode pictures too, so this check relies on it starting
  // again from 0 for this encoder.
  EXPECT_EQ(ms_video_encoded_frames, 0);
}

TEST_F(EncFixture, KeyFrameRequestGivesIdr) {
  ms_filter_call_method(enc.f, MS_FILTER_ADD_FMTP, const_cast<char*>("packetization-mode=1"));
  start(320, 240, 0);
  // Encodes one picture and tells whether it came out as a key frame. The low five bits of the
  // first byte are the NAL type; 28 is an FU-A fragment, whose second byte holds the real type.
  // Bytes 7C 85 thus read as 28, then 5, an IDR slice. Type 7, an SPS, counts as well. The loop
  // does not stop at the first match because every message has to be freed.
  auto first_type = [&](msgb* m) {
    ms_queue_put(&enc.in, m);
    tk.t.time += 10;
    ms_filter_process(enc.f);
    bool idr = false;
    for (msgb* o : mstest::drain(&enc.out)) {
      uint8_t t = o->b_rptr[0] & 0x1F;
      if (t == 28) t = o->b_rptr[1] & 0x1F;
      if (t == 5 || t == 7) idr = true;
      msgb_free(o);
    }
    return idr;
  };
  EXPECT_TRUE(first_type(picture(320, 240, 0)));
  // The second picture is a key frame too, without a request; the third is the first that is not.
  EXPECT_TRUE(first_type(picture(320, 240, 1)));
  EXPECT_FALSE(first_type(picture(320, 240, 2)));
  ms_video_keyframe_request = 1;
  EXPECT_TRUE(first_type(picture(320, 240, 3)));
  // The request is used up by the key frame it causes, so the next picture is an ordinary one
  // again.
  EXPECT_EQ(ms_video_keyframe_request, 0);
  EXPECT_FALSE(first_type(picture(320, 240, 4)));
  EXPECT_EQ(ms_video_encoded_frames, 5);
}

// ---- encoder → packer → unpacker → decoder ----

void RunEndToEnd(bool hd, int mode) {
  FakeTicker tk;
  Node mire(&ms_mire_desc);
  Node enc(&ms_x264_enc_desc);
  Node dec(&ms_h264_dec_desc);
  // Local 3 with remote 2 is a pair from the policy table: 640 × 480 at 384000 without HD, 1280 ×
  // 720 at 960000 with it.
  int32_t l = 3, r = 2, in_use = 0;
  enc.f->local_net_type = &l;
  enc.f->remote_net_type = &r;
  enc.f->ice_in_use = &in_use;
  ms_video_hd_switch = hd ? 1 : 0;
  int arg = 0;
  // The argument does not matter; the call runs the policy. It has to follow the network pointers
  // and the HD switch, and come before the size is read and handed to the source.
  ms_filter_call_method(enc.f, MS_FILTER_SET_BITRATE, &arg);
  MSVideoSize vs{};
  ms_filter_call_method(enc.f, MS_FILTER_GET_VIDEO_SIZE, &vs);
  ASSERT_EQ(vs.width, hd ? 1280 : 640);
  ms_filter_call_method(mire.f, MS_FILTER_SET_VIDEO_SIZE, &vs);
  std::string fmtp = "packetization-mode=" + std::to_string(mode);
  ms_filter_call_method(enc.f, MS_FILTER_ADD_FMTP, const_cast<char*>(fmtp.c_str()));
  tk.attach(mire.f);
  tk.attach(enc.f);
  tk.attach(dec.f);
  int pictures = 0;
  double worst = 99;
  for (int t = 0; t < 2000; t += 10) {
    tk.t.time = static_cast<uint64_t>(t);
    ms_filter_process(mire.f);
    msgb* src = nullptr;
    if (msgb* m = ms_queue_get(&mire.out)) {
      // The queue takes over m, so a duplicate is kept to measure the decoded picture against.
      src = msgb_dup(m);
      ms_queue_put(&enc.in, m);
    }
    ms_filter_process(enc.f);
    while (msgb* p = ms_queue_get(&enc.out)) {
      // In mode 1 packets must fit the payload limit. Mode 0 does not fragment, so only a loose
      // bound of 1 MiB applies.
      EXPECT_LE(msgb_len(p), mode == 1 ? ms_get_payload_max_size() : 1 << 20);
      ms_queue_put(&dec.in, p);
    }
    ms_filter_process(dec.f);
    while (msgb* o = ms_queue_get(&dec.out)) {
      YuvPicture a, b;
      ms_yuv_buf_init_from_mblk(&a, o);
      EXPECT_EQ(a.w, vs.width);
      EXPECT_EQ(a.h, vs.height);
      // The comparison assumes that a picture is decoded in the same step as it was produced. One
      // that comes out in a step without a source is counted but not measured.
      if (src != nullptr && a.w == vs.width) {
        ms_yuv_buf_init_from_mblk(&b, src);
        worst = std::min(worst, psnr(a, b));
      }
      ++pictures;
      msgb_free(o);
    }
    if (src != nullptr) msgb_free(src);
  }
  tk.detach(dec.f);
  tk.detach(enc.f);
  tk.detach(mire.f);
  // The policy's 12 pictures per second over 2000 ms make about 24, so 20 leaves room for start-up
  // and pacing.
  EXPECT_GE(pictures, 20);
  EXPECT_GE(worst, 30.0);
  std::printf("%dx%d mode %d: %d pictures, worst PSNR %.1f dB\n", vs.width, vs.height, mode, pictures, worst);
  ms_video_hd_switch = 0;
}

// Moving gradients and an edge-rich square: a picture the encoder has to work for.
TEST(VideoEndToEnd, TexturedPicturesKeepQuality) {
  const int w = 640, h = 480;
  FakeTicker tk;
  Node enc(&ms_x264_enc_desc);
  Node dec(&ms_h264_dec_desc);
  int32_t l = 2, r = 2, in_use = 0;
  enc.f->local_net_type = &l;
  enc.f->remote_net_type = &r;
  enc.f->ice_in_use = &in_use;
  int arg = 0;
  ms_filter_call_method(enc.f, MS_FILTER_SET_BITRATE, &arg);  // 384000, 640 × 480, 12 fps
  ms_filter_call_method(enc.f, MS_FILTER_ADD_FMTP, const_cast<char*>("packetization-mode=1"));
  tk.attach(enc.f);
  tk.attach(dec.f);
  double worst = 99;
  int pictures = 0;
  for (int n = 0; n < 36; ++n) {
    YuvPicture p;
    msgb* m = ms_yuv_buf_alloc(&p, w, h);
    for (int i = 0; i < h; ++i)
      for (int j = 0; j < w; ++j) {
        // The terms reach 179, 59 and 70, so from picture 9 on the sum can pass 255 (179 + 59 + 18
        // = 256) and wraps to dark, which adds a hard edge to the smooth gradient.
        int v = (j * 180 / w + i * 60 / h + n * 2) & 0xFF;
        // A square of 159 × 159 pixels in 8-pixel checks of 200 and 230 moves 4 pixels right per
        // picture. In picture 35 it ends at column 339, still well inside the 640.
        if (j > 40 + n * 4 && j < 200 + n * 4 && i > 60 && i < 220) v = 200 + ((i / 8 + j / 8) & 1) * 30;
        p.planes[0][i * p.strides[0] + j] = static_cast<uint8_t>(v);
      }
    memset(p.planes[1], 110, static_cast<size_t>(w * h / 4));
    memset(p.planes[2], 140, static_cast<size_t>(w * h / 4));
    msgb* src = msgb_dup(m);
    ms_queue_put(&enc.in, m);
    // 83 ms is just under the 83.3 ms interval of 12 pictures per second, and the count of 36 at
    // the end requires that the encoder drops none of them.
    tk.t.time = static_cast<uint64_t>(n) * 83;
    ms_filter_process(enc.f);
    while (msgb* o = ms_queue_get(&enc.out)) ms_queue_put(&dec.in, o);
    ms_filter_process(dec.f);
    for (msgb* o : mstest::drain(&dec.out)) {
      YuvPicture a, b;
      ms_yuv_buf_init_from_mblk(&a, o);
      ms_yuv_buf_init_from_mblk(&b, src);
      EXPECT_EQ(a.w, w);
      EXPECT_EQ(a.h, h);
      worst = std::min(worst, psnr(a, b));
      ++pictures;
      msgb_free(o);
    }
    msgb_free(src);
  }
  tk.detach(dec.f);
  tk.detach(enc.f);
  std::printf("textured 640x480 at 384 kbit/s: %d pictures, worst PSNR %.1f dB\n", pictures, worst);
  EXPECT_EQ(pictures, 36);
  EXPECT_GE(worst, 30.0);
}

TEST(VideoEndToEnd, Vga640x480ModeOne) { RunEndToEnd(false, 1); }
TEST(VideoEndToEnd, Vga640x480ModeZero) { RunEndToEnd(false, 0); }
TEST(VideoEndToEnd, Hd1280x720) { RunEndToEnd(true, 1); }

// ---- decoder ----

TEST(VideoH264Dec, KeyFrameQueryAndSpropOnly) {
  FakeTicker tk;
  Node enc(&ms_x264_enc_desc);
  Node dec(&ms_h264_dec_desc);
  MSVideoSize vs{320, 240};
  ms_filter_call_method(enc.f, MS_FILTER_SET_VIDEO_SIZE, &vs);
  ms_filter_call_method(enc.f, MS_FILTER_ADD_FMTP, const_cast<char*>("packetization-mode=1"));
  tk.attach(enc.f);
  tk.attach(dec.f);
  int q = 0;
  ms_filter_call_method(dec.f, MS_H264_DEC_KEYFRAME_QUERY, &q);
  EXPECT_EQ(q, 1);
  // First frame: keep the SPS and PPS apart, send only the slice.
  YuvPicture pic;
  msgb* m = ms_yuv_buf_alloc(&pic, 320, 240);
  memset(m->b_rptr, 100, static_cast<size_t>(msgb_len(m)));
  ms_queue_put(&enc.in, m);
  tk.t.time = 10;
  ms_filter_process(enc.f);
  std::vector<uint8_t> sps, pps;
  std::vector<msgb*> rest;
  // Types 7 and 8 are the SPS and PPS, copied out and withheld; type 6 is SEI and is dropped. What
  // remains is the coded picture, which the decoder cannot open without the parameter sets.
  for (msgb* o : mstest::drain(&enc.out)) {
    const uint8_t t = o->b_rptr[0] & 0x1F;
    if (t == 7) sps = mstest::bytesOf(o);
    if (t == 8) pps = mstest::bytesOf(o);
    if (t == 7 || t == 8 || t == 6) {
      msgb_free(o);
      continue;
    }
    rest.push_back(o);
  }
  ASSERT_FALSE(sps.empty());
  ASSERT_FALSE(pps.empty());
  // Base64 for the fmtp line: three bytes become four characters, so 67 42 00 gives Z0IA. One or
  // two bytes left over are padded with two or one equals signs. The loop compares i + 2 with the
  // size, which avoids unsigned underflow on short input.
  auto b64 = [](const std::vector<uint8_t>& v) {
    static const char* A = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string s;
    size_t i = 0;
    for (; i + 2 < v.size(); i += 3) {
      uint32_t n = (v[i] << 16) | (v[i + 1] << 8) | v[i + 2];
      for (int k = 3; k >= 0; --k) s += A[(n >> (6 * k)) & 63];
    }
    if (v.size() - i == 1) {
      uint32_t n = v[i] << 16;
      s += A[(n >> 18) & 63];
      s += A[(n >> 12) & 63];
      s += "==";
    } else if (v.size() - i == 2) {
      uint32_t n = (v[i] << 16) | (v[i + 1] << 8);
      s += A[(n >> 18) & 63];
      s += A[(n >> 12) & 63];
      s += A[(n >> 6) & 63];
      s += "=";
    }
    return s;
  };
  std::string fmtp = "profile-level-id=42e01f;sprop-parameter-sets=" + b64(sps) + "," + b64(pps);
  ms_filter_call_method(dec.f, MS_FILTER_ADD_FMTP, const_cast<char*>(fmtp.c_str()));
  for (msgb* o : rest) ms_queue_put(&dec.in, o);
  ms_filter_process(dec.f);
  auto out = mstest::drain(&dec.out);
  // The SPS and PPS packets were freed above, so a decoded picture shows that the decoder took
  // them from the fmtp line.
  ASSERT_EQ(out.size(), 1u);
  YuvPicture o;
  ms_yuv_buf_init_from_mblk(&o, out[0]);
  EXPECT_EQ(o.w, 320);
  EXPECT_EQ(o.h, 240);
  EXPECT_EQ(ms_video_decoded_width, 320);
  mstest::freeAll(out);
  q = 0;
  ms_filter_call_method(dec.f, MS_H264_DEC_KEYFRAME_QUERY, &q);
  EXPECT_EQ(q, 0);  // packets arrived and a picture came out
  q = 0;
  ms_filter_call_method(dec.f, MS_H264_DEC_KEYFRAME_QUERY, &q);
  EXPECT_EQ(q, 1);  // nothing since the last query
  tk.detach(dec.f);
  tk.detach(enc.f);
}

namespace {
std::vector<uint8_t> g_external;
int g_external_sps = 0;
void external_cb(const uint8_t*, int sps_len, const uint8_t*, int, const uint8_t* bs, int len) {
  // The bytes are copied, so the test does not depend on the decoder's buffer after the callback
  // returns.
  g_external.assign(bs, bs + len);
  g_external_sps = sps_len;
}
}  // namespace

TEST(VideoH264Dec, ExternalDecodingGetsAnnexBWithEmulationPrevention) {
  FakeTicker tk;
  Node dec(&ms_h264_dec_desc);
  MSH264ExternalDecoder ext{1, external_cb};
  ms_filter_call_method(dec.f, MS_H264_DEC_SET_EXTERNAL, &ext);
  tk.attach(dec.f);
  // b_meta1 carries the timestamp and b_meta2 the marker that ends a picture. The three packets at
  // 200 therefore form one picture, closed by the slice.
  auto put = [&](std::vector<uint8_t> v, uint32_t ts, bool marker) {
    msgb* m = mstest::makeMsg(v);
    m->b_meta1 = ts;
    m->b_meta2 = marker ? 1 : 0;
    ms_queue_put(&dec.in, m);
  };
  // Without SPS and PPS nothing goes out.
  put({0x65, 0x88, 0x00, 0x00, 0x01, 0x22, 0x33, 0x44}, 100, true);
  ms_filter_process(dec.f);
  EXPECT_TRUE(g_external.empty());
  put({0x67, 0x42, 0x00, 0x1e}, 200, false);
  put({0x68, 0xce, 0x3c, 0x80}, 200, false);
  put({0x65, 0x88, 0x00, 0x00, 0x01, 0x22, 0x33, 0x44}, 200, true);
  ms_filter_process(dec.f);
  // SPS and PPS get four-byte start codes and the slice a three-byte one. The slice holds 00 00
  // 01, which would read as a start code, so a 03 goes in before the 01. Only one slice is
  // expected: the one sent at 100, before the parameter sets, was dropped, not kept for later.
  const std::vector<uint8_t> want = {0, 0, 0, 1, 0x67, 0x42, 0x00, 0x1e, 0, 0, 0, 1, 0x68, 0xce, 0x3c, 0x80,
                                     0, 0, 1, 0x65, 0x88, 0x00, 0x00, 0x03, 0x01, 0x22, 0x33, 0x44};
  EXPECT_EQ(g_external, want);
  EXPECT_EQ(g_external_sps, 4);
  EXPECT_EQ(ms_queue_count(&dec.out), 0);
  tk.detach(dec.f);
}

TEST(VideoH264Dec, SpsChangeReopensAndGarbageIsHarmless) {
  FakeTicker tk;
  Node enc(&ms_x264_enc_desc);
  Node dec(&ms_h264_dec_desc);
  ms_filter_call_method(enc.f, MS_FILTER_ADD_FMTP, const_cast<char*>("packetization-mode=1"));
  tk.attach(enc.f);
  tk.attach(dec.f);
  // Codes flat grey pictures, a little brighter each time and 70 ms apart, checks the size of what
  // is decoded and returns the count. The encoder has to be opened at the same size first.
  auto run = [&](int w, int h, int frames) {
    int got = 0;
    for (int i = 0; i < frames; ++i) {
      YuvPicture pic;
      msgb* m = ms_yuv_buf_alloc(&pic, w, h);
      memset(m->b_rptr, 60 + i, static_cast<size_t>(msgb_len(m)));
      ms_queue_put(&enc.in, m);
      tk.t.time += 70;
      ms_filter_process(enc.f);
      while (msgb* o = ms_queue_get(&enc.out)) ms_queue_put(&dec.in, o);
      ms_filter_process(dec.f);
      for (msgb* o : mstest::drain(&dec.out)) {
        YuvPicture p;
        ms_yuv_buf_init_from_mblk(&p, o);
        EXPECT_EQ(p.w, w);
        EXPECT_EQ(p.h, h);
        ++got;
        msgb_free(o);
      }
    }
    return got;
  };
  MSVideoSize vs{320, 240};
  ms_filter_call_method(enc.f, MS_FILTER_SET_VIDEO_SIZE, &vs);
  // The encoder was attached before the size was set, so it is detached and attached to open at
  // the new one.
  tk.detach(enc.f);
  tk.attach(enc.f);
  EXPECT_EQ(run(320, 240, 4), 4);
  // Garbage payloads between: no crash, decoding goes on after the next key frame.
  for (int i = 0; i < 20; ++i) {
    std::vector<uint8_t> junk(200);
    for (size_t k = 0; k < junk.size(); ++k) junk[k] = static_cast<uint8_t>(k * 31 + i);
    // The low five bits make these FU-A (0x7C, type 28) or STAP-A (0x18, type 24). The FU-A ones
    // lack the start bit, so they continue a fragment that was never begun. The first STAP-A
    // announces a unit of 0x1F3E = 7998 bytes inside a 200-byte packet.
    junk[0] = static_cast<uint8_t>(i % 2 ? 0x7C : 0x18);
    msgb* m = mstest::makeMsg(junk);
    m->b_meta1 = 5000 + i;
    m->b_meta2 = 1;
    ms_queue_put(&dec.in, m);
  }
  ms_filter_process(dec.f);
  // Anything decoded from the junk is thrown away so that the next run counts only its own
  // pictures.
  ms_queue_flush(&dec.out);
  // A new size: a new SPS mid-call.
  vs = {176, 144};
  ms_filter_call_method(enc.f, MS_FILTER_SET_VIDEO_SIZE, &vs);
  tk.detach(enc.f);
  tk.attach(enc.f);
  // Only the encoder was reopened. The decoder stays attached and has to follow the new SPS in the
  // stream, without losing the first picture.
  EXPECT_EQ(run(176, 144, 4), 4);
  tk.detach(dec.f);
  tk.detach(enc.f);
}

// ---- sources and display ----

TEST(VideoSources, MirePicturesAtItsRate) {
  FakeTicker tk;
  Node mire(&ms_mire_desc);
  MSVideoSize vs{160, 120};
  ms_filter_call_method(mire.f, MS_FILTER_SET_VIDEO_SIZE, &vs);
  int fmt = -1;
  ms_filter_call_method(mire.f, MS_FILTER_GET_PIX_FMT, &fmt);
  EXPECT_EQ(fmt, 0);
  tk.attach(mire.f);
  int count = 0;
  int prev_u = -1;
  for (int t = 0; t < 1000; t += 10) {
    tk.t.time = static_cast<uint64_t>(t);
    ms_filter_process(mire.f);
    for (msgb* m : mstest::drain(&mire.out)) {
      YuvPicture p;
      ms_yuv_buf_init_from_mblk(&p, m);
      // Block offsets are multiples of 50 and k = 2n for luma: the Y plane stays 0.
      EXPECT_EQ(p.planes[0][0], 0);
      EXPECT_EQ(p.planes[0][50 * p.strides[0] + 77], 0);
      const int u = p.planes[1][0];
      EXPECT_TRUE(u == 0 || u == 200);
      // The first chroma byte switches between 0 and 200 from one picture to the next, which
      // proves that the picture moves although its luma is constant. The first picture has nothing
      // to be compared with, hence the −1.
      if (prev_u >= 0) {
        EXPECT_NE(u, prev_u);
      }
      prev_u = u;
      ++count;
      msgb_free(m);
    }
  }
  // One second at about 15 pictures per second, with one either way for where the first and last
  // fall.
  EXPECT_GE(count, 14);
  EXPECT_LE(count, 16);
  tk.detach(mire.f);
}

TEST(VideoSources, StaticImageSendsNothingWithoutPicture) {
  FakeTicker tk;
  Node s(&ms_static_image_desc);
  float fps = 0;
  ms_filter_call_method(s.f, MS_FILTER_GET_FPS, &fps);
  EXPECT_EQ(fps, 1.0f);
  EXPECT_EQ(ms_filter_call_method(s.f, MS_STATIC_IMAGE_SET_IMAGE, nullptr), 0);
  tk.attach(s.f);
  // At 1 picture per second, three seconds would be long enough for several, so an empty queue is
  // not just a matter of too short a run.
  for (int t = 0; t < 3000; t += 10) {
    tk.t.time = static_cast<uint64_t>(t);
    ms_filter_process(s.f);
  }
  EXPECT_EQ(ms_queue_count(&s.out), 0);
  tk.detach(s.f);
}

namespace {
MSExtDisplayOutput g_ext;
int g_ext_events = 0;
void on_ext(void*, MSFilter*, uint32_t id, void* arg) {
  // The callback receives the filter's other events too, and arg is only an MSExtDisplayOutput for
  // this one.
  if (id != MS_EXT_DISPLAY_ON_DRAW) return;
  g_ext = *static_cast<MSExtDisplayOutput*>(arg);
  ++g_ext_events;
}
}  // namespace

TEST(VideoSources, ExtDisplayReportsNewestPictureOfEachInput) {
  FakeTicker tk;
  Node d(&ms_ext_display_desc);
  d.f->inputs[1] = nullptr;  // only the remote input connected
  ms_filter_set_notify_callback(d.f, on_ext, nullptr);
  tk.attach(d.f);
  YuvPicture p;
  ms_queue_put(&d.in, ms_yuv_buf_alloc(&p, 64, 48));
  ms_queue_put(&d.in, ms_yuv_buf_alloc(&p, 128, 96));
  // Both pictures are waiting before the single run, so one event reports the 128 × 96 one, and
  // the older is discarded with the queue left empty.
  ms_filter_process(d.f);
  EXPECT_EQ(g_ext_events, 1);
  EXPECT_EQ(g_ext.remote_view.w, 128);
  EXPECT_EQ(g_ext.local_view.w, 0);
  EXPECT_EQ(g_ext.local_view.planes[0], nullptr);
  EXPECT_EQ(ms_queue_count(&d.in), 0);
  // The event passes this struct as a bare pointer, so its layout is part of the contract. The
  // figure also depends on the pointer size.
  EXPECT_EQ(sizeof(MSExtDisplayOutput), 112u);
  tk.detach(d.f);
}

TEST(VideoSources, MireWebcamOnlyWithDebug) {
  struct Case {
    const char* debug;
    bool mire;
  } cases[] = {{nullptr, false}, {"2", false}, {"1", true}};
  // Only the exact value 1 adds the Mire camera; 2 does not. The variable is set before ms_init(),
  // and each round ends with ms_exit() so that the next builds its camera list afresh. The
  // StaticImage camera is expected in all three rounds.
  for (const Case& c : cases) {
    if (c.debug != nullptr) {
      setenv("DEBUG", c.debug, 1);
    } else {
      unsetenv("DEBUG");
    }
    ms_init();
    bool mire = false, stat = false;
    for (const MSList* l = ms_web_cam_manager_get_list(ms_web_cam_manager_get()); l != nullptr; l = l->next) {
      auto* cam = static_cast<MSWebCam*>(l->data);
      if (strcmp(cam->desc->driver_type, "Mire") == 0) {
        mire = true;
        EXPECT_STREQ(cam->name, "Mire (synthetic moving picture)");
      }
      if (strcmp(cam->desc->driver_type, "StaticImage") == 0) stat = true;
    }
    // The unset case holds a null pointer, which must not be streamed as a string, so a word is
    // printed instead.
    EXPECT_EQ(mire, c.mire) << (c.debug ? c.debug : "unset");
    EXPECT_TRUE(stat);
    EXPECT_NE(ms_filter_lookup_by_name("MSH264Dec"), nullptr);
    EXPECT_NE(ms_filter_lookup_by_name("MSMire"), nullptr);
    ms_exit();
  }
  unsetenv("DEBUG");
}
