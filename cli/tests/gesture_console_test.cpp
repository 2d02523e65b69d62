// The gesture commands reach the views as a person's fingers would, and say why when they cannot.
#include <gtest/gtest.h>

#include <sstream>
#include <vector>

#include "cli/console.h"
#include "cli/gesture_console.h"
#include "cli/tests/console_said.h"
#include "platform/run_loop.h"
#include "ui/carousel.h"
#include "ui/date_picker.h"
#include "ui/gesture.h"
#include "ui/navigation_controller.h"
#include "ui/pasteboard.h"
#include "ui/picker_view.h"
#include "ui/refresh_control.h"
#include "ui/table_view.h"
#include "ui/window.h"
#include "store/preference.h"
#include "voice/dq_audio_msg.h"
#include "voice/studio_tuner.h"

namespace {

// Serves as both data source and delegate of the table. |names| is the model, |log| records what
// the gestures caused, and |withActions| switches between the row's own actions and the plain
// delete button.
class Rows : public ui::TableViewDataSource, public ui::TableViewDelegate {
 public:
  std::vector<std::string> names;
  std::vector<std::string> log;
  bool withActions = true;
  // Hands over the log and leaves it empty, so the next check sees only what happened since.
  std::vector<std::string> takeLog() { return std::exchange(log, {}); }
  int tableViewNumberOfRowsInSection(ui::TableView&, int) override { return static_cast<int>(names.size()); }
  // The text is set on every call, because a reused cell still carries the text of the row it
  // showed before.
  ui::TableViewCellPtr tableViewCellForRowAtIndexPath(ui::TableView& t, ui::IndexPath p) override {
    auto c = t.dequeueReusableCellWithIdentifier("row");
    if (!c) c = std::make_shared<ui::TableViewCell>(ui::TableViewCellStyle::Default, "row");
    c->textLabel()->setText(names[static_cast<size_t>(p.row)]);
    return c;
  }
  bool tableViewCommitsEditingStyles(ui::TableView&) override { return true; }
  // The name is logged before it is erased, and the model shrinks before the table is told: after
  // the deletion the table's row count has to agree with names.size().
  void tableViewCommitEditingStyleForRowAtIndexPath(ui::TableView& t, ui::TableViewCellEditingStyle, ui::IndexPath p) override {
    log.push_back("delete " + names[static_cast<size_t>(p.row)]);
    names.erase(names.begin() + p.row);
    t.deleteRowsAtIndexPaths({p});
  }
  // An empty list makes the row fall back to the delete button, which ends in the commit method
  // above. The handlers only log and leave the model as it is, so row numbers stay the same after
  // "Remove" or "Mark read".
  std::vector<ui::TableViewRowActionPtr> tableViewEditActionsForRowAtIndexPath(ui::TableView&, ui::IndexPath) override {
    if (!withActions) return {};
    return {ui::TableViewRowAction::rowActionWithStyleTitleHandler(
                ui::TableViewRowActionStyle::Destructive, "Remove",
                [this](ui::TableViewRowAction&, ui::IndexPath p) { log.push_back("remove " + std::to_string(p.row)); }),
            ui::TableViewRowAction::rowActionWithStyleTitleHandler(
                ui::TableViewRowActionStyle::Normal, "Mark read",
                [this](ui::TableViewRowAction&, ui::IndexPath p) { log.push_back("mark " + std::to_string(p.row)); })};
  }
};

// Three items of 100 x 100 for the carousel; every change of the current item is logged with its
// new index.
class Strip : public ui::CarouselDataSource, public ui::CarouselDelegate {
 public:
  std::vector<std::string> log;
  int numberOfItemsInCarousel(ui::Carousel&) override { return 3; }
  ui::ViewPtr carouselViewForItemAtIndexReusingView(ui::Carousel&, int, ui::ViewPtr reuse) override {
    return reuse ? reuse : std::make_shared<ui::View>(ui::Rect(0, 0, 100, 100));
  }
  void carouselCurrentItemIndexDidChange(ui::Carousel& c) override {
    log.push_back("current " + std::to_string(c.currentItemIndex()));
  }
};

// Lays one view for each kind of gesture down a single page, from the button at y 10 to the
// carousel ending at y 600, without overlap. Each handler writes a word to |log|; a test runs a
// command line through run(), then compares what the console said and what the log holds.
class GestureConsoleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ui::Application::resetForTesting();
    // The pasteboard is shared by the whole process, and one test starts by expecting it empty.
    ui::Pasteboard::generalPasteboard().resetForTesting();
    ui::DateFormatter::setDefaultTimeZone("Asia/Shanghai");
    window = std::make_shared<ui::Window>();
    page = std::make_shared<ui::ViewController>();
    page->setTitle("Gestures");
    auto root = page->view();

    button = std::make_shared<ui::Button>(ui::Rect(10, 10, 100, 40));
    button->setTitle("Talk");
    button->setAccessibilityIdentifier("talk");
    // Each handler owns a copy of its word, since the loop's variables are gone by the time a
    // touch arrives.
    for (auto [event, word] : {std::pair{ui::ControlEvent::TouchDown, "down"}, {ui::ControlEvent::TouchUpInside, "up-inside"},
                               {ui::ControlEvent::TouchUpOutside, "up-outside"}})
      button->addTarget(event, [this, w = std::string(word)](ui::Control&) { log.push_back(w); });
    root->addSubview(button);

    pad = std::make_shared<ui::View>(ui::Rect(10, 60, 200, 100));
    pad->setAccessibilityIdentifier("pad");
    pad->addGestureRecognizer(std::make_shared<ui::LongPressGestureRecognizer>([this](ui::GestureRecognizer& g) {
      if (g.state() == ui::GestureState::Began) log.push_back("long began");
      if (g.state() == ui::GestureState::Ended) log.push_back("long ended");
    }));
    auto twice = std::make_shared<ui::TapGestureRecognizer>([this](ui::GestureRecognizer&) { log.push_back("double"); });
    twice->setNumberOfTapsRequired(2);
    pad->addGestureRecognizer(twice);
    // The state is logged as its number, and to_string's six decimals are cut to four characters:
    // 1.500000 becomes "1.50".
    pad->addGestureRecognizer(std::make_shared<ui::PinchGestureRecognizer>([this](ui::GestureRecognizer& g) {
      log.push_back("pinch " + std::to_string(static_cast<int>(g.state())) + " " +
                    std::to_string(static_cast<ui::PinchGestureRecognizer&>(g).scale()).substr(0, 4));
    }));
    // Logs only at the end of the pan, when the translation is the sum of all steps. The casts to
    // int drop fractions.
    pad->addGestureRecognizer(std::make_shared<ui::PanGestureRecognizer>([this](ui::GestureRecognizer& g) {
      auto& pan = static_cast<ui::PanGestureRecognizer&>(g);
      if (g.state() == ui::GestureState::Ended)
        log.push_back("pan " + std::to_string(static_cast<int>(pan.translationInView().x)) + "," +
                      std::to_string(static_cast<int>(pan.translationInView().y)) + " v" +
                      std::to_string(static_cast<int>(pan.velocityInView().x)));
    }));
    root->addSubview(pad);
    // Two halves of a strip: a tap lands on the one under the point.
    for (int i = 0; i < 2; ++i) {
      auto half = std::make_shared<ui::View>(ui::Rect(100.0 * i, 0, 100, 30));
      half->setAccessibilityIdentifier(i == 0 ? "left" : "right");
      // The location is in the half's own coordinates, so x 150 on the strip is logged as 50 on
      // the right half.
      half->addGestureRecognizer(std::make_shared<ui::TapGestureRecognizer>([this, i](ui::GestureRecognizer& g) {
        log.push_back("tap " + std::string(i == 0 ? "left " : "right ") +
                      std::to_string(static_cast<int>(g.locationInView().x)) + "," +
                      std::to_string(static_cast<int>(g.locationInView().y)));
      }));
      strip->addSubview(half);
    }
    strip->setFrame(ui::Rect(10, 170, 200, 30));
    strip->setAccessibilityIdentifier("strip");
    root->addSubview(strip);

    // 132 points show exactly three rows of 44, which is the step the scroll test counts in.
    table = std::make_shared<ui::TableView>(ui::Rect(0, 210, 320, 132));
    table->setAccessibilityIdentifier("list");
    for (int i = 0; i < 10; ++i) rows.names.push_back("Row " + std::to_string(i));
    table->setDataSource(&rows);
    table->setDelegate(&rows);
    refresh = std::make_shared<ui::RefreshControl>(60);
    refresh->setTexts("Pull", "Let go", "Loading");
    // The action does not end the refresh, so the control stays refreshing until a test calls
    // endRefreshing().
    refresh->setRefreshingAction([this] { log.push_back("refresh"); });
    table->addSubview(refresh);
    root->addSubview(table);

    picker = std::make_shared<ui::DatePicker>(ui::Rect(0, 350, 320, 100));
    picker->setDatePickerMode(ui::DatePickerMode::Time);
    picker->setAccessibilityIdentifier("when");
    picker->addTarget(ui::ControlEvent::ValueChanged, [this](ui::Control&) { log.push_back("time"); });
    root->addSubview(picker);

    carousel = std::make_shared<ui::Carousel>(ui::Rect(0, 460, 320, 140));
    carousel->setAccessibilityIdentifier("people");
    carousel->setDataSource(&strip_);
    carousel->setDelegate(&strip_);
    root->addSubview(carousel);
    carousel->reloadData();

    nav = std::make_shared<ui::NavigationController>(std::make_shared<ui::ViewController>());
    // Pushed over an empty root page, so that swipe-back has a page to return to.
    nav->pushViewController(page, false);
    window->setRootViewController(nav);
    window->makeKeyAndVisible();
    cli::addGestureCommands(console);
    // Prints the starting screen and then throws the text away, so a test's first command is not
    // answered with a change that SetUp made.
    console.showIfChanged(true);
    out.str("");
  }
  // After the window is released, work still queued on the main run loop is run here instead of
  // during the next test.
  void TearDown() override {
    ui::DateFormatter::setDefaultTimeZone("");
    window.reset();
    platform::RunLoop::main().runPending();
  }
  // An empty answer means the command succeeded and had nothing to say. |out| itself keeps the
  // full output, screen included, until the next run.
  std::string run(const std::string& line) { return console_test::said(console, out, line); }
  std::vector<std::string> takeLog() { return std::exchange(log, {}); }

  // Must stay declared above |console|, which is built with it: members are initialised in the
  // order of declaration.
  std::ostringstream out;
  cli::Console console{out};
  std::shared_ptr<ui::Window> window;
  std::shared_ptr<ui::NavigationController> nav;
  std::shared_ptr<ui::ViewController> page;
  std::shared_ptr<ui::Button> button;
  std::shared_ptr<ui::View> pad;
  std::shared_ptr<ui::View> strip = std::make_shared<ui::View>();
  std::shared_ptr<ui::TableView> table;
  std::shared_ptr<ui::RefreshControl> refresh;
  std::shared_ptr<ui::DatePicker> picker;
  std::shared_ptr<ui::Carousel> carousel;
  Rows rows;
  Strip strip_;
  std::vector<std::string> log;
};

using Log = std::vector<std::string>;

}  // namespace

// The finger stays down between commands: "press" leaves the button highlighted until "release"
// lifts it, inside or outside. A second release finds no finger and is refused, and a disabled
// button takes no press and logs nothing.
TEST_F(GestureConsoleTest, PressAndReleaseInsideOrOutside) {
  EXPECT_EQ(run("press talk"), "");
  EXPECT_TRUE(button->highlighted());
  EXPECT_EQ(takeLog(), Log{"down"});
  EXPECT_EQ(run("release talk outside"), "");
  EXPECT_FALSE(button->highlighted());
  EXPECT_EQ(takeLog(), Log{"up-outside"});
  EXPECT_EQ(run("release talk"), "release: no finger is down on \"talk\"\n");
  EXPECT_EQ(run("press talk"), "");
  EXPECT_EQ(run("release talk"), "");
  EXPECT_EQ(takeLog(), (Log{"down", "up-inside"}));
  button->setEnabled(false);
  EXPECT_EQ(run("press talk"), "press: the button is disabled\n");
  EXPECT_EQ(takeLog(), Log{});
}

TEST_F(GestureConsoleTest, LongPressDoubleTapPinchAndDragReachTheirRecognisers) {
  // One command carries the press through to its end, so both Began and Ended are logged.
  EXPECT_EQ(run("longpress pad"), "");
  EXPECT_EQ(takeLog(), (Log{"long began", "long ended"}));
  EXPECT_EQ(run("doubletap pad"), "");
  EXPECT_EQ(takeLog(), Log{"double"});
  EXPECT_EQ(run("pinch pad 1.5 2 0.5"), "");
  // Began (1), Changed (2), Ended (3) with the scale at each.
  EXPECT_EQ(takeLog(), (Log{"pinch 1 1.50", "pinch 2 2.00", "pinch 3 0.50"}));
  // The steps add up: 10 + 20 = 30 across and 5 - 15 = -10 down. Without "decelerate" the finger
  // is at rest when it lifts, hence v0.
  EXPECT_EQ(run("drag pad 10,5 20,-15"), "");
  EXPECT_EQ(takeLog(), Log{"pan 30,-10 v0"});
  EXPECT_EQ(run("drag pad 10,0 decelerate"), "");
  EXPECT_EQ(takeLog(), Log{"pan 10,0 v100"});
  // Without a recogniser of the kind, the command says so and nothing happens.
  EXPECT_EQ(run("doubletap talk"), "doubletap: nothing under \"talk\" takes a double tap\n");
  EXPECT_EQ(run("pinch talk 2"), "pinch: nothing under \"talk\" takes a pinch\n");
  EXPECT_EQ(takeLog(), Log{});
}

// The command names the whole strip, but the touch goes to the half under the point: 150 - 100 =
// 50 on the right one.
TEST_F(GestureConsoleTest, TapAtAPointLandsOnTheViewUnderIt) {
  EXPECT_EQ(run("tapat strip 150,10"), "");
  EXPECT_EQ(takeLog(), Log{"tap right 50,10"});
  // y left out: the middle of the view's height (30 / 2).
  EXPECT_EQ(run("tapat strip 20"), "");
  EXPECT_EQ(takeLog(), Log{"tap left 20,15"});
  // The strip is 200 wide and its right edge no longer counts as inside.
  EXPECT_EQ(run("tapat strip 200,10"), "tapat: the point lies outside \"strip\"\n");
  EXPECT_EQ(run("tapat strip 10,x"), "tapat: the point \"10,x\" is not <x[,y]>\n");
  EXPECT_EQ(takeLog(), Log{});
}

// Covers both ways a row can answer a swipe. The title is the rest of the line, so "Mark read" may
// hold a space, and an unknown title is refused with a list of those the row shows.
TEST_F(GestureConsoleTest, RowActionsDeleteAndHold) {
  EXPECT_EQ(run("swipe 0 2 Mark read"), "");
  EXPECT_EQ(rows.takeLog(), Log{"mark 2"});
  EXPECT_EQ(run("swipe 0 1 Archive"), "swipe: the row has no \"Archive\" (it shows \"Remove\", \"Mark read\")\n");
  EXPECT_EQ(run("swipe 0 x Remove"), "swipe: <section> <row> as whole numbers from 0\n");
  // Without actions of its own the row shows the delete button, which commits the delete.
  rows.withActions = false;
  EXPECT_EQ(run("swipe 0 1 Delete"), "");
  EXPECT_EQ(run("delete 0 0"), "");
  // Row 1 goes first and Row 0 after it, which leaves eight rows numbered 0 to 7; that is why
  // deleting row 8 is refused.
  EXPECT_EQ(rows.log, (Log{"delete Row 1", "delete Row 0"}));
  EXPECT_EQ(table->numberOfRowsInSection(0), 8);
  EXPECT_EQ(run("delete 0 8"), "delete: the row cannot be deleted\n");
  // A long press on a row goes to the recogniser on the table, at the row's middle.
  std::vector<double> at;
  table->addGestureRecognizer(std::make_shared<ui::LongPressGestureRecognizer>([&](ui::GestureRecognizer& g) {
    if (g.state() == ui::GestureState::Began) at.push_back(g.locationInView().y);
  }));
  EXPECT_EQ(run("hold 0 1"), "");
  ASSERT_EQ(at.size(), 1u);
  // Row 1 starts at 44 and its middle is 22 further down.
  EXPECT_EQ(at[0], 44 + 22);
}

TEST_F(GestureConsoleTest, PullRefreshesOnceAndScrollMovesByScreens) {
  EXPECT_EQ(run("pull"), "");
  EXPECT_EQ(takeLog(), Log{"refresh"});
  EXPECT_TRUE(refresh->isRefreshing());
  EXPECT_NE(out.str().find("RefreshControl \"Loading\" (refreshing)"), std::string::npos) << out.str();
  // While the control is refreshing the list cannot be pulled again and the action does not run
  // twice; only endRefreshing() frees it.
  EXPECT_EQ(run("pull list"), "pull: the list does not move (refreshing?)\n");
  EXPECT_EQ(takeLog(), Log{});
  refresh->endRefreshing();
  EXPECT_EQ(run("pull list"), "");
  EXPECT_EQ(takeLog(), Log{"refresh"});

  // 10 rows of 44 = 440 points under a 132-point table: 0 → 132 → 264 → 308 (the end).
  EXPECT_EQ(run("scroll list up"), "scroll: already at the top\n");
  // The largest offset is 440 - 132 = 308, so the third step moves only 44 points instead of 132.
  for (double y : {132.0, 264.0, 308.0}) {
    EXPECT_EQ(run("scroll list down"), "");
    EXPECT_EQ(table->contentOffset().y, y);
  }
  EXPECT_EQ(run("scroll down"), "scroll: already at the bottom\n");
  EXPECT_EQ(run("scroll list up"), "");
  // A whole screen back from the end: 308 - 132 = 176.
  EXPECT_EQ(table->contentOffset().y, 176);
  EXPECT_EQ(run("scroll list sideways"), "scroll: [id] up|down\n");
}

// With the flag off, the command is refused and both pages stay. Once it is on, the same command
// pops to the root, and a further one has nowhere to go.
TEST_F(GestureConsoleTest, SwipeBackFollowsItsFlag) {
  nav->setInteractivePopGestureEnabled(false);
  EXPECT_EQ(run("swipe-back"), "swipe-back: this page has the swipe back turned off\n");
  EXPECT_EQ(nav->viewControllers().size(), 2u);
  nav->setInteractivePopGestureEnabled(true);
  EXPECT_EQ(run("swipe-back"), "");
  EXPECT_EQ(nav->viewControllers().size(), 1u);
  EXPECT_EQ(run("swipe-back"), "swipe-back: nothing to go back to\n");
}

TEST_F(GestureConsoleTest, PasteboardTimePickerAndCarousel) {
  EXPECT_EQ(run("pasteboard"), "pasteboard: empty\n");
  EXPECT_EQ(run("pasteboard hello \x1b[2J"), "");
  EXPECT_EQ(ui::Pasteboard::generalPasteboard().string(), "hello \x1b[2J");
  EXPECT_EQ(run("pasteboard"), "pasteboard: \"hello \\u{1b}[2J\"\n");

  EXPECT_EQ(run("settime when 07:45"), "");
  EXPECT_EQ(takeLog(), Log{"time"});
  EXPECT_EQ(picker->visibleText(), "07:45");
  // Exactly two digits, a colon and two digits are accepted, within 00 to 23 and 00 to 59. None of
  // these lines may send ValueChanged, which the empty log further down confirms.
  for (const char* bad : {"7:4", "24:00", "07:60", "0745", "ab:cd", "07:45:00"})
    EXPECT_EQ(run(std::string("settime when ") + bad), "settime: \"" + std::string(bad) + "\" is no time of day HH:mm\n");
  EXPECT_EQ(run("settime talk 08:00"), "settime: \"talk\" is no time picker\n");
  EXPECT_EQ(takeLog(), Log{});

  EXPECT_EQ(run("carousel people 2"), "");
  EXPECT_EQ(carousel->currentItemIndex(), 2);
  // This log has not been emptied since SetUp, so "current 0" stands in front of the command's own
  // entry.
  EXPECT_EQ(strip_.log, (Log{"current 0", "current 2"}));
  EXPECT_EQ(run("carousel people 3"), "carousel: it has 3 items\n");
  // The current item sits in the middle; item 0 two steps of 100 points to its left.
  EXPECT_EQ(carousel->itemViewAtIndex(2)->frameInWindow().midX(), 160);
  EXPECT_EQ(carousel->itemViewAtIndex(0)->frameInWindow().midX(), -40);
}

TEST_F(GestureConsoleTest, TouchMovesAFingerOverAnyViewThatTakesRawTouches) {
  // A knob that takes raw touches, with a label inside it 20 points in and 10 down.
  auto knob = std::make_shared<ui::View>(ui::Rect(200, 60, 100, 100));
  knob->setAccessibilityIdentifier("knob");
  // Builds a logger for one phase of the touch. |what| is kept as a pointer, which holds because
  // each caller passes a string literal.
  auto at = [this](const char* what) {
    return [this, what](ui::Point p) {
      log.push_back(std::string(what) + " " + std::to_string(int(p.x)) + "," + std::to_string(int(p.y)));
    };
  };
  knob->addGestureRecognizer(std::make_shared<ui::TouchGestureRecognizer>(at("down"), at("move"), at("up")));
  auto mark = std::make_shared<ui::Label>(ui::Rect(20, 10, 40, 20));
  mark->setAccessibilityIdentifier("mark");
  knob->addSubview(mark);
  page->view()->addSubview(knob);

  EXPECT_EQ(run("touch knob 10,10 20,30 40,50"), "");
  // The finger lifts where it last was, so the last point is logged twice; a single point gives
  // down and up without a move.
  EXPECT_EQ(takeLog(), (Log{"down 10,10", "move 20,30", "move 40,50", "up 40,50"}));
  EXPECT_EQ(run("touch knob 5,5"), "");
  EXPECT_EQ(takeLog(), (Log{"down 5,5", "up 5,5"}));
  // Points on the label reach the knob in the knob's own coordinates.
  EXPECT_EQ(run("touch mark 1,2 3,4"), "");
  // The label's origin (20, 10) is added to each point: 1,2 arrives as 21,12 and 3,4 as 23,14.
  EXPECT_EQ(takeLog(), (Log{"down 21,12", "move 23,14", "up 23,14"}));

  EXPECT_EQ(run("touch talk 1,1"), "touch: nothing under \"talk\" takes raw touches\n");
  EXPECT_EQ(run("touch knob 1;1"), "touch: \"1;1\" is no point (x,y in the view's points)\n");
  // Number parsers commonly accept "nan", so it needs a refusal of its own.
  EXPECT_EQ(run("touch knob nan,1"), "touch: \"nan,1\" is no point (x,y in the view's points)\n");
  EXPECT_EQ(run("touch knob"), "touch: <id> <x,y>...\n");
  EXPECT_EQ(run("touch nothing 1,1"), "touch: nothing shown matches \"nothing\"\n");
  EXPECT_EQ(takeLog(), Log{});
}

// A wheel turned by command sends ValueChanged as a finger's turn does, whereas selectRow() from
// code moves the wheel silently. Wheels and rows count from 0, and a refused line sends nothing.
TEST_F(GestureConsoleTest, WheelTurnsAPickersWheelAsAPersonWould) {
  auto tuner = std::make_shared<ui::PickerView>(ui::Rect(0, 0, 320, 40));
  tuner->setAccessibilityIdentifier("tuner");
  tuner->setColumns({{"red", "green", "blue"}, {"1", "2"}});
  tuner->addTarget(ui::ControlEvent::ValueChanged, [&](ui::Control& c) {
    auto& p = static_cast<ui::PickerView&>(c);
    log.push_back(p.titleForRow(p.selectedRowInComponent(0), 0) + " " + p.titleForRow(p.selectedRowInComponent(1), 1));
  });
  page->view()->addSubview(tuner);
  EXPECT_EQ(tuner->visibleText(), "[red] | [1]");
  EXPECT_TRUE(tuner->selectRow(1, 1));
  EXPECT_EQ(takeLog(), Log{}) << "code's choice sends nothing";
  struct Case {
    const char* line;
    const char* said;
    Log sent;
  } cases[] = {
      {"wheel tuner 0 2", "", {"blue 2"}},
      {"wheel tuner 1 0", "", {"blue 1"}},
      {"wheel tuner 2 0", "wheel: it has 2 wheels\n", {}},
      {"wheel tuner 0 3", "wheel: that wheel has 3 rows\n", {}},
      {"wheel tuner 0", "wheel: <id> <wheel from 0> <row from 0>\n", {}},
      {"wheel tuner 0 -1", "wheel: <id> <wheel from 0> <row from 0>\n", {}},
      {"wheel when 0 0", "wheel: \"when\" is no picker\n", {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(run(c.line), c.said) << c.line;
    EXPECT_EQ(takeLog(), c.sent) << c.line;
  }
  EXPECT_EQ(tuner->visibleText(), "[blue] | [1]");
  tuner->setEnabled(false);
  EXPECT_EQ(run("wheel tuner 0 0"), "wheel: the picker is disabled\n");
  EXPECT_EQ(tuner->selectedRowInComponent(0), 2);
  // A wheel that does not exist answers -1, and a row past the end has an empty title.
  EXPECT_EQ(tuner->selectedRowInComponent(5), -1);
  EXPECT_EQ(tuner->titleForRow(3, 0), "");
}

TEST_F(GestureConsoleTest, TouchTurnsTheRadiosVolumeKnob) {
  // The knob turns by the finger's turn around its centre (41, 50) divided by 1.333, from 0 to
  // 3.90953; the volume ratio is its angle / 2.17196 (1.0 at the start).
  Preference::writeFloatWithVal("AmpRatio", 1.0f);
  // Made after the ratio 1.0 has been stored, so the first turn starts at an angle of 2.17196.
  auto knob = std::make_shared<DQStudioVolume>(ui::Rect(10, 170, 100, 100));
  page->view()->addSubview(knob);
  struct Case {
    const char* line;
    double ratio;
    const char* shown;
  } cases[] = {
      {"touch volume 81,50 41,90", 1.542548, "volume 1.54"},            // a quarter turn clockwise
      {"touch volume 41,90 81,50 41,10", 0.457452, "volume 0.46"},      // half a turn back
      {"touch volume 41,10 81,50 41,90 1,50", 1.8, "volume 1.80"},      // past the end
  };
  // Each turn starts from the angle the last one left. A quarter turn adds 1.5708 / 1.333 =
  // 1.1784, giving 3.3504 / 2.17196 = 1.5425; half a turn back leaves 0.9936, or 0.4575. Three
  // quarters forward would reach 4.5287 but stops at 3.90953, which is 1.8.
  for (const auto& c : cases) {
    EXPECT_EQ(run(c.line), "") << c.line;
    EXPECT_NEAR(DQAudioMsg::instance()->ratio(), c.ratio, 1e-4) << c.line;
    // The same ratio must also be stored. The default of -1 matches none of the expected values,
    // so a missing entry fails the check.
    EXPECT_NEAR(Preference::readFloatWithDefault("AmpRatio", -1), c.ratio, 1e-4) << c.line;
    EXPECT_NE(console.screen().find(c.shown), std::string::npos) << c.line << "\n" << console.screen();
  }
}
