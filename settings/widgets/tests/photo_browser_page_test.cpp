// The photo browser over picture files, opened by name as the console does.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "settings/widgets/photo_browser_page.h"
#include "settings/widgets/tests/widgets_test_support.h"
#include "ui/navigation_controller.h"
#include "ui/page_registry.h"

namespace {

class PhotoBrowserPage : public widgets_test::WidgetTest {
 protected:
  void SetUp() override {
    WidgetTest::SetUp();
    // The process id in the name keeps test runs at the same time out of each other's files.
    dir = std::filesystem::temp_directory_path() / ("zuna-photos-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
  }
  void TearDown() override {
    std::error_code ec;
    // With an error code, remove_all reports a failure there and does not throw out of TearDown.
    std::filesystem::remove_all(dir, ec);
    WidgetTest::TearDown();
  }
  // A PNG of |w| x |h| in one colour (0xRRGGBBAA).
  std::string png(const std::string& name, int w, int h, uint32_t rgba) {
    const auto path = dir / name;
    auto data = ui::Picture::fromRgba(w, h, [&](int, int) { return rgba; }).pngData();
    EXPECT_TRUE(data);
    // The stream is a temporary, closed at the end of this statement, so the file is complete when
    // its path is returned.
    std::ofstream(path, std::ios::binary) << *data;
    return path.string();
  }
  std::filesystem::path dir;
};

TEST_F(PhotoBrowserPage, ShowsTheFilesFromTheOneAskedForAndAnUnreadableOneEmpty) {
  const std::string red = png("red.png", 40, 30, 0xFF0000FF), blue = png("blue.png", 20, 20, 0x0000FFFF);
  const std::string broken = (dir / "broken.png").string();
  // This file exists but does not decode, so it keeps its place in the list and is shown empty.
  std::ofstream(broken) << "no picture";
  registerPhotoBrowserPage();
  window->setRootViewController(std::make_shared<ui::NavigationController>(std::make_shared<ui::ViewController>()));
  driver.settle();
  // The position after "at" counts from 1, so 3 opens index 2. An empty result means success.
  ASSERT_EQ(ui::PageRegistry::open("PhotoBrowser", {red, broken, blue, "at", "3"}), "");
  driver.settle();
  auto* browser = dynamic_cast<PhotoListBrowser*>(driver.topViewController());
  ASSERT_TRUE(browser);
  EXPECT_EQ(browser->currentIndex(), 2u);
  auto view = std::dynamic_pointer_cast<ui::ZoomingPhotoView>(driver.find("photo"));
  ASSERT_TRUE(view);
  EXPECT_EQ(view->visibleText(), "blue.png");
  const ui::Picture shown = view->shownPicture();
  ASSERT_EQ(shown.width(), 20);
  // The shown picture is read as ARGB, so opaque blue is 0xFF0000FF here, while png() took the
  // same blue as 0x0000FFFF in RGBA order.
  EXPECT_EQ(shown.argbAt(10, 10), 0xFF0000FFu);
  // The view found earlier is used again after each step, because the browser shows the next photo
  // in the same view.
  browser->showPreviousPhoto();
  EXPECT_EQ(view->visibleText(), "broken.png");
  EXPECT_TRUE(view->shownPicture().empty());
  browser->showPreviousPhoto();
  EXPECT_EQ(view->shownPicture().argbAt(0, 0), 0xFFFF0000u);
  // The chat pages' options: no arrows, no grid, closing by a swipe.
  EXPECT_FALSE(browser->displayNavArrows);
  EXPECT_FALSE(browser->enableGrid);
  EXPECT_TRUE(browser->enableSwipeToDismiss);

  // No file at all, a position below 1 and one that is not a number must each return an error
  // text.
  for (std::vector<std::string> bad : {std::vector<std::string>{}, {red, "at", "0"}, {red, "at", "x"}}) {
    EXPECT_NE(ui::PageRegistry::open("PhotoBrowser", bad), "");
  }
}

}  // namespace
