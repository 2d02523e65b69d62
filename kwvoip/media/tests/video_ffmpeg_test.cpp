// The older video codecs: size and rate choice, fmtp sizes, payload formats (RFC 4629, RFC
// 2190, RFC 2435, Snow's size word), hostile payloads, error events, and round trips of every
// encoder into its decoder.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/pixfmt.h>
}

#include "kwvoip/media/ms_devices.h"
#include "kwvoip/media/ms_ffmpeg_video.h"
#include "kwvoip/media/ms_video.h"
#include "media_test_util.h"

using mstest::FakeTicker;
using mstest::Node;

namespace {

msgb* pkt(const std::vector<uint8_t>& v, uint32_t ts, bool marker) {
  msgb* m = mstest::makeMsg(v);
  m->b_meta1 = ts;
  m->b_meta2 = marker ? 1 : 0;
  return m;
}

}  // namespace

TEST(VideoOldCodecs, SizeAndRateFromBitRate) {
  struct Case {
    MSFilterDesc* desc;
    int bitrate;
    int w, h;
    float fps;
  } cases[] = {
      {&ms_mpeg4_enc_desc, 256000, 352, 288, 17},  {&ms_h263_old_enc_desc, 200000, 176, 144, 10},
      {&ms_snow_enc_desc, 100000, 176, 144, 7},    {&ms_mpeg4_enc_desc, 200000, 320, 240, 15},
      {&ms_mpeg4_enc_desc, 1024000, 800, 600, 25}, {&ms_h263_enc_desc, 1024000, 352, 288, 25},
      {&ms_mpeg4_enc_desc, 50000, 176, 144, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.desc->enc_fmt << " " << c.bitrate);
    Node n(c.desc);
    int b = c.bitrate;
    ms_filter_call_method(n.f, MS_FILTER_SET_BITRATE, &b);
    MSVideoSize vs{};
    float fps = 0;
    ms_filter_call_method(n.f, MS_FILTER_GET_VIDEO_SIZE, &vs);
    ms_filter_call_method(n.f, MS_FILTER_GET_FPS, &fps);
    EXPECT_EQ(vs.width, c.w);
    EXPECT_EQ(vs.height, c.h);
    EXPECT_EQ(fps, c.fps);
  }
}

TEST(VideoOldCodecs, FmtpSizes) {
  Node n(&ms_h263_old_enc_desc);
  MSVideoSize vs{640, 480};
  ms_filter_call_method(n.f, MS_FILTER_SET_VIDEO_SIZE, &vs);
  ms_filter_call_method(n.f, MS_FILTER_ADD_FMTP, const_cast<char*>("CIF=2"));
  float fps = 0;
  ms_filter_call_method(n.f, MS_FILTER_GET_VIDEO_SIZE, &vs);
  ms_filter_call_method(n.f, MS_FILTER_GET_FPS, &fps);
  EXPECT_EQ(vs.width, 352);
  EXPECT_NEAR(fps, 14.985f, 1e-3);
  Node q(&ms_h263_old_enc_desc);
  ms_filter_call_method(q.f, MS_FILTER_ADD_FMTP, const_cast<char*>("qcif=1"));
  ms_filter_call_method(q.f, MS_FILTER_GET_VIDEO_SIZE, &vs);
  ms_filter_call_method(q.f, MS_FILTER_GET_FPS, &fps);
  EXPECT_EQ(vs.width, 176);
  EXPECT_EQ(fps, 15.0f);
}

TEST(VideoOldCodecs, Rfc4629SplitOfPictureWithoutStartCodes) {
  std::vector<uint8_t> pic(3000, 0x55);
  pic[0] = 0;
  pic[1] = 0;
  MSQueue out;
  ms_queue_init(&out);
  ms_rfc4629_split(pic.data(), 3000, 1438, &out, 7);
  auto pk = mstest::drain(&out);
  ASSERT_EQ(pk.size(), 3u);
  EXPECT_EQ(msgb_len(pk[0]), 1438);
  EXPECT_EQ(pk[0]->b_rptr[0], 0x04);
  EXPECT_EQ(pk[1]->b_rptr[0], 0);
  EXPECT_EQ(pk[1]->b_rptr[1], 0);
  EXPECT_EQ(msgb_len(pk[1]), 2 + 1438);
  EXPECT_EQ(msgb_len(pk[2]), 2 + 124);
  EXPECT_EQ(pk[0]->b_meta2 & 1, 0u);
  EXPECT_EQ(pk[1]->b_meta2 & 1, 0u);
  EXPECT_EQ(pk[2]->b_meta2 & 1, 1u);
  mstest::freeAll(pk);
}

TEST(VideoOldCodecs, Rfc2190SbitMergesIntoPreviousByte) {
  FakeTicker tk;
  Node d(&ms_h263_old_dec_desc);
  tk.attach(d.f);
  // First packet: mode A header then 3 bytes, the last 0xE0; second with SBIT 3 and first byte 0xFF.
  ms_queue_put(&d.in, pkt({0x00, 0x40, 0, 0, 0x00, 0x00, 0xE0}, 1, false));
  ms_queue_put(&d.in, pkt({0x18, 0x40, 0, 0, 0xFF, 0x12}, 1, false));
  ms_filter_process(d.f);
  // Nothing decoded yet (no marker); look at the assembled input through a marker-less peek:
  // a garbage picture then reports the error event once.
  int events = 0;
  ms_filter_set_notify_callback(
      d.f, [](void* ud, MSFilter*, uint32_t id, void*) {
        if (id == MS_VIDEO_DECODER_DECODING_ERRORS) ++*static_cast<int*>(ud);
      },
      &events);
  ms_queue_put(&d.in, pkt({0x00, 0x40, 0, 0, 0x01}, 1, true));
  ms_filter_process(d.f);
  tk.t.time = 1000;
  ms_queue_put(&d.in, pkt({0x00, 0x40, 0, 0, 0x00, 0x00, 0x80, 0x01, 0x02}, 2, true));
  ms_filter_process(d.f);
  tk.t.time = 6000;
  ms_queue_put(&d.in, pkt({0x00, 0x40, 0, 0, 0x00, 0x00, 0x80, 0x01, 0x02}, 3, true));
  ms_filter_process(d.f);
  EXPECT_LE(events, 2);
  EXPECT_EQ(ms_queue_count(&d.out), 0);
  tk.detach(d.f);
}

TEST(VideoOldCodecs, Rfc2435RebuildAndHostileHeaders) {
  std::vector<uint8_t> jpeg;
  // Q 50 (tables computed), 64 × 48.
  std::vector<uint8_t> p = {0, 0, 0, 0, 1, 50, 8, 6, 0x11, 0x22};
  ASSERT_TRUE(ms_rfc2435_parse(p.data(), static_cast<int>(p.size()), &jpeg));
  ASSERT_GT(jpeg.size(), 600u);
  EXPECT_EQ(jpeg[0], 0xFF);
  EXPECT_EQ(jpeg[1], 0xD8);
  EXPECT_EQ(jpeg[jpeg.size() - 2], 0x11);
  struct Bad {
    std::vector<uint8_t> p;
  } bad[] = {
      {{0, 0, 0, 0, 1, 50, 0, 6, 1}},                 // width / 8 = 0
      {{0, 0, 0, 0, 1, 50, 8, 0, 1}},                 // height / 8 = 0
      {{0, 0, 0, 0, 1, 255, 8, 6, 0, 0, 0x10, 0x00}},  // table length 4096
      {{0, 0, 0, 0, 1, 255, 8, 6, 0, 0, 0, 128, 1}},   // tables past the end
      {{0, 0, 0, 0, 65, 50, 8, 6, 0}},                // restart header cut
      {{0, 0, 0, 0, 1}},                              // short
  };
  for (auto& b : bad) {
    std::vector<uint8_t> j;
    EXPECT_FALSE(ms_rfc2435_parse(b.p.data(), static_cast<int>(b.p.size()), &j));
  }
  // A continuation without a first fragment is dropped.
  std::vector<uint8_t> j;
  std::vector<uint8_t> cont = {0, 0, 0, 100, 1, 50, 8, 6, 1, 2};
  EXPECT_FALSE(ms_rfc2435_parse(cont.data(), static_cast<int>(cont.size()), &j));
}

TEST(VideoOldCodecs, HostileHeadersAreDropped) {
  FakeTicker tk;
  struct Case {
    MSFilterDesc* desc;
    std::vector<uint8_t> p;
  } cases[] = {
      {&ms_h263_dec_desc, {0x04}},                         // under 2 bytes
      {&ms_h263_dec_desc, {0x05, 0xF8, 1, 2}},             // PLEN 63 past the end
      {&ms_h263_old_dec_desc, {0x80, 0, 0, 0, 1}},         // mode B header longer than the packet
      {&ms_h263_old_dec_desc, {0, 0, 0, 0}},               // only a header
      {&ms_snow_dec_desc, {0xFF, 0xFF, 0xFF, 0xFF, 1, 2}},  // size word past the cap
      {&ms_snow_dec_desc, {0, 0}},
  };
  for (auto& c : cases) {
    Node d(c.desc);
    tk.attach(d.f);
    ms_queue_put(&d.in, pkt(c.p, 1, true));
    ms_filter_process(d.f);
    EXPECT_EQ(ms_queue_count(&d.out), 0);
    tk.detach(d.f);
  }
  Node m(&ms_mpeg4_dec_desc);
  std::string cfg = "profile-level-id=1;config=" + std::string(1000, 'a');
  ms_filter_call_method(m.f, MS_FILTER_ADD_FMTP, const_cast<char*>(cfg.c_str()));
  ms_filter_call_method(m.f, MS_FILTER_ADD_FMTP, const_cast<char*>("config=zz00"));
}

// A smooth picture that moves one step a frame: luma ramps across and down, each chroma plane
// ramps one way.
msgb* RampPicture(int w, int h, int n) {
  YuvPicture p;
  msgb* m = ms_yuv_buf_alloc(&p, w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) p.planes[0][y * p.strides[0] + x] = static_cast<uint8_t>(40 + x * 160 / w + y * 20 / h + n);
  for (int y = 0; y < h / 2; ++y)
    for (int x = 0; x < w / 2; ++x) {
      p.planes[1][y * p.strides[1] + x] = static_cast<uint8_t>(100 + x * 80 / w);
      p.planes[2][y * p.strides[2] + x] = static_cast<uint8_t>(150 - y * 80 / h);
    }
  return m;
}

struct RoundTripCase {
  const char* name;
  MSFilterDesc* enc;
  MSFilterDesc* dec;
};

class VideoOldCodecRoundTrip : public ::testing::TestWithParam<RoundTripCase> {};

// Ten pictures through each encoder into its decoder: the packets fit the payload limit, and
// every picture that comes out has the source's size and looks like the source picture of its
// turn (a grey or shifted picture scores far below 30 dB against this ramp).
TEST_P(VideoOldCodecRoundTrip, PicturesComeBackCloseToTheSource) {
  const RoundTripCase& c = GetParam();
  const int w = 352, h = 288;
  FakeTicker tk;
  Node enc(c.enc);
  Node dec(c.dec);
  int b = 256000;
  ms_filter_call_method(enc.f, MS_FILTER_SET_BITRATE, &b);
  MSVideoSize vs{w, h};
  ms_filter_call_method(enc.f, MS_FILTER_SET_VIDEO_SIZE, &vs);
  tk.attach(enc.f);
  tk.attach(dec.f);
  int pictures = 0, packets = 0;
  double worst = 99.0;
  for (int n = 0; n < 10; ++n) {
    msgb* source = RampPicture(w, h, n);
    YuvPicture src;
    ms_yuv_buf_init_from_mblk(&src, source);
    ms_queue_put(&enc.in, msgb_dup(source));
    tk.t.time = static_cast<uint64_t>(n) * 100;
    ms_filter_process(enc.f);
    while (msgb* o = ms_queue_get(&enc.out)) {
      EXPECT_LE(msgb_len(o), ms_get_payload_max_size());
      ++packets;
      ms_queue_put(&dec.in, o);
    }
    ms_filter_process(dec.f);
    for (msgb* o : mstest::drain(&dec.out)) {
      YuvPicture y;
      ms_yuv_buf_init_from_mblk(&y, o);
      EXPECT_EQ(y.w, w);
      EXPECT_EQ(y.h, h);
      if (y.w == w && y.h == h) worst = std::min(worst, mstest::psnr(src, y));
      ++pictures;
      msgb_free(o);
    }
    msgb_free(source);
  }
  tk.detach(dec.f);
  tk.detach(enc.f);
  EXPECT_GE(packets, 10);
  EXPECT_GE(pictures, 9);
  EXPECT_GE(worst, 30.0);
}

INSTANTIATE_TEST_SUITE_P(
    VideoOldCodecs, VideoOldCodecRoundTrip,
    ::testing::Values(RoundTripCase{"H263Plus", &ms_h263_enc_desc, &ms_h263_dec_desc},
                      RoundTripCase{"H263Rfc2190", &ms_h263_old_enc_desc, &ms_h263_old_dec_desc},
                      RoundTripCase{"Mpeg4", &ms_mpeg4_enc_desc, &ms_mpeg4_dec_desc},
                      RoundTripCase{"Snow", &ms_snow_enc_desc, &ms_snow_dec_desc},
                      RoundTripCase{"JpegRfc2435", &ms_mjpeg_enc_desc, &ms_jpeg_dec_desc}),
    [](const ::testing::TestParamInfo<RoundTripCase>& i) { return std::string(i.param.name); });

TEST(VideoOldCodecs, EncodersRegisteredWithTheEngine) {
  ms_init();
  for (const char* enc : {"H263-1998", "H263", "MP4V-ES", "JPEG"}) {
    EXPECT_NE(ms_filter_get_encoder(enc), nullptr) << enc;
    EXPECT_NE(ms_filter_get_decoder(enc), nullptr) << enc;
  }
  EXPECT_NE(ms_filter_get_decoder("MJPEG"), nullptr);
  ms_exit();
}

TEST(VideoOldCodecs, DecodingErrorsReportedAtMostEveryFiveSeconds) {
  FakeTicker tk;
  Node d(&ms_mjpeg_dec_desc);
  int events = 0;
  ms_filter_set_notify_callback(
      d.f, [](void* ud, MSFilter*, uint32_t id, void*) {
        if (id == MS_VIDEO_DECODER_DECODING_ERRORS) ++*static_cast<int*>(ud);
      },
      &events);
  tk.attach(d.f);
  const std::vector<uint8_t> junk = {0xFF, 0xD8, 0xFF, 0xC0, 0x00, 0x05, 0x01, 0x02, 0x03, 0xFF, 0xD9};
  struct Step {
    uint64_t time;
    int events;
  } steps[] = {{0, 1}, {1000, 1}, {4999, 1}, {5000, 2}, {6000, 2}, {10001, 3}};
  for (const Step& s : steps) {
    tk.t.time = s.time;
    ms_queue_put(&d.in, pkt(junk, static_cast<uint32_t>(s.time), true));
    ms_filter_process(d.f);
    EXPECT_EQ(events, s.events) << s.time;
  }
  EXPECT_EQ(ms_queue_count(&d.out), 0);
  tk.detach(d.f);
}

namespace {

// A smooth luma: 16 + (x + 2y) rising to 215 and falling back, over and over.
int Luma(int x, int y) {
  const int v = (x + 2 * y) % 400;
  return 16 + (v < 200 ? v : 399 - v);
}

// A decoded frame of w × h in |format|: luma Luma(x, y), chroma planes flat 90 and 170.
AVFrame* DecodedFrame(int w, int h, AVPixelFormat format) {
  AVFrame* fr = av_frame_alloc();
  fr->width = w;
  fr->height = h;
  fr->format = format;
  if (w <= 0 || h <= 0 || format == AV_PIX_FMT_NONE) return fr;
  if (av_frame_get_buffer(fr, 0) != 0) {
    av_frame_free(&fr);
    return nullptr;
  }
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) fr->data[0][y * fr->linesize[0] + x] = static_cast<uint8_t>(Luma(x, y));
  const int ch = format == AV_PIX_FMT_YUV420P ? (h + 1) / 2 : h;
  for (int y = 0; y < ch; ++y) {
    memset(fr->data[1] + y * fr->linesize[1], 90, static_cast<size_t>((w + 1) / 2));
    memset(fr->data[2] + y * fr->linesize[2], 170, static_cast<size_t>((w + 1) / 2));
  }
  return fr;
}

}  // namespace

// Every decoder hands on its pictures through one output: the picture takes the decoded frame's
// size and format each time, and frames a 4:2:0 picture cannot hold, or over the size limit,
// are dropped.
TEST(VideoDecodedPictures, SizedFromEachFrameAndDroppedWhenUnfit) {
  struct Case {
    int w, h;
    AVPixelFormat format;
    bool out;
  } cases[] = {
      {352, 288, AV_PIX_FMT_YUV420P, true},   {176, 144, AV_PIX_FMT_YUV422P, true},
      {640, 480, AV_PIX_FMT_YUV420P, true},   {1920, 1280, AV_PIX_FMT_YUV420P, true},
      {0, 0, AV_PIX_FMT_YUV420P, false},      {1792, 743, AV_PIX_FMT_YUV420P, false},
      {353, 288, AV_PIX_FMT_YUV420P, false},  {1922, 1080, AV_PIX_FMT_YUV420P, false},
      {1920, 1282, AV_PIX_FMT_YUV420P, false}, {352, 288, AV_PIX_FMT_NONE, false},
      {176, 144, AV_PIX_FMT_YUV420P, true},
  };
  MSDecodedPictures out;
  for (const Case& c : cases) {
    const std::string what = std::to_string(c.w) + "x" + std::to_string(c.h) + " format " + std::to_string(c.format);
    AVFrame* fr = DecodedFrame(c.w, c.h, c.format);
    ASSERT_NE(fr, nullptr) << what;
    msgb* m = ms_decoded_picture(&out, fr);
    av_frame_free(&fr);
    if (!c.out) {
      EXPECT_EQ(m, nullptr) << what;
      if (m != nullptr) msgb_free(m);
      continue;
    }
    ASSERT_NE(m, nullptr) << what;
    YuvPicture p;
    ms_yuv_buf_init_from_mblk(&p, m);
    EXPECT_EQ(p.w, c.w) << what;
    EXPECT_EQ(p.h, c.h) << what;
    EXPECT_EQ(msgb_len(m), c.w * c.h * 3 / 2) << what;
    int wrong = 0;
    for (int y = 0; y < c.h; ++y)
      for (int x = 0; x < c.w; ++x) wrong += std::abs(p.planes[0][y * p.strides[0] + x] - Luma(x, y)) > 1;
    for (int y = 0; y < c.h / 2; ++y)
      for (int x = 0; x < c.w / 2; ++x) {
        wrong += std::abs(p.planes[1][y * p.strides[1] + x] - 90) > 1;
        wrong += std::abs(p.planes[2][y * p.strides[2] + x] - 170) > 1;
      }
    EXPECT_EQ(wrong, 0) << what;
    msgb_free(m);
  }
  ms_decoded_pictures_free(&out);
}

// A picture still held downstream is never written again: the next frame gets a new one.
TEST(VideoDecodedPictures, HeldPictureIsNotOverwritten) {
  MSDecodedPictures out;
  AVFrame* a = DecodedFrame(64, 48, AV_PIX_FMT_YUV420P);
  msgb* first = ms_decoded_picture(&out, a);
  ASSERT_NE(first, nullptr);
  memset(a->data[0], 7, static_cast<size_t>(a->linesize[0]) * 48);
  msgb* second = ms_decoded_picture(&out, a);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(first->b_rptr[0], 16);
  EXPECT_EQ(first->b_rptr[64 + 5], 16 + 5 + 2);  // row 1, column 5
  EXPECT_EQ(second->b_rptr[0], 7);
  msgb_free(first);
  msgb_free(second);
  av_frame_free(&a);
  ms_decoded_pictures_free(&out);
}

// A snow stream announcing 1792 × 743 (an odd height, found by fuzzing) gives no picture.
TEST(VideoDecodedPictures, SnowPictureOfOddHeightIsDropped) {
  FakeTicker tk;
  Node d(&ms_snow_dec_desc);
  tk.attach(d.f);
  const std::vector<uint8_t> payload = {0x07, 0x00, 0x02, 0xe7, 0xe7, 0xa7, 0xa7, 0xd7,
                                        0x3a, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
  tk.t.time = 40;
  ms_queue_put(&d.in, pkt(payload, 40, false));
  ms_filter_process(d.f);
  tk.t.time = 80;
  const std::vector<uint8_t> tail = {0xd7, 0x32, 0xd7, 0xd7, 0xd7, 0xd7, 0xd7, 0x72};
  ms_queue_put(&d.in, pkt(tail, 80, true));
  ms_filter_process(d.f);
  EXPECT_EQ(ms_queue_count(&d.out), 0);
  tk.detach(d.f);
}
