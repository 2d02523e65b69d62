// Pictures and converters, the RFC 3984 packetizer, the bit-rate policy, the x264 encoder's
// controls and the encoder → packer → unpacker → decoder path.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "kwvoip/media/h264_packer.h"
#include "kwvoip/media/ms_devices.h"
#include "kwvoip/media/ms_filters.h"
#include "kwvoip/media/ms_video.h"
#include "media_test_util.h"

using mstest::FakeTicker;

namespace {

// The body bytes follow from the index alone (i = 1 gives 8, i = 2 gives 15, wrapping at 256), so
// a second call with the same arguments rebuilds an identical unit to compare against. Byte 0 is
// written unconditionally, so size must be at least 1.
msgb* nalu(int size, uint8_t header) {
  std::vector<uint8_t> v(static_cast<size_t>(size));
  v[0] = header;
  for (int i = 1; i < size; ++i) v[static_cast<size_t>(i)] = static_cast<uint8_t>(i * 7 + 1);
  return mstest::makeMsg(v);
}

// Dresses raw bytes up as a received RTP payload: b_meta1 carries the timestamp and bit 0 of
// b_meta2 the marker, the same fields the packetizer tests read back from packed output.
msgb* payload(const std::vector<uint8_t>& v, uint32_t ts, bool marker) {
  msgb* m = mstest::makeMsg(v);
  m->b_meta1 = ts;
  m->b_meta2 = marker ? 1 : 0;
  return m;
}

}  // namespace

// ---- pictures ----

TEST(VideoPicture, MessageLayoutOf640x480) {
  YuvPicture pic;
  msgb* m = ms_yuv_buf_alloc(&pic, 640, 480);
  // The picture itself takes 640 * 480 * 3 / 2 = 460800 bytes, so the buffer holds 32 bytes more
  // than the message length checked below.
  EXPECT_EQ(msgb_capacity(m), 460832);
  EXPECT_EQ(pic.strides[0], 640);
  EXPECT_EQ(pic.strides[1], 320);
  EXPECT_EQ(pic.strides[2], 320);
  // The third plane starts after the full luma plane and one quarter-size chroma plane: 307200 +
  // 76800 = 384000.
  EXPECT_EQ(pic.planes[2] - m->b_rptr, 384000);
  EXPECT_EQ(msgb_len(m), 640 * 480 * 3 / 2);
  YuvPicture again;
  // Width, height and plane addresses must be recoverable from the message alone, since a filter
  // receiving it has no YuvPicture to go with it.
  ms_yuv_buf_init_from_mblk(&again, m);
  EXPECT_EQ(again.w, 640);
  EXPECT_EQ(again.h, 480);
  EXPECT_EQ(again.planes[0], pic.planes[0]);
  msgb_free(m);
}

TEST(VideoPicture, FormatCodes) {
  EXPECT_GE(ms_pix_fmt_to_ffmpeg(MS_YUV420P), 0);
  EXPECT_EQ(ms_pix_fmt_to_ffmpeg(MS_MJPEG), -1);
  EXPECT_EQ(ms_pix_fmt_to_ffmpeg(99), -1);
  EXPECT_EQ(ms_pix_fmt_to_ffmpeg(MS_YUYV), ms_pix_fmt_to_ffmpeg(MS_YUY2));
  // 64 * 48 * 3 = 9216 bytes fit RGB24 exactly and leave room to spare for a 2-byte format, which
  // needs 6144.
  std::vector<uint8_t> raw(64 * 48 * 3);
  msgb* m = mstest::makeMsg(raw);
  YuvPicture p;
  EXPECT_EQ(ms_picture_init_from_mblk_with_size(&p, m, MS_RGB24, 64, 48), 0);
  EXPECT_EQ(p.strides[0], 192);
  EXPECT_EQ(ms_picture_init_from_mblk_with_size(&p, m, MS_YUYV, 64, 48), 0);
  EXPECT_EQ(p.strides[0], 128);
  // UYVY has as many bytes per pixel as YUYV, which has just been accepted on this buffer, so this
  // refusal is about the format and not the length.
  EXPECT_EQ(ms_picture_init_from_mblk_with_size(&p, m, MS_UYVY, 64, 48), -1);
  EXPECT_EQ(ms_picture_init_from_mblk_with_size(&p, m, MS_RGBA32, 64, 48), -1);
  // Too short for the size: not addressed.
  EXPECT_EQ(ms_picture_init_from_mblk_with_size(&p, m, MS_RGB24, 640, 480), -1);
  msgb_free(m);
}

TEST(VideoPicture, SemiplanarRotations) {
  // A 480 × 640 source (wide h = 480... the source is h wide and w high for 90/270).
  const int w = 640, h = 480;
  std::vector<uint8_t> y(static_cast<size_t>(w * h)), c(static_cast<size_t>(w * h / 2));
  // The i / 480 term breaks up the 256-byte repeat of i * 13, so that reading from a wrong row is
  // more likely to show as a wrong value.
  for (size_t i = 0; i < y.size(); ++i) y[i] = static_cast<uint8_t>(i * 13 + i / 480);
  for (size_t i = 0; i < c.size(); ++i) c[i] = static_cast<uint8_t>(i * 5 + 3);
  struct Case {
    int rot;
  } cases[] = {{0}, {90}, {180}, {270}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.rot);
    // A quarter turn swaps the sides: w and h describe the destination, so for 90 and 270 the
    // source rows are 480 bytes long and there are 640 of them.
    const bool side = k.rot == 90 || k.rot == 270;
    const int ys = side ? h : w;  // source row length
    msgb* m = ms_yuv_buf_alloc_from_semiplanar(y.data(), c.data(), k.rot, w, h, ys, ys, true, false);
    YuvPicture p;
    ms_yuv_buf_init_from_mblk(&p, m);
    ASSERT_EQ(p.w, w);
    ASSERT_EQ(p.h, h);
    for (int r = 0; r < h; r += 37)
      for (int col = 0; col < w; col += 41) {
        // The expected byte is found by mapping the destination position back to the source. For
        // 90 degrees, row 0 and column 639 come from source row 639 - 639 = 0, column 0; for 270
        // degrees the same position comes from row 639, column 479.
        uint8_t want;
        if (k.rot == 0) want = y[static_cast<size_t>(r * ys + col)];
        else if (k.rot == 180) want = y[static_cast<size_t>((h - 1 - r) * ys + (w - 1 - col))];
        else if (k.rot == 90) want = y[static_cast<size_t>((w - 1 - col) * ys + r)];
        else want = y[static_cast<size_t>(col * ys + (h - 1 - r))];
        ASSERT_EQ(p.planes[0][r * p.strides[0] + col], want) << r << "," << col;
      }
    // The sampled columns above stop at 615 (15 * 41), so the right edge is checked here in full.
    if (k.rot == 90) {
      // Source row 0 becomes destination column 639, top to bottom.
      for (int r = 0; r < h; ++r) ASSERT_EQ(p.planes[0][r * w + 639], y[static_cast<size_t>(r)]);
      // Chroma turns as interleaved pairs: the first pair of the source lands in the last column
      // of the 320-wide planes, split into one byte for each plane.
      EXPECT_EQ(p.planes[1][319], c[0]);
      EXPECT_EQ(p.planes[2][319], c[1]);
    }
    if (k.rot == 0) {
      EXPECT_EQ(p.planes[1][0], c[0]);
      EXPECT_EQ(p.planes[2][0], c[1]);
    }
    msgb_free(m);
  }
  // V first: the chroma destinations swap.
  msgb* m = ms_yuv_buf_alloc_from_semiplanar(y.data(), c.data(), 0, w, h, w, w, false, false);
  YuvPicture p;
  ms_yuv_buf_init_from_mblk(&p, m);
  EXPECT_EQ(p.planes[2][0], c[0]);
  EXPECT_EQ(p.planes[1][0], c[1]);
  msgb_free(m);
}

TEST(VideoPicture, AverageFps) {
  MSAverageFPS a;
  // The first update only records the time and leaves the mean at 0. The second seeds the mean
  // with its whole interval (100 ms, kept as 0.1 s), and later ones are blended in at 0.2, so 50
  // ms gives 0.08 + 0.01 = 0.09.
  ms_average_fps_init(&a, 15);
  ms_average_fps_update(&a, 1000);
  EXPECT_EQ(a.last_print_time, 1000u);
  EXPECT_EQ(a.mean_inter_frame, 0.0f);
  ms_average_fps_update(&a, 1100);
  EXPECT_NEAR(a.mean_inter_frame, 0.1f, 1e-6);
  ms_average_fps_update(&a, 1150);
  EXPECT_NEAR(a.mean_inter_frame, 0.8f * 0.1f + 0.2f * 0.05f, 1e-6);
  ms_average_fps_update(&a, 7000);
  EXPECT_EQ(a.last_print_time, 7000u);
}

// Runs one filter by itself: tests put messages in |in|, call process by hand and drain |out|. The
// filter keeps pointers to these member queues, so a Graph must stay where it was built. Pins are
// connected only if the descriptor declares them, and messages left in the queues are freed before
// the filter is destroyed.
struct Graph {
  FakeTicker tk;
  MSFilter* f;
  MSQueue in{};
  MSQueue out{};
  explicit Graph(MSFilterDesc* d) : f(ms_filter_new_from_desc(d)) {
    ms_queue_init(&in);
    ms_queue_init(&out);
    if (d->ninputs > 0) f->inputs[0] = &in;
    if (d->noutputs > 0) f->outputs[0] = &out;
  }
  ~Graph() {
    ms_queue_flush(&in);
    ms_queue_flush(&out);
    ms_filter_destroy(f);
  }
};

TEST(VideoConverters, SizeConvPassesEqualSizeAndScalesOthers) {
  Graph g(&ms_size_conv_desc);
  MSVideoSize sz{320, 240};
  ms_filter_call_method(g.f, MS_FILTER_SET_VIDEO_SIZE, &sz);
  g.tk.attach(g.f);
  YuvPicture p;
  msgb* same = ms_yuv_buf_alloc(&p, 320, 240);
  msgb* big = ms_yuv_buf_alloc(&p, 640, 480);
  // A flat picture stays flat under scaling, so one pixel of the result can be checked without
  // knowing the scaler's filter.
  memset(big->b_rptr, 128, static_cast<size_t>(msgb_len(big)));
  ms_queue_put(&g.in, same);
  ms_queue_put(&g.in, big);
  ms_filter_process(g.f);
  auto out = mstest::drain(&g.out);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0], same);  // no copy
  YuvPicture o;
  ms_yuv_buf_init_from_mblk(&o, out[1]);
  EXPECT_EQ(o.w, 320);
  EXPECT_EQ(o.h, 240);
  EXPECT_EQ(o.planes[0][100], 128);
  mstest::freeAll(out);
  g.tk.detach(g.f);
}

TEST(VideoConverters, SizeConvFrameRateLimitKeepsNewest) {
  Graph g(&ms_size_conv_desc);
  MSVideoSize sz{64, 48};
  ms_filter_call_method(g.f, MS_FILTER_SET_VIDEO_SIZE, &sz);
  float fps = 15;
  ms_filter_call_method(g.f, MS_FILTER_SET_FPS, &fps);
  g.tk.attach(g.f);
  int delivered = 0;
  uint8_t last_mark = 0;
  // 30 fps input for 2 s: one picture every 33 ms; each carries its index in its first byte.
  int idx = 0;
  // Time is set by hand in 10 ms steps, so the result does not depend on the machine's speed.
  for (int t = 0; t <= 2000; t += 10) {
    g.tk.t.time = static_cast<uint64_t>(t);
    // Picture n is queued at the first step where t * 30 / 1000 reaches n: 0, 40, 70, 100 ms and
    // so on, 61 pictures by t = 2000.
    if (t * 30 / 1000 >= idx) {
      YuvPicture p;
      msgb* m = ms_yuv_buf_alloc(&p, 64, 48);
      m->b_rptr[0] = static_cast<uint8_t>(idx++);
      ms_queue_put(&g.in, m);
    }
    ms_filter_process(g.f);
    for (msgb* m : mstest::drain(&g.out)) {
      ++delivered;
      // idx was already advanced when the picture was queued, so idx - 1 is the latest input.
      // Older pictures waiting behind the rate limit must be discarded, not delivered late.
      EXPECT_EQ(m->b_rptr[0], static_cast<uint8_t>(idx - 1));  // the newest pending one
      last_mark = m->b_rptr[0];
      msgb_free(m);
    }
  }
  (void)last_mark;
  // 2 s at 15 fps is 30 pictures; the margin of 2 allows for the 10 ms steps and the pictures at
  // both ends.
  EXPECT_GE(delivered, 28);
  EXPECT_LE(delivered, 32);
  g.tk.detach(g.f);
}

TEST(VideoConverters, PixConvForwardsYuvAndConvertsRgb) {
  Graph g(&ms_pix_conv_desc);
  MSVideoSize sz{64, 48};
  ms_filter_call_method(g.f, MS_FILTER_SET_VIDEO_SIZE, &sz);
  g.tk.attach(g.f);
  YuvPicture p;
  msgb* yuv = ms_yuv_buf_alloc(&p, 64, 48);
  ms_queue_put(&g.in, yuv);
  ms_filter_process(g.f);
  auto out = mstest::drain(&g.out);
  ASSERT_EQ(out.size(), 1u);
  // With no pixel format set, the very same message has to come out, not a copy.
  EXPECT_EQ(out[0], yuv);
  mstest::freeAll(out);
  int fmt = MS_RGB24;
  // The format is changed while the filter is attached, and applies to the pictures queued after
  // it.
  ms_filter_call_method(g.f, MS_FILTER_SET_PIX_FMT, &fmt);
  std::vector<uint8_t> white(64 * 48 * 3, 255);
  ms_queue_put(&g.in, mstest::makeMsg(white));
  std::vector<uint8_t> shortpic(10, 0);
  ms_queue_put(&g.in, mstest::makeMsg(shortpic));  // dropped: too short
  ms_filter_process(g.f);
  out = mstest::drain(&g.out);
  ASSERT_EQ(out.size(), 1u);
  YuvPicture o;
  ms_yuv_buf_init_from_mblk(&o, out[0]);
  EXPECT_EQ(o.w, 64);
  // White has luma 235 in limited range and 255 in full range, so both pass; grey and white have
  // neutral chroma, 128.
  EXPECT_GT(o.planes[0][0], 230);
  EXPECT_NEAR(o.planes[1][0], 128, 3);
  mstest::freeAll(out);
  g.tk.detach(g.f);
}

TEST(VideoConverters, JpegWriterWritesOneSnapshot) {
  mstest::TempDir dir;
  Graph g(&ms_jpeg_writer_desc);
  g.tk.attach(g.f);
  std::string path = dir.file("snap.jpg");
  ASSERT_EQ(ms_filter_call_method(g.f, MS_JPEG_WRITER_TAKE_SNAPSHOT, const_cast<char*>(path.c_str())), 0);
  // A path that cannot be opened is refused at the call itself, and the next line shows that a
  // failed request does not block a later one.
  EXPECT_EQ(ms_filter_call_method(g.f, MS_JPEG_WRITER_TAKE_SNAPSHOT, const_cast<char*>("/nonexistent/dir/x.jpg")), -1);
  ASSERT_EQ(ms_filter_call_method(g.f, MS_JPEG_WRITER_TAKE_SNAPSHOT, const_cast<char*>(path.c_str())), 0);
  YuvPicture p;
  msgb* m = ms_yuv_buf_alloc(&p, 160, 120);
  memset(m->b_rptr, 90, static_cast<size_t>(msgb_len(m)));
  ms_queue_put(&g.in, m);
  ms_filter_process(g.f);
  // The file is read while the filter is still attached, so the single process call must have
  // written the picture out.
  auto bytes = mstest::readFile(path);
  ASSERT_GT(bytes.size(), 100u);
  // FF D8 is the start-of-image marker that opens a JPEG file.
  EXPECT_EQ(bytes[0], 0xFF);
  EXPECT_EQ(bytes[1], 0xD8);
  EXPECT_EQ(ms_queue_count(&g.in), 0);
  g.tk.detach(g.f);
}

// ---- packetizer ----

struct PackerFixture : ::testing::Test {
  // gtest builds a new fixture for each test, so mode, aggregation and half-assembled units never
  // carry over from one test to the next.
  H264Packer* p = h264_packer_new();
  MSQueue in{}, out{};
  void SetUp() override {
    ms_queue_init(&in);
    ms_queue_init(&out);
  }
  // Tests may leave messages in the queues, as UnpackHostileAndLostPackets does with its last two
  // units; they are freed here.
  void TearDown() override {
    ms_queue_flush(&in);
    ms_queue_flush(&out);
    h264_packer_destroy(p);
  }
};

TEST_F(PackerFixture, FuAOf3000ByteIdr) {
  h264_packer_set_mode(p, 1);
  h264_packer_enable_aggregation(p, false);
  ms_queue_put(&in, nalu(3000, 0x65));
  h264_packer_pack(p, &in, &out, 1234);
  auto pk = mstest::drain(&out);
  ASSERT_EQ(pk.size(), 3u);
  // The unit's header byte is not sent as such but rebuilt from the two FU bytes, leaving 2999
  // bytes to carry: 1437 + 1438 + 124. The first fragment is one shorter because the header byte
  // counts against its share.
  const int sizes[] = {1437, 1438, 124};
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(msgb_len(pk[i]) - 2, sizes[i]);
    EXPECT_EQ(pk[i]->b_rptr[0], 0x7C);  // NRI 3, type 28
    EXPECT_EQ(pk[i]->b_rptr[1] & 0x1F, 5);
    // The top bit of the FU header marks the first fragment and the next bit the last one; the
    // marker goes with the last fragment, which ends the access unit.
    EXPECT_EQ((pk[i]->b_rptr[1] & 0x80) != 0, i == 0);
    EXPECT_EQ((pk[i]->b_rptr[1] & 0x40) != 0, i == 2);
    EXPECT_EQ(pk[i]->b_meta2 & 1, i == 2 ? 1u : 0u);
    EXPECT_EQ(pk[i]->b_meta1, 1234u);
  }
  // Unpacked: the same unit back.
  H264Packer* u = h264_packer_new();
  MSQueue nal;
  ms_queue_init(&nal);
  // The packets are handed over to the unpacker, so pk is not freed here, unlike in the tests that
  // only pack.
  for (msgb* m : pk) h264_packer_unpack(u, m, &nal);
  auto units = mstest::drain(&nal);
  ASSERT_EQ(units.size(), 1u);
  msgb* ref = nalu(3000, 0x65);
  EXPECT_EQ(mstest::bytesOf(units[0]), mstest::bytesOf(ref));
  msgb_free(ref);
  mstest::freeAll(units);
  h264_packer_destroy(u);
}

TEST_F(PackerFixture, StapAAggregation) {
  struct Case {
    int slice;
    // The two small units take 1 + 2 + 20 + 2 + 8 = 33 bytes. Adding a 1000-byte slice and its
    // size field gives 1035, which fits one packet; a 1430-byte slice would give 1465, so it
    // leaves on its own.
    size_t packets;
  } cases[] = {{1430, 2}, {1000, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.slice);
    h264_packer_set_mode(p, 1);
    h264_packer_enable_aggregation(p, true);
    ms_queue_put(&in, nalu(20, 0x67));
    ms_queue_put(&in, nalu(8, 0x68));
    ms_queue_put(&in, nalu(c.slice, 0x65));
    h264_packer_pack(p, &in, &out, 9);
    auto pk = mstest::drain(&out);
    ASSERT_EQ(pk.size(), c.packets);
    EXPECT_EQ(pk[0]->b_rptr[0] & 0x1F, 24);
    // Each unit in a STAP-A is preceded by its length as 16 bits, high byte first.
    EXPECT_EQ((pk[0]->b_rptr[1] << 8) | pk[0]->b_rptr[2], 20);
    if (c.packets == 2) {
      EXPECT_EQ(msgb_len(pk[0]), 1 + 2 + 20 + 2 + 8);
      // The slice belongs to the same access unit and is still to come, so the marker must wait
      // for it.
      EXPECT_EQ(pk[0]->b_meta2 & 1, 0u);
      EXPECT_EQ(msgb_len(pk[1]), 1430);
      EXPECT_EQ(pk[1]->b_meta2 & 1, 1u);
    } else {
      EXPECT_EQ(msgb_len(pk[0]), 1 + 2 + 20 + 2 + 8 + 2 + 1000);
      EXPECT_EQ(pk[0]->b_meta2 & 1, 1u);
    }
    // Unpacking gives the three units back.
    H264Packer* u = h264_packer_new();
    MSQueue nal;
    ms_queue_init(&nal);
    for (msgb* m : pk) h264_packer_unpack(u, m, &nal);
    auto units = mstest::drain(&nal);
    ASSERT_EQ(units.size(), 3u);
    EXPECT_EQ(msgb_len(units[0]), 20);
    EXPECT_EQ(msgb_len(units[1]), 8);
    EXPECT_EQ(msgb_len(units[2]), c.slice);
    mstest::freeAll(units);
    h264_packer_destroy(u);
  }
}

TEST_F(PackerFixture, ModeZeroSendsUnitsWhole) {
  // No mode is set, so this also pins down the default: 2000 bytes go out in one packet where mode
  // 1 would fragment.
  ms_queue_put(&in, nalu(2000, 0x65));
  h264_packer_pack(p, &in, &out, 1);
  auto pk = mstest::drain(&out);
  ASSERT_EQ(pk.size(), 1u);
  EXPECT_EQ(msgb_len(pk[0]), 2000);
  EXPECT_EQ(pk[0]->b_meta2 & 1, 1u);
  mstest::freeAll(pk);
}

TEST_F(PackerFixture, FloorLimitStillFragments) {
  // The limit is global, so it is lowered before |small| is created and put back at the end for
  // later tests. Only EXPECT checks stand in between, so a failure does not skip the reset.
  ms_set_payload_max_size(MS_MIN_MAX_PAYLOAD_SIZE);
  H264Packer* small = h264_packer_new();
  h264_packer_set_mode(small, 1);
  h264_packer_enable_aggregation(small, false);
  ms_queue_put(&in, nalu(5000, 0x65));
  h264_packer_pack(small, &in, &out, 1);
  auto pk = mstest::drain(&out);
  // Two bytes of each packet are FU headers. Eleven fragments cover 4818 bytes, and the twelfth
  // takes the remaining 182.
  EXPECT_EQ(pk.size(), 12u);  // ceil(5000 / 438)
  for (msgb* m : pk) EXPECT_LE(msgb_len(m), MS_MIN_MAX_PAYLOAD_SIZE);
  mstest::freeAll(pk);
  h264_packer_destroy(small);
  ms_set_payload_max_size(MS_DEFAULT_MAX_PAYLOAD_SIZE);
}

TEST_F(PackerFixture, UnpackHostileAndLostPackets) {
  // STAP-A whose second size runs past the end: the first unit only.
  h264_packer_unpack(p, payload({0x18, 0x00, 0x02, 0x67, 0x01, 0x00, 0x50, 0x68}, 10, true), &out);
  auto units = mstest::drain(&out);
  ASSERT_EQ(units.size(), 1u);
  EXPECT_EQ(mstest::bytesOf(units[0]), (std::vector<uint8_t>{0x67, 0x01}));
  mstest::freeAll(units);
  // A 1-byte FU-A and a 1-byte STAP-A: dropped, nothing read past the end.
  h264_packer_unpack(p, payload({0x7C}, 20, true), &out);
  h264_packer_unpack(p, payload({0x18}, 21, true), &out);
  // Here the packet ends in the middle of the first size field.
  h264_packer_unpack(p, payload({0x18, 0x00}, 22, true), &out);
  EXPECT_EQ(ms_queue_count(&out), 0);
  // An FU-A middle without a start is dropped.
  h264_packer_unpack(p, payload({0x7C, 0x05, 1, 2, 3}, 30, true), &out);
  EXPECT_EQ(ms_queue_count(&out), 0);
  // Lost marker: the first access unit leaves when the second's first packet arrives.
  h264_packer_unpack(p, payload({0x65, 1, 2}, 40, false), &out);
  EXPECT_EQ(ms_queue_count(&out), 0);
  // The timestamp moving from 40 to 41 is what releases the held unit; this packet's own unit is
  // held in turn.
  h264_packer_unpack(p, payload({0x41, 3, 4}, 41, false), &out);
  units = mstest::drain(&out);
  ASSERT_EQ(units.size(), 1u);
  EXPECT_EQ(units[0]->b_rptr[0], 0x65);
  mstest::freeAll(units);
  h264_packer_unpack(p, payload({0x41, 5}, 41, true), &out);
  // The marker releases everything gathered for timestamp 41: the unit held above and this one.
  EXPECT_EQ(ms_queue_count(&out), 2);
}

TEST_F(PackerFixture, OversizedFuAIsDropped) {
  std::vector<uint8_t> start(1400, 0x11);
  start[0] = 0x7C;
  // 0x85 is the start bit plus type 5; 0x05 below is a middle fragment and 0x45 the end.
  start[1] = 0x85;
  h264_packer_unpack(p, payload(start, 5, false), &out);
  std::vector<uint8_t> mid(1400, 0x22);
  mid[0] = 0x7C;
  mid[1] = 0x05;
  // Each packet adds 1398 bytes after its two FU bytes, so the two extra rounds push the unit past
  // the limit whatever the division rounds off.
  for (int i = 0; i < MS_VIDEO_MAX_UNIT_BYTES / 1398 + 2; ++i) h264_packer_unpack(p, payload(mid, 5, false), &out);
  mid[1] = 0x45;
  h264_packer_unpack(p, payload(mid, 5, true), &out);
  // Even with a proper end fragment and marker nothing comes out: an oversized unit is discarded
  // whole, not delivered cut short.
  EXPECT_EQ(ms_queue_count(&out), 0);
}
