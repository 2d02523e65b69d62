// The frame and cipher against vectors from an independent implementation, and the writer's limits.
#include "channel/signal_frame.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "utils/string_util.h"
#include "utils/xtea.h"

namespace {

// Decodes two hex digits per byte, so "0a10" gives the bytes 0x0a and 0x10. A lone "-" stands for
// no bytes: fields are split at blanks, so an empty one needs a visible placeholder.
std::vector<uint8_t> fromHex(const std::string& hex) {
  std::vector<uint8_t> out;
  if (hex == "-") return out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
  }
  return out;
}

uint32_t word(const std::string& hex) { return static_cast<uint32_t>(std::stoul(hex, nullptr, 16)); }

struct FrameVector {
  std::string name;
  XteaKeyWords words;
  uint32_t keyWord;
  std::string text;
  std::vector<uint8_t> frame;
};

struct BlockVector {
  std::string name;
  uint32_t key[4];
  uint32_t plain[2];
  uint32_t cipher[2];
};

struct Vectors {
  std::vector<FrameVector> frames;
  std::vector<BlockVector> blocks;
};

// Parses the vector file on the first call and hands every test the same list afterwards. The path
// is relative, so the working directory matters. If the file can't be read, both lists stay empty,
// and the size assertions in the tests stop their loops from passing without checking anything.
const Vectors& vectors() {
  static const Vectors v = [] {
    Vectors out;
    std::ifstream in("tests/vectors/frames.txt");
    EXPECT_TRUE(in.good()) << "tests/vectors/frames.txt missing (run from channel/)";
    std::string line;
    while (std::getline(in, line)) {
      std::istringstream s(line);
      std::string first;
      s >> first;
      if (first == "block") {
        BlockVector b;
        std::string f[9];
        // Field order after the name: four key words, two plain words, two cipher words, all in
        // hex.
        s >> b.name >> f[0] >> f[1] >> f[2] >> f[3] >> f[4] >> f[5] >> f[6] >> f[7];
        for (int i = 0; i < 4; ++i) b.key[i] = word(f[i]);
        b.plain[0] = word(f[4]);
        b.plain[1] = word(f[5]);
        b.cipher[0] = word(f[6]);
        b.cipher[1] = word(f[7]);
        out.blocks.push_back(b);
      } else {
        FrameVector fv;
        fv.name = first;
        // Three key words go to both build and open. The fourth, kw, is given to build alone,
        // because a frame carries it in its last four bytes.
        std::string k0, k1, k3, kw, text, frame;
        s >> k0 >> k1 >> k3 >> kw >> text >> frame;
        fv.words = {word(k0), word(k1), word(k3)};
        fv.keyWord = word(kw);
        auto tb = fromHex(text);
        fv.text.assign(tb.begin(), tb.end());
        fv.frame = fromHex(frame);
        out.frames.push_back(std::move(fv));
      }
    }
    return out;
  }();
  return v;
}

TEST(SignalFrame, VectorsMatchTheScriptThatWroteThem) {
  std::string cmd = "python3 tests/vectors/make_frames.py --check tests/vectors/frames.txt";
  EXPECT_EQ(std::system(cmd.c_str()), 0);
}

TEST(SignalFrame, BuildsTheIndependentVectorsByteForByte) {
  ASSERT_GE(vectors().frames.size(), 60u);
  for (const auto& v : vectors().frames) {
    std::array<uint8_t, signal_frame::kBufferSize> out{};
    size_t n = signal_frame::build(v.text, out, v.words, v.keyWord);
    // The 6 extra bytes are the two-byte length in front and the four-byte key word behind. The
    // assertion stops the test before n is used as the end of a range.
    ASSERT_EQ(n, v.text.size() + 6) << v.name;
    EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + n), v.frame) << v.name;
  }
}

TEST(SignalFrame, OpensTheIndependentVectors) {
  for (const auto& v : vectors().frames) {
    std::vector<uint8_t> frame = v.frame;
    // A full 1800-byte writer frame is beyond what a reader accepts from a peer.
    std::string expected = frame.size() <= signal_frame::kMaxFrame ? v.text : "";
    EXPECT_EQ(signal_frame::open(frame, v.words), expected) << v.name;
    // A web-call link blob is the same frame.
    std::string blob(v.frame.begin(), v.frame.end());
    // The blob path must give the text back even for frames above kMaxFrame, where open is
    // expected to return an empty string.
    EXPECT_EQ(StringUtil::decryptXTEA(blob, v.words), v.text) << v.name;
  }
}

// Both calls work in place, so the decipher starts from what the encipher left in v. A round trip
// alone would also pass if both directions shared the same wrong shift; comparing with the file's
// cipher words in between catches that.
TEST(SignalFrame, BlockVectorsNeedTheSignCopyingShift) {
  ASSERT_FALSE(vectors().blocks.empty());
  for (const auto& b : vectors().blocks) {
    uint32_t v[2] = {b.plain[0], b.plain[1]};
    xtea_encipher(2, v, b.key);
    EXPECT_EQ(v[0], b.cipher[0]) << b.name;
    EXPECT_EQ(v[1], b.cipher[1]) << b.name;
    xtea_decipher(2, v, b.key);
    EXPECT_EQ(v[0], b.plain[0]) << b.name;
    EXPECT_EQ(v[1], b.plain[1]) << b.name;
  }
}

TEST(SignalFrame, LayoutOfShortTexts) {
  const XteaKeyWords words{1, 2, 3};
  struct Case {
    std::string text;
    size_t clearFrom;  // first payload offset that travels in clear
  };
  // Seven bytes don't fill an eight-byte block and travel wholly in clear. With 13 bytes the first
  // eight are enciphered and the last five stay readable.
  for (const Case& c : {Case{"", 0}, Case{"1234567", 0}, Case{"12345678", 8},
                        Case{"0123456789", 8}, Case{"0123456789abc", 8}}) {
    std::array<uint8_t, 64> out{};
    size_t n = signal_frame::build(c.text, out, words, 0xA1B2C3D4);
    ASSERT_EQ(n, c.text.size() + 6);
    EXPECT_EQ(signal_frame::lengthField(out.data()), n);
    EXPECT_EQ(std::string(out.begin() + 2 + c.clearFrom, out.begin() + 2 + c.text.size()),
              c.text.substr(c.clearFrom))
        << c.text;
    // A clearFrom of 0 means there is no enciphered block to look at, so this check applies only
    // to the longer texts.
    if (c.clearFrom) {
      EXPECT_NE(std::string(out.begin() + 2, out.begin() + 10), c.text.substr(0, 8));
    }
    EXPECT_EQ(xtea_load_le32(out.data() + n - 4), 0xA1B2C3D4u);
  }
  std::array<uint8_t, 64> out{};
  // 10 bytes of text plus 6 make 16, stored low byte first as 0x10 0x00.
  ASSERT_EQ(signal_frame::build("0123456789", out, words, 7), 16u);
  EXPECT_EQ(out[0], 0x10);
  EXPECT_EQ(out[1], 0x00);
}

TEST(SignalFrame, RefusesTooLongTextsAndSmallBuffersWithoutWriting) {
  const XteaKeyWords words{1, 2, 3};
  std::array<uint8_t, signal_frame::kBufferSize> out{};
  // A known fill shows whether the refused call touched the buffer. That call has to come first,
  // since the successful one overwrites the start.
  out.fill(0xEE);
  EXPECT_EQ(signal_frame::build(std::string(1795, 'x'), out, words), 0u);
  EXPECT_EQ(out[0], 0xEE);
  // 1794 + 6 = 1800 is the longest frame the writer makes; one more character gives 1801 and is
  // refused with 0.
  EXPECT_EQ(signal_frame::build(std::string(1794, 'x'), out, words), 1800u);
  // The text needs 10 + 6 = 16 bytes, one more than this buffer has.
  std::array<uint8_t, 15> small{};
  EXPECT_EQ(signal_frame::build("0123456789", small, words), 0u);
}

TEST(SignalFrame, SameTextTwiceGivesOtherBytesThatOpenAlike) {
  const XteaKeyWords words{0xdeadbeef, 0x12345678, 0x9abcdef0};
  std::string text = "200/1f4/2a/hello there, a text of some length";
  std::array<uint8_t, 128> a{}, b{};
  // With no key word passed, build supplies its own, which must differ between the calls. The
  // reader takes it from the frame, so both still open with the same three words.
  size_t na = signal_frame::build(text, a, words);
  size_t nb = signal_frame::build(text, b, words);
  ASSERT_EQ(na, nb);
  EXPECT_NE(std::vector<uint8_t>(a.begin(), a.begin() + na),
            std::vector<uint8_t>(b.begin(), b.begin() + nb));
  EXPECT_EQ(signal_frame::open(std::span(a.data(), na), words), text);
  EXPECT_EQ(signal_frame::open(std::span(b.data(), nb), words), text);
}

TEST(SignalFrame, OpenRejectsInconsistentFrames) {
  const XteaKeyWords words{1, 2, 3};
  // The length field agrees with the size here, but 5 is below the 6 bytes that even an empty text
  // takes.
  std::vector<uint8_t> tooShort = {5, 0, 1, 2, 3};
  EXPECT_EQ(signal_frame::open(tooShort, words), "");
  std::vector<uint8_t> lying = {20, 0, 'a', 'b', 0, 0, 0, 0};  // claims more than it holds
  EXPECT_EQ(signal_frame::open(lying, words), "");
  // A single byte can't hold the two-byte length field.
  std::vector<uint8_t> one = {1};
  EXPECT_EQ(signal_frame::open(one, words), "");
}

}  // namespace
