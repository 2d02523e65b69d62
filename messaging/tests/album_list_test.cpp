// The photo album list over the library folder: albums by number of pictures, the picker's
// ticked pictures passed on to the list's delegate (or nowhere without one); the picker's grid,
// its check marks and its preview.
#include <fstream>

#include "messaging/album_cells.h"
#include "messaging/mq_album_table_view_controller.h"
#include "store/preference.h"
#include "platform/paths.h"
#include "service/tests/receive_test_support.h"
#include "ui/driver.h"
#include "ui/navigation_controller.h"
#include "ui/shared_alerts.h"
#include "ui/window.h"

namespace {

// Builds small photo libraries on disk and walks the album list, the picker and its preview
// through a navigation controller in a window. SetUp points an environment variable at the library
// folder, and the tests fill that folder before they push the list page. After a push or a
// selection the driver is settled before a test depends on the outcome. Ticked files go from the
// picker's done() to the delegate of the list page beneath it.
class AlbumListTest : public receive_test::ReceiveTest {
 protected:
  void SetUp() override {
    ReceiveTest::SetUp();
    // Only the path is set here. The folder appears with the first call of pictures(), so a test
    // can begin without a library.
    library = platform::Paths::root() / "PhotoLibrary";
    ::setenv("ZUNA_PHOTO_LIBRARY", library.c_str(), 1);
    window = std::make_shared<ui::Window>(ui::Rect(0, 0, 375, 667));
    nav = std::make_shared<ui::NavigationController>(std::make_shared<ui::ViewController>());
    window->setRootViewController(nav);
    window->makeKeyAndVisible();
  }
  void TearDown() override {
    ::unsetenv("ZUNA_PHOTO_LIBRARY");
    // The window goes first and the pending work runs after it, while the base fixture's state
    // still stands.
    window.reset();
    platform::RunLoop::main().runPending();
    ReceiveTest::TearDown();
  }
  // Numbering from 100 keeps three digits for up to 900 pictures, so the order of names is the
  // order of numbers; p10 would sort before p9. The files hold a single letter, so they serve for
  // lists and ticks but not for decoding.
  void pictures(const std::filesystem::path& folder, int n) {
    std::filesystem::create_directories(folder);
    for (int i = 0; i < n; ++i) std::ofstream(folder / ("p" + std::to_string(100 + i) + ".jpg")) << "x";
  }
  std::filesystem::path library;
  std::shared_ptr<ui::Window> window;
  std::shared_ptr<ui::NavigationController> nav;
  ui::Driver driver;
};

TEST_F(AlbumListTest, AlbumsComeMostPicturesFirst) {
  // No library folder (as photo access refused): an empty list under its title.
  auto empty = std::make_shared<MQAlbumTableViewController>();
  nav->pushViewController(empty, false);
  driver.settle();
  EXPECT_EQ(empty->title(), "照片");
  EXPECT_TRUE(empty->groupList().empty());
  nav->popToRootViewController(false);

  // The counts are chosen so that only sorting by them passes: by name the order would be Camera
  // Roll, Cats, Trips.
  pictures(library / "Trips", 120);
  pictures(library / "Cats", 3);
  // Pictures that lie directly in the library folder make up the album "Camera Roll".
  pictures(library, 40);
  // Were the two text files counted, the albums would show 41 and 4 instead of 40 and 3.
  std::ofstream(library / "notes.txt") << "not a picture";
  std::ofstream(library / "Cats" / "readme") << "not a picture";
  auto page = std::make_shared<MQAlbumTableViewController>();
  nav->pushViewController(page, false);
  driver.settle();
  std::vector<std::pair<std::string, size_t>> got;
  for (const auto& a : page->groupList()) got.emplace_back(a.name, a.pictures.size());
  EXPECT_EQ(got, (std::vector<std::pair<std::string, size_t>>{{"Trips", 120}, {"Camera Roll", 40}, {"Cats", 3}}));
  // Row 1 is the second largest album, Camera Roll, so its detail text is that album's count.
  auto row = page->tableView().cellForRowAtIndexPath({0, 1});
  ASSERT_TRUE(row);
  EXPECT_EQ(row->detailTextLabel()->text(), "40");
  EXPECT_EQ(page->tableViewHeightForRowAtIndexPath(page->tableView(), {0, 0}), 66);
}

TEST_F(AlbumListTest, TheTickedPicturesGoToTheListsDelegateOrNowhere) {
  pictures(library / "Cats", 3);
  // The same taps run with and without a delegate; without one, done() must still lead back to the
  // list.
  for (bool withDelegate : {true, false}) {
    SCOPED_TRACE(withDelegate);
    // One entry for each call of the delegate, so the comparison below also shows that it was
    // called exactly once.
    std::vector<std::vector<std::string>> sent;
    auto page = std::make_shared<MQAlbumTableViewController>();
    if (withDelegate)
      page->setDelegate([&](const std::vector<std::filesystem::path>& p) {
        // Handed over under the waiting indicator.
        EXPECT_TRUE(ProgressOverlay::overlayOn(nav->view().get()));
        std::vector<std::string> names;
        for (const auto& f : p) names.push_back(f.filename().string());
        sent.push_back(names);
      });
    nav->pushViewController(page, false);
    driver.settle();
    ASSERT_TRUE(driver.selectRow("albums", {0, 0}));
    auto picker = std::dynamic_pointer_cast<MQAlbumCollectionViewController>(nav->topViewController());
    ASSERT_TRUE(picker);
    // The taps go to rows 2, 0, 1 and 1. Row 1 ends unticked, and the other two arrive as p100.jpg
    // and p102.jpg: the album's order, not the order of the taps.
    ASSERT_TRUE(picker->collectionView().tapItemAtIndexPath({0, 2}));
    ASSERT_TRUE(picker->collectionView().tapItemAtIndexPath({0, 0}));
    ASSERT_TRUE(picker->collectionView().tapItemAtIndexPath({0, 1}));
    ASSERT_TRUE(picker->collectionView().tapItemAtIndexPath({0, 1}));  // ticked, then not
    picker->done();
    driver.settle();
    EXPECT_EQ(nav->topViewController(), page);
    // The indicator that covered the delegate's call must be gone again, and it may not linger in
    // the round without a delegate either.
    EXPECT_FALSE(ProgressOverlay::overlayOn(nav->view().get()));
    if (withDelegate) EXPECT_EQ(sent, (std::vector<std::vector<std::string>>{{"p100.jpg", "p102.jpg"}}));
    else EXPECT_TRUE(sent.empty());
    // Back to the root, so that the next round pushes its page on a stack without this one.
    nav->popToRootViewController(false);
    driver.settle();
  }
}

TEST_F(AlbumListTest, TheGridShowsTheNewestTicksWithMarksAndPreviewsTheTicked) {
  pictures(library / "Trip", 30);
  auto page = std::make_shared<MQAlbumTableViewController>();
  nav->pushViewController(page, false);
  driver.settle();
  ASSERT_TRUE(driver.selectRow("albums", {0, 0}));
  driver.settle();
  auto picker = std::dynamic_pointer_cast<MQAlbumCollectionViewController>(nav->topViewController());
  ASSERT_TRUE(picker);
  auto& grid = picker->collectionView();
  // Four columns, 5 points apart, above the 44-point tool bar; 8 rows of 30 pictures, the last in view.
  const double W = Preference::screenWidth(), H = Preference::screenHeight();
  const double side = (W - 15) / 4;
  // The grid ends where the tool bar begins, at H − 108; the bar then ends 64 points above H.
  EXPECT_EQ(grid.frame(), ui::Rect(0, 0, W, H - 108));
  // With four columns item 5 is the second item of the second line, so it lies one side and one
  // gap from the left and from the top.
  EXPECT_EQ(grid.frameForItemAtIndexPath({0, 5}), ui::Rect(side + 5, side + 5, side, side));
  // Seven lines hold 28 pictures, so 30 need an eighth. Eight sides and seven gaps less the grid's
  // own height is the farthest it can scroll.
  EXPECT_DOUBLE_EQ(grid.contentOffset().y, 8 * side + 7 * 5 - (H - 108));
  EXPECT_EQ(picker->toolBar().frame(), ui::Rect(0, H - 108, W, 44));
  // A row without a cell counts as unmarked, so a mark can be proved only for a row the grid has a
  // cell for.
  auto marked = [&](int row) {
    auto cell = std::dynamic_pointer_cast<MQAlbumCollectionViewCell>(grid.cellForItemAtIndexPath({0, row}));
    return cell && !cell->checkView().isHidden();
  };
  // A tap toggles its row and the ticks carry over from step to step: 29, 27 and 28 are ticked in
  // turn, then unticked in the same order. With the last one gone the preview button must go off.
  struct Step {
    int tap;
    std::vector<int> ticked;  // rows, in the album's order
    bool previewEnabled;
  } steps[] = {{29, {29}, true}, {27, {27, 29}, true}, {28, {27, 28, 29}, true},
               {29, {27, 28}, true}, {27, {28}, true}, {28, {}, false}};
  for (const auto& step : steps) {
    SCOPED_TRACE(step.tap);
    ASSERT_TRUE(grid.tapItemAtIndexPath({0, step.tap}));
    std::vector<std::filesystem::path> want;
    // Row r is the file numbered 100 + r, so row 27 stands for p127.jpg.
    for (int r : step.ticked) want.push_back(library / "Trip" / ("p" + std::to_string(100 + r) + ".jpg"));
    EXPECT_EQ(picker->ticked(), want);
    // Row 26 is not tapped in these steps, so it must stay unmarked while its neighbours change.
    for (int r = 26; r < 30; ++r)
      EXPECT_EQ(marked(r), std::find(step.ticked.begin(), step.ticked.end(), r) != step.ticked.end()) << r;
    EXPECT_EQ(picker->toolBar().previewButton().isEnabled(), step.previewEnabled);
  }
  // Preview: the ticked pictures, in the album's order, presented full screen.
  ASSERT_TRUE(grid.tapItemAtIndexPath({0, 3}));
  // The steps above left nothing ticked, so the preview must hold just rows 1 and 3, although 3
  // was tapped first.
  ASSERT_TRUE(grid.tapItemAtIndexPath({0, 1}));
  picker->myToolBarPreviewButtonClick(picker->toolBar(), picker->toolBar().previewButton());
  driver.settle();
  // The preview is presented and not pushed, so it is looked up through the driver; the navigation
  // stack would still have the picker on top.
  auto* preview = dynamic_cast<MQPreviewViewController*>(driver.topViewController());
  ASSERT_TRUE(preview);
  EXPECT_EQ(preview->assetList(), (std::vector<std::filesystem::path>{library / "Trip" / "p101.jpg",
                                                                      library / "Trip" / "p103.jpg"}));
  EXPECT_EQ(preview->collectionView()->numberOfItemsInSection(0), 2);
}

}  // namespace
