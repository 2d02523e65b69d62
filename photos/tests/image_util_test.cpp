// User photos: geometry of the image operations, rounded and cached photos, hostile files.
#include "photos/image_util.h"

#include "platform/paths.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <random>
#include <sstream>

namespace {

constexpr uint32_t kRed = 0xFF0000FF, kGreen = 0x00FF00FF, kBlue = 0x0000FFFF;

// A picture of three vertical bands: |left| columns red, then green, |right| columns blue.
DQImage bands(int w, int h, int left, int right) {
  std::string px(static_cast<size_t>(w) * h * 4, '\0');
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      uint32_t c = x < left ? kRed : x >= w - right ? kBlue : kGreen;
      char* p = &px[(static_cast<size_t>(y) * w + x) * 4];
      p[0] = static_cast<char>(c >> 24), p[1] = static_cast<char>(c >> 16), p[2] = static_cast<char>(c >> 8);
      p[3] = static_cast<char>(c);
    }
  }
  return DQImage::fromRGBA(w, h, px);
}

// 300 × 200: the left half red but fully transparent, the right half opaque green.
DQImage leftClearRightGreen() {
  std::string px(300 * 200 * 4, '\0');
  for (int y = 0; y < 200; ++y)
    for (int x = 0; x < 300; ++x) {
      char* p = &px[(static_cast<size_t>(y) * 300 + x) * 4];
      p[0] = x < 150 ? char(0xFF) : 0;
      p[1] = x < 150 ? 0 : char(0xFF);
      p[3] = x < 150 ? 0 : char(0xFF);
    }
  return DQImage::fromRGBA(300, 200, px);
}

std::string readFile(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void writeFile(const std::filesystem::path& p, const std::string& bytes) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << bytes;
}

bool near(uint32_t got, uint32_t want, int tolerance = 40) {
  for (int shift : {24, 16, 8, 0}) {
    int a = (got >> shift) & 255, b = (want >> shift) & 255;
    if (std::abs(a - b) > tolerance) return false;
  }
  return true;
}

class ImageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root = std::filesystem::path(testing::TempDir()) /
           ("image_" + std::string(testing::UnitTest::GetInstance()->current_test_info()->name()));
    std::filesystem::remove_all(root);
    platform::Paths::setRootForTesting(root);
    DQImageCache::sharedCache().removeAllObjectsForTesting();
    DQImageUtil::setScreenScale(1);
  }
  void TearDown() override { platform::Paths::setRootForTesting({}); }
  std::filesystem::path root;
};

TEST(DQImageGeometry, CropResizeSaveAndThumbnailSizes) {
  using R = DQImageUtil::Rect;
  EXPECT_EQ(DQImageUtil::cropRect({480, 320}), (R{-60, 0, 360, 240}));
  EXPECT_EQ(DQImageUtil::cropRect({320, 480}), (R{0, -60, 240, 360}));
  EXPECT_EQ(DQImageUtil::cropRect({100, 100}), (R{0, 0, 240, 240}));

  EXPECT_EQ(DQImageUtil::saveSize({300, 200}, 100), (DQSize{100, 66}));
  EXPECT_EQ(DQImageUtil::saveSize({200, 300}, 100), (DQSize{66, 100}));
  EXPECT_EQ(DQImageUtil::saveSize({50, 50}, 100), (DQSize{100, 100}));

  // Fit-to-height when the fitted width is the larger, else fit-to-width; centred, overflow cut.
  EXPECT_EQ(DQImageUtil::resizeRect({400, 200}, 100, 100), (R{-50, 0, 200, 100}));
  EXPECT_EQ(DQImageUtil::resizeRect({200, 400}, 100, 100), (R{0, -50, 100, 200}));
  EXPECT_EQ(DQImageUtil::resizeRect({100, 100}, 200, 100), (R{0, -50, 200, 200}));

  const DQImage landscape = DQImage::filled(300, 200, kRed);
  const DQImage portrait = DQImage::filled(200, 300, kRed);
  EXPECT_EQ(DQImageUtil::scaleImageSizeImg(160, landscape), (DQSize{160, 160.0 * 200 / 300}));
  EXPECT_EQ(DQImageUtil::scaleImageSizeImg(160, portrait), (DQSize{160.0 * 200 / 300, 160}));
  EXPECT_EQ(DQImageUtil::scaleImageSizeImg(160, DQImage()), (DQSize{160, 160}));
}

TEST_F(ImageTest, CropDrawsTheMiddleOfAWidePictureInto240Square) {
  // 480 × 320 drawn 360 × 240: the 60 leftmost and rightmost points of the canvas side fall off,
  // which are the 80 leftmost and rightmost source columns.
  const auto file = root / "Documents" / "pick.jpg";
  writeFile(file, *bands(480, 320, 80, 80).jpegData(1.0));
  DQImageUtil::cropImage(file);
  DQImage out = DQImage::imageWithContentsOfFile(file);
  ASSERT_TRUE(out);
  EXPECT_EQ(out.pixelWidth(), 240);
  EXPECT_EQ(out.pixelHeight(), 240);
  for (int x : {0, 5, 120, 234, 239}) EXPECT_TRUE(near(out.pixelAt(x, 120), kGreen)) << x;

  // With less cut off than the bands are wide, the bands show at both edges.
  DQImage kept = DQImageUtil::cropImageWithImage(bands(480, 320, 120, 120));
  EXPECT_TRUE(near(kept.pixelAt(5, 120), kRed));
  EXPECT_TRUE(near(kept.pixelAt(234, 120), kBlue));
  EXPECT_TRUE(near(kept.pixelAt(120, 120), kGreen));

  // An unreadable file is left alone.
  writeFile(file, "not a picture");
  DQImageUtil::cropImage(file);
  EXPECT_EQ(readFile(file), "not a picture");
}

TEST_F(ImageTest, SaveScalesTheLongerSideAndWritesJpeg) {
  const auto file = root / "Documents" / "small.jpg";
  ASSERT_TRUE(DQImageUtil::saveInSizeToFile(bands(300, 200, 10, 10), 100, file));
  const std::string bytes = readFile(file);
  ASSERT_GE(bytes.size(), 3u);
  EXPECT_EQ(bytes.substr(0, 3), "\xFF\xD8\xFF");
  DQImage back = DQImage::imageWithData(bytes);
  EXPECT_EQ(back.pixelWidth(), 100);
  EXPECT_EQ(back.pixelHeight(), 66);

  DQImage scaled = DQImageUtil::scaleToWidthToHeight(bands(300, 200, 10, 10), 30, 70);
  EXPECT_EQ(scaled.pixelWidth(), 30);
  EXPECT_EQ(scaled.pixelHeight(), 70);
  EXPECT_FALSE(DQImageUtil::scaleToWidthToHeight(DQImage(), 30, 70));
  EXPECT_FALSE(DQImageUtil::resizeWidthHeight(DQImage(), 30, 70));

  writeFile(root / "Documents" / "thumb.jpg", *bands(300, 200, 10, 10).jpegData(0.8));
  DQImage thumb = DQImageUtil::createThumbnail("thumb.jpg");
  EXPECT_EQ(thumb.pixelWidth(), 160);
  EXPECT_EQ(thumb.pixelHeight(), 107);
  EXPECT_FALSE(DQImageUtil::createThumbnail("../Documents/thumb.jpg"));
}

// What a saved picture looks like read back: an opaque one keeps its colours; a transparent part
// is black (JPEG has no transparency), the opaque rest keeps its colour.
TEST_F(ImageTest, SaveKeepsOpaqueColoursAndShowsTransparentPartsBlack) {
  const auto file = root / "Documents" / "saved.jpg";
  ASSERT_TRUE(DQImageUtil::saveInSizeToFile(bands(300, 200, 100, 100), 150, file));
  DQImage opaque = DQImage::imageWithData(readFile(file));
  ASSERT_EQ(opaque.pixelWidth(), 150);
  ASSERT_EQ(opaque.pixelHeight(), 100);
  EXPECT_TRUE(near(opaque.pixelAt(10, 50), kRed));
  EXPECT_TRUE(near(opaque.pixelAt(75, 50), kGreen));
  EXPECT_TRUE(near(opaque.pixelAt(140, 50), kBlue));

  ASSERT_TRUE(DQImageUtil::saveInSizeToFile(leftClearRightGreen(), 150, file));
  DQImage flat = DQImage::imageWithData(readFile(file));
  ASSERT_EQ(flat.pixelWidth(), 150);
  EXPECT_TRUE(near(flat.pixelAt(20, 50), 0x000000FF));
  EXPECT_TRUE(near(flat.pixelAt(130, 50), kGreen));
}

// The first luminance quantiser of a JPEG (the first value of its first table), or -1.
int firstQuantiser(const std::string& jpeg) {
  const auto at = jpeg.find("\xFF\xDB");
  return at == std::string::npos || at + 5 >= jpeg.size() ? -1 : static_cast<uint8_t>(jpeg[at + 5]);
}

// A photo file encoded for upload straight from the file: JPEG of the file's size, its
// metadata left out, transparency shown black, at the quality asked for; what the picture
// decoded whole and encoded gives.
TEST_F(ImageTest, APhotoFileIsEncodedAsJpegFromTheFileItself) {
  // A camera's picture with an Exif block right after the start marker.
  const std::string plain = *bands(300, 200, 100, 100).jpegData(0.9);
  const std::string exif("\xFF\xE1\x00\x12"
                         "Exif\x00\x00"
                         "II*\x00\x08\x00\x00\x00"
                         "\x00\x00",
                         20);
  const auto camera = root / "camera.jpg";
  writeFile(camera, plain.substr(0, 2) + exif + plain.substr(2));
  ASSERT_NE(readFile(camera).find("Exif"), std::string::npos);
  const auto halfClear = root / "half_clear.png";
  writeFile(halfClear, *leftClearRightGreen().pngData());

  struct Case {
    std::filesystem::path file;
    uint32_t left, middle, right;
  } cases[] = {{camera, kRed, kGreen, kBlue}, {halfClear, 0x000000FF, kGreen, kGreen}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file.filename().string());
    const auto jpeg = DQImage::jpegDataOfFile(c.file, 0.98);
    ASSERT_TRUE(jpeg);
    EXPECT_EQ(jpeg->substr(0, 3), "\xFF\xD8\xFF");
    EXPECT_EQ(jpeg->find("Exif"), std::string::npos);
    // libjpeg's scaling of the standard luminance table (first value 16): quality 98 scales it by
    // 4% → 1, quality 50 by 100% → 16.
    EXPECT_EQ(firstQuantiser(*jpeg), 1);
    EXPECT_EQ(firstQuantiser(*DQImage::jpegDataOfFile(c.file, 0.5)), 16);
    DQImage back = DQImage::imageWithData(*jpeg);
    ASSERT_EQ(back.pixelWidth(), 300);
    ASSERT_EQ(back.pixelHeight(), 200);
    EXPECT_TRUE(near(back.pixelAt(20, 100), c.left));
    EXPECT_TRUE(near(back.pixelAt(160, 100), c.middle));
    EXPECT_TRUE(near(back.pixelAt(280, 100), c.right));
    EXPECT_EQ(*jpeg, *DQImage::imageWithContentsOfFile(c.file).jpegData(0.98));
  }
}

// Files a photo never is give nothing, at once: missing, empty, a folder, a pipe, a picture cut
// short, one claiming 100000 × 100000 pixels, and formats photos do not come in.
TEST_F(ImageTest, APhotoFileThatIsNoPhotoGivesNoJpeg) {
  const std::string png = *DQImage::filled(8, 8, kRed).pngData();
  std::string bomb = png;
  const char dims[] = {0, 1, static_cast<char>(0x86), static_cast<char>(0xA0)};
  bomb.replace(16, 4, dims, 4);
  bomb.replace(20, 4, dims, 4);
  const std::string jpeg = *bands(300, 200, 100, 100).jpegData(0.9);
  const std::pair<const char*, std::string> files[] = {
      {"empty.jpg", ""},
      {"cut.jpg", jpeg.substr(0, jpeg.size() / 2)},
      {"bomb.png", bomb},
      {"drawing.svg", "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"10\" height=\"10\"/>"},
      {"raw.ppm", "P6\n10 10\n255\n" + std::string(300, 'a')},
  };
  for (const auto& [name, bytes] : files) {
    writeFile(root / name, bytes);
    EXPECT_FALSE(DQImage::jpegDataOfFile(root / name, 0.98)) << name;
  }
  EXPECT_FALSE(DQImage::jpegDataOfFile(root / "missing.jpg", 0.98));
  EXPECT_FALSE(DQImage::jpegDataOfFile(root, 0.98));
  const auto pipe = root / "pipe.jpg";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  EXPECT_FALSE(DQImage::jpegDataOfFile(pipe, 0.98));
}

TEST_F(ImageTest, PhotoIsRoundedCachedAndFallsBackToThePlaceholder) {
  DQImageUtil::setScreenScale(2);
  // No file: the rounded placeholder (80 points, radius 4, drawn at twice the pixels).
  DQImage first = DQImageUtil::photo(42);
  ASSERT_TRUE(first);
  EXPECT_EQ(first.pixelWidth(), 160);
  EXPECT_EQ(first.size(), (DQSize{80, 80}));
  EXPECT_EQ(first.pixelAt(0, 0) & 0xFF, 0u);        // the corner is cut away
  EXPECT_EQ(first.pixelAt(80, 80) & 0xFF, 0xFFu);   // the middle is opaque
  EXPECT_EQ(first.pixelAt(80, 0) & 0xFF, 0xFFu);    // the straight edge is kept

  // A file appearing later is not seen while the placeholder stays cached...
  writeFile(DQImageUtil::photoFile(42), *DQImage::filled(100, 100, kBlue).jpegData(0.9));
  EXPECT_EQ(DQImageUtil::photo(42).rep(), first.rep());
  // ...but the uncached look-up reads it, and so does photo() once the entry is dropped.
  EXPECT_EQ(DQImageUtil::photoWithoutCache(42).pixelWidth(), 200);
  DQImageCache::sharedCache().removeObjectForKey(42);
  DQImage fresh = DQImageUtil::photo(42);
  EXPECT_EQ(fresh.pixelWidth(), 200);
  EXPECT_TRUE(near(fresh.pixelAt(100, 100), kBlue));

  // Number 0 is the own photo.
  writeFile(root / "Library" / "inbox" / "myPhoto.jpg", *DQImage::filled(40, 40, kGreen).jpegData(0.9));
  DQImage mine = DQImageUtil::photo(0);
  EXPECT_EQ(mine.size(), (DQSize{40, 40}));
  EXPECT_TRUE(near(mine.pixelAt(40, 40), kGreen));

  // Groups get their own placeholder; a full photo is stretched to 376 points.
  EXPECT_NE(DQImageUtil::photoGroup(100000007).pixelAt(80, 80), first.pixelAt(80, 80));
  EXPECT_FALSE(DQImageUtil::extendPhoto(43));
  EXPECT_EQ(DQImageUtil::extendPhoto(42).pixelWidth(), 752);
  DQImage inSize = DQImageUtil::photoWithImageInSize(DQImage::filled(10, 10, kRed), {50, 30});
  EXPECT_EQ(inSize.pixelWidth(), 100);
  EXPECT_EQ(inSize.pixelHeight(), 60);
  EXPECT_EQ(inSize.pixelAt(0, 0) & 0xFF, 0u);
}

// Both PNG writers are lossless: every pixel, its transparency included, reads back as it was set.
TEST(DQImagePng, TheSmallAndTheQuickWriterKeepEveryPixel) {
  const int w = 97, h = 61;
  auto value = [](int x, int y) {
    return uint32_t((x * 5) & 255) << 24 | uint32_t((y * 7) & 255) << 16 | uint32_t((x * y) & 255) << 8 |
           uint32_t(1 + (x + y) % 255);
  };
  std::string px(size_t(w) * h * 4, '\0');
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int b = 0; b < 4; ++b) px[(size_t(y) * w + x) * 4 + b] = char((value(x, y) >> (24 - 8 * b)) & 255);
  const DQImage image = DQImage::fromRGBA(w, h, px);
  ASSERT_TRUE(image);
  const struct {
    const char* name;
    std::optional<std::string> png;
  } writers[] = {{"small", image.pngData()}, {"quick", image.quickPngData()}};
  for (const auto& writer : writers) {
    SCOPED_TRACE(writer.name);
    ASSERT_TRUE(writer.png);
    EXPECT_EQ(writer.png->compare(0, 8, "\x89PNG\r\n\x1a\n"), 0);
    const DQImage back = DQImage::imageWithData(*writer.png);
    ASSERT_TRUE(back);
    ASSERT_EQ(back.pixelWidth(), w);
    ASSERT_EQ(back.pixelHeight(), h);
    int wrong = 0;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) wrong += back.pixelAt(x, y) != value(x, y);
    EXPECT_EQ(wrong, 0);
  }
  EXPECT_FALSE(DQImage().quickPngData());
}

TEST(DQImageDecode, CorruptOrHostileDataFailsCleanly) {
  const std::string png = *DQImage::filled(8, 8, kRed).pngData();
  const std::string jpeg = *DQImage::filled(64, 64, kRed).jpegData(0.9);
  ASSERT_TRUE(DQImage::imageWithData(png));
  ASSERT_TRUE(DQImage::imageWithData(jpeg));

  // A PNG header that claims 100000 × 100000 pixels (a decompression bomb).
  std::string bomb = png;
  const char dims[] = {0, 1, static_cast<char>(0x86), static_cast<char>(0xA0)};
  bomb.replace(16, 4, dims, 4);
  bomb.replace(20, 4, dims, 4);
  std::string flipped = jpeg;
  for (size_t i = jpeg.size() / 3; i < jpeg.size(); i += 7) flipped[i] = static_cast<char>(flipped[i] ^ 0x5A);
  std::mt19937 rng(7);
  std::string noise(4096, '\0');
  for (auto& c : noise) c = static_cast<char>(rng());

  const std::string bad[] = {
      "",
      "hello",
      noise,
      jpeg.substr(0, jpeg.size() / 2),  // truncated
      png.substr(0, png.size() / 2),
      flipped,
      bomb,
      "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"10\" height=\"10\"/>",
      "P6\n10 10\n255\n" + std::string(300, 'a'),  // a format photos never come in
  };
  for (size_t i = 0; i < std::size(bad); ++i) {
    EXPECT_FALSE(DQImage::imageWithData(bad[i])) << "case " << i;
  }
  EXPECT_FALSE(DQImage::imageWithContentsOfFile("/nonexistent/photo.jpg"));
  EXPECT_FALSE(DQImage::fromRGBA(2, 2, "abc"));
}

}  // namespace
