// The kit's smaller pieces: date texts in a chosen time zone, the time picker, pull-to-refresh
// states, raw touches, pinches, row action colours, the pasteboard and the carousel.
#include <gtest/gtest.h>

#include <chrono>

#include "ui/carousel.h"
#include "ui/date_formatter.h"
#include "ui/date_picker.h"
#include "ui/gesture.h"
#include "ui/keyboard.h"
#include "ui/pasteboard.h"
#include "ui/refresh_control.h"
#include "ui/navigation_controller.h"
#include "ui/search_controller.h"
#include "ui/text_input.h"
#include "ui/table_view.h"
#include "ui_test_support.h"

namespace {

using Date = ui::DateFormatter::Date;
using namespace std::chrono;

// 2021-03-04 23:30:00 UTC, as seconds from 1970 worked out by hand:
// 18690 days to 2021-03-04 (51 years with 13 leap days = 18628, + Jan 31 + Feb 28 + 3) × 86400
// + 23.5 h.
constexpr long long kMoment = 18690LL * 86400 + 23 * 3600 + 30 * 60;

// Exercises the kit's small widgets and helpers directly, and for the search test a whole page
// through the window and driver. Most tests feed in values at and just beyond a limit and check
// the result, the shown text and the number of events sent. Small delegate and data source classes
// in the tests record what they are told, often as strings or coded numbers that can be compared
// in one go. The default time zone outlives a test, so TearDown sets it again before the base
// class cleans up, and no test inherits a zone from another.
class KitTest : public ui_test::UiTest {
 protected:
  void TearDown() override {
    ui::DateFormatter::setDefaultTimeZone("");
    UiTest::TearDown();
  }
};

}  // namespace

TEST_F(KitTest, DateTextsFollowTheTimeZone) {
  const Date moment{seconds(kMoment)};
  struct Case {
    const char* zone;
    const char* text;
  };
  // One moment in three zones: Shanghai is 8 hours ahead, which turns 23:30 into 07:30 the next
  // day, and Los Angeles is 8 hours behind in early March, which gives 15:30.
  for (const Case& c : {Case{"UTC", "2021-03-04 23:30"}, Case{"Asia/Shanghai", "2021-03-05 07:30"},
                        Case{"America/Los_Angeles", "2021-03-04 15:30"}}) {
    ui::DateFormatter f("yyyy-MM-dd HH:mm");
    f.setTimeZone(c.zone);
    EXPECT_EQ(f.stringFromDate(moment), c.text) << c.zone;
    // Parsing uses the same zone as printing, so the text leads back to the same moment.
    EXPECT_EQ(f.dateFromString(c.text), moment) << c.zone;
    // The default zone stands in when none is set.
    ui::DateFormatter::setDefaultTimeZone(c.zone);
    EXPECT_EQ(ui::DateFormatter("yyyy-MM-dd HH:mm").stringFromDate(moment), c.text) << c.zone;
  }
  ui::DateFormatter f("MM-dd HH:mm");
  f.setTimeZone("UTC");
  // The whole text has to match: one character left over makes the parse fail instead of being
  // ignored.
  EXPECT_EQ(f.dateFromString("03-04 23:30x"), std::nullopt);
  EXPECT_EQ(f.dateFromString(""), std::nullopt);
  // The shape fits the pattern, but month 13 and hour 25 are out of range. They are refused, not
  // carried over into the next year or day.
  EXPECT_EQ(f.dateFromString("13-40 25:99"), std::nullopt);
  // Fields the pattern leaves out come from 1970.
  EXPECT_EQ(f.dateFromString("03-04 23:30"), Date{seconds((31 + 28 + 3) * 86400LL + 23 * 3600 + 30 * 60)});
}

TEST_F(KitTest, TimePickerMovesTheTimeOfItsDay) {
  auto shared = std::make_shared<ui::DatePicker>();
  ui::DatePicker& picker = *shared;
  picker.setTimeZone("Asia/Shanghai");
  picker.setDatePickerMode(ui::DatePickerMode::DateAndTime);
  picker.setDate(Date{seconds(kMoment)});
  int changes = 0;
  picker.addTarget(ui::ControlEvent::ValueChanged, [&](ui::Control&) { ++changes; });
  ASSERT_TRUE(picker.pickTimeOfDay(6, 5));
  // The day in Shanghai is 5 March: 06:05 there is 22:05 UTC on the 4th.
  EXPECT_EQ(picker.date(), Date{seconds(18690LL * 86400 + 22 * 3600 + 5 * 60)});
  EXPECT_EQ(picker.visibleText(), "2021-03-05 06:05");
  picker.setMinuteInterval(15);
  // With an interval of 15 minutes the time is rounded down: 23:59 becomes 23:45 and stays on the
  // same day.
  ASSERT_TRUE(picker.pickTimeOfDay(23, 59));
  EXPECT_EQ(picker.visibleText(), "2021-03-05 23:45");
  EXPECT_FALSE(picker.pickTimeOfDay(24, 0));
  EXPECT_FALSE(picker.pickTimeOfDay(-1, 0));
  // Only the two successful picks count. The refused ones and the setters send no ValueChanged.
  EXPECT_EQ(changes, 2);
}

TEST_F(KitTest, RefreshControlGoesThroughItsStates) {
  auto scroll = std::make_shared<ui::ScrollView>(ui::Rect(0, 0, 320, 400));
  auto control = std::make_shared<ui::RefreshControl>(60);
  control->setTexts("pulling", "armed", "refreshing");
  scroll->addSubview(control);
  // The control takes the scroll view's width and sits just above the content, its height of 60
  // reaching up from y = 0.
  EXPECT_EQ(control->frame(), ui::Rect(0, -60, 320, 60));
  int fired = 0;
  control->addTarget(ui::ControlEvent::ValueChanged, [&](ui::Control&) { ++fired; });
  control->pulled(30);
  EXPECT_EQ(control->visibleText(), "pulling");
  EXPECT_FALSE(control->released()) << "let go short of the height: nothing";
  EXPECT_EQ(control->visibleText(), "");
  // The limit is inclusive: 59.9 still counts as pulling, and 60 arms the control.
  control->pulled(59.9);
  EXPECT_EQ(control->refreshState(), ui::RefreshControl::State::Pulling);
  control->pulled(60);
  EXPECT_EQ(control->visibleText(), "armed");
  EXPECT_TRUE(control->released());
  EXPECT_EQ(control->visibleText(), "refreshing");
  EXPECT_EQ(fired, 1);
  // A short pull on the scroll view does not start it either.
  control->endRefreshing();
  // True although 40 is short of 60 and nothing fires, so the result does not say that a refresh
  // began.
  EXPECT_TRUE(ui::pullDown(*scroll, 40));
  EXPECT_EQ(fired, 1);
  EXPECT_TRUE(ui::pullDown(*scroll, 80));
  EXPECT_EQ(fired, 2);
  EXPECT_EQ(scroll->contentOffset(), (ui::Point{0, 0})) << "the content springs back";
  // The pull by 80 started a refresh that endRefreshing has not ended yet.
  EXPECT_FALSE(ui::pullDown(*scroll, 80)) << "refreshing already";
  EXPECT_FALSE(ui::pullDown(*scroll, std::nan("")));
}

TEST_F(KitTest, RawTouchesDropPointsThatAreNotFinite) {
  auto view = std::make_shared<ui::View>(ui::Rect(0, 0, 100, 100));
  std::vector<std::string> seen;
  auto name = [&](const char* what) {
    // The inner lambda outlives this call, so it copies the pointer what and refers only to seen,
    // which lives as long as the test.
    return [&seen, what](ui::Point p) {
      // Converting NaN or infinity to int is undefined in C++, so this handler relies on such
      // points being dropped before it is called.
      seen.push_back(std::string(what) + " " + std::to_string(static_cast<int>(p.x)) + "," + std::to_string(static_cast<int>(p.y)));
    };
  };
  auto touches = std::make_shared<ui::TouchGestureRecognizer>(name("down"), name("move"), name("up"));
  EXPECT_FALSE(touches->simulateTouches({{1, 1}})) << "in no view yet";
  view->addGestureRecognizer(touches);
  // The points with NaN and INFINITY vanish without ending the touch. The last good point 7,8 is
  // reported twice, as a move and as the lift.
  EXPECT_TRUE(touches->simulateTouches({{1, 2}, {std::nan(""), 3}, {5, 6}, {9, INFINITY}, {7, 8}}));
  EXPECT_EQ(seen, (std::vector<std::string>{"down 1,2", "move 5,6", "move 7,8", "up 7,8"}));
  seen.clear();
  // A single point gives down and up with no move between them.
  EXPECT_TRUE(touches->simulateTouches({{4, 4}}));
  EXPECT_EQ(seen, (std::vector<std::string>{"down 4,4", "up 4,4"}));
  // No finite point is left, so nothing is sent and the result is false.
  EXPECT_FALSE(touches->simulateTouches({{NAN, 1}}));

  auto pinch = std::make_shared<ui::PinchGestureRecognizer>();
  view->addGestureRecognizer(pinch);
  // One bad scale refuses the whole pinch, unlike raw touches, where only the bad points are
  // dropped.
  EXPECT_FALSE(pinch->simulatePinch({1.5, 0}));
  EXPECT_FALSE(pinch->simulatePinch({INFINITY}));
  EXPECT_FALSE(pinch->simulatePinch({}));
  EXPECT_TRUE(pinch->simulatePinch({2}));
  EXPECT_EQ(pinch->scale(), 2);
}

TEST_F(KitTest, RowActionColoursAndThePasteboard) {
  auto remove = ui::TableViewRowAction::rowActionWithStyleTitleHandler(ui::TableViewRowActionStyle::Destructive, "Delete", nullptr);
  auto more = ui::TableViewRowAction::rowActionWithStyleTitleHandler(ui::TableViewRowActionStyle::Normal, "More", nullptr);
  EXPECT_EQ(remove->backgroundColor(), ui::Color::redColor());
  EXPECT_EQ(more->backgroundColor(), ui::Color::lightGray());
  more->setBackgroundColor(ui::Color::black());
  EXPECT_EQ(more->backgroundColor(), ui::Color::black());
  remove->perform({0, 0});  // no handler: nothing

  auto& board = ui::Pasteboard::generalPasteboard();
  // The general pasteboard is shared, so it is reset first; otherwise earlier copies would count
  // in the changeCount check below.
  board.resetForTesting();
  board.setString("copied");
  board.setImage(ui::Image::named("photo.jpg"));
  EXPECT_EQ(board.string(), std::nullopt) << "the last thing copied wins";
  EXPECT_EQ(board.image(), ui::Image::named("photo.jpg"));
  EXPECT_EQ(board.changeCount(), 2);
}

TEST_F(KitTest, CarouselWrapsOnlyWhenAsked) {
  struct Source : ui::CarouselDataSource, ui::CarouselDelegate {
    double wrap = 0;
    std::vector<int> selected;
    int numberOfItemsInCarousel(ui::Carousel&) override { return 4; }
    ui::ViewPtr carouselViewForItemAtIndexReusingView(ui::Carousel&, int, ui::ViewPtr) override {
      return std::make_shared<ui::View>(ui::Rect(0, 0, 100, 100));
    }
    void carouselDidSelectItemAtIndex(ui::Carousel& c, int i) override {
      // Packs two facts into one number: the tens are the selected item and the units are the
      // carousel's current item at that moment.
      selected.push_back(i * 10 + c.currentItemIndex());
    }
    double carouselValueForOptionWithDefault(ui::Carousel&, ui::CarouselOption o, double v) override {
      // Spacing is given as a factor on the default passed in. Options not handled here return
      // their default unchanged.
      return o == ui::CarouselOption::Wrap ? wrap : o == ui::CarouselOption::Spacing ? v * 1.05 : v;
    }
  } source;
  auto carousel = std::make_shared<ui::Carousel>(ui::Rect(0, 0, 320, 140));
  // Without a data source there is no current item, which shows as -1, and even index 0 cannot be
  // scrolled to.
  EXPECT_EQ(carousel->currentItemIndex(), -1);
  EXPECT_FALSE(carousel->scrollToItemAtIndex(0));
  carousel->setDataSource(&source);
  carousel->setDelegate(&source);
  carousel->reloadData();
  // Without wrapping, -1 is held at the first item. The call still succeeds.
  EXPECT_TRUE(carousel->scrollToItemAtIndex(-1));
  EXPECT_EQ(carousel->currentItemIndex(), 0);
  source.wrap = 1;
  // With wrapping, -1 means the item before the first, which is the last of four, index 3. The new
  // option value takes effect without another reloadData.
  EXPECT_TRUE(carousel->scrollToItemAtIndex(-1));
  EXPECT_EQ(carousel->currentItemIndex(), 3);
  // Spacing 1.05 of a 100-point item: the next one 105 points on, centred at 160.
  carousel->layoutIfNeeded();
  EXPECT_DOUBLE_EQ(carousel->subviews()[3]->frame().midX(), 160);
  // Item 2 lies one step to the left of the current item 3: 160 - 105 = 55.
  EXPECT_DOUBLE_EQ(carousel->subviews()[2]->frame().midX(), 55);
  // A tap brings the item to the middle before it is selected.
  EXPECT_TRUE(carousel->tapItemAtIndex(1));
  // 11 is item 1 selected while item 1 was already the current one.
  EXPECT_EQ(source.selected, std::vector<int>{11});
  // Items run from 0 to 3. A tap on index 4 is refused even though wrapping is on.
  EXPECT_FALSE(carousel->tapItemAtIndex(4));
}

namespace {

// A results page that lists the names containing the search text.
class Results : public ui::ViewController, public ui::SearchResultsUpdating, public ui::SearchControllerDelegate {
 public:
  std::vector<std::string> names{"Ana", "Bo", "Anton"};
  std::vector<std::string> log;
  // Made with the controller and not in loadView, so an update can set its text whether or not the
  // view has been loaded.
  std::shared_ptr<ui::Label> list = std::make_shared<ui::Label>();
  void loadView() override {
    auto v = std::make_shared<ui::View>(ui::Rect(0, 0, 320, 400));
    list->setAccessibilityIdentifier("found");
    v->addSubview(list);
    setView(v);
  }
  void updateSearchResultsForSearchController(ui::SearchController& s) override {
    std::string found;
    // Matching is by substring and case: "An" finds "Ana" and "Anton" but not "Bo". Empty text
    // finds nothing, since find would otherwise match every name.
    for (auto& n : names)
      if (!s.searchBar().text().empty() && n.find(s.searchBar().text()) != std::string::npos)
        found += (found.empty() ? "" : ",") + n;
    list->setText(found);
    // The quotes keep an update with empty text visible in the log.
    log.push_back("update \"" + s.searchBar().text() + "\"");
  }
  void willPresentSearchController(ui::SearchController&) override { log.push_back("willPresent"); }
  void didDismissSearchController(ui::SearchController&) override { log.push_back("didDismiss"); }
};

}  // namespace

TEST_F(KitTest, SearchShowsItsResultsOverThePageAndGivesTheBarBack) {
  auto results = std::make_shared<Results>();
  auto search = std::make_shared<ui::SearchController>(results);
  search->setSearchResultsUpdater(results.get());
  search->setDelegate(results.get());
  auto page = std::make_shared<ui::ViewController>();
  page->setTitle("Contacts");
  auto table = std::make_shared<ui::TableView>(ui::Rect(0, 0, 320, 400));
  // The search bar's view starts out as the table's header. It moves to the search controller
  // while searching and has to return here afterwards.
  table->setTableHeaderView(search->searchBarView());
  page->view()->addSubview(table);
  auto nav = std::make_shared<ui::NavigationController>(page);
  window->setRootViewController(nav);
  window->makeKeyAndVisible();
  driver.settle();
  EXPECT_EQ(ui::Driver::controllerPath(*nav), "NavigationController > ViewController \"Contacts\"");

  // Giving the bar focus is enough to start the search; nothing presents the controller
  // explicitly.
  ASSERT_TRUE(search->searchBar().becomeFirstResponder());
  driver.settle();
  EXPECT_TRUE(search->isActive());
  EXPECT_TRUE(nav->isNavigationBarHidden());
  EXPECT_EQ(search->searchBarView()->superview(), search->view().get()) << "the bar sits on top of the search";
  EXPECT_TRUE(driver.exists("searchDim")) << "no text yet: the page dims";
  EXPECT_FALSE(driver.exists("found"));
  EXPECT_EQ(ui::Driver::controllerPath(*nav),
            "NavigationController > ViewController \"Contacts\" > SearchController > Results");

  // Typed letter by letter, so the updater runs for "A" and again for "An".
  search->searchBar().textField().typeText("An");
  driver.settle();
  EXPECT_EQ(results->list->text(), "Ana,Anton");
  EXPECT_TRUE(driver.exists("found"));
  EXPECT_FALSE(driver.exists("searchDim"));

  // Cancelling undoes everything at once: the search ends, the text is cleared, the navigation bar
  // returns and the search view's bar goes back to the table.
  ASSERT_TRUE(driver.tap("Cancel"));
  EXPECT_FALSE(search->isActive());
  EXPECT_FALSE(nav->isNavigationBarHidden());
  EXPECT_EQ(search->searchBar().text(), "");
  EXPECT_EQ(search->searchBarView()->superview(), table.get()) << "the bar is back in the table";
  EXPECT_FALSE(driver.exists("found"));
  EXPECT_EQ(ui::Driver::controllerPath(*nav), "NavigationController > ViewController \"Contacts\"");
  // The first empty update comes from the start of the search and the last from cancelling, which
  // clears the text before didDismiss is reported.
  EXPECT_EQ(results->log, (std::vector<std::string>{"willPresent", "update \"\"", "update \"A\"", "update \"An\"",
                                                     "update \"\"", "didDismiss"}));
}

TEST_F(KitTest, KeyboardFramesPerDeviceAndWay) {
  struct Case {
    const char* what;
    ui::Rect screen;
    bool tablet;
    ui::Rect shown;
  };
  // The shown keyboard rests on the bottom edge, so its top is screen height minus keyboard
  // height: 667 - 216 = 451, 375 - 162 = 213, 1024 - 264 = 760 and 768 - 352 = 416.
  for (const Case& c : {Case{"phone upright", {0, 0, 375, 667}, false, {0, 451, 375, 216}},
                        Case{"phone on its side", {0, 0, 667, 375}, false, {0, 213, 667, 162}},
                        Case{"tablet upright", {0, 0, 768, 1024}, true, {0, 760, 768, 264}},
                        Case{"tablet on its side", {0, 0, 1024, 768}, true, {0, 416, 1024, 352}}}) {
    EXPECT_EQ(ui::keyboardFrame(c.screen, c.tablet, true), c.shown) << c.what;
    ui::Rect hidden = c.shown;
    // Hidden means the same size moved down until its top meets the screen's bottom edge, not an
    // empty rectangle.
    hidden.origin.y = c.screen.maxY();
    EXPECT_EQ(ui::keyboardFrame(c.screen, c.tablet, false), hidden) << c.what;
  }
}
