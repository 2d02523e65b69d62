// The share window's picture as the WebRTC camera source sends it: the kit's rasterisation of the
// window fitted into the camera's size and turned into I420, and its refresh on the loop's clock.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "platform/clock.h"
#include "platform/run_loop.h"
#include "ui/view.h"
#include "ui/window.h"
#include "video/screen/window_capture.h"

namespace {

struct Yuv {
  int y, cb, cr;
};

// The I420 sample at (x, y) of a w × h picture.
Yuv sampleAt(const std::vector<uint8_t>& pic, int w, int h, int x, int y) {
  const size_t luma = static_cast<size_t>(w) * h;
  const size_t c = static_cast<size_t>(y / 2) * (w / 2) + x / 2;
  return {pic[static_cast<size_t>(y) * w + x], pic[luma + c], pic[luma + luma / 4 + c]};
}

std::shared_ptr<ui::View> filled(ui::Rect frame, ui::Color color) {
  auto v = std::make_shared<ui::View>(frame);
  v->setBackgroundColor(color);
  return v;
}

// BT.601 video range, integer form: red (255, 0, 0), blue (0, 0, 255), white, and the black
// of the borders.
constexpr Yuv kRed{81, 90, 239};
constexpr Yuv kBlue{40, 239, 110};
constexpr Yuv kWhite{235, 128, 128};
constexpr Yuv kBlack{16, 128, 128};

TEST(WindowCaptureTest, WindowFittedIntoTheCameraPicture) {
  // A 320 × 240 window: red left half, blue right half, a hidden green view over all of it.
  auto wide = std::make_shared<ui::Window>(ui::Rect(0, 0, 320, 240));
  wide->addSubview(filled(ui::Rect(0, 0, 160, 240), ui::Color::rgb(1, 0, 0)));
  wide->addSubview(filled(ui::Rect(160, 0, 160, 240), ui::Color::rgb(0, 0, 1)));
  auto hidden = filled(ui::Rect(0, 0, 320, 240), ui::Color::rgb(0, 1, 0));
  hidden->setHidden(true);
  wide->addSubview(hidden);
  // A 240 × 240 window with nothing on it (the kit's white ground): 480 × 480 in the middle of
  // 640 × 480, black bands of 80 columns each side.
  auto square = std::make_shared<ui::Window>(ui::Rect(0, 0, 240, 240));
  // A tall 120 × 240 window: fitted at 240 × 480, columns 200 to 439.
  auto tall = std::make_shared<ui::Window>(ui::Rect(0, 0, 120, 240));
  tall->addSubview(filled(ui::Rect(0, 0, 120, 120), ui::Color::rgb(0, 0, 1)));

  platform::ManualClock clock;
  platform::RunLoop loop{clock};
  struct Case {
    const char* name;
    std::shared_ptr<ui::Window> window;
    int w, h, x, y;
    Yuv expected;
  };
  const Case cases[] = {
      {"left half", wide, 640, 480, 100, 240, kRed},
      {"top left corner", wide, 640, 480, 0, 0, kRed},
      {"right half", wide, 640, 480, 500, 240, kBlue},
      {"bottom right corner", wide, 640, 480, 638, 478, kBlue},
      {"left half in HD", wide, 1280, 720, 300, 360, kRed},
      {"right half in HD", wide, 1280, 720, 1100, 10, kBlue},
      {"HD: the 4:3 window is centred, black at the left", wide, 1280, 720, 100, 360, kBlack},
      {"HD: black at the right", wide, 1280, 720, 1200, 360, kBlack},
      {"square: left band", square, 640, 480, 40, 240, kBlack},
      {"square: middle", square, 640, 480, 320, 240, kWhite},
      {"square: right band", square, 640, 480, 600, 240, kBlack},
      {"tall: blue top", tall, 640, 480, 320, 100, kBlue},
      {"tall: white bottom", tall, 640, 480, 320, 400, kWhite},
      {"tall: black left", tall, 640, 480, 150, 100, kBlack},
  };
  for (const auto& c : cases) {
    WindowCapture capture(c.window, loop);
    std::vector<uint8_t> pic(static_cast<size_t>(c.w) * c.h * 3 / 2, 0xAA);
    ASSERT_TRUE(windowPictureI420(*capture.hook(), c.w, c.h, pic.data())) << c.name;
    const Yuv got = sampleAt(pic, c.w, c.h, c.x, c.y);
    EXPECT_EQ(got.y, c.expected.y) << c.name;
    EXPECT_EQ(got.cb, c.expected.cb) << c.name;
    EXPECT_EQ(got.cr, c.expected.cr) << c.name;
  }
}

TEST(WindowCaptureTest, NoPictureLeavesTheFrameAlone) {
  MSShareWindow none{};
  std::vector<uint8_t> pic(640 * 480 * 3 / 2, 7);
  EXPECT_FALSE(windowPictureI420(none, 640, 480, pic.data()));
  MSShareWindow empty{[](void*, int*, int*, std::vector<uint8_t>*) { return false; }, nullptr};
  EXPECT_FALSE(windowPictureI420(empty, 640, 480, pic.data()));
  // A picture shorter than its size says.
  MSShareWindow shortShot{[](void*, int* w, int* h, std::vector<uint8_t>* rgbx) {
                            *w = 10;
                            *h = 10;
                            rgbx->assign(10, 0);
                            return true;
                          },
                          nullptr};
  EXPECT_FALSE(windowPictureI420(shortShot, 640, 480, pic.data()));
  EXPECT_EQ(pic[0], 7);
  EXPECT_EQ(pic.back(), 7);
}

TEST(WindowCaptureTest, PictureFollowsTheWindowOnEachRefresh) {
  platform::ManualClock clock;
  platform::RunLoop loop{clock};
  auto window = std::make_shared<ui::Window>(ui::Rect(0, 0, 320, 240));
  auto panel = filled(ui::Rect(0, 0, 320, 240), ui::Color::rgb(1, 0, 0));
  window->addSubview(panel);
  WindowCapture capture(window, loop);
  std::vector<uint8_t> pic(640 * 480 * 3 / 2);
  ASSERT_TRUE(windowPictureI420(*capture.hook(), 640, 480, pic.data()));
  EXPECT_EQ(sampleAt(pic, 640, 480, 320, 240).y, kRed.y);

  panel->setBackgroundColor(ui::Color::rgb(0, 0, 1));
  // Not yet: the window is drawn again only when the refresh comes.
  loop.advance(WindowCapture::kRefresh - std::chrono::milliseconds(1));
  ASSERT_TRUE(windowPictureI420(*capture.hook(), 640, 480, pic.data()));
  EXPECT_EQ(sampleAt(pic, 640, 480, 320, 240).y, kRed.y);
  loop.advance(std::chrono::milliseconds(1));
  ASSERT_TRUE(windowPictureI420(*capture.hook(), 640, 480, pic.data()));
  EXPECT_EQ(sampleAt(pic, 640, 480, 320, 240).y, kBlue.y);
  EXPECT_EQ(sampleAt(pic, 640, 480, 320, 240).cb, kBlue.cb);
}

}  // namespace
