// Picture sizes read from files: a file written again at the same path is measured again.
#include <gtest/gtest.h>

#include <unistd.h>

#include <array>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include "ui/canvas.h"
#include "ui/image_resources.h"

namespace {

namespace fs = std::filesystem;

class ImageFileSizes : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("zuna-image-sizes-" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // A grey-map picture (netpbm "P5"): a short text header, then one byte per pixel.
  static std::string greyMap(int w, int h) {
    return "P5\n" + std::to_string(w) + " " + std::to_string(h) + "\n255\n" + std::string(size_t(w) * h, '\x80');
  }
  static void write(const fs::path& p, const std::string& bytes) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << bytes;
  }
  static void expectSize(const fs::path& p, double w, double h, const char* what) {
    const ui::Size s = ui::ImageResources::sizeOfFile(p);
    EXPECT_EQ(s.width, w) << what;
    EXPECT_EQ(s.height, h) << what;
  }

  fs::path dir_;
};

TEST_F(ImageFileSizes, AFileWrittenAgainIsMeasuredAgain) {
  const fs::path photo = dir_ / "photo_7.pgm";
  write(photo, greyMap(30, 20));
  expectSize(photo, 30, 20, "first picture");
  expectSize(photo, 30, 20, "same picture, asked again");

  // In place, more bytes.
  write(photo, greyMap(64, 48));
  expectSize(photo, 64, 48, "rewritten larger");

  // In place, the same number of bytes (20 × 30 and 30 × 20 are both 600 pixels): only the time
  // of the change tells the files apart. Pictures saved within one tick of the file system's
  // clock carry the same time, so this one is dated a second later, as a later save would be.
  const auto before = fs::last_write_time(photo);
  write(photo, greyMap(30, 20));
  fs::last_write_time(photo, before + std::chrono::seconds(1));
  expectSize(photo, 30, 20, "rewritten, same length, later");
  write(photo, greyMap(20, 30));
  fs::last_write_time(photo, before + std::chrono::seconds(2));
  expectSize(photo, 20, 30, "rewritten, same length, later again");

  // Replaced by another file moved over it, with the same length and time as the one it replaces.
  const fs::path fresh = dir_ / "download.part";
  write(fresh, greyMap(30, 20));
  fs::last_write_time(fresh, fs::last_write_time(photo));
  fs::rename(fresh, photo);
  expectSize(photo, 30, 20, "replaced by rename");

  // Gone, then no picture, then a picture again.
  fs::remove(photo);
  expectSize(photo, 0, 0, "removed");
  write(photo, "not a picture at all");
  expectSize(photo, 0, 0, "not a picture");
  write(photo, greyMap(5, 9));
  expectSize(photo, 5, 9, "a picture again");
}

TEST_F(ImageFileSizes, PathsAreMeasuredApart) {
  const struct {
    const char* name;
    int w, h;
  } cases[] = {{"a.pgm", 1, 1}, {"b.pgm", 3, 7}, {"c.pgm", 120, 2}};
  for (const auto& c : cases) write(dir_ / c.name, greyMap(c.w, c.h));
  for (int round = 0; round < 2; ++round)
    for (const auto& c : cases) expectSize(dir_ / c.name, c.w, c.h, c.name);
  expectSize(dir_ / "missing.pgm", 0, 0, "missing");
  expectSize(dir_, 0, 0, "a folder");
}

}  // namespace

// A picture's packed bytes: R, G, B as kept (premultiplied by alpha), then an opaque byte.
TEST(PictureBytes, OpaqueRgbxKeepsEachPixelsColourInRowOrder) {
  const uint32_t pixels[2][3] = {{0xFF0000FF, 0x00FF00FF, 0x0000FFFF}, {0x0A141EFF, 0xC8643280, 0x00000000}};
  const ui::Picture p = ui::Picture::fromRgba(3, 2, [&](int x, int y) { return pixels[y][x]; });
  const std::vector<uint8_t> bytes = p.opaqueRgbx();
  ASSERT_EQ(bytes.size(), 3u * 2u * 4u);
  // Half-covered 200, 100, 50 is kept as 100, 50, 25 (give or take a step of rounding).
  const std::vector<std::array<int, 4>> expected = {{255, 0, 0, 255}, {0, 255, 0, 255}, {0, 0, 255, 255},
                                                    {10, 20, 30, 255}, {100, 50, 25, 255}, {0, 0, 0, 255}};
  for (size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(i);
    for (size_t c = 0; c < 4; ++c) EXPECT_NEAR(bytes[i * 4 + c], expected[i][c], 1);
  }
  EXPECT_TRUE(ui::Picture().opaqueRgbx().empty());
}
