// The drawing canvas, its colour bar, the doodle page and the window raster, each picture read
// back from its PNG by libvips.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include <stdlib.h>
#include <unistd.h>

#include "photos/image_util.h"
#include "settings/widgets/canvas_views.h"
#include "ui/canvas.h"
#include "widgets_test_support.h"

namespace {

// The picture as libvips decodes its PNG: pixels as 0xRRGGBBAA.
DQImage readBack(const ui::Picture& p) {
  // A picture that yields no PNG comes back as an empty image, so a test's ASSERT_TRUE on it stops
  // before any pixel is read.
  auto png = p.pngData();
  if (!png) return {};
  return DQImage::imageWithData(*png);
}

// Alpha is the lowest byte of 0xRRGGBBAA: opaque blue, 0x0000FFFF, gives 0xFF.
uint32_t alphaOf(uint32_t rgba) { return rgba & 0xFF; }

// Pixels with any ink (alpha above 0).
int inked(const DQImage& img) {
  int n = 0;
  // Each comparison adds 0 or 1. An image without pixels also counts 0, so a test that expects no
  // ink must first check that there is an image.
  for (int y = 0; y < img.pixelHeight(); ++y)
    for (int x = 0; x < img.pixelWidth(); ++x) n += alphaOf(img.pixelAt(x, y)) > 0;
  return n;
}

class CanvasTest : public widgets_test::WidgetTest {
 protected:
  // The view sits at the window's origin, so the points of a stroke are also the pixel coordinates
  // read back later.
  std::shared_ptr<quartView> canvas(double w = 40, double h = 40) {
    auto c = std::make_shared<quartView>(ui::Rect(0, 0, w, h));
    window->addSubview(c);
    return c;
  }
  // The first point begins the touch, the last ends it and those between are moves: three points
  // send one move, two send none. The list must not be empty, because front() and back() need an
  // element.
  void stroke(quartView& c, std::vector<ui::Point> points) {
    c.touchesBegan(points.front());
    for (size_t i = 1; i + 1 < points.size(); ++i) c.touchesMoved(points[i]);
    c.touchesEnded(points.back());
  }
};

TEST_F(CanvasTest, StartsIdleAndClearAndDrawsNothingInModeZero) {
  auto c = canvas();
  EXPECT_EQ(c->drawingMode(), 0);
  EXPECT_FALSE(c->selectedColor());
  EXPECT_EQ(c->size(), 0);
  EXPECT_EQ(c->backgroundColor(), ui::Color::clear());
  // The mode is still 0 here. The touch is tracked, as currentPoint shows below, but no image is
  // made.
  stroke(*c, {{5, 5}, {30, 30}});
  EXPECT_FALSE(c->viewImage());
  EXPECT_EQ(c->currentPoint(), (ui::Point{30, 30}));
  c->setDrawingMode(1);
  // initialize() puts the mode and the previous point back to zero, yet it picks red, while a
  // newly built canvas has no colour at all.
  c->initialize();
  EXPECT_EQ(c->drawingMode(), 0);
  EXPECT_EQ(c->previousPoint(), (ui::Point{0, 0}));
  EXPECT_EQ(c->selectedColor(), ui::Color::redColor());
}

TEST_F(CanvasTest, ATouchThatEndsWhereItBeganDrawsARoundDotThreePointsAcross) {
  auto c = canvas();
  c->setDrawingMode(1);  // no colour picked yet: black
  stroke(*c, {{20, 20}, {20, 20}});
  DQImage img = readBack(c->viewImage());
  ASSERT_TRUE(img);
  EXPECT_EQ(img.pixelWidth(), 40);
  EXPECT_EQ(img.pixelHeight(), 40);
  // The dot's middle pixels are fully black; 2 points away from the centre there is nothing.
  EXPECT_EQ(img.pixelAt(19, 19), 0x000000FFu);
  EXPECT_EQ(img.pixelAt(20, 20), 0x000000FFu);
  // The centre (20, 20) is the corner shared by pixels 19 and 20. Pixel 22 starts 2 points to its
  // right and pixel 17 ends 2 points to its left, both beyond the radius of 1.5.
  for (auto [x, y] : {std::pair{22, 19}, {17, 19}, {19, 22}, {19, 17}}) EXPECT_EQ(img.pixelAt(x, y), 0u) << x << "," << y;
  // A disc of radius 1.5 centred on a pixel corner touches a 4 × 4 block at most.
  const int n = inked(img);
  // The four pixels round the corner are the least possible: their far corners lie about 1.41 from
  // the centre, inside the radius of 1.5.
  EXPECT_GE(n, 4);
  EXPECT_LE(n, 16);
}

TEST_F(CanvasTest, InkLiesAlongThePathOnlyInThePickedColour) {
  auto c = canvas(60, 40);
  c->setDrawingMode(1);
  c->setSelectedColor(ui::Color::rgb(0, 0, 1));
  stroke(*c, {{10, 20}, {30, 20}, {50, 20}});
  DQImage img = readBack(c->viewImage());
  ASSERT_TRUE(img);
  // A 3-point line centred on y 20 covers 18.5 to 21.5, so rows 19 and 20 are full. The columns
  // stop at 49 because the path ends at x 50.
  for (int x = 10; x < 50; ++x) {
    EXPECT_EQ(img.pixelAt(x, 19), 0x0000FFFFu) << x;
    EXPECT_EQ(img.pixelAt(x, 20), 0x0000FFFFu) << x;
  }
  for (int y = 0; y < 40; ++y) {
    // Rows 18 and 21 are half covered and the round ends reach past the path, so these four rows
    // are left out and the others must be blank.
    if (y >= 18 && y <= 21) continue;
    // ASSERT leaves the test at the first stray pixel, where EXPECT could report up to 36 × 60 of
    // them.
    for (int x = 0; x < 60; ++x) ASSERT_EQ(alphaOf(img.pixelAt(x, y)), 0u) << x << "," << y;
  }
}

TEST_F(CanvasTest, ErasingAnEmptyCanvasLeavesItEmptyAndThePenStaysThreeWide) {
  auto c = canvas();
  c->setDrawingMode(2);
  c->setSize(25);
  stroke(*c, {{0, 0}, {40, 40}});
  DQImage empty = readBack(c->viewImage());
  // Erasing still produces a picture, only one without ink. Without this check a missing picture
  // would pass the count of 0 as well.
  ASSERT_TRUE(empty);
  EXPECT_EQ(inked(empty), 0);

  // Ink, then the widest eraser across part of it, then the pen again.
  c->setDrawingMode(1);
  c->setSelectedColor(ui::Color::black());
  stroke(*c, {{0, 10}, {40, 10}});
  c->setDrawingMode(2);
  c->setSize(50);
  stroke(*c, {{0, 30}, {10, 30}});  // a 50-point brush reaches 25 points from its path
  DQImage erased = readBack(c->viewImage());
  // The point (5, 10) lies 20 points above the eraser's path, within its reach of 25. The point
  // (39, 10) is about 35 from the path's end at (10, 30), so its ink stays.
  EXPECT_EQ(alphaOf(erased.pixelAt(5, 10)), 0u);
  EXPECT_EQ(erased.pixelAt(39, 10), 0x000000FFu);
  // The size is still 50 from the eraser. The rows checked below show that the pen ignores it.
  c->setDrawingMode(1);
  stroke(*c, {{0, 30}, {40, 30}});
  DQImage img = readBack(c->viewImage());
  // A 3-point line centred on y 30 covers rows 29 and 30 fully, 28 and 31 half, nothing beyond.
  const int x = 38;
  EXPECT_EQ(alphaOf(img.pixelAt(x, 27)), 0u);
  // (Cairo's antialiasing gives the half-covered rows about half: together one full row.)
  const int top = static_cast<int>(alphaOf(img.pixelAt(x, 28))), bottom = static_cast<int>(alphaOf(img.pixelAt(x, 31)));
  // Each half-covered row may be off by 24, but their sum by only 4, so a line that is slightly
  // shifted still passes while one of another width does not.
  EXPECT_NEAR(top, 128, 24);
  EXPECT_NEAR(bottom, 128, 24);
  EXPECT_NEAR(top + bottom, 255, 4);
  EXPECT_EQ(alphaOf(img.pixelAt(x, 29)), 255u);
  EXPECT_EQ(alphaOf(img.pixelAt(x, 30)), 255u);
  EXPECT_EQ(alphaOf(img.pixelAt(x, 32)), 0u);
}

TEST_F(CanvasTest, DropsPointsThatAreNotFiniteAndClampsTheOthers) {
  auto c = canvas();
  c->setDrawingMode(1);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // Neither point is finite, so nothing is left to draw and no image comes into being.
  stroke(*c, {{nan, 5}, {inf, 5}});
  EXPECT_FALSE(c->viewImage());
  // From far outside on the left to the middle: the ink starts at the left edge.
  stroke(*c, {{-1000, 20}, {20, 20}});
  DQImage img = readBack(c->viewImage());
  ASSERT_TRUE(img);
  EXPECT_EQ(img.pixelAt(0, 20), 0x000000FFu);
  EXPECT_EQ(img.pixelAt(10, 20), 0x000000FFu);
  // The stroke ends at x 20, so x 30 must stay blank: clamping the far point must not stretch the
  // line to the right.
  EXPECT_EQ(alphaOf(img.pixelAt(30, 20)), 0u);
}

TEST_F(CanvasTest, TheCanvasIsAtMost4096PointsASide) {
  auto c = canvas(5000, 10);
  c->setDrawingMode(1);
  // Both points lie inside the 4096 limit, so the stroke is an ordinary one near the right edge.
  // Only the width is cut, from 5000; the height of 10 is kept.
  stroke(*c, {{4090, 5}, {4095, 5}});
  EXPECT_EQ(c->viewImage().width(), 4096);
  EXPECT_EQ(c->viewImage().height(), 10);
}

// Notes the background colour of each button reported, in order, since that background is how a
// button carries its colour.
struct ColorPicks : ColorViewDelegate {
  std::vector<std::optional<ui::Color>> picked;
  void didClickSelectedColorBtn(ui::Button& b) override { picked.push_back(b.backgroundColor()); }
};

TEST_F(CanvasTest, TheColourBarHasNineButtonsBlackFirst) {
  auto bar = std::make_shared<ColorView>(ui::Rect(0, 617, 360, 50));
  ColorPicks picks;
  bar->setDelegate(&picks);
  window->addSubview(bar);
  EXPECT_EQ(bar->backgroundColor(), ui::Color::rgb(1, 0.856, 0.514));
  ASSERT_EQ(bar->subviews().size(), 9u);
  const ui::Color expected[] = {{0, 0, 0, 1}, {1, 0, 0, 1}, {0, 0, 1, 1}, {0, 1, 0, 1}, {1, 1, 0, 1},
                                {1, 0.5, 0, 1}, {0.5, 0.5, 0.5, 1}, {0.5, 0, 0.5, 1}, {0.6, 0.4, 0.2, 1}};
  for (size_t i = 0; i < 9; ++i) {
    auto b = std::dynamic_pointer_cast<ui::Button>(bar->subviews()[i]);
    ASSERT_TRUE(b);
    // Frames are relative to the bar, hence y 0 and not 617. Nine buttons of 40 fill its width of
    // 360 exactly.
    EXPECT_EQ(b->frame(), ui::Rect(40.0 * static_cast<double>(i), 0, 40, 50)) << i;
    EXPECT_EQ(b->backgroundColor(), expected[i]) << i;
  }
  // No button has been tapped yet: colorBtn() is simply the last one in the bar.
  EXPECT_EQ(bar->colorBtn(), bar->subviews().back());
  ASSERT_TRUE(driver.tap("color.blue"));
  ASSERT_TRUE(driver.tap("color.black"));
  EXPECT_EQ(picks.picked, (std::vector<std::optional<ui::Color>>{ui::Color::rgb(0, 0, 1), ui::Color::black()}));
}

class DoodleTest : public CanvasTest {
 protected:
  // Without an argument the page opens with no picture under the canvas. The driver settles before
  // a test asks for the canvas or taps a button.
  void open(std::filesystem::path picture = {}) {
    page = std::make_shared<DoodlePage>(picture);
    window->setRootViewController(page);
    driver.settle();
  }
  std::shared_ptr<DoodlePage> page;
};

TEST_F(DoodleTest, ThePageSetsThePenAndTheEraserFromItsButtons) {
  open();
  auto c = page->canvas();
  EXPECT_EQ(c->frame(), ui::Rect(0, 0, 375, 667));
  // The page starts with the pen, unlike a bare canvas, which starts in mode 0 and draws nothing.
  EXPECT_EQ(c->drawingMode(), 1);
  ASSERT_TRUE(driver.tap("eraser25"));
  EXPECT_EQ(c->drawingMode(), 2);
  EXPECT_EQ(c->size(), 25);
  ASSERT_TRUE(driver.tap("color.red"));
  EXPECT_EQ(c->drawingMode(), 1);
  EXPECT_EQ(c->selectedColor(), ui::Color::rgb(1, 0, 0));
  // Picking a colour goes back to the pen but leaves the eraser's size as it was.
  EXPECT_EQ(c->size(), 25);
}

TEST_F(DoodleTest, ErasingNeverReachesThePictureUnderTheCanvas) {
  std::string tmpl = ::testing::TempDir() + "zuna-doodle-XXXXXX.png";
  // The 4 is the length of the ".png" suffix after the Xs. mkstemps replaces the Xs in the string
  // itself, so tmpl is the real path from here on.
  int fd = ::mkstemps(tmpl.data(), 4);
  ASSERT_GE(fd, 0);
  // The picture is as large as the page's canvas, 375 × 667, so a point on the canvas and a pixel
  // of the saved picture have the same coordinates.
  std::string png = DQImage::filled(375, 667, 0x20C060FF).pngData().value();
  ASSERT_EQ(::write(fd, png.data(), png.size()), static_cast<ssize_t>(png.size()));
  ::close(fd);
  open(tmpl);
  auto c = page->canvas();
  stroke(*c, {{100, 100}, {200, 100}});
  ASSERT_TRUE(driver.tap("eraser50"));
  // A dot of the 50-point eraser at x 150 clears x 125 to 175, so the ink at 110 survives.
  stroke(*c, {{150, 100}, {150, 100}});
  DQImage saved = readBack(page->savedPicture());
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved.pixelAt(110, 100), 0x000000FFu);  // ink left of the rubbed place
  EXPECT_EQ(saved.pixelAt(150, 100), 0x20C060FFu);  // rubbed out: the picture shows again
  EXPECT_EQ(saved.pixelAt(300, 300), 0x20C060FFu);
  std::filesystem::remove(tmpl);
}

TEST_F(CanvasTest, TheWindowRasterFillsFramesWithTheirColours) {
  window->setFrame(ui::Rect(0, 0, 100, 80));
  auto box = std::make_shared<ui::View>(ui::Rect(10, 10, 30, 20));
  box->setBackgroundColor(ui::Color::rgb(1, 0, 0));
  // A frame of (5, 5) inside the box at (10, 10) lands at (15, 15) in the window, so pixel (16,
  // 16) is blue.
  auto inner = std::make_shared<ui::View>(ui::Rect(5, 5, 10, 10));
  inner->setBackgroundColor(ui::Color::rgb(0, 0, 1));
  box->addSubview(inner);
  auto hidden = std::make_shared<ui::View>(ui::Rect(60, 10, 30, 30));
  hidden->setBackgroundColor(ui::Color::black());
  hidden->setHidden(true);
  window->addSubview(box);
  window->addSubview(hidden);
  // The canvas is added last and covers the whole window. Its clear background lets the box below
  // show through.
  auto c = canvas(100, 80);
  c->setDrawingMode(1);
  stroke(*c, {{50, 60}, {90, 60}});
  DQImage img = readBack(ui::rasterizeWindow(*window));
  ASSERT_TRUE(img);
  EXPECT_EQ(img.pixelWidth(), 100);
  EXPECT_EQ(img.pixelAt(11, 11), 0xFF0000FFu);
  EXPECT_EQ(img.pixelAt(16, 16), 0x0000FFFFu);  // the subview in its superview's place
  // The box spans x 10 to 40, so x 41 is just outside and shows white.
  EXPECT_EQ(img.pixelAt(41, 11), 0xFFFFFFFFu);
  EXPECT_EQ(img.pixelAt(70, 20), 0xFFFFFFFFu);  // hidden: not drawn
  EXPECT_EQ(img.pixelAt(70, 60), 0x000000FFu);  // the canvas's ink
}

}  // namespace
