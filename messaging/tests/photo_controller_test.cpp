// The photo doodle editor: its frames on a phone and a tablet, Edit and Done (the drawing is not
// kept), and the bars as the pen, a colour, the eraser and a width are chosen.
#include <gtest/gtest.h>

#include "messaging/photo_controller.h"
#include "messaging/xd_eraser_view.h"
#include "photos/image_util.h"
#include "photos/tests/file_samples.h"
#include "messaging/tests/phone_stack.h"
#include "platform/device.h"
#include "platform/run_loop.h"
#include "ui/driver.h"
#include "ui/navigation_controller.h"
#include "ui/page_registry.h"
#include "ui/window.h"

namespace photo_controller {

// These tests drive the photo editor by its buttons, inside a navigation stack in a 375 by 667
// phone window, and read back its frames, canvas and modes. Each test gets a fresh 30 by 20 PNG on
// disk; openEditor pushes the page first, then gives it the photo and settles, and the later taps
// rely on that. The frame test needs no stack and builds a bare page for each device. The device
// state is shared by the whole process, so it is set before a page loads and put back at the end.
class PhotoEditor : public ::testing::Test {
 protected:
  void SetUp() override {
    messaging_test::showPhoneStack(window, home, nav);
    // The process id keeps two test runs on one machine from writing and deleting the same
    // directory.
    dir = std::filesystem::temp_directory_path() / ("photo-editor-" + std::to_string(::getpid()));
    photo = file_samples::write(dir / "photo.png", DQImage::filled(30, 20, 0x336699ff).pngData().value_or(""));
  }
  void TearDown() override {
    // Queued work runs while the editor and window are still held; only then are they released.
    platform::RunLoop::main().runPending();
    editor.reset();
    window.reset();
    // FramesFollowTheDevice ends on the tablet, and the next test must not inherit that.
    platform::Device::setState(platform::Device::phone());
    // With an error code, a directory that can't be removed doesn't throw out of the teardown.
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
  void openEditor() {
    editor = std::make_shared<PhotoController>();
    nav->pushViewController(editor, false);
    editor->setPhoto(photo);
    driver.settle();
  }
  std::shared_ptr<ui::Window> window;
  std::shared_ptr<ui::ViewController> home;
  std::shared_ptr<ui::NavigationController> nav;
  std::shared_ptr<PhotoController> editor;
  std::filesystem::path dir, photo;
  ui::Driver driver;
};

TEST_F(PhotoEditor, FramesFollowTheDevice) {
  struct Case {
    const char* name;
    platform::Device::State state;
    ui::Rect black, image;
  } cases[] = {
      {"phone", platform::Device::phone(), ui::Rect(0, 0, 375, 667), ui::Rect(20, 20, 335, 563)},
      // A tablet answers in landscape: 1024 × 768, 310 points left for the side.
      {"tablet", platform::Device::tablet(), ui::Rect(0, 0, 714, 768), ui::Rect(0, 0, 714, 768)},
  };
  // The state is set before the page is built, as the frames are worked out from it. On the phone
  // the picture is inset 20 points at each side, 375 - 40 = 335; on the tablet the width is 1024 -
  // 310 = 714 and the picture fills the black view.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    platform::Device::setState(c.state);
    PhotoController page;
    page.loadViewIfNeeded();
    EXPECT_EQ(page.blackView().frame(), c.black);
    EXPECT_EQ(page.blackView().backgroundColor(), ui::Color::black());
    EXPECT_EQ(page.scrollImage().frame(), c.black);
    EXPECT_EQ(page.imageView().frame(), c.image);
    EXPECT_EQ(page.viewForZoomingInScrollView(), &page.imageView());
    EXPECT_EQ(page.minimumZoomScale(), 1);
    EXPECT_EQ(page.maximumZoomScale(), 3);
  }
}

TEST_F(PhotoEditor, EditLaysACanvasAndDoneDiscardsTheDrawing) {
  openEditor();
  EXPECT_EQ(editor->imageView().image().size, (ui::Size{30, 20}));
  EXPECT_EQ(editor->editTitle(), "Edit");
  // "Done" right after "Edit" leaves the photo as it was.
  ASSERT_TRUE(driver.tap("photo.edit"));
  EXPECT_EQ(editor->editTitle(), "Done");
  ASSERT_TRUE(driver.tap("photo.edit"));
  EXPECT_FALSE(editor->qur());
  EXPECT_EQ(editor->imageView().image().size, (ui::Size{30, 20}));

  ASSERT_TRUE(driver.tap("photo.edit"));
  // This copy of the pointer is used again after Done, to see that the canvas has left its
  // superview.
  auto canvas = editor->qur();
  ASSERT_TRUE(canvas);
  EXPECT_EQ(canvas->drawingMode(), 1);
  EXPECT_EQ(canvas->frame(), editor->view()->bounds());
  EXPECT_EQ(editor->view()->subviews().back(), canvas);
  // The bar is the bottom 50 points: 667 - 50 = 617. Its two 50-point buttons leave 375 - 100 =
  // 275, split into three equal gaps of about 91.67, so the pen starts after one gap and the
  // eraser after two gaps and a button, at about 233.33.
  EXPECT_EQ(editor->bars().tools->frame(), ui::Rect(0, 617, 375, 50));
  EXPECT_EQ(editor->bars().pen->frame(), ui::Rect(275.0 / 3, 0, 50, 50));
  EXPECT_EQ(editor->bars().eraser->frame(), ui::Rect(2 * 275.0 / 3 + 50, 0, 50, 50));
  // A real stroke gives the canvas an image, so the next Done has a drawing to throw away.
  canvas->touchesBegan(ui::Point{10, 10});
  canvas->touchesEnded(ui::Point{100, 100});
  EXPECT_TRUE(canvas->viewImage());
  ASSERT_TRUE(driver.tap("photo.edit"));
  EXPECT_FALSE(canvas->superview());
  // A new Edit starts with an empty canvas.
  ASSERT_TRUE(driver.tap("photo.edit"));
  ASSERT_TRUE(editor->qur());
  EXPECT_FALSE(editor->qur()->viewImage());
}

TEST_F(PhotoEditor, TheBarsMoveAndTheModesFollowTheChoices) {
  openEditor();
  ASSERT_TRUE(driver.tap("photo.edit"));
  const double H = 667;
  // Until a colour is chosen the pen has none of its own.
  EXPECT_FALSE(editor->qur()->selectedColor());
  // The three y values are the tops of the tools, colours and widths bars after the tap: 667 is
  // just below the screen, 617 the bottom row, 567 the row above an open bar. The steps share one
  // editor, so each starts where the last one ended. Opening a bar does not change the mode:
  // "photo.eraser" stays in mode 1 until a width is tapped, and "photo.pen" stays in mode 2 until
  // a colour is.
  struct Step {
    const char* tap;
    double tool, colour, width;
    int mode;
    long size;
  } steps[] = {
      {"photo.pen", H - 100, H - 50, H, 1, 0},        {"color.red", H - 50, H, H, 1, 0},
      {"photo.eraser", H - 100, H, H - 50, 1, 0},     {"eraser.xiaoyuan", H - 50, H, H, 2, 5},
      {"photo.eraser", H - 100, H, H - 50, 2, 5},     {"eraser.zhongyuan", H - 50, H, H, 2, 25},
      {"photo.eraser", H - 100, H, H - 50, 2, 25},    {"eraser.dayuan", H - 50, H, H, 2, 50},
      {"photo.pen", H - 100, H - 50, H, 2, 50},       {"color.blue", H - 50, H, H, 1, 50},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.tap);
    ASSERT_TRUE(driver.tap(s.tap));
    EXPECT_EQ(editor->bars().tools->frame().y(), s.tool);
    EXPECT_EQ(editor->bars().colours->frame().y(), s.colour);
    EXPECT_EQ(editor->bars().widths->frame().y(), s.width);
    EXPECT_EQ(editor->qur()->drawingMode(), s.mode);
    // The size is compared in mode 2 only; the sizes listed with mode 1 are not checked.
    if (s.mode == 2) EXPECT_EQ(editor->qur()->size(), s.size);
  }
  EXPECT_EQ(editor->qur()->selectedColor(), ui::Color::rgb(0, 0, 1));
}

TEST_F(PhotoEditor, ThePageOpensOnlyOverAPicture) {
  registerPhotoControllerPages();
  // An empty string means the page opened; a refusal returns some text.
  EXPECT_EQ(ui::PageRegistry::open("PhotoController", {photo.string()}), "");
  auto* shown = dynamic_cast<PhotoController*>(driver.topViewController());
  ASSERT_TRUE(shown);
  EXPECT_EQ(shown->imageView().image().name, photo.string());
  // The name ends in .png but the bytes are plain text, so the refusal must come from the content
  // and not the extension.
  const auto text = file_samples::write(dir / "no.png", "no picture");
  EXPECT_NE(ui::PageRegistry::open("PhotoController", {text.string()}), "");
  EXPECT_NE(ui::PageRegistry::open("PhotoController", {}), "");
}

}  // namespace photo_controller
