// The profile photo viewer: fitting and zoom limits, the save panel's timing, saving to the photo
// library (and a failed save), and the full-size photo that replaces the small one only when it
// decodes.
#include <cstdlib>
#include <fstream>

#include "contacts/qr_code.h"
#include "contacts/viewer_board.h"
#include "platform/paths.h"
#include "service/tests/page_test_support.h"
#include "service/tests/receive_test_support.h"
#include "ui/driver.h"
#include "ui/navigation_controller.h"
#include "ui/window.h"

namespace {

namespace fs = std::filesystem;

TEST(ViewerZoom, TheWholePictureShowsAtTheStart) {
  struct Case { ui::Size picture, view; double zoom; } cases[] = {
      {{100, 50}, {320, 417}, 3.2},   // wider than the view: the width fills it
      {{300, 834}, {320, 417}, 0.5},  // taller: the height fills it
      {{703, 703}, {703, 703}, 1},
  };
  for (const auto& c : cases) EXPECT_DOUBLE_EQ(ViewerBoard::fittingZoom(c.picture, c.view), c.zoom);
}

class ViewerTest : public page_test::PageTest<receive_test::ReceiveTest> {
 protected:
  ViewerTest() : PageTest(ui::Rect(0, 0, 320, 480), true) {}
  void SetUp() override {
    PageTest::SetUp();
    library = platform::Paths::documents() / "library";
    ::setenv("ZUNA_PHOTO_LIBRARY", library.c_str(), 1);
    fs::create_directories(platform::Paths::inbox());
  }
  void TearDown() override {
    ::unsetenv("ZUNA_PHOTO_LIBRARY");
    PageTest::TearDown();
  }
  fs::path picture(const std::string& name, int w, int h) {
    qrcode::GreyPicture p{w, h, std::vector<uint8_t>(size_t(w) * size_t(h), 128)};
    const fs::path path = platform::Paths::inbox() / name;
    EXPECT_EQ(qrcode::writePng(p, path), "");
    return path;
  }
  std::shared_ptr<ViewerBoard> open(const fs::path& file, bool noToolbar) {
    auto v = std::make_shared<ViewerBoard>();
    v->setFilePath(file);
    v->setNoToolbar(noToolbar);
    nav->pushViewController(v, false);
    driver.settle();
    return v;
  }
  std::string notice(ViewerBoard& v) {
    auto n = v.view()->viewWithTag(ViewerBoard::kNoticeTag);
    if (!n || n->subviews().empty()) return "(none)";
    auto label = std::dynamic_pointer_cast<ui::Label>(n->subviews().front());
    return label ? label->text() : "(none)";
  }

  fs::path library;
};

TEST_F(ViewerTest, APictureFitsTheViewAndZoomsUpToFive) {
  auto v = open(picture("small.png", 100, 50), true);
  ASSERT_TRUE(v->scrollView());
  EXPECT_EQ(v->scrollView()->frame(), ui::Rect(0, 0, 320, 417));
  EXPECT_DOUBLE_EQ(v->minimumZoomScale(), 3.2);
  EXPECT_DOUBLE_EQ(v->zoomScale(), 3.2);
  auto* pinch = [&]() -> ui::PinchGestureRecognizer* {
    for (const auto& g : v->scrollView()->gestureRecognizers())
      if (auto* p = dynamic_cast<ui::PinchGestureRecognizer*>(g.get())) return p;
    return nullptr;
  }();
  ASSERT_TRUE(pinch);
  ASSERT_TRUE(pinch->simulatePinch({1, 1.5, 3}));
  EXPECT_DOUBLE_EQ(v->zoomScale(), 5);
  ASSERT_TRUE(pinch->simulatePinch({1, 0.1}));
  EXPECT_DOUBLE_EQ(v->zoomScale(), 3.2);
  // Without the panel, taps do nothing.
  v->singleTap();
  EXPECT_FALSE(v->isclick);
  EXPECT_FALSE(v->view()->viewWithTag(ViewerBoard::kPanelTag));
}

TEST_F(ViewerTest, TheSavePanelShowsOnceAndHidesThreeSecondsAfterTheFirstTap) {
  auto v = open(picture("p.png", 40, 40), false);
  auto panel = v->view()->viewWithTag(ViewerBoard::kPanelTag);
  ASSERT_TRUE(panel);
  EXPECT_EQ(panel->alpha(), 0);
  v->singleTap();
  platform::RunLoop::main().advance(std::chrono::seconds(2));
  v->singleTap();  // ignored while shown
  EXPECT_EQ(panel->alpha(), 1);
  platform::RunLoop::main().advance(std::chrono::seconds(1));
  driver.settle();
  EXPECT_FALSE(v->isclick);
  EXPECT_EQ(panel->alpha(), 0);
}

TEST_F(ViewerTest, SavingCopiesThePictureAndAFailureSaysSo) {
  const auto file = picture("photo_5.png", 40, 40);
  auto v = open(file, false);
  v->savePhotoInAlbum();
  EXPECT_EQ(notice(*v), "Saved to the photo library");
  EXPECT_TRUE(fs::exists(library / "photo_5.png"));
  v->savePhotoInAlbum();  // a second copy does not overwrite the first
  EXPECT_TRUE(fs::exists(library / "photo_5-1.png"));
  // The notice fades 0.6 s later.
  platform::RunLoop::main().advance(std::chrono::milliseconds(600));
  driver.settle();
  EXPECT_FALSE(v->view()->viewWithTag(ViewerBoard::kNoticeTag));
  // A library that cannot be written: an error, not "saved".
  fs::remove_all(library);
  std::ofstream(library) << "a file in the way";
  v->savePhotoInAlbum();
  EXPECT_EQ(notice(*v), "The picture could not be saved");
}

TEST_F(ViewerTest, TheFullSizePhotoReplacesTheSmallOneOnlyWhenItDecodes) {
  const auto small = picture("photo_7.jpg", 40, 20);
  auto v = std::make_shared<ViewerBoard>();
  v->setFilePath(small);
  v->setNoToolbar(true);
  v->setCurrentUserIdx(7);
  nav->pushViewController(v, false);
  driver.settle();
  EXPECT_EQ(v->filePath(), small);
  ASSERT_TRUE(v->scrollView());
  // A full-size file that is no picture: the small one stays.
  const auto big = platform::Paths::inbox() / "photo_7b.jpg";
  std::ofstream(big) << "broken";
  v->showIfReadable(big);
  EXPECT_EQ(v->filePath(), small);
  ASSERT_TRUE(v->scrollView());
  // One that decodes takes its place.
  picture("photo_7b.jpg", 400, 200);
  v->showIfReadable(big);
  EXPECT_EQ(v->filePath(), big);
  EXPECT_DOUBLE_EQ(v->minimumZoomScale(), 0.8);
  // A missing picture leaves the screen black.
  v->showImage(platform::Paths::inbox() / "none.png");
  EXPECT_FALSE(v->scrollView());
}

}  // namespace
