// The photo picker's grid layout, its ticking cell and the paged preview over picture files.
#include <gtest/gtest.h>

#include <fstream>

#include "messaging/album_cells.h"
#include "photos/image_util.h"
#include "platform/device.h"
#include "platform/run_loop.h"
#include "ui/animation.h"
#include "ui/driver.h"
#include "ui/navigation_controller.h"
#include "ui/window.h"

namespace album_cells {

// Checks the item size of the picker's grid on four screens, the tick state of one cell, and the
// preview's pages over files on disk. The layout cases set the device state before they make a
// layout. The cell test drives one cell through a run of steps, each starting where the last one
// ended. The preview tests write their files to a temporary folder, show the controller in a
// window and settle it before they look at a page.
struct ScreenCase {
  const char* name;
  platform::DeviceIdiom idiom;
  float width, height;
  double screenWidth;  // a tablet's screen width is its longer side
  double side;         // (screen width − 15) / 4, a tablet first leaving 320 points
};

class AlbumLayout : public ::testing::TestWithParam<ScreenCase> {
 protected:
  // The device state is shared by the whole process, so a tablet case would otherwise change the
  // screen for the tests that follow.
  void TearDown() override { platform::Device::setState(platform::Device::phone()); }
};

TEST_P(AlbumLayout, FourColumnsWithFivePointGaps) {
  const auto& c = GetParam();
  auto state = platform::Device::phone();
  state.idiom = c.idiom;
  state.bounds = {c.width, c.height};
  // Set before the layout is made, so that its constructor and prepareLayout both see this case's
  // screen.
  platform::Device::setState(state);
  MQAlbumCellLayout layout;
  layout.prepareLayout();
  // For the 375-point phone (375 − 15) / 4 = 90; for the 1024-point tablet (1024 − 320 − 15) / 4 =
  // 172.25.
  EXPECT_DOUBLE_EQ(layout.itemSize.width, c.side);
  EXPECT_DOUBLE_EQ(layout.itemSize.height, c.side);
  EXPECT_EQ(layout.minimumInteritemSpacing, 5);
  EXPECT_EQ(layout.minimumLineSpacing, 5);
  // Four items and three gaps fill the grid's width exactly.
  const double grid = c.idiom == platform::DeviceIdiom::Tablet ? c.screenWidth - 320 : c.screenWidth;
  // On the 768-point tablet 4 × 108.25 + 15 = 448, which is 768 − 320.
  EXPECT_DOUBLE_EQ(4 * layout.itemSize.width + 3 * 5, grid);
}

// One tablet is wider than tall (768 x 576) and the other taller than wide (768 x 1024), so the
// cases fail if the layout simply takes the width or simply the height.
INSTANTIATE_TEST_SUITE_P(Screens, AlbumLayout,
                         ::testing::Values(ScreenCase{"phone320", platform::DeviceIdiom::Phone, 320, 568, 320, 76.25},
                                           ScreenCase{"phone375", platform::DeviceIdiom::Phone, 375, 667, 375, 90},
                                           ScreenCase{"tablet768", platform::DeviceIdiom::Tablet, 768, 576, 768, 108.25},
                                           ScreenCase{"tablet1024", platform::DeviceIdiom::Tablet, 768, 1024, 1024, 172.25}),
                         [](const auto& info) { return std::string(info.param.name); });

// What can be seen of a tick; true means visible, the reverse of isHidden().
struct Shown {
  bool veil, back, check;
};

// Mind the names: the veil over the photo is checkView, while backView is the layer that belongs
// to the mark.
Shown shown(MQAlbumCollectionViewCell& cell) {
  return {!cell.checkView().isHidden(), !cell.backView().isHidden(), !cell.checkImage().isHidden()};
}

// Counts over the whole record since the last reset, so the pops in the steps below are running
// totals and not numbers per step.
size_t showAnimations() {
  size_t n = 0;
  for (const auto& a : ui::Animations::recorded())
    if (a.kind.rfind("SHOW", 0) == 0) ++n;
  return n;
}

TEST(AlbumCell, TickingShowsTheVeilAndTheMarkAndOnlyTheAnimatedTickPops) {
  ui::Animations::resetForTesting();
  MQAlbumCollectionViewCell cell(ui::Rect(0, 0, 90, 90));
  // The cell stands in no window, so its layout is run by hand before the frames are read.
  cell.layoutSubviews();
  // Back to front: photo, veil, the mark's layer.
  const auto& subviews = cell.contentView().subviews();
  // An ASSERT, because the next lines index the three subviews and must not run with fewer.
  ASSERT_EQ(subviews.size(), 3u);
  EXPECT_EQ(subviews[0].get(), &cell.photoView());
  EXPECT_EQ(subviews[1].get(), &cell.checkView());
  EXPECT_EQ(subviews[2].get(), &cell.backView());
  // The mark is 31 points wide and sits 4 points from the right and top edges: 90 − 31 − 4 = 55.
  EXPECT_EQ(cell.checkImage().frame(), ui::Rect(55, 4, 31, 31));
  EXPECT_EQ(cell.photoView().frame(), ui::Rect(0, 0, 90, 90));
  EXPECT_EQ(cell.checkView().backgroundColor(), ui::Color::white(0.5));
  EXPECT_EQ(cell.photoView().contentMode(), ui::ContentMode::ScaleAspectFill);
  EXPECT_TRUE(cell.photoView().clipsToBounds());

  // The order of the steps matters. The first untick meets a cell that was never ticked, and the
  // second one undoes the plain tick, so that the animated tick starts from an unticked cell
  // again.
  struct Step {
    const char* what;
    std::function<void()> act;
    Shown expected;
    size_t pops;
  } steps[] = {
      {"unticked deSelected changes nothing", [&] { cell.deSelected(); }, {false, false, false}, 0},
      {"tick without animation", [&] { cell.didSelectedWithAnimation(false); }, {true, true, true}, 0},
      {"untick", [&] { cell.deSelected(); }, {false, false, false}, 0},
      {"tick with animation", [&] { cell.didSelectedWithAnimation(true); }, {true, true, true}, 1},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.what);
    s.act();
    const Shown now = shown(cell);
    EXPECT_EQ(now.veil, s.expected.veil);
    EXPECT_EQ(now.back, s.expected.back);
    EXPECT_EQ(now.check, s.expected.check);
    EXPECT_EQ(showAnimations(), s.pops);
  }
  // The mark keeps its normal size after popping.
  EXPECT_EQ(cell.checkImage().frame().size, (ui::Size{31, 31}));
}

class AlbumPreview : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test runs that go on at the same time out of each other's folder.
    dir = std::filesystem::temp_directory_path() / ("album_preview_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
  }
  void TearDown() override {
    // With an error code remove_all does not throw, so a failed removal does not fail the test.
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
  // Writes a real PNG of one colour and returns its full path, the form setAssetList takes.
  std::filesystem::path picture(const std::string& name, int w, int h) {
    auto png = DQImage::filled(w, h, 0x3366ccff).pngData();
    EXPECT_TRUE(png);
    const auto p = dir / name;
    std::ofstream(p, std::ios::binary) << *png;
    return p;
  }
  // The queued work of the main loop runs first, so that what it puts on the screen is settled by
  // the driver in the same call.
  void settle() {
    platform::RunLoop::main().runPending();
    driver.settle();
  }
  std::filesystem::path dir;
  ui::Driver driver;
};

TEST_F(AlbumPreview, OnePagePerPictureAndAnyTapCloses) {
  auto window = std::make_shared<ui::Window>(ui::Rect(0, 0, 375, 667));
  auto root = std::make_shared<ui::ViewController>();
  window->setRootViewController(root);
  window->makeKeyAndVisible();
  // tapped is the row of the page that gets the tap: the only page in the first case, the last of
  // three in the second.
  struct Case {
    std::vector<std::filesystem::path> files;
    int tapped;
  } cases[] = {
      {{picture("one.png", 40, 30)}, 0},
      {{picture("a.png", 20, 10), picture("b.png", 10, 20), picture("c.png", 5, 5)}, 2},
  };
  // Both cases present over the same root, so the preview of the first must really have closed
  // before the second can be shown.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.files.size());
    auto preview = std::make_shared<MQPreviewViewController>();
    preview->setAssetList(c.files);
    root->present(preview, true);
    settle();
    EXPECT_TRUE(preview->prefersStatusBarHidden());
    auto& pages = *preview->collectionView();
    EXPECT_EQ(pages.numberOfItemsInSection(0), static_cast<int>(c.files.size()));
    EXPECT_TRUE(pages.pagingEnabled());
    // An item is as large as the window, so one page holds one picture.
    EXPECT_EQ(pages.layout().itemSize, (ui::Size{375, 667}));
    // The first page shows the first picture at its own size, fitted.
    auto first = std::dynamic_pointer_cast<MQPreviewCollectionViewCell>(pages.cellForItemAtIndexPath({0, 0}));
    ASSERT_TRUE(first);
    EXPECT_EQ(first->photoView().image().name, c.files[0].string());
    EXPECT_EQ(first->photoView().contentMode(), ui::ContentMode::ScaleAspectFit);
    EXPECT_EQ(root->presentedViewController(), preview);
    ASSERT_TRUE(pages.tapItemAtIndexPath({0, c.tapped}));
    settle();
    EXPECT_EQ(root->presentedViewController(), nullptr);
  }
}

TEST_F(AlbumPreview, APageOfAFileThatIsNoPictureShowsNothing) {
  const auto bad = dir / "bad.png";
  // The file starts with the eight bytes of a PNG signature and has the right extension, so only
  // decoding it can tell that it is no picture. The page must still get its cell, with an empty
  // image.
  std::ofstream(bad, std::ios::binary) << "\x89PNG\r\n\x1a\n not really";
  auto window = std::make_shared<ui::Window>(ui::Rect(0, 0, 375, 667));
  auto preview = std::make_shared<MQPreviewViewController>();
  preview->setAssetList({bad});
  window->setRootViewController(preview);
  window->makeKeyAndVisible();
  settle();
  auto cell = std::dynamic_pointer_cast<MQPreviewCollectionViewCell>(preview->collectionView()->cellForItemAtIndexPath({0, 0}));
  ASSERT_TRUE(cell);
  EXPECT_TRUE(cell->photoView().image().empty());
}

}  // namespace album_cells
