// The H.264 picture path: which received frames are shown, the layer's queue of eight, and
// camera pictures through the encoder into the layer.
#include <gtest/gtest.h>

#include <vector>

#include "platform/log.h"
#include "platform/run_loop.h"
#include "video/avvideo/av_video.h"

namespace {

// Reads the first four bytes as a big-endian number, so 00 00 00 03 gives 3. The vector must hold
// at least four bytes.
uint32_t lengthPrefix(const std::vector<uint8_t>& d) {
  return (uint32_t(d[0]) << 24) | (uint32_t(d[1]) << 16) | (uint32_t(d[2]) << 8) | d[3];
}

class AVVideoTest : public ::testing::Test {
 protected:
  // Being a fixture member, the loop outlives the AVVideo objects that the test bodies create on
  // it.
  platform::RunLoop loop;
  // Both parameter sets start at their header byte, with no start code: 0x67 & 0x1f is 7
  // (sequence) and 0x68 & 0x1f is 8 (picture).
  const std::vector<uint8_t> sps{0x67, 0x42, 0x00, 0x1e};
  const std::vector<uint8_t> pps{0x68, 0xce, 0x3c, 0x80};
};

TEST_F(AVVideoTest, OnlyCodedSlicesAreShown) {
  struct Case {
    const char* name;
    std::vector<uint8_t> frame;
    bool shown;
  };
  // The low five bits of the header byte give the unit type, and the rows expected to show have
  // type 1 or 5. 0x65, 0x05, 0x41 and 0x81 pass because the upper three bits don't count; 0x13 is
  // type 19 and is refused.
  const Case cases[] = {
      {"IDR slice", {0, 0, 0, 1, 0x65, 0x88, 0x84}, true},
      {"non-IDR slice", {0, 0, 0, 1, 0x41, 0x9a}, true},
      {"IDR slice, no reference bits", {0, 0, 0, 1, 0x05, 0x88}, true},
      {"non-IDR slice, forbidden bit set", {0, 0, 0, 1, 0x81, 0x9a}, true},
      {"supplementary information", {0, 0, 0, 1, 0x06, 0x05}, false},
      {"sequence parameter set", {0, 0, 0, 1, 0x67, 0x42}, false},
      {"picture parameter set", {0, 0, 0, 1, 0x68, 0xce}, false},
      {"access unit delimiter", {0, 0, 0, 1, 0x09, 0xf0}, false},
      {"data partition A", {0, 0, 0, 1, 0x02, 0x00}, false},
      {"auxiliary slice (19)", {0, 0, 0, 1, 0x13, 0x00}, false},
      {"3-byte start code: the header after it", {0, 0, 1, 0x65, 0x88, 0x84}, true},
      {"3-byte start code, parameter set", {0, 0, 1, 0x67, 0x88, 0x84}, false},
      {"no start code: byte 1 is the header (slice)", {0x00, 0x41, 0x00, 0x00, 0x02, 0xaa}, true},
      {"no start code: byte 1 is the header (parameter set)", {0x00, 0x67, 0x00, 0x00, 0x02, 0x41}, false},
      {"no start code: a slice header at byte 5 is not read", {0x00, 0x00, 0x00, 0x00, 0x00, 0x65}, false},
      {"five bytes, the smallest unit", {0, 0, 0, 1, 0x65}, true},
      {"four bytes", {0, 0, 0, 1}, false},
      {"one byte", {1}, false},
      {"a 1 at offset 4 and nothing after it", {0, 0, 0, 0, 1}, false},
  };
  for (const auto& c : cases) {
    // A new object for each row starts with an empty queue, so the count below is 1 or 0 and not a
    // running total.
    AVVideo video(loop);
    video.viewDidLoad();
    bool passed = video.createCMSampleBuffer(c.frame.data(), c.frame.size(), pps.data(), pps.size(), sps.data(), sps.size());
    // Work pending on the loop has to run before the queue is read.
    loop.runPending();
    auto queued = video.videoDisplayLayer()->queuedSamples();
    EXPECT_EQ(passed, c.shown) << c.name;
    // This must stop the test on a mismatch, because queued[0] is read below.
    ASSERT_EQ(queued.size(), c.shown ? 1u : 0u) << c.name;
    if (!c.shown) continue;
    const auto& s = queued[0];
    // Equal sizes are required first: the prefix read and the std::equal below don't check the
    // length of s.data.
    ASSERT_EQ(s.data.size(), c.frame.size()) << c.name;
    // The sample keeps the frame's size, with its first four bytes holding the length of the rest:
    // the seven-byte IDR row gives 3.
    EXPECT_EQ(lengthPrefix(s.data), c.frame.size() - 4) << c.name;
    EXPECT_TRUE(std::equal(c.frame.begin() + 4, c.frame.end(), s.data.begin() + 4)) << c.name;
    EXPECT_TRUE(s.displayImmediately);
    ASSERT_TRUE(s.format);
    EXPECT_EQ(s.format->sps, sps);
    EXPECT_EQ(s.format->pps, pps);
    EXPECT_TRUE(video.videoDisplayLayer()->needsDisplay());
  }
}

TEST_F(AVVideoTest, ALayerHoldingEightFramesDropsMore) {
  AVVideo video(loop);
  video.viewDidLoad();
  std::string log;
  platform::Log::setCaptureForTesting(&log);
  for (uint8_t i = 0; i < 10; ++i) {
    // The loop index is the last byte, so data[5] later tells which frame a sample came from.
    std::vector<uint8_t> frame{0, 0, 0, 1, 0x41, i};
    // True means the frame was taken as a slice, not that it was queued: the two dropped frames
    // return true as well.
    ASSERT_TRUE(video.createCMSampleBuffer(frame.data(), frame.size(), pps.data(), pps.size(), sps.data(), sps.size()));
  }
  loop.runPending();
  // Capture ends while the local string it writes to still exists.
  platform::Log::setCaptureForTesting(nullptr);
  auto queued = video.videoDisplayLayer()->queuedSamples();
  ASSERT_EQ(queued.size(), 8u);
  // The first eight are kept in order; the ninth and tenth were dropped, not held back.
  for (uint8_t i = 0; i < 8; ++i) EXPECT_EQ(queued[i].data[5], i);
  size_t drops = 0;
  for (size_t at = log.find("too many frames"); at != std::string::npos; at = log.find("too many frames", at + 1)) ++drops;
  EXPECT_EQ(drops, 2u);
  EXPECT_FALSE(video.videoDisplayLayer()->isReadyForMoreMediaData());
  video.videoDisplayLayer()->display();  // these bytes are no pictures: none shown, the queue emptied
  EXPECT_TRUE(video.videoDisplayLayer()->isReadyForMoreMediaData());
}

// A grey 640 × 480 picture with a white 64 × 64 square at (x, 200).
struct Picture {
  // Each chroma plane is half the luma size both ways, and 128 is neutral, so only brightness
  // varies.
  std::vector<uint8_t> y = std::vector<uint8_t>(640 * 480, 100), u = std::vector<uint8_t>(320 * 240, 128),
                       v = std::vector<uint8_t>(320 * 240, 128);
  YuvPicture pic{};
  // The square stays within its rows only for x from 0 to 576. The plane pointers refer to this
  // object's own vectors, so it must live as long as pic is used, and a copy would still point at
  // the source's buffers.
  explicit Picture(int x) {
    for (int r = 200; r < 264; ++r)
      for (int c = x; c < x + 64; ++c) y[r * 640 + c] = 235;
    pic.w = 640;
    pic.h = 480;
    pic.planes[0] = y.data();
    pic.planes[1] = u.data();
    pic.planes[2] = v.data();
    pic.strides[0] = 640;
    pic.strides[1] = pic.strides[2] = 320;
  }
};

// The left edge of the bright square on row 232 of a decoded luma plane; -1 when none.
int squareAt(const std::vector<uint8_t>& luma) {
  // Row 232 runs through the middle of the square's rows 200 to 263, and 200 lies between the grey
  // 100 and the white 235. The plane must be 640 bytes wide per row.
  for (int c = 0; c < 640; ++c)
    if (luma[232 * 640 + c] > 200) return c;
  return -1;
}

TEST_F(AVVideoTest, CameraPicturesPassTheEncoderIntoTheLayerAndMove) {
  AVVideo video(loop);
  video.viewDidLoad();
  ASSERT_EQ(AVVideo::current(), &video);
  ASSERT_TRUE(video.initEncoder());
  auto* layer = video.videoDisplayLayer();
  std::vector<int> seen;
  for (int i = 0; i < 4; ++i) {
    // The square moves 40 pixels per picture, far beyond the tolerance of 2, so a stale picture
    // would be noticed.
    Picture p(100 + 40 * i);
    video.captureOutput(p.pic, i / 24.0);
    // The loop isn't run here, so the encoded picture must be queued by the time captureOutput
    // returns.
    ASSERT_EQ(layer->queuedCount(), 1u) << i;
    // Showing the picture empties the queue, which lets the next round expect exactly one again.
    ASSERT_EQ(layer->display(), 1) << i;
    EXPECT_EQ(layer->pictureWidth(), 640);
    EXPECT_EQ(layer->pictureHeight(), 480);
    seen.push_back(squareAt(layer->lumaPlane()));
  }
  // Lossy coding may move an edge by a pixel or two.
  for (int i = 0; i < 4; ++i) EXPECT_NEAR(seen[i], 100 + 40 * i, 2) << i;
  EXPECT_EQ(layer->picturesShown(), 4);

  // With nothing shown, the queue fills at eight and later pictures are dropped.
  std::string log;
  platform::Log::setCaptureForTesting(&log);
  for (int i = 0; i < 10; ++i) {
    Picture p(50);
    // Times carry on from the four pictures above, so they keep rising.
    video.captureOutput(p.pic, (4 + i) / 24.0);
  }
  platform::Log::setCaptureForTesting(nullptr);
  EXPECT_EQ(layer->queuedCount(), 8u);
  EXPECT_NE(log.find("NOT READY"), std::string::npos);
  EXPECT_EQ(layer->display(), 8);
  // The last picture shown before had its square at 220, so an edge near 50 proves the new ones
  // were decoded.
  EXPECT_NEAR(squareAt(layer->lumaPlane()), 50, 2);
}

}  // namespace
