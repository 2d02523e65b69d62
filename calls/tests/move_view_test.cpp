// The pan pad alone: its buttons' frames, what each finger reports to the delegate, the centre's
// picture while an arrow is held, and one finger at a time.
#include <gtest/gtest.h>

#include "calls/move_view.h"

namespace {

// Drives the pad's buttons with simulated touches and compares what the delegate heard, as an
// ordered list of strings. Recorder turns each delegate call into "keep <word>" or "stop <word>",
// so one vector comparison checks the calls, their words and their order together. The fixture
// gives each test a new pad already wired to a new recorder, so nothing carries over between
// tests, only between the steps inside one.
struct Recorder : moveViewDelegate {
  std::vector<std::string> said;
  void keepMoveAction(const std::string& d) override { said.push_back("keep " + d); }
  void stopMoveAction(const std::string& d) override { said.push_back("stop " + d); }
};

class MoveViewTest : public ::testing::Test {
 protected:
  std::shared_ptr<Recorder> recorder = std::make_shared<Recorder>();
  // The origin is off zero on purpose of the frame checks: the centre is expected at (0, 0), so
  // child frames are relative to their parent, not to the pad's own position.
  std::shared_ptr<MoveView> pad = std::make_shared<MoveView>(ui::Rect(10, 80, 120, 120));
  void SetUp() override { pad->setDelegate(recorder); }
};

TEST_F(MoveViewTest, ArrowsAreTheMiddleThirdsOfTheCentresEdges) {
  struct Case {
    const char* name;
    ui::Button& button;
    ui::Rect frame;
  };
  // A side of 120 in thirds gives 40: "up" spans x 40 to 80 at y 0, and "down" starts at y 80, the
  // last third.
  const Case cases[] = {
      {"big", pad->bigButton(), ui::Rect(0, 0, 120, 120)},  {"up", pad->upButton(), ui::Rect(40, 0, 40, 40)},
      {"left", pad->leftButton(), ui::Rect(0, 40, 40, 40)}, {"right", pad->rightButton(), ui::Rect(80, 40, 40, 40)},
      {"down", pad->downButton(), ui::Rect(40, 80, 40, 40)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.button.frame(), c.frame);
    // The arrows lie inside the centre button, the centre inside the pad.
    EXPECT_EQ(c.button.superview(), &c.button == &pad->bigButton() ? static_cast<ui::View*>(pad.get()) : &pad->bigButton());
  }
  EXPECT_EQ(pad->bigButton().backgroundImageForState(ui::ControlStateNormal).name, "ptz_bg");
  EXPECT_DOUBLE_EQ(pad->bigButton().cornerRadius(), 50);
  EXPECT_TRUE(pad->bigButton().clipsToBounds());
  EXPECT_FALSE(pad->bigButton().adjustsImageWhenHighlighted());
  // Made once: asking again gives the same button.
  EXPECT_EQ(&pad->upButton(), &pad->upButton());
  // The getters have been called several times by now, so a count of four also shows that no call
  // added a second arrow.
  EXPECT_EQ(pad->bigButton().subviews().size(), 4u);
}

TEST_F(MoveViewTest, ArrowsReportPressAndReleaseInsideAndShowTheirPicture) {
  struct Case {
    ui::Button& button;
    const char* word;
    const char* held;  // the centre's picture while the arrow is down
  };
  // The down arrow reports "down", but its picture is named with "bottom"; the two strings are not
  // derived from each other.
  const Case cases[] = {{pad->upButton(), "up", "ptz_up_sel"},
                        {pad->leftButton(), "left", "ptz_left_sel"},
                        {pad->rightButton(), "right", "ptz_right_sel"},
                        {pad->downButton(), "down", "ptz_bottom_sel"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.word);
    // The cases share one recorder, so each must start from an empty list.
    recorder->said.clear();
    ASSERT_TRUE(c.button.touchDown());
    EXPECT_EQ(recorder->said, std::vector<std::string>{std::string("keep ") + c.word});
    EXPECT_EQ(pad->bigButton().currentBackgroundImage().name, c.held);
    // The release also frees the pad for the next case, since a held button makes the others
    // refuse a touch.
    ASSERT_TRUE(c.button.touchUp(true));
    EXPECT_EQ(recorder->said, (std::vector<std::string>{std::string("keep ") + c.word, std::string("stop ") + c.word}));
    EXPECT_EQ(pad->bigButton().currentBackgroundImage().name, "ptz_bg");
  }
}

TEST_F(MoveViewTest, AFingerSlidOffAnArrowStopsNothing) {
  ASSERT_TRUE(pad->leftButton().touchDown());
  ASSERT_TRUE(pad->leftButton().touchUp(false));
  EXPECT_EQ(recorder->said, std::vector<std::string>{"keep left"});
}

TEST_F(MoveViewTest, TheCentreStopsWithoutAMoveAndKeepsItsPicture) {
  ASSERT_TRUE(pad->bigButton().touchDown());
  ASSERT_TRUE(pad->bigButton().touchUp(true));
  // The first "stop" is the recorder's prefix, the second the word the centre sends; its press
  // adds no "keep".
  EXPECT_EQ(recorder->said, std::vector<std::string>{"stop stop"});
  EXPECT_EQ(pad->bigButton().currentBackgroundImage().name, "ptz_bg");
  // Lifted off the centre: nothing.
  ASSERT_TRUE(pad->bigButton().touchDown());
  ASSERT_TRUE(pad->bigButton().touchUp(false));
  // The list was not cleared, so the one entry is the earlier "stop stop".
  EXPECT_EQ(recorder->said.size(), 1u);
}

TEST_F(MoveViewTest, OneFingerAtATime) {
  ASSERT_TRUE(pad->upButton().touchDown());
  EXPECT_FALSE(pad->rightButton().touchDown());
  EXPECT_FALSE(pad->bigButton().touchDown());
  ASSERT_TRUE(pad->upButton().touchUp(true));
  EXPECT_TRUE(pad->rightButton().touchDown());
  // The two refused touches left no entry.
  EXPECT_EQ(recorder->said, (std::vector<std::string>{"keep up", "stop up", "keep right"}));
}

TEST_F(MoveViewTest, WithoutADelegateTheButtonsStillWork) {
  pad->setDelegate({});
  recorder.reset();
  ASSERT_TRUE(pad->downButton().touchDown());
  EXPECT_EQ(pad->bigButton().currentBackgroundImage().name, "ptz_bottom_sel");
  EXPECT_TRUE(pad->downButton().touchUp(true));
}

}  // namespace
