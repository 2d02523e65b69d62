// The shared view helpers: frame accessors, dragged and adsorbed buttons, day checks, the safe
// lookup, the file splitter and the photo cell.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "settings/widgets/button_drag.h"
#include "settings/widgets/day_checks.h"
#include "settings/widgets/tests/widgets_test_support.h"
#include "settings/widgets/view_categories.h"
#include "ui/date_formatter.h"
#include "ui/gesture.h"

using widgets_test::WidgetTest;
using namespace std::chrono;

namespace {

// Fixes the formatter's default time zone for these tests, so that a date built from fields is the
// same instant on any machine. The base fixture supplies the clock that nowIs sets.
class CategoriesTest : public WidgetTest {
 protected:
  void SetUp() override {
    WidgetTest::SetUp();
    ui::DateFormatter::setDefaultTimeZone("UTC");
  }
  void TearDown() override {
    ui::DateFormatter::setDefaultTimeZone("");
    WidgetTest::TearDown();
  }
  // Now is |y|-|m|-|d| |h|:|min| UTC.
  void nowIs(int y, int m, int d, int h, int min) {
    // The formatter is made here, after SetUp has set the zone. Seconds are fixed at 0, so taking
    // even one second off the set time falls into the minute before.
    ui::DateFormatter f;
    clock->setWall(f.dateFromFields({y, m, d, h, min, 0}));
  }
};

// The button's raw-touch recogniser (there when dragging or adsorbing is on).
ui::TouchGestureRecognizer* touchesOf(ui::Button& b) {
  // Returns the first match, still owned by the button. Switching dragging or adsorbing can remove
  // it, so the tests look it up afresh instead of keeping the pointer.
  for (auto& g : b.gestureRecognizers())
    if (auto* t = dynamic_cast<ui::TouchGestureRecognizer*>(g.get())) return t;
  return nullptr;
}

}  // namespace

TEST_F(CategoriesTest, FrameAccessorsChangeOneValueAndKeepTheOthers) {
  auto v = std::make_shared<ui::View>(ui::Rect(10, 20, 30, 40));
  using namespace UIViewFrame;
  // The far edges are derived, not stored: right is 10 + 30, bottom is 20 + 40.
  EXPECT_EQ(right(*v), 40);
  EXPECT_EQ(bottom(*v), 60);
  // Setting a far edge moves the view and keeps its size: 100 − 30 puts the left edge at 70.
  setRight(*v, 100);
  EXPECT_EQ(v->frame(), ui::Rect(70, 20, 30, 40));
  setBottom(*v, 100);
  EXPECT_EQ(v->frame(), ui::Rect(70, 60, 30, 40));
  // Changing the width keeps the left edge at 70, so the right edge moves.
  setWidth(*v, 50);
  EXPECT_EQ(v->frame(), ui::Rect(70, 60, 50, 40));
  // Centre setters use the current size: 25 − 50 / 2 = 0, with the width set just before.
  setCenterX(*v, 25);
  EXPECT_EQ(v->frame(), ui::Rect(0, 60, 50, 40));
  setCenterY(*v, 20);
  EXPECT_EQ(v->frame(), ui::Rect(0, 0, 50, 40));
  setOrigin(*v, {1, 2});
  setSize(*v, {3, 4});
  EXPECT_EQ(v->frame(), ui::Rect(1, 2, 3, 4));
  setTop(*v, 9);
  setLeft(*v, 8);
  EXPECT_EQ(v->frame(), ui::Rect(8, 9, 3, 4));
}

TEST_F(CategoriesTest, AdsorbingSticksToTheNearEdge) {
  struct Case {
    const char* what;
    ui::Rect frame;
    ui::Rect to;
  };
  // A 50 × 50 button in a 375 × 667 view: W − w − 5 = 320, H − h − 5 = 612.
  for (const Case& c : {
           // Near the top or bottom, y snaps and x is held within 5 to 320, so 2 becomes 5, 323
           // becomes 320 and 100 stays. In the middle band y stays and the button's centre picks
           // the side: 162.5 + 25 = 187.5 is exactly half of 375 and goes right.
           Case{"30 from the top", {100, 30, 50, 50}, {100, 69, 50, 50}},
           Case{"top left corner", {2, 10, 50, 50}, {5, 69, 50, 50}},
           Case{"top right corner", {323, 10, 50, 50}, {320, 69, 50, 50}},
           Case{"near the bottom", {100, 580, 50, 50}, {100, 612, 50, 50}},
           Case{"bottom left, off the edge", {-4, 600, 50, 50}, {5, 612, 50, 50}},
           Case{"middle band, left half", {100, 300, 50, 50}, {5, 300, 50, 50}},
           Case{"middle band, right half", {200, 300, 50, 50}, {320, 300, 50, 50}},
           Case{"middle band, dead centre goes right", {162.5, 300, 50, 50}, {320, 300, 50, 50}},
       })
    EXPECT_EQ(UIButtonNMCategory::adsorbedFrame(c.frame, {375, 667}), c.to) << c.what;
}

TEST_F(CategoriesTest, DraggedButtonsFollowTheFingerAndFireOnlyWhenStill) {
  auto b = std::make_shared<ui::Button>(ui::Rect(100, 300, 50, 50));
  window->addSubview(b);
  int fired = 0, downs = 0;
  b->addTarget(ui::ControlEvent::TouchUpInside, [&](ui::Control&) { ++fired; });
  b->addTarget(ui::ControlEvent::TouchDown, [&](ui::Control&) { ++downs; });
  EXPECT_EQ(touchesOf(*b), nullptr) << "plain buttons keep the platform's tracking";
  EXPECT_TRUE(b->touchDown());
  // This release does not fire the action; the count of 1 expected after the next touch depends on
  // it.
  EXPECT_TRUE(b->touchUp(false));
  EXPECT_EQ(downs, 1);

  UIButtonNMCategory::setDragEnable(*b, true);
  UIButtonNMCategory::setAdsorbEnable(*b, true);
  ASSERT_NE(touchesOf(*b), nullptr);
  // Let go where it went down: fires once, then sticks to the left side (x 100 < 225 right).
  touchesOf(*b)->simulateTouches({{25, 25}});
  EXPECT_EQ(fired, 1);
  // The recogniser's own path has to clear the highlight too, or the button would stay drawn as
  // pressed.
  EXPECT_FALSE(b->highlighted());
  EXPECT_EQ(b->frame(), ui::Rect(5, 300, 50, 50));
  // Moved 200 right and 250 down, then let go: no action; it sticks to the right side.
  touchesOf(*b)->simulateTouches({{25, 25}, {125, 150}, {225, 275}});
  EXPECT_EQ(fired, 1);
  // The move is the last point less the first, (200, 250), which takes the button from (5, 300) to
  // (205, 550). Its centre, 230, is right of 187.5, so x becomes 320; y 550 is still in the middle
  // band and stays.
  EXPECT_EQ(b->frame(), ui::Rect(320, 550, 50, 50));
  // Dragging alone: the button stays where the finger left it.
  UIButtonNMCategory::setAdsorbEnable(*b, false);
  touchesOf(*b)->simulateTouches({{25, 25}, {15, 5}});
  // The move is (−10, −20), counted from the adsorbed place: 320 − 10 and 550 − 20.
  EXPECT_EQ(b->frame(), ui::Rect(310, 530, 50, 50));
  EXPECT_TRUE(UIButtonNMCategory::isDragEnable(*b));
  EXPECT_FALSE(UIButtonNMCategory::isAdsorbEnable(*b));
  UIButtonNMCategory::setDragEnable(*b, false);
  EXPECT_EQ(touchesOf(*b), nullptr) << "both off: the platform's tracking is back";
}

TEST_F(CategoriesTest, YesterdayIsOneFullDayAndKeepsTheYear) {
  struct Case {
    const char* what;
    int now[5];
    hours ago;
    bool yesterday, today, thisYear;
  };
  for (const Case& c : {
           // Yesterday goes by elapsed time, one full day but not two, while today goes by the
           // calendar. So 20 hours back from 10:00 is neither. Over the leap day, 30 hours before
           // 1 March 02:00 is 28 February 20:00, two dates back yet still yesterday.
           Case{"30 hours", {2024, 6, 15, 10, 0}, hours(30), true, false, true},
           Case{"20 hours, the previous calendar day", {2024, 6, 15, 10, 0}, hours(20), false, false, true},
           Case{"48 hours", {2024, 6, 15, 10, 0}, hours(48), false, false, true},
           Case{"an hour", {2024, 6, 15, 10, 0}, hours(1), false, true, true},
           Case{"30 hours over New Year", {2025, 1, 1, 10, 0}, hours(30), true, false, false},
           Case{"30 hours over a leap day", {2024, 3, 1, 2, 0}, hours(30), true, false, true},
       }) {
    // The clock must be set first, since the date under test is counted back from it.
    nowIs(c.now[0], c.now[1], c.now[2], c.now[3], c.now[4]);
    const auto date = clock->now() - c.ago;
    EXPECT_EQ(NSDateDayChecks::isYesterday(date), c.yesterday) << c.what;
    EXPECT_EQ(NSDateDayChecks::isToday(date), c.today) << c.what;
    EXPECT_EQ(NSDateDayChecks::isThisYear(date), c.thisYear) << c.what;
  }
  // Seconds are not counted: 24 h less 30 s is still a full day in minutes.
  nowIs(2024, 6, 15, 10, 0);
  EXPECT_TRUE(NSDateDayChecks::isYesterday(clock->now() - hours(24) + seconds(30)));
  // 09:59:10 is cut to 09:59:00; hours and minutes are kept in spite of the name.
  EXPECT_EQ(NSDateDayChecks::dateWithYMD(clock->now() - seconds(50)), clock->now() - minutes(1));
  // Hours are not carried into days: 30 stays 30.
  EXPECT_EQ(NSDateDayChecks::deltaWithNow(clock->now() - hours(30) - minutes(5) - seconds(7)),
            (NSDateDayChecks::Delta{30, 5, 7}));
}

TEST_F(CategoriesTest, SafeLookupAndPhotoCell) {
  auto a = nlohmann::json::array({1, nullptr, "x"});
  EXPECT_EQ(NSArrayDDKit::ddObjectAtIndex(a, 0), nlohmann::json(1));
  // A JSON null at a valid index gives the same answer as an index past the end, so callers cannot
  // tell them apart.
  EXPECT_EQ(NSArrayDDKit::ddObjectAtIndex(a, 1), std::nullopt);
  EXPECT_EQ(NSArrayDDKit::ddObjectAtIndex(a, 3), std::nullopt);
  // A value that is not an array gives no result instead of an exception.
  EXPECT_EQ(NSArrayDDKit::ddObjectAtIndex(nlohmann::json::object(), 0), std::nullopt);
  PhotoCell cell(ui::Rect(0, 0, 100, 100));
  EXPECT_EQ(cell.imageView().frame(), ui::Rect(0, 0, 100, 100));
  EXPECT_EQ(cell.imageView().backgroundColor(), ui::Color::rgb(0, 1, 1));
  EXPECT_EQ(cell.reuseIdentifier(), "PhotoCell");
  RRCustomScrollView scroll;
  ui::Button button;
  ui::Label label;
  EXPECT_TRUE(scroll.touchesShouldCancelInContentView(button));
  EXPECT_FALSE(scroll.touchesShouldCancelInContentView(label));
  // The height follows the width's ratio: 300 × 100 / 400 = 75. A width of 0 has no ratio, hence
  // no image below.
  EXPECT_EQ(UIImageScaleImage::imageCompressForWidthTargetWidth(ui::Image("p", {400, 300}), 100),
            ui::Image("p", {100, 75}));
  EXPECT_EQ(UIImageScaleImage::imageCompressForWidthTargetWidth(ui::Image("p", {0, 300}), 100), std::nullopt);
}

TEST_F(CategoriesTest, SplitFileWritesNumberedChunks) {
  // The process id keeps test runs going on at the same time out of each other's folder.
  auto dir = std::filesystem::temp_directory_path() / ("zuna_split_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::string path = (dir / "data.bin").string();
  {
    // The inner scope closes the stream, so all 2500 bytes are on disk before the split.
    std::ofstream out(path, std::ios::binary);
    // 251 does not divide 1000, so each chunk starts with a different value (0, 247, 243) and a
    // chunk copied from the wrong offset shows.
    for (int i = 0; i < 2500; ++i) out.put(static_cast<char>(i % 251));
  }
  EXPECT_EQ(FileManager::splitFileChunkSize(path, 1000), 3);
  for (auto [ext, size] : {std::pair{".000", 1000}, {".001", 1000}, {".002", 500}})
    EXPECT_EQ(std::filesystem::file_size(path + ext), static_cast<uintmax_t>(size)) << ext;
  EXPECT_FALSE(std::filesystem::exists(path + ".003"));
  std::ifstream last(path + ".002", std::ios::binary);
  EXPECT_EQ(last.get(), 2000 % 251) << "the last chunk starts at byte 2000";
  // A chunk size of 0, a missing file and an empty file all report 0 chunks.
  EXPECT_EQ(FileManager::splitFileChunkSize(path, 0), 0);
  EXPECT_EQ(FileManager::splitFileChunkSize((dir / "missing").string(), 1000), 0);
  std::ofstream(dir / "empty").close();
  EXPECT_EQ(FileManager::splitFileChunkSize((dir / "empty").string(), 1000), 0);
  std::filesystem::remove_all(dir);
}
