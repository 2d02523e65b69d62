// Reassembly of frames across reads: splits, bursts, limits and impossible length fields.
#include "channel/frame_reader.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "channel/signal_frame.h"

namespace {

// Builds real frames with signal_frame::build, hands their bytes to a FrameReader in chosen pieces
// and compares the texts that come out. Each test follows the reader's own cycle: append() adds
// the bytes of one read, then walk() opens the complete frames and passes each text to a callback,
// here a Collector. Bytes of an unfinished frame wait in the reader for the next append. The other
// tests cover the limit on frames per walk, length fields that cannot be right, and texts holding
// a zero byte.
const XteaKeyWords kWords{0x11111111, 0x82222222, 0xF3333333};

std::vector<uint8_t> frameOf(const std::string& text) {
  std::array<uint8_t, signal_frame::kBufferSize> buf{};
  // The buffer has a fixed size, but only the first n bytes are the frame; n is 0 when the text
  // could not be built.
  size_t n = signal_frame::build(text, buf, kWords);
  EXPECT_GT(n, 0u);
  return {buf.begin(), buf.begin() + n};
}

std::vector<uint8_t> concat(const std::vector<std::vector<uint8_t>>& parts) {
  std::vector<uint8_t> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

struct Collector {
  std::vector<std::string> texts;
  std::function<void(std::string_view)> fn() {
    // The text is copied, because the view is only lent for the call. The callback keeps a pointer
    // to this Collector, which must outlive it.
    return [this](std::string_view t) { texts.emplace_back(t); };
  }
};

TEST(FrameReader, CompletesAFrameSplitAcrossReadsAtEveryOffset) {
  auto stream = concat({frameOf("110/1f4,x,sip:1f4@h,0,100007f,100007f,5f5e1000"),
                        frameOf("0123456789abcdefghij"), frameOf("")});
  // Both ends are included: at 0 the first read is empty, at stream.size() the second one is. Cuts
  // between the two bytes of a length field occur as well.
  for (size_t cut = 0; cut <= stream.size(); ++cut) {
    FrameReader reader(kWords);
    Collector got;
    reader.append(stream.data(), cut);
    reader.walk(got.fn());
    reader.append(stream.data() + cut, stream.size() - cut);
    reader.walk(got.fn());
    ASSERT_EQ(got.texts.size(), 3u) << "cut at " << cut;
    EXPECT_EQ(got.texts[0], "110/1f4,x,sip:1f4@h,0,100007f,100007f,5f5e1000");
    EXPECT_EQ(got.texts[1], "0123456789abcdefghij");
    EXPECT_EQ(got.texts[2], "");
    EXPECT_EQ(reader.bufferedBytes(), 0u);
  }
}

TEST(FrameReader, ByteByByteDeliveryLosesNothing) {
  // 1793 + 6 = 1799 bytes, the largest frame this reader accepts, so the buffer must grow to the
  // limit one byte at a time.
  auto stream = concat({frameOf(std::string(1793, 'q')), frameOf("460/0101")});
  FrameReader reader(kWords);
  Collector got;
  for (uint8_t b : stream) {
    reader.append(&b, 1);
    reader.walk(got.fn());
  }
  ASSERT_EQ(got.texts.size(), 2u);
  EXPECT_EQ(got.texts[0], std::string(1793, 'q'));
  EXPECT_EQ(got.texts[1], "460/0101");
}

TEST(FrameReader, BurstsAreDispatchedInOrderAndTheWalkLimitDefersTheRest) {
  for (size_t count : {2u, 100u, 101u}) {
    std::vector<std::vector<uint8_t>> frames;
    for (size_t i = 0; i < count; ++i) frames.push_back(frameOf("195/" + std::to_string(i)));
    auto stream = concat(frames);
    FrameReader reader(kWords);
    Collector got;
    reader.append(stream.data(), stream.size());
    size_t first = reader.walk(got.fn());
    // walk() returns how many frames it opened: all of them up to the limit, and the limit itself
    // when there are more.
    EXPECT_EQ(first, std::min<size_t>(count, FrameReader::kMaxFramesPerWalk));
    // The frame beyond the limit stays buffered and is opened by the next walk, not dropped.
    EXPECT_EQ(reader.hasCompleteFrame(), count > FrameReader::kMaxFramesPerWalk);
    while (reader.hasCompleteFrame()) reader.walk(got.fn());
    ASSERT_EQ(got.texts.size(), count);
    for (size_t i = 0; i < count; ++i) EXPECT_EQ(got.texts[i], "195/" + std::to_string(i));
  }
}

TEST(FrameReader, LengthFieldLimits) {
  struct Case {
    size_t length;
    bool accepted;
  };
  // 6 is a frame with an empty payload, so smaller values cannot be frames. 1799 is the last value
  // accepted when the reader is built without a limit of its own.
  for (Case c : {Case{0, false}, Case{5, false}, Case{6, true}, Case{1799, true},
                 Case{1800, false}, Case{65535, false}}) {
    // A frame of exactly |length| bytes whose payload is clear text.
    std::vector<uint8_t> frame(std::max<size_t>(c.length, 2), 'z');
    // The low byte comes first: 1800 is 0x0708 and is stored as 08 07.
    frame[0] = uint8_t(c.length);
    frame[1] = uint8_t(c.length >> 8);
    FrameReader reader(kWords);
    Collector got;
    reader.append(frame.data(), frame.size());
    auto follow = frameOf("after");
    reader.append(follow.data(), follow.size());
    reader.walk(got.fn());
    if (c.accepted) {
      // The clear payload opens as some unpredictable text, so only the count and the following
      // frame are compared.
      ASSERT_EQ(got.texts.size(), 2u) << c.length;
      EXPECT_EQ(got.texts[1], "after");
      EXPECT_EQ(reader.protocolErrors(), 0u);
    } else {
      // Everything buffered is dropped: the stream cannot be resynchronised.
      EXPECT_TRUE(got.texts.empty()) << c.length;
      EXPECT_EQ(reader.protocolErrors(), 1u);
      EXPECT_EQ(reader.bufferedBytes(), 0u);
    }
  }
}

TEST(FrameReader, AcceptsTheLargestPeerFrame) {
  // 1799 bytes: a 1793-byte payload.
  auto f = frameOf(std::string(1793, 'm'));
  ASSERT_EQ(f.size(), 1799u);
  FrameReader reader(kWords);
  Collector got;
  reader.append(f.data(), f.size());
  reader.walk(got.fn());
  ASSERT_EQ(got.texts.size(), 1u);
  EXPECT_EQ(got.texts[0], std::string(1793, 'm'));
}

TEST(FrameReader, RecoversAfterAnErrorWithTheNextRead) {
  FrameReader reader(kWords);
  Collector got;
  // The length field reads 2, less than the smallest frame of 6 bytes.
  uint8_t junk[] = {2, 0, 9, 9};
  reader.append(junk, sizeof junk);
  // This walk must run before the good frame is appended: an error drops everything buffered at
  // that moment, the good frame included.
  reader.walk(got.fn());
  auto f = frameOf("999");
  reader.append(f.data(), f.size());
  reader.walk(got.fn());
  ASSERT_EQ(got.texts.size(), 1u);
  EXPECT_EQ(got.texts[0], "999");
}

TEST(FrameReader, ATextEndsAtItsFirstZeroByte) {
  // The explicit length of 5 keeps the zero byte and "cd"; without it the string would already end
  // after "ab" and the test would prove nothing.
  std::string text("ab\0cd", 5);
  auto f = frameOf(text);
  FrameReader reader(kWords);
  Collector got;
  reader.append(f.data(), f.size());
  reader.walk(got.fn());
  ASSERT_EQ(got.texts.size(), 1u);
  EXPECT_EQ(got.texts[0], "ab");
}

}  // namespace
