// The video rooms' share window as the program wires it: "File" shows the file manager browsing
// the files of Documents without a menu, "PhotoGallery" the photo grid of quarter-width squares;
// leaving either page ends the sharing through the notification the page posts. Stopped services
// leave plain pages.
#include <gtest/gtest.h>

#include <fstream>

#include "app/tests/app_delegate_test_support.h"
#include "app/video_call_view_wiring.h"
#include "groups/collection_view_controller.h"
#include "home/file_manager_board.h"
#include "platform/device.h"
#include "platform/paths.h"
#include "store/preference.h"
#include "ui/navigation_controller.h"
#include "ui/shared_alerts.h"
#include "video/ard_video_call_view.h"

namespace {

using app_test::AppTest;

// Runs the real wiring against a phone-sized window. The makers it installs are static state of
// ARDVideoCallView, so TearDown has to take them out or a later test would get these pages too.
class VideoCallViewWiring : public AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    platform::Device::setState(platform::Device::phone());
    // The grid's item size is computed from the main screen's width, so the 93-point squares
    // expected below depend on this 375.
    ui::Screen::main().setBounds(ui::Rect(0, 0, 375, 667));
    std::filesystem::create_directories(platform::Paths::documents());
    // Two files, of which the file page may list just the PDF; the text file shows that the list
    // is filtered and is not a plain folder listing.
    std::ofstream(platform::Paths::documents() / "notes.pdf") << "notes";
    std::ofstream(platform::Paths::documents() / "readme.txt") << "not a user file";
    installVideoCallViewWiring();
    window = std::make_shared<ui::Window>(ui::Rect(0, 0, 375, 667));
    window->setRootViewController(std::make_shared<ui::ViewController>());
    window->makeKeyAndVisible();
    view = ARDVideoCallView::create(ui::Rect(), true);
    view->setFrame(ui::Rect(0, 0, 375, 667));
    window->rootViewController()->view()->addSubview(view);
  }
  // The view and window are released before the last main-loop turn, so work they leave queued
  // runs while the application fixture still stands. The preference is cleared because sharing
  // writes it to the store, which outlives the view.
  void TearDown() override {
    removeVideoCallViewWiring();
    view.reset();
    window.reset();
    platform::RunLoop::main().runPending();
    Preference::writeBoolWithVal("webrtcSreenShare", false);
    AppTest::TearDown();
  }
  // The page the share window shows on top.
  ui::ViewController* sharedPage() {
    // Null when nothing is shared or the window's root is not a navigation controller. The pointer
    // is borrowed from the navigation stack, so it must not be used once sharing has ended.
    if (!view->shareWindow()) return nullptr;
    auto nav = std::dynamic_pointer_cast<ui::NavigationController>(view->shareWindow()->rootViewController());
    return nav ? nav->topViewController().get() : nullptr;
  }
  std::shared_ptr<ui::Window> window;
  std::shared_ptr<ARDVideoCallView> view;
};

TEST_F(VideoCallViewWiring, FileChoiceBrowsesDocumentsAndItsBackButtonEndsSharing) {
  view->webrtcDidBtnAction(ui::localizedText("File"));
  auto* board = dynamic_cast<FileManagerBoard*>(sharedPage());
  ASSERT_NE(board, nullptr);
  EXPECT_TRUE(board->noMenu());
  EXPECT_EQ(board->ShareArray(), (std::vector<std::string>{"notes.pdf"}));
  board->loadViewIfNeeded();
  board->didLeftBarButtonTouched();
  // The notification gets its main-loop turn here, before the sharing state is read.
  platform::RunLoop::main().runPending();
  EXPECT_FALSE(view->isSharingScreen());
  EXPECT_FALSE(Preference::readBool("webrtcSreenShare"));
}

TEST_F(VideoCallViewWiring, PhotoChoiceShowsQuarterWidthSquaresAndLeavingEndsSharing) {
  view->webrtcDidBtnAction(ui::localizedText("PhotoGallery"));
  auto* grid = dynamic_cast<CollectionViewController*>(sharedPage());
  ASSERT_NE(grid, nullptr);
  grid->loadViewIfNeeded();
  // (375 - 3) / 4 = 93 points, 1 apart, no insets.
  const auto& layout = grid->collectionView().layout();
  // Four squares and three gaps fill the row exactly: 4 * 93 + 3 * 1 = 375.
  EXPECT_EQ(layout.itemSize, (ui::Size{93, 93}));
  EXPECT_EQ(layout.minimumLineSpacing, 1);
  EXPECT_EQ(layout.minimumInteritemSpacing, 1);
  EXPECT_EQ(layout.sectionInset, ui::EdgeInsets{});
  grid->popFileNotification();
  platform::RunLoop::main().runPending();
  EXPECT_FALSE(view->isSharingScreen());

  // With the makers gone the same choice must still open a page, but no longer the program's grid.
  removeVideoCallViewWiring();
  view->webrtcDidBtnAction(ui::localizedText("PhotoGallery"));
  ASSERT_NE(sharedPage(), nullptr);
  EXPECT_EQ(dynamic_cast<CollectionViewController*>(sharedPage()), nullptr);
}

}  // namespace
