// The file viewer's readers on files made here and by GStreamer: sizes, frames, pages, lengths,
// first pictures and texts, and a notice (never a crash or a hang) for damaged, cut and oversized
// files.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include "photos/file_viewer_readers.h"
#include "photos/tests/file_samples.h"

namespace viewer_readers {

namespace fr = file_readers;

// The colour is packed with red in the top byte and alpha in the lowest, so 0x00ff00ff is opaque
// green. A failed encoding is recorded as a test failure and yields an empty string, because a
// function that returns a value cannot use ASSERT_TRUE.
std::string pngOf(int w, int h, uint32_t rgba) {
  auto png = DQImage::filled(w, h, rgba).pngData();
  EXPECT_TRUE(png);
  return png.value_or("");
}

// PNG stores its numbers highest byte first: 8000 is 0x1F40 and becomes 00 00 1F 40.
std::string be32(uint32_t v) {
  return {char(v >> 24), char((v >> 16) & 255), char((v >> 8) & 255), char(v & 255)};
}

// A PNG chunk with its CRC.
std::string chunk(const std::string& type, const std::string& data) {
  // The CRC covers the type and the data but not the length field, and the length counts the data
  // alone, so type and data are joined before the length goes in front.
  const std::string body = type + data;
  const uLong crc = crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size()));
  return be32(static_cast<uint32_t>(data.size())) + body + be32(static_cast<uint32_t>(crc));
}

// A PNG whose header says |w| × |h| pixels (8-bit grey), with a tiny picture body.
std::string pngClaiming(uint32_t w, uint32_t h) {
  // The header data must be 13 bytes: two sizes of 4 and these 5. The explicit length keeps the
  // zero bytes, at which a string built from the bare literal would end.
  const std::string ihdr = be32(w) + be32(h) + std::string("\x08\x00\x00\x00\x00", 5);
  return std::string("\x89PNG\r\n\x1a\n", 8) + chunk("IHDR", ihdr) + chunk("IDAT", std::string("\x78\x9c\x03\x00\x00\x00\x00\x01", 8)) +
         chunk("IEND", "");
}

class FileReaders : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process number and the test's name keep tests that run side by side out of each other's
    // files.
    dir = std::filesystem::temp_directory_path() /
          ("zuna-readers-" + std::to_string(::getpid()) + "-" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir);
  }
  void TearDown() override {
    // Given an error code, remove_all reports a failure there instead of throwing, so a leftover
    // file does not fail the test.
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
  static bool run(const std::string& cmd) { return file_samples::run(cmd); }
  std::filesystem::path clip(const std::string& name, int frames, const std::string& pattern, const std::string& mux) {
    return file_samples::clip(dir / name, frames, pattern, mux);
  }
  std::string bytesOf(const std::filesystem::path& p) { return file_samples::bytesOf(p); }
  std::filesystem::path write(const std::string& name, const std::string& bytes) {
    return file_samples::write(dir / name, bytes);
  }
  std::filesystem::path dir;
};

TEST_F(FileReaders, PicturesGiveTheirSizeOrANotice) {
  const std::string good = pngOf(64, 48, 0x00ff00ff);
  auto jpeg = DQImage::filled(30, 20, 0x0000ffff).jpegData(0.9);
  ASSERT_TRUE(jpeg);
  auto bigJpeg = DQImage::filled(1600, 1200, 0xff8000ff).jpegData(0.9);
  ASSERT_TRUE(bigJpeg);
  std::string corrupt = good;
  // The signature (8 bytes) and the IHDR chunk (25) end at byte 33, and IEND takes the last 12.
  // All of these stay intact, so the size still reads well and the damage shows only when the
  // picture itself is decoded.
  for (size_t i = 40; i < corrupt.size() - 12; ++i) corrupt[i] = static_cast<char>(corrupt[i] ^ 0x5a);
  // Rows without a previewWidth get 0 from its default. The oversized row claims 8000 × 5001 =
  // 40,008,000 pixels, a single row of pixels past 40 million, so it pins the limit closely.
  struct Case {
    const char* name;
    std::string bytes;
    int width, height;  // 0: a notice
    const char* notice;
    int previewWidth = 0;  // 0: the picture's own width
  } cases[] = {
      {"png", good, 64, 48, ""},
      {"jpeg", *jpeg, 30, 20, ""},
      {"jpeg over the preview's size", *bigJpeg, 1600, 1200, "", 512},
      {"truncated large jpeg", bigJpeg->substr(0, bigJpeg->size() * 3 / 4), 0, 0, "damaged or cut off"},
      {"truncated png", good.substr(0, good.size() / 2), 0, 0, "damaged or cut off"},
      {"truncated jpeg", jpeg->substr(0, jpeg->size() / 2), 0, 0, "damaged or cut off"},
      {"corrupt png", corrupt, 0, 0, "damaged or cut off"},
      {"over 40 MP", pngClaiming(8000, 5001), 0, 0, "over 40 MP"},
      {"empty", "", 0, 0, "empty"},
      {"no picture", "hello, this is text", 0, 0, "no picture"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const FileReading r = fr::readPicture(c.bytes);
    if (c.width == 0) {
      EXPECT_FALSE(r.ok());
      EXPECT_NE(r.notice.find(c.notice), std::string::npos) << r.notice;
      continue;
    }
    ASSERT_TRUE(r.ok()) << r.notice;
    // The size is that of the file even when the preview is smaller: the 1600 × 1200 JPEG reports
    // 1600 but has a preview 512 wide.
    EXPECT_EQ(r.width, c.width);
    EXPECT_EQ(r.height, c.height);
    ASSERT_TRUE(r.preview);
    EXPECT_EQ(r.preview.pixelWidth(), c.previewWidth ? c.previewWidth : c.width);
  }
}

TEST_F(FileReaders, AGifCountsItsFrames) {
  // Three 20 × 10 frames stacked, saved by the vips program as one animation.
  const auto frames = dir / "frames.png";
  const auto gif = dir / "anim.gif";
  ASSERT_TRUE(run("vips black " + frames.string() + " 20 30 --bands 3"));
  // The second command runs only if the first fails. The page height of 10 is what splits the 30
  // rows into 3 frames.
  ASSERT_TRUE(run("vips copy " + frames.string() + " " + gif.string() + "[page-height=10]") ||
              run("vips gifsave " + frames.string() + " " + gif.string()))
      << "the vips program could not make a GIF";
  const FileReading r = fr::readGif(bytesOf(gif));
  ASSERT_TRUE(r.ok()) << r.notice;
  EXPECT_EQ(r.width, 20);
  EXPECT_EQ(r.height, 10);
  EXPECT_EQ(r.frames, 3);
  // A GIF's header and screen descriptor take 13 bytes, so 20 bytes still hold the size but no
  // whole frame. Knowing the size must not be enough for success.
  const FileReading cut = fr::readGif(bytesOf(gif).substr(0, 20));
  EXPECT_FALSE(cut.ok());
}

TEST_F(FileReaders, APdfCountsItsPagesAndABrokenOneGivesANotice) {
  // The four broken rows must all give the same notice, word for word. The "cut in half" row keeps
  // the first 40 bytes, however long the PDF is.
  struct Case {
    const char* name;
    std::string bytes;
    int pages;  // 0: a notice
  } cases[] = {
      {"one page", file_samples::pdfOf(1), 1},
      {"three pages", file_samples::pdfOf(3), 3},
      {"cut in half", file_samples::pdfOf(3).substr(0, 40), 0},
      {"no pdf", "%PDX-1.4 nonsense", 0},
      {"header only", "%PDF-1.4\n", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const FileReading r = fr::readPdf(c.bytes);
    if (c.pages == 0) {
      EXPECT_EQ(r.notice, "The PDF is damaged.");
      continue;
    }
    ASSERT_TRUE(r.ok()) << r.notice;
    EXPECT_EQ(r.pages, c.pages);
    EXPECT_TRUE(r.preview);
  }
}

TEST_F(FileReaders, Gb18030TextIsConvertedAndBadOrLongTextIsBounded) {
  // "中文" in GB 18030 is D6 D0 CE C4; "€" is A2 E3.
  const std::string chinese("\xD6\xD0\xCE\xC4", 4);
  const size_t mb = FileReaderBounds::kMaxTextBytes;
  // The last row puts the limit after D6, the first byte of 中. The half character is dropped, so
  // the text ends at mb - 1 bytes and counts as cut, not as invalid. In the first row the markup
  // must come through as plain text.
  struct Case {
    const char* name;
    std::string bytes;
    std::string text;
    bool cut;
    bool valid;
  } cases[] = {
      {"chinese", chinese + " <b>x</b>", "中文 <b>x</b>", false, true},
      {"euro", std::string("\xA2\xE3", 2), "€", false, true},
      {"empty", "", "", false, true},
      {"invalid lead byte", std::string("ab\xFF", 3), "", false, false},
      {"invalid trail byte", std::string("\x81\x20", 2), "", false, false},
      {"over 1 MB", std::string(mb + 10, 'a'), std::string(mb, 'a'), true, true},
      {"cut inside a character", std::string(mb - 1, 'a') + chinese, std::string(mb - 1, 'a'), true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const FileReading r = fr::readText(c.bytes);
    EXPECT_EQ(r.ok(), c.valid) << r.notice;
    if (!c.valid) {
      EXPECT_EQ(r.notice, "The text is not valid GB 18030.");
      continue;
    }
    EXPECT_EQ(r.text, c.text);
    EXPECT_EQ(r.cut, c.cut);
  }
  // The iconv program agrees on a sample it converts itself.
  const auto sample = write("sample.txt", "第一行\n二");
  const auto gb = dir / "sample.gb";
  ASSERT_TRUE(run("iconv -f UTF-8 -t GB18030 " + sample.string() + " -o " + gb.string())) << "iconv is missing";
  EXPECT_EQ(fr::readText(bytesOf(gb)).text, "第一行\n二");
}

TEST_F(FileReaders, VideosGiveTheirLengthSizeAndFirstPicture) {
  // The lengths follow from 25 frames a second: 75 frames give 0:03, 50 give 0:02 and 25 give
  // 0:01.
  struct Case {
    const char* name;
    int frames;
    const char* pattern;
    const char* mux;
    const char* length;
    uint32_t colour;  // the first picture's middle, RGB
  } cases[] = {
      {"clip.MOV", 75, "red", "qtmux", "0:03", 0xff0000},
      {"three.mp4", 75, "blue", "mp4mux", "0:03", 0x0000ff},
      {"one.mp4", 25, "green", "mp4mux", "0:01", 0x00ff00},
      // Containers whose header leaves the streams to be searched, and one that names them.
      {"clip.ts", 75, "white", "mpegtsmux", "0:03", 0xffffff},
      {"clip.mkv", 50, "blue", "matroskamux", "0:02", 0x0000ff},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto file = clip(c.name, c.frames, c.pattern, c.mux);
    // Reading by path and reading from memory must agree, so each clip goes through both and meets
    // the same checks.
    for (const FileReading& r : {fr::readVideoFile(file), fr::readVideoData(bytesOf(file))}) {
      ASSERT_TRUE(r.ok()) << r.notice;
      EXPECT_EQ(fr::durationText(r.duration), c.length);
      EXPECT_EQ(r.width, 160);
      EXPECT_EQ(r.height, 120);
      ASSERT_TRUE(r.preview);
      // pixelAt gives red, green, blue, alpha from the top byte down. Shifting by 8 drops the
      // alpha, so 0xff0000ff becomes 0xff0000 and lines up with the table's colour.
      const uint32_t px = r.preview.pixelAt(r.preview.pixelWidth() / 2, r.preview.pixelHeight() / 2) >> 8;
      for (int shift : {16, 8, 0}) {
        const int want = int((c.colour >> shift) & 255), got = int((px >> shift) & 255);
        // Video coding is lossy and converts colours, so each channel may be off by up to 24.
        EXPECT_NEAR(got, want, 24) << "channel " << shift;
      }
    }
  }
}

TEST_F(FileReaders, BadVideosGiveANotice) {
  const auto good = clip("whole.mp4", 50, "red", "mp4mux");
  const std::string bytes = bytesOf(good);
  // This file is a sound container without a video stream. It needs its own notice, since "cannot
  // be played" would be the wrong reason.
  const auto sound = dir / "sound.m4a";
  ASSERT_TRUE(run("gst-launch-1.0 -q audiotestsrc num-buffers=20 ! audioconvert ! avenc_aac ! mp4mux ! filesink location=" +
                  sound.string()))
      << "GStreamer could not make a sound-only file";
  // Only the width passes 8192; at 16 high the picture has just 131,200 pixels. The limit
  // therefore has to hold for a side, not for the area.
  const auto wide = file_samples::clip(dir / "wide.mp4", 1, "red", "mp4mux", 8200, 16);
  struct Case {
    const char* name;
    std::string bytes;
    const char* notice;
  } cases[] = {
      {"over 8192 wide", bytesOf(wide), "over 8192 × 8192"},
      {"cut in half", bytes.substr(0, bytes.size() / 2), "cannot be played"},
      {"cut to its start", bytes.substr(0, 64), "cannot be played"},
      {"no video at all", "this is no movie\n", "cannot be played"},
      {"sound only", bytesOf(sound), "has no pictures"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case is written under the same .mp4 name, the sound-only one too, so the notice has to
    // come from the content and not from the extension.
    const auto file = write(std::string("bad.mp4"), c.bytes);
    for (const FileReading& r : {fr::readVideoFile(file), fr::readVideoData(c.bytes)}) {
      EXPECT_FALSE(r.ok());
      EXPECT_NE(r.notice.find(c.notice), std::string::npos) << r.notice;
    }
  }
}

// Seconds round to the nearest whole: 2.6 gives 0:03 and 59.4 gives 0:59. Hours appear only when
// needed, and the minutes then get two digits: 3723 = 3600 + 2 × 60 + 3 gives 1:02:03. Negative
// lengths and NaN, which fails every ordered comparison, both give 0:00.
TEST(FileReaderTexts, LengthsAreWholeSecondsRounded) {
  struct Case {
    double seconds;
    const char* text;
  } cases[] = {{0, "0:00"},       {2.6, "0:03"},       {3.02, "0:03"},    {59.4, "0:59"},
               {61, "1:01"},      {3723, "1:02:03"},   {-5, "0:00"},      {NAN, "0:00"}};
  for (const auto& c : cases) EXPECT_EQ(fr::durationText(c.seconds), c.text) << c.seconds;
}

}  // namespace viewer_readers
