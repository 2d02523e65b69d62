// The toggle tile, flip button, radio tile, two-option check box and label cell.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "settings/widgets/checkbox_view.h"
#include "settings/widgets/custom_cell.h"
#include "settings/widgets/flip_controls.h"
#include "settings/widgets/tests/widgets_test_support.h"

using widgets_test::WidgetTest;

namespace {

// Tests the settings controls for their built look, their layout and their answer to touches. Most
// touch tests follow one path: the driver taps a control, its state and a flip transition are
// checked, the clock is moved to just before and then onto the end of the flip, and a logging
// delegate shows what was told and when. The radio tests add a delegate that applies the group
// rule to a row of tiles. The check box and cell tests compare frames worked out from text or
// screen width.
const ui::Color kBlue = ui::Color::rgb(0.3, 0.5, 0.8);

// Notes, at the moment of each call, both the state passed and whether the mark is visible. The
// two lists run in step, so a test can prove that the mark was redrawn before the delegate was
// told.
struct ToggleLog : DQUIToggleViewDelegate {
  void onToggleFrom(bool isChecked, DQUIToggleView& sender) override {
    calls.push_back(isChecked);
    markShown.push_back(!sender.check().hidden());
  }
  std::vector<bool> calls, markShown;
};

struct FlipLog : DQUIFlipButtonViewDelegate {
  void onToggleFrom(bool isChecked, DQUIFlipButton&) override { calls.push_back(isChecked); }
  std::vector<bool> calls;
};

// A delegate that does not answer the flip.
struct SilentFlip : DQUIFlipButtonViewDelegate {};

// The call class board's use of the tiles: the group rule on every touch.
struct RadioGroup : DQUIRadioButtonViewDelegate {
  void onTouchFrom(bool isChecked, DQUIRadioButtonView& sender) override {
    // Logged before the rule runs, because the rule may change the tile's state again: a second
    // touch on a checked tile is logged as false, yet the tile ends up checked.
    calls.push_back(isChecked);
    DQUIRadioButtonView::applyGroupRule(isChecked, sender, tiles);
  }
  // Plain pointers; the test that fills the list owns the tiles and must keep them while touches
  // are handled.
  std::vector<DQUIRadioButtonView*> tiles;
  std::vector<bool> calls;
};

}  // namespace

TEST_F(WidgetTest, ControlsLookAsBuilt) {
  DQUIButton button(ui::Rect(0, 0, 200, 40));
  EXPECT_EQ(button.titleColorForState(ui::ControlStateNormal), kBlue);
  EXPECT_EQ(button.backgroundColor(), ui::Color::white(0.5));
  EXPECT_EQ(button.borderWidth(), 0.5);
  EXPECT_EQ(button.borderColor(), kBlue.withAlpha(0.5));
  EXPECT_EQ(button.cornerRadius(), 0);
  EXPECT_TRUE(button.showsTouchWhenHighlighted());

  DQUITextField phoneField(ui::Rect(0, 0, 200, 40));
  DQUITextField padField(ui::Rect(0, 0, 200, 40), true);
  // Both constructors must give the same look; only the font of the tablet field is checked apart,
  // below.
  for (DQUITextField* f : {&phoneField, &padField}) {
    EXPECT_EQ(f->textColor(), kBlue);
    EXPECT_EQ(f->borderWidth(), 0.5);
    EXPECT_EQ(f->borderColor(), kBlue.withAlpha(0.5));
    EXPECT_EQ(f->cornerRadius(), 3);
    EXPECT_EQ(f->textAlignment(), ui::TextAlignment::Center);
  }
  EXPECT_EQ(padField.font(), ui::Font::systemFont(20));

  DQUIToggleView toggle(ui::Rect(0, 0, 300, 50));
  EXPECT_EQ(toggle.titleColorForState(ui::ControlStateNormal), kBlue);
  EXPECT_EQ(toggle.backgroundColor(), ui::Color::white(0.4));
  EXPECT_EQ(toggle.borderWidth(), 0.5);
  EXPECT_EQ(toggle.borderColor(), kBlue.withAlpha(0.5));
  EXPECT_TRUE(toggle.showsTouchWhenHighlighted());
  // The mark is 40 high and centred: (50 - 40) / 2 = 5. The 60 high tile in the next test gives
  // 10.
  EXPECT_EQ(toggle.check().frame(), ui::Rect(10, 5, 40, 40));
  EXPECT_EQ(toggle.check().image().name, "okay.png");
  EXPECT_TRUE(toggle.check().hidden());

  DQUIFlipButton framed(ui::Rect(0, 0, 90, 60));
  DQUIFlipButton pictured(ui::Image::named("mute.png"));
  for (DQUIFlipButton* b : {&framed, &pictured}) {
    EXPECT_EQ(b->titleColorForState(ui::ControlStateNormal), ui::Color::white());
    EXPECT_EQ(b->backgroundColor(), ui::Color::white(0.1));
    EXPECT_EQ(b->borderWidth(), 0.5);
    EXPECT_EQ(b->borderColor(), ui::Color::white(0.3));
    EXPECT_EQ(b->cornerRadius(), 6);
    EXPECT_TRUE(b->showsTouchWhenHighlighted());
  }
  // The constructor decides this flag: set for a button made with a frame, clear for one made with
  // a picture. It goes with the background colours tested further down.
  EXPECT_TRUE(framed.noCheckFunc());
  EXPECT_FALSE(pictured.noCheckFunc());
  EXPECT_EQ(pictured.imageForState(ui::ControlStateNormal).name, "mute.png");
  // The picture constructor leaves the frame at zero, so placing the button is up to the caller.
  EXPECT_EQ(pictured.frame(), ui::Rect());

  DQUIRadioButtonView radio(ui::Rect(0, 0, 280, 50));
  EXPECT_EQ(radio.titleColorForState(ui::ControlStateNormal), kBlue);
  EXPECT_EQ(radio.backgroundColor(), ui::Color::white(0.8));
  EXPECT_EQ(radio.borderColor(), ui::Color::rgb(0.7, 0.9, 1, 0.7));
  EXPECT_EQ(radio.cornerRadius(), 8);
  EXPECT_EQ(radio.shadow(), (ui::View::Shadow{0.6, {0, 3}, 3}));
  EXPECT_EQ(radio.check().frame(), ui::Rect(7, 5, 40, 40));
  EXPECT_TRUE(radio.check().hidden());
  EXPECT_TRUE(radio.checkable());
}

TEST_F(WidgetTest, ToggleTellsItsDelegateWhenTheFlipEnds) {
  auto toggle = std::make_shared<DQUIToggleView>(ui::Rect(0, 0, 300, 60));
  window->addSubview(toggle);
  ToggleLog log;
  toggle->setDelegate(&log);
  EXPECT_EQ(toggle->check().frame(), ui::Rect(10, 10, 40, 40));
  ASSERT_TRUE(driver.tapView(*toggle));
  // The state changes at the touch; the mark and the delegate wait for the flip.
  EXPECT_TRUE(toggle->isChecked());
  EXPECT_TRUE(toggle->check().hidden());
  EXPECT_EQ(toggle->runningTransition(), ui::ViewTransition::FlipFromBottom);
  EXPECT_TRUE(log.calls.empty());
  // The toggle's flip takes 200 ms: nothing is told at 199, and the next millisecond ends it.
  advanceMs(199);
  EXPECT_TRUE(log.calls.empty());
  advanceMs(1);
  EXPECT_EQ(log.calls, std::vector<bool>{true});
  // True here means the mark was already visible when the delegate was called.
  EXPECT_EQ(log.markShown, std::vector<bool>{true});
  EXPECT_EQ(toggle->runningTransition(), ui::ViewTransition::None);
  // Set by code: at once and untold.
  toggle->setChecked(false);
  EXPECT_TRUE(toggle->check().hidden());
  // Unlike setChecked, this leaves the mark alone, so it stays hidden although the value passed is
  // true.
  toggle->setIsChecked(true);
  EXPECT_TRUE(toggle->check().hidden());
  // Well past the 200 ms of a flip, so a late call caused by the two setters would show up in the
  // count.
  advanceMs(1000);
  EXPECT_EQ(log.calls.size(), 1u);
}

TEST_F(WidgetTest, ToggleTouchedTwiceQuicklyEndsWithTheStateOfEachEnd) {
  auto toggle = std::make_shared<DQUIToggleView>(ui::Rect(0, 0, 300, 50));
  window->addSubview(toggle);
  ToggleLog log;
  toggle->setDelegate(&log);
  ASSERT_TRUE(driver.tapView(*toggle));
  advanceMs(100);
  // The touches come at 0 and 100 ms, so the flips end at 200 and 300 ms. The state goes to true
  // and back to false before the first end. Each end reports the state it finds then, not the one
  // its own touch made, so the delegate hears false twice and never true.
  ASSERT_TRUE(driver.tapView(*toggle));
  EXPECT_FALSE(toggle->isChecked());
  advanceMs(100);  // the first flip ends with the state inverted twice
  EXPECT_EQ(log.calls, std::vector<bool>{false});
  EXPECT_EQ(log.markShown, std::vector<bool>{false});
  advanceMs(100);
  EXPECT_EQ(log.calls, (std::vector<bool>{false, false}));
  EXPECT_EQ(log.markShown, (std::vector<bool>{false, false}));
}

TEST_F(WidgetTest, FlipButtonTellsItsDelegateAfterHalfASecond) {
  auto button = std::make_shared<DQUIFlipButton>(ui::Image::named("speaker.png"));
  button->setFrame(ui::Rect(10, 10, 90, 60));
  window->addSubview(button);
  FlipLog log;
  button->setDelegate(&log);
  ASSERT_TRUE(driver.tapView(*button));
  EXPECT_TRUE(button->isChecked());
  EXPECT_EQ(button->runningTransition(), ui::ViewTransition::FlipFromLeft);
  // The colour still shows the old state, as it changes only when the flip ends at 500 ms.
  EXPECT_EQ(button->backgroundColor(), ui::Color::white(0.1));
  advanceMs(499);
  EXPECT_TRUE(log.calls.empty());
  advanceMs(1);
  EXPECT_EQ(log.calls, std::vector<bool>{true});
  EXPECT_EQ(button->backgroundColor(), ui::Color::rgb(0.4, 0.5, 1, 0.4));
  ASSERT_TRUE(driver.tapView(*button));
  advanceMs(500);
  EXPECT_EQ(log.calls, (std::vector<bool>{true, false}));
  EXPECT_EQ(button->backgroundColor(), ui::Color::white(0.1));
}

TEST_F(WidgetTest, FlipButtonMadeWithAFrameNeverTurnsLightBlue) {
  auto button = std::make_shared<DQUIFlipButton>(ui::Rect(0, 0, 90, 60));
  window->addSubview(button);
  // Set by code first, then by touches, to cover both ways to a checked state.
  button->setChecked(true);
  EXPECT_EQ(button->backgroundColor(), ui::Color::white(0.1));
  ASSERT_TRUE(driver.tapView(*button));
  advanceMs(500);
  // From checked, two touches go to unchecked and back to checked, so the colour below is that of
  // a checked button.
  ASSERT_TRUE(driver.tapView(*button));
  advanceMs(500);
  EXPECT_TRUE(button->isChecked());
  EXPECT_EQ(button->backgroundColor(), ui::Color::white(0.1));
  auto pictured = std::make_shared<DQUIFlipButton>(ui::Image::named("x.png"));
  // The contrast: a button made with a picture takes the light blue at once when set by code, with
  // no flip to wait for.
  pictured->setChecked(true);
  EXPECT_EQ(pictured->backgroundColor(), ui::Color::rgb(0.4, 0.5, 1, 0.4));
}

TEST_F(WidgetTest, FlipButtonWhoseDelegateDoesNotAnswerOnlyRedraws) {
  auto button = std::make_shared<DQUIFlipButton>(ui::Image::named("x.png"));
  window->addSubview(button);
  SilentFlip silent;
  button->setDelegate(&silent);
  ASSERT_TRUE(driver.tapView(*button));
  advanceMs(500);
  EXPECT_EQ(button->backgroundColor(), ui::Color::rgb(0.4, 0.5, 1, 0.4));
  // Gone before its flip ends: nothing runs.
  ASSERT_TRUE(driver.tapView(*button));
  // The window and the test each hold the button, so both must let go before it can be destroyed
  // with its flip still pending.
  button->removeFromSuperview();
  button.reset();
  advanceMs(500);
}

TEST_F(WidgetTest, FlipButtonSubtitleCoversTheLowerThird) {
  // Only a button made with a frame on a tablet gets the larger 18 point text; the other three
  // pairings get 13.
  struct Case {
    bool tablet;
    bool framed;
    double size;
  } cases[] = {{false, true, 13}, {false, false, 13}, {true, true, 18}, {true, false, 13}};
  for (const auto& c : cases) {
    // Set before the button is made, so that whatever depends on the device sees the right one.
    platform::Device::setState(c.tablet ? platform::Device::tablet() : platform::Device::phone());
    auto button = c.framed ? std::make_shared<DQUIFlipButton>(ui::Rect(0, 0, 90, 60))
                           : std::make_shared<DQUIFlipButton>(ui::Image::named("x.png"));
    button->setFrame(ui::Rect(5, 5, 90, 60));
    button->addSubtitle("Mute");
    auto label = std::dynamic_pointer_cast<ui::Label>(button->viewWithTag(13));
    ASSERT_TRUE(label);
    // The button is 60 high, so a third is 20 and the label starts at 40, across the full width of
    // 90.
    EXPECT_EQ(label->frame(), ui::Rect(0, 40, 90, 20));
    EXPECT_EQ(label->font(), ui::Font::boldSystemFont(c.size)) << c.tablet << c.framed;
    EXPECT_EQ(label->textColor(), ui::Color::rgb(1, 1, 0.7));
    EXPECT_EQ(label->textAlignment(), ui::TextAlignment::Center);
    EXPECT_EQ(label->text(), "Mute");
    // Checked through the label found earlier, so the text must change in place and not in a new
    // label.
    button->updateSubtitle("Muted");
    EXPECT_EQ(label->text(), "Muted");
  }
}

TEST_F(WidgetTest, RadioTileTellsItsDelegateWithTheNewStateAndLeavesTheMark) {
  auto tile = std::make_shared<DQUIRadioButtonView>(ui::Rect(0, 0, 280, 50));
  window->addSubview(tile);
  // Only logs and does not apply the group rule, so the mark's state afterwards is the tile's own
  // doing.
  struct Log : DQUIRadioButtonViewDelegate {
    void onTouchFrom(bool isChecked, DQUIRadioButtonView&) override { calls.push_back(isChecked); }
    std::vector<bool> calls;
  } log;
  tile->setDelegate(&log);
  ASSERT_TRUE(driver.tapView(*tile));
  EXPECT_TRUE(tile->isChecked());
  EXPECT_EQ(tile->runningTransition(), ui::ViewTransition::FlipFromBottom);
  advanceMs(499);
  EXPECT_TRUE(log.calls.empty());
  advanceMs(1);
  EXPECT_EQ(log.calls, std::vector<bool>{true});
  // The touch itself leaves the check mark to the delegate.
  EXPECT_TRUE(tile->check().hidden());
}

TEST_F(WidgetTest, RadioTileThatCannotBeCheckedIgnoresTouchesAndSetChecked) {
  auto tile = std::make_shared<DQUIRadioButtonView>(ui::Rect(0, 0, 280, 50));
  window->addSubview(tile);
  RadioGroup group;
  group.tiles = {tile.get()};
  tile->setDelegate(&group);
  // Turned off before setChecked(true), which must then change neither the state nor the mark.
  tile->setCheckable(false);
  tile->setChecked(true);
  EXPECT_FALSE(tile->isChecked());
  EXPECT_TRUE(tile->check().hidden());
  // The tap's own result is left unasserted; what counts is that the state stays and no transition
  // starts.
  driver.tapView(*tile);
  EXPECT_FALSE(tile->isChecked());
  EXPECT_EQ(tile->transitionsStarted(), 0);
  advanceMs(1000);
  EXPECT_TRUE(group.calls.empty());
  // Made uncheckable during its flip: the delegate is not told.
  tile->setCheckable(true);
  driver.tapView(*tile);
  // The touch was accepted while the tile was checkable, so the setting has to be looked at again
  // when the flip ends for the delegate to stay untold.
  tile->setCheckable(false);
  advanceMs(500);
  EXPECT_TRUE(group.calls.empty());
}

TEST_F(WidgetTest, RadioGroupKeepsExactlyTheTouchedTileChecked) {
  std::vector<std::shared_ptr<DQUIRadioButtonView>> tiles;
  RadioGroup group;
  for (int i = 0; i < 3; ++i) {
    // Tiles 50 high at y 0, 60 and 120 do not overlap, so each tap meets one tile.
    tiles.push_back(std::make_shared<DQUIRadioButtonView>(ui::Rect(0, 60.0 * i, 280, 50)));
    window->addSubview(tiles.back());
    tiles.back()->setDelegate(&group);
    group.tiles.push_back(tiles.back().get());
  }
  // Starting from "X.." makes the first step show that the old choice is cleared.
  tiles[0]->setChecked(true);
  // One character per tile: X is checked with its mark, a dot is neither, ? is checked without a
  // mark and ! is a mark without the state. A mismatch therefore shows up in the compared string.
  auto marks = [&] {
    std::string s;
    for (auto& t : tiles) s += t->check().hidden() ? (t->isChecked() ? '?' : '.') : (t->isChecked() ? 'X' : '!');
    return s;
  };
  // |told| is the state straight after the touch, before the rule corrects it. Touching tile 1
  // twice gives true, then false, while the row reads ".X." both times. The steps build on each
  // other, so their order matters.
  struct Step {
    int touch;
    bool told;
    const char* after;
  } steps[] = {
      {1, true, ".X."},   // an unchecked tile is checked and the others cleared
      {1, false, ".X."},  // touching the checked tile leaves it checked
      {2, true, "..X"},
      {0, true, "X.."},
  };
  for (const auto& s : steps) {
    ASSERT_TRUE(driver.tapView(*tiles[static_cast<size_t>(s.touch)]));
    // The group rule runs from the delegate call at the end of the flip, so the row is right only
    // after the full 500 ms.
    advanceMs(500);
    ASSERT_FALSE(group.calls.empty());
    EXPECT_EQ(group.calls.back(), s.told) << "touch " << s.touch;
    EXPECT_EQ(marks(), s.after) << "touch " << s.touch;
  }
}

TEST_F(WidgetTest, CheckboxLaysOutItsTwoOptions) {
  struct Case {
    bool tablet;
    std::string first;
    double t;  // the first text's width
  } cases[] = {
      {false, "Male", 30},        // 4 x half of 15
      {false, "男性", 30},        // 2 x 15
      {true, "Male", 38},         // 4 x half of 19
      {false, "A very long first option", 80},  // at most 80
  };
  for (const auto& c : cases) {
    // The device decides the font size, 19 or 15, and with it the text width, so it is set before
    // the box is made.
    platform::Device::setState(c.tablet ? platform::Device::tablet() : platform::Device::phone());
    auto box = std::make_shared<DQCheckboxView>(ui::Rect(0, 0, 240, 30));
    EXPECT_TRUE(box->enabled());
    box->initWithBtnandOptionAnd(c.first, "Female");
    ASSERT_TRUE(box->checkboxBtn1() && box->checkboxBtn2());
    EXPECT_EQ(box->checkboxBtn2()->frame(), ui::Rect(110, 0, 23, 23));
    EXPECT_EQ(box->checkboxBtn2()->tag(), 1002);
    EXPECT_EQ(box->checkboxBtn2()->backgroundImageForState(ui::ControlStateSelected).name, "selected.png");
    // The first option is placed leftwards from the fixed second one. For a width of 30 its box is
    // at 40 and its label at 70, 40 wide, ending at 110 where the second box starts. The label's
    // end is the same for other widths: (100 - t) + (t + 10) = 110.
    EXPECT_EQ(box->checkboxBtn1()->frame(), ui::Rect(70 - c.t, 0, 23, 23)) << c.first;
    EXPECT_EQ(box->checkboxBtn1()->tag(), 1001);
    EXPECT_EQ(box->checkboxBtn1()->backgroundImageForState(ui::ControlStateNormal).name, "normal");
    std::vector<std::shared_ptr<ui::Label>> labels;
    for (auto& v : box->subviews())
      if (auto l = std::dynamic_pointer_cast<ui::Label>(v)) labels.push_back(l);
    // The labels come in the order they were added: the second option's first, then the first
    // option's.
    ASSERT_EQ(labels.size(), 2u);
    EXPECT_EQ(labels[0]->frame(), ui::Rect(140, 0, 80, 30));
    EXPECT_EQ(labels[0]->text(), "Female");
    EXPECT_EQ(labels[1]->frame(), ui::Rect(100 - c.t, 0, c.t + 10, 30)) << c.first;
    EXPECT_EQ(labels[1]->font(), ui::Font::systemFont(c.tablet ? 19 : 15));
    EXPECT_EQ(labels[1]->textColor(), ui::Color::rgb255(42, 57, 74));
  }
}

TEST_F(WidgetTest, CheckboxTouchesChangeOverOnlyWhileEnabled) {
  auto box = std::make_shared<DQCheckboxView>(ui::Rect(0, 0, 240, 30));
  window->addSubview(box);
  box->initWithBtnandOptionAnd("Male", "Female");
  // Gives "1" or "2" for a proper choice; both or none selected would read "12" or an empty string
  // and fail the comparisons.
  auto selected = [&] {
    return std::string(box->checkboxBtn1()->isSelected() ? "1" : "") + (box->checkboxBtn2()->isSelected() ? "2" : "");
  };
  box->checkButton(0);
  EXPECT_EQ(selected(), "1");
  // 0 picks the first option; 7 shows that a number other than 0 and 1 picks the second.
  box->checkButton(7);
  EXPECT_EQ(selected(), "2");
  ASSERT_TRUE(driver.tapView(*box->checkboxBtn2()));  // the selected box: still a change-over
  EXPECT_EQ(selected(), "1");
  ASSERT_TRUE(driver.tapView(*box->checkboxBtn2()));
  EXPECT_EQ(selected(), "2");
  box->setEnabled(false);
  driver.tapView(*box->checkboxBtn1());
  EXPECT_EQ(selected(), "2");
  // Being disabled stops touches only; a choice made by code still goes through.
  box->checkButton(0);
  EXPECT_EQ(selected(), "1");
}

TEST_F(WidgetTest, LabelCellShowsThreeLabelsAndMakesItsSwitchOnlyWhenAsked) {
  struct Case {
    bool tablet;
    double width;  // the settings store's screen width
  } cases[] = {{false, 375}, {true, 1024}};
  for (const auto& c : cases) {
    platform::Device::setState(c.tablet ? platform::Device::tablet() : platform::Device::phone());
    CustomCell cell(ui::TableViewCellStyle::Default, "status");
    // The labels' width follows the screen: 375 gives 275, so the count label starts at 290 and
    // the switch at 310; 1024 gives 924, 939 and 959.
    const double w = c.width - 100;
    // Counted before rightSwitch() is first called, so the three are the labels alone.
    ASSERT_EQ(cell.contentView().subviews().size(), 3u);
    EXPECT_EQ(cell.contentView().subviews()[0], cell.infoLabel());
    EXPECT_EQ(cell.contentView().subviews()[1], cell.countLabel());
    EXPECT_EQ(cell.contentView().subviews()[2], cell.subLabel());
    EXPECT_EQ(cell.infoLabel()->frame(), ui::Rect(15, 0, w, 30));
    EXPECT_EQ(cell.infoLabel()->textAlignment(), ui::TextAlignment::Left);
    EXPECT_EQ(cell.countLabel()->frame(), ui::Rect(15 + w, 10, 80, 40));
    EXPECT_EQ(cell.countLabel()->textAlignment(), ui::TextAlignment::Right);
    EXPECT_EQ(cell.subLabel()->frame(), ui::Rect(15, 35, w, 25));
    EXPECT_EQ(cell.subLabel()->textColor(), ui::Color::rgb(0.678, 0.678, 0.678));
    auto sw = cell.rightSwitch();
    // The second call must answer the same switch, not make another.
    EXPECT_EQ(sw, cell.rightSwitch());
    EXPECT_EQ(sw->frame(), ui::Rect(35 + w, 15, 80, 40));
    EXPECT_FALSE(sw->userInteractionEnabled());
    // The cell makes the switch but does not add it to a view; that is left to the caller.
    EXPECT_EQ(sw->superview(), nullptr);
  }
}
