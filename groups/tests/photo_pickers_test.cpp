// The picker's tool bar (badge, buttons, pop on the clock) and the share window's photo grid
// (access asked once and kept, the closing notifications by setting).
#include <gtest/gtest.h>

#include <fstream>

#include "groups/collection_view_controller.h"
#include "groups/timeline_composer.h"
#include "messaging/mq_album_table_view_controller.h"
#include "messaging/mq_tool_bar.h"
#include "messaging/photo_controller.h"
#include "platform/paths.h"
#include "service/tests/service_test_support.h"
#include "ui/animation.h"
#include "groups/tests/shown_navigation.h"
#include "ui/driver.h"
#include "ui/navigation_controller.h"
#include "ui/shared_alerts.h"
#include "ui/window.h"

namespace {

// Each test gets its own photo library below the temporary home, announced through an environment
// variable, and a navigation to push pages on.
class PhotoPickersTest : public service_test::ServiceTest {
 protected:
  void SetUp() override {
    ServiceTest::SetUp();
    // The record of animations is shared by the whole process, and the first test counts its
    // entries from zero.
    ui::Animations::resetForTesting();
    library = home / "Library" / "Photos";
    ::setenv("ZUNA_PHOTO_LIBRARY", library.c_str(), 1);
    shown = std::make_unique<ShownNavigation>();
    nav = shown->nav;
  }
  // The asker set by a test captures that test's local variables by reference, so it has to be
  // taken out before another test could call it. The pages go first, while the library is still
  // configured.
  void TearDown() override {
    shown.reset();
    CollectionViewController::setAccessAsker(nullptr);
    ::unsetenv("ZUNA_PHOTO_LIBRARY");
    ServiceTest::TearDown();
  }
  // Writes n pictures at the top level and one more inside the album "Trip", which the share grid
  // must leave out. Numbering from 10 keeps the names two digits long, so they sort in the order
  // they were made. The content is no real image; the tests go by file names.
  void pictures(int n) {
    std::filesystem::create_directories(library / "Trip");
    for (int i = 0; i < n; ++i) std::ofstream(library / ("r" + std::to_string(10 + i) + ".jpg")) << "x";
    std::ofstream(library / "Trip" / "t.jpg") << "x";
  }
  std::filesystem::path library;
  std::unique_ptr<ShownNavigation> shown;
  std::shared_ptr<ui::NavigationController> nav;
  ui::Driver driver;
};

TEST_F(PhotoPickersTest, BadgeFollowsTheSelectionAndPopsOnTheClock) {
  MQToolBar bar(ui::Rect(0, 559, 375, 44));
  struct Step {
    bool select;
    long count;
    bool badgeShown;
    bool enabled;
    std::string title;
    // The total so far, not the number for this step. Going down to 0 hides the badge without a
    // new pop, so the count stays at 3 and the hidden badge keeps its title "1".
    size_t pops;
  } steps[] = {
      {true, 1, true, true, "1", 1},
      {true, 2, true, true, "2", 2},
      {false, 1, true, true, "1", 3},
      {false, 0, false, false, "1", 3},
  };
  // All steps act on the same bar, so each row starts from the state the row before it left.
  for (const auto& s : steps) {
    SCOPED_TRACE(s.count);
    if (s.select) {
      bar.didSelectWithCollectionViewCellCount(s.count);
    } else {
      bar.deSelectWithCollectionViewCellCount(s.count);
    }
    EXPECT_EQ(!bar.numberButton().isHidden(), s.badgeShown);
    EXPECT_EQ(bar.previewButton().isEnabled(), s.enabled);
    EXPECT_EQ(bar.finishButton().isEnabled(), s.enabled);
    EXPECT_EQ(bar.numberButton().titleForState(ui::ControlStateSelected).value_or(""), s.title);
    EXPECT_EQ(ui::Animations::recorded().size(), s.pops);
  }
  // The pops run on the clock: still running until it moves past their length.
  EXPECT_EQ(ui::Animations::running().size(), 3u);
  // The fixture's clock moves only when told to. The run loop then has to turn once for the
  // animations to notice that their time is over.
  clock->advance(std::chrono::milliseconds(300));
  platform::RunLoop::main().runPending();
  EXPECT_TRUE(ui::Animations::running().empty());
  EXPECT_EQ(bar.previewButton().frame(), ui::Rect(0, 0, 60, 44));
  // The bar is 375 wide: the finish button starts at 321 and ends at 365, leaving 10 at the right
  // edge.
  EXPECT_EQ(bar.finishButton().frame(), ui::Rect(375 - 54, 0, 44, 44));
}

TEST_F(PhotoPickersTest, ShareGridClosesWithTheNotificationOfItsWindow) {
  pictures(3);
  struct Case {
    bool videoCall;
    bool cancel;
    std::string posted;
  } cases[] = {{true, true, "webrtcSreenShare"},
               {false, true, "fileBtnAction"},
               {true, false, "webrtcSreenPopFileDismiss"},
               {false, false, "fileBtnDismiss"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.posted);
    // Written before the grid is made, as this setting decides which pair of notifications it
    // uses.
    Preference::writeBoolWithVal("webrtcSreenShare", c.videoCall);
    std::vector<std::string> heard;
    auto& center = platform::NotificationCenter::defaultCenter();
    // Declared inside the loop, so the observers are removed before heard goes away and the next
    // case hears just its own notification.
    std::vector<platform::ScopedObserver> observers;
    for (const char* n : {"webrtcSreenShare", "fileBtnAction", "webrtcSreenPopFileDismiss", "fileBtnDismiss"})
      observers.emplace_back(center, center.addObserver(n, [&heard, n](const auto&) { heard.push_back(n); }));
    ui::CollectionViewFlowLayout layout;
    layout.itemSize = {100, 100};
    auto grid = std::make_shared<CollectionViewController>(layout);
    nav->pushViewController(grid, false);
    driver.settle();
    // Three and not four: the picture in "Trip" is not shown.
    EXPECT_EQ(grid->resultArray().size(), 3u);
    if (c.cancel) {
      grid->popSelf();
    } else {
      center.post("popFileNotification");
    }
    // Comparing the whole list also shows that none of the other three names was posted. It is
    // checked before settle(), so the notification has to go out during the call itself.
    EXPECT_EQ(heard, std::vector<std::string>{c.posted});
    driver.settle();
    EXPECT_NE(nav->topViewController(), grid);
  }
}

TEST_F(PhotoPickersTest, ShareGridAsksForAccessOnceAndKeepsTheAnswer) {
  pictures(2);
  int asked = 0;
  bool grant = false;
  // This asker answers within the call, so the grid knows the result as soon as the page has
  // settled.
  CollectionViewController::setAccessAsker([&](std::function<void(bool)> answer) {
    ++asked;
    answer(grant);
  });
  // The first round asks and is refused; the second has to stay empty on the stored refusal,
  // without asking again.
  for (int round = 0; round < 2; ++round) {
    auto grid = std::make_shared<CollectionViewController>();
    nav->pushViewController(grid, false);
    driver.settle();
    EXPECT_TRUE(grid->resultArray().empty());
    nav->popToRootViewController(false);
  }
  EXPECT_EQ(asked, 1);
  // Granted on a fresh device: the camera roll, not the albums' pictures; a tap opens the photo.
  Preference::writeStringWithVal("photoLibraryAccess", std::nullopt);
  grant = true;
  auto grid = std::make_shared<CollectionViewController>();
  nav->pushViewController(grid, false);
  driver.settle();
  // With the stored answer cleared, the grid asks once more, which brings the total from 1 to 2.
  EXPECT_EQ(asked, 2);
  ASSERT_EQ(grid->resultArray().size(), 2u);
  EXPECT_EQ(grid->resultArray()[0].filename(), "r10.jpg");
  // Item 1 is the second picture, r11.jpg, which the opened page must show.
  grid->collectionViewDidSelectItemAtIndexPath(grid->collectionView(), {0, 1});
  driver.settle();
  auto page = std::dynamic_pointer_cast<PhotoController>(nav->topViewController());
  ASSERT_TRUE(page);
  EXPECT_EQ(std::filesystem::path(page->imageView().image().name).filename(), "r11.jpg");
}

TEST_F(PhotoPickersTest, TheComposersPhotosAreReplacedByAtMostNinePicked) {
  std::filesystem::create_directories(library / "Trip");
  for (int i = 0; i < 10; ++i) std::ofstream(library / "Trip" / ("t" + std::to_string(i) + ".jpg")) << "x";
  auto composer = std::make_shared<RRSendMessageViewController>();
  // A photo from elsewhere, to tell replacing from adding: had it been kept, there would be 10 in
  // the end instead of 9.
  composer->selectedPhotos = {"/old/a.jpg"};
  nav->pushViewController(composer, false);
  driver.settle();
  int refreshed = 0;
  // What covers the navigation when the composer hears of its new photos.
  std::vector<std::string> coverWhenRefreshed;
  auto& center = platform::NotificationCenter::defaultCenter();
  // The indicator is gone again by the time the tap has settled, so it is recorded at the moment
  // of the notification. The strings are copied, as the overlay itself does not last.
  platform::ScopedObserver watch(center, center.addObserver("refreshrrsendVC", [&](const auto&) {
    ++refreshed;
    if (auto hud = ProgressOverlay::overlayOn(nav->view().get()))
      coverWhenRefreshed = {hud->labelText(), hud->detailsText(), hud->dimmed() ? "dimmed" : "clear"};
  }));
  ASSERT_TRUE(driver.tap("addPhoto"));
  driver.settle();
  ASSERT_TRUE(driver.selectRow("albums", {0, 0}));
  driver.settle();
  auto picker = std::dynamic_pointer_cast<MQAlbumCollectionViewController>(nav->topViewController());
  ASSERT_TRUE(picker);
  // All ten taps are accepted and the badge shows 10; the limit is applied when the user presses
  // done.
  for (int i = 0; i < 10; ++i) ASSERT_TRUE(picker->collectionView().tapItemAtIndexPath({0, i}));
  EXPECT_EQ(picker->toolBar().numberButton().titleForState(ui::ControlStateSelected).value_or(""), "10");
  // Ten: the limit popup with 9; nothing handed back, the picker stays.
  ASSERT_TRUE(driver.tap("pickerDone"));
  driver.settle();
  auto alert = GRAlertView::current();
  ASSERT_TRUE(alert);
  EXPECT_EQ(alert->message(), ui::localizedFormat("selectedLimit", "9"));
  EXPECT_EQ(alert->style(), 3);
  EXPECT_EQ(nav->topViewController(), picker);
  EXPECT_EQ(refreshed, 0);
  EXPECT_FALSE(ProgressOverlay::overlayOn(nav->view().get()));
  alert->pressButton(0);
  // Nine: they replace the composer's photos, "refreshrrsendVC" is posted, the composer is on top.
  ASSERT_TRUE(picker->collectionView().tapItemAtIndexPath({0, 4}));
  ASSERT_TRUE(driver.tap("pickerDone"));
  driver.settle();
  EXPECT_EQ(nav->topViewController(), composer);
  EXPECT_EQ(refreshed, 1);
  // The dimmed "Loading" indicator covered the hand-over and is gone after it.
  EXPECT_EQ(coverWhenRefreshed, (std::vector<std::string>{"Loading...", "", "dimmed"}));
  EXPECT_FALSE(ProgressOverlay::overlayOn(nav->view().get()));
  ASSERT_EQ(composer->selectedPhotos.size(), 9u);
  EXPECT_EQ(composer->selectedPhotos[0].filename(), "t0.jpg");
  // Item 4 was tapped a second time and so deselected. The rest close up: t0 to t3 keep positions
  // 0 to 3, and t5 moves to position 4.
  EXPECT_EQ(composer->selectedPhotos[4].filename(), "t5.jpg");
  EXPECT_EQ(composer->photosCollection->numberOfItemsInSection(0), 9);
}

}  // namespace
