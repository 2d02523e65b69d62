// The dots bar, the wheel box and the pendulum balls.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "settings/widgets/pendulum_view.h"
#include "settings/widgets/tests/widgets_test_support.h"
#include "ui/board_controls.h"
#include "ui/shared_alerts.h"

using widgets_test::WidgetTest;

namespace {

// One letter per dot: D the current dot, M the one just left, L those passed earlier, - not yet
// reached.
std::string dotRow(const std::vector<DQWaitingView::Dot>& dots) {
  std::string row;
  for (auto& d : dots) {
    // Colours are compared exactly. One outside the four becomes a question mark, so a changed
    // palette shows up as a mismatched row and not as a wrong letter.
    if (d.fill == ui::Color::rgb255(140, 158, 195)) row += 'D';
    else if (d.fill == ui::Color::rgb255(189, 198, 219)) row += 'M';
    else if (d.fill == ui::Color::rgb255(244, 246, 249)) row += 'L';
    else if (d.fill == ui::Color::clear()) row += '-';
    else row += '?';
  }
  return row;
}

// Compares with a small tolerance because a cell of 70 / 15 points has no exact binary value.
void expectRect(const ui::Rect& r, double x, double y, double w, double h) {
  EXPECT_NEAR(r.x(), x, 1e-9);
  EXPECT_NEAR(r.y(), y, 1e-9);
  EXPECT_NEAR(r.width(), w, 1e-9);
  EXPECT_NEAR(r.height(), h, 1e-9);
}

}  // namespace

// At step s, dot s is current, dot s − 1 was just left and the lower ones are passed. Step 7 has
// no current dot, since the last index is 6, and from step 8 to 14 the whole row rests as passed
// before the cycle begins again.
TEST(DotsBar, RowOfSevenDotsStepByStep) {
  struct Case {
    int64_t step;
    const char* row;
  } cases[] = {
      {0, "D------"}, {1, "MD-----"}, {2, "LMD----"}, {3, "LLMD---"}, {6, "LLLLLMD"},
      {7, "LLLLLLM"}, {8, "LLLLLLL"}, {11, "LLLLLLL"}, {14, "LLLLLLL"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(dotRow(DQWaitingView::dotsFor({70, 15}, 7, c.step)), c.row) << "step " << c.step;
}

TEST(DotsBar, DotRectanglesAndColoursOfABar70By15) {
  // Slots of 10 points, cells of 70 / 15 points; each dot starts one cell into its slot.
  const double cell = 70.0 / 15.0;
  // Step 3 of seven dots shows all four states in one call: dot 3 is current, 2 just left, 0
  // passed and 6 not yet reached.
  auto dots = DQWaitingView::dotsFor({70, 15}, 7, 3);
  ASSERT_EQ(dots.size(), 7u);
  expectRect(dots[3].rect, 30 + cell, 0, cell, 15);     // current: full height
  expectRect(dots[2].rect, 20 + cell, 1.5, cell, 12);   // just left: a tenth down, four fifths high
  expectRect(dots[0].rect, cell, 3, cell, 9);           // passed: a fifth down, three fifths high
  expectRect(dots[6].rect, 60 + cell, 3, cell, 9);      // not reached
  EXPECT_EQ(dots[3].outline, ui::Color::rgb255(82, 111, 167));
  EXPECT_EQ(dots[2].outline, ui::Color::rgb255(158, 172, 203));
  EXPECT_EQ(dots[0].outline, ui::Color::rgb255(239, 242, 246));
  // A dot not yet reached still has its place in the list and a rectangle; clear colours alone
  // keep it out of sight.
  EXPECT_EQ(dots[6].outline, ui::Color::clear());
}

TEST(DotsBar, NoDotsDrawNothing) {
  // A count of zero or below gives an empty list, so a caller can draw the result without checking
  // the count first.
  EXPECT_TRUE(DQWaitingView::dotsFor({70, 15}, 0, 0).empty());
  EXPECT_TRUE(DQWaitingView::dotsFor({70, 15}, -3, 2).empty());
}

// A cycle has twice the dot count plus one steps: 2 × 7 + 1 = 15, and 0.6 s / 15 is 40 ms. The
// tests below lean on this when they turn milliseconds into steps.
TEST_F(WidgetTest, DotsBarTicksEvery40msAndACycleLasts600ms) {
  auto bar = std::make_shared<DQWaitingView>();
  window->addSubview(bar);
  EXPECT_EQ(bar->frame(), ui::Rect(125, 5, 70, 15));
  EXPECT_TRUE(bar->hidden());
  EXPECT_EQ(bar->dotCount(), 7);
  EXPECT_DOUBLE_EQ(bar->duration(), 0.6);
  // Timers are counted against this starting value, so one that the fixture may already have
  // running does not upset the check.
  const size_t before = platform::RunLoop::main().scheduledTimerCount();
  bar->startAnimating();
  EXPECT_FALSE(bar->hidden());
  EXPECT_TRUE(bar->isAnimating());
  EXPECT_EQ(platform::RunLoop::main().scheduledTimerCount(), before + 1);
  EXPECT_EQ(bar->currentStep(), 0);
  // Starting does not tick by itself; the first step comes a full interval later.
  advanceMs(39);
  EXPECT_EQ(bar->currentStep(), 0);
  advanceMs(1);
  EXPECT_EQ(bar->currentStep(), 1);
  advanceMs(240);  // 280 ms: seven ticks
  EXPECT_EQ(bar->currentStep(), 7);
  EXPECT_EQ(dotRow(bar->dots()), "LLLLLLM");
  advanceMs(280);  // 560 ms
  // Step 14 is the last of the fifteen, so the next tick wraps to 0 and not to 15.
  EXPECT_EQ(bar->currentStep(), 14);
  advanceMs(40);  // 600 ms: fifteen ticks, the row starts again
  EXPECT_EQ(bar->currentStep(), 0);
  EXPECT_EQ(dotRow(bar->dots()), "D------");
  EXPECT_NE(driver.dump().find("DQWaitingView (waiting)"), std::string::npos) << driver.dump();
}

TEST_F(WidgetTest, DotsBarStartedTwiceRunsOneTimer) {
  auto bar = std::make_shared<DQWaitingView>(ui::Rect(0, 0, 70, 15));
  const size_t before = platform::RunLoop::main().scheduledTimerCount();
  bar->startAnimating();
  bar->startAnimating();
  // With a second timer the bar would step twice every 40 ms, and the step below would be 2.
  EXPECT_EQ(platform::RunLoop::main().scheduledTimerCount(), before + 1);
  advanceMs(40);
  EXPECT_EQ(bar->currentStep(), 1);
  bar->stopAnimating();
  EXPECT_TRUE(bar->hidden());
  EXPECT_FALSE(bar->isAnimating());
  // A running bar would tick ten times here. Stopping takes the timer away but keeps the step.
  advanceMs(400);
  EXPECT_EQ(bar->currentStep(), 1);
  EXPECT_EQ(platform::RunLoop::main().scheduledTimerCount(), before);
  // Started again, the phase goes on from where it stopped.
  bar->startAnimating();
  advanceMs(80);
  // Two ticks in 80 ms, added to the kept step 1.
  EXPECT_EQ(bar->currentStep(), 3);
  bar->stopAnimating();
  // Stopping a stopped bar only hides it again.
  bar->setHidden(false);
  bar->stopAnimating();
  // The bar was shown by hand while stopped, so this proves that stopping hides it even with no
  // timer to end.
  EXPECT_TRUE(bar->hidden());
  EXPECT_EQ(bar->currentStep(), 3);
}

TEST_F(WidgetTest, DotsBarWithNoDotsStaysStill) {
  auto bar = std::make_shared<DQWaitingView>(ui::Rect(0, 0, 70, 15));
  bar->setDotCount(0);
  // The step rule still holds with no dots: 2 × 0 + 1 = 1 step, so the interval is the whole 0.6 s
  // cycle.
  EXPECT_DOUBLE_EQ(bar->tickInterval(), 0.6);
  bar->startAnimating();
  advanceMs(1800);
  // Three ticks have passed, and each wraps straight back to 0 because the cycle has a single
  // step.
  EXPECT_EQ(bar->currentStep(), 0);
  EXPECT_TRUE(bar->dots().empty());
}

TEST_F(WidgetTest, DotsBarWithAZeroCycleDoesNotSpin) {
  auto bar = std::make_shared<DQWaitingView>(ui::Rect(0, 0, 70, 15));
  bar->setDuration(0);
  const size_t before = platform::RunLoop::main().scheduledTimerCount();
  bar->startAnimating();
  EXPECT_TRUE(bar->isAnimating());
  // A cycle of 0 would mean an interval of 0, and a repeating timer like that would never let the
  // run loop get ahead. So no timer is scheduled, though the bar still counts as animating.
  EXPECT_EQ(platform::RunLoop::main().scheduledTimerCount(), before);
  advanceMs(100);
  EXPECT_EQ(bar->currentStep(), 0);
}

TEST_F(WidgetTest, DotsBarGoneWhileRunningStopsItsTimer) {
  auto bar = std::make_shared<DQWaitingView>(ui::Rect(0, 0, 70, 15));
  const size_t before = platform::RunLoop::main().scheduledTimerCount();
  bar->startAnimating();
  // The bar was never added to a window, so this is its last owner unless the timer holds on to
  // it. The timer must therefore not keep the bar alive.
  bar.reset();
  advanceMs(200);
  EXPECT_EQ(platform::RunLoop::main().scheduledTimerCount(), before);
}

// The box is 200 × 120, centred and then moved down by 10: for 375 × 667, x is (375 − 200) / 2 =
// 87.5 and y is (667 − 120) / 2 + 10 = 283.5.
TEST_F(WidgetTest, WheelBoxSitsTenPointsBelowTheCentre) {
  struct Case {
    double w, h, boxX, boxY;
  } cases[] = {{375, 667, 87.5, 283.5}, {768, 1024, 284, 462}, {320, 480, 60, 190}};
  for (const auto& c : cases) {
    auto container = std::make_shared<ui::View>(ui::Rect(0, 0, c.w, c.h));
    DQWheelWaitView wheel(container.get(), "Processing");
    EXPECT_EQ(wheel.frame(), ui::Rect(0, 0, c.w, c.h));
    EXPECT_EQ(wheel.box().frame(), ui::Rect(c.boxX, c.boxY, 200, 120)) << c.w << "x" << c.h;
  }
  auto wheel = std::make_shared<DQWheelWaitView>(window.get(), "Processing");
  EXPECT_EQ(wheel->box().backgroundColor(), ui::Color::black(0.5));
  EXPECT_EQ(wheel->box().cornerRadius(), 16);
  EXPECT_EQ(wheel->spinner().frame(), ui::Rect(80, 20, 37, 37));
  EXPECT_EQ(wheel->spinner().style(), ui::ActivityIndicatorStyle::WhiteLarge);
  // Child frames are in the box's own coordinates. The label spans all 200 points, so centring its
  // text centres it in the box.
  EXPECT_EQ(wheel->messageLabel().frame(), ui::Rect(0, 80, 200, 25));
  EXPECT_EQ(wheel->messageLabel().font(), ui::Font::boldSystemFont(16));
  EXPECT_EQ(wheel->messageLabel().textColor(), ui::Color::white());
  EXPECT_EQ(wheel->messageLabel().textAlignment(), ui::TextAlignment::Center);
  const ui::View::Shadow shadow{0.7, {0, 2}, 2};
  EXPECT_EQ(wheel->spinner().shadow(), shadow);
  EXPECT_EQ(wheel->messageLabel().shadow(), shadow);
  // The cover has no colour of its own, so the container stays visible around the half-black box.
  EXPECT_FALSE(wheel->backgroundColor().has_value());
  EXPECT_TRUE(wheel->hidden());
  // Building the wheel does not attach it to the container; show does that.
  EXPECT_EQ(wheel->superview(), nullptr);
}

TEST_F(WidgetTest, WheelBoxShowsAgainOverTheSameContainer) {
  // This sibling covers the case of a container that already has content: the wheel has to come
  // after it in the list, which puts it on top.
  auto other = std::make_shared<ui::View>(ui::Rect(0, 0, 10, 10));
  window->addSubview(other);
  auto wheel = std::make_shared<DQWheelWaitView>(window.get(), "Processing");
  // The second round proves that hide leaves the wheel fit to be shown again, attached to the same
  // container.
  for (int round = 0; round < 2; ++round) {
    wheel->show();
    EXPECT_EQ(wheel->superview(), window.get());
    EXPECT_EQ(window->subviews().back(), wheel);
    EXPECT_FALSE(wheel->hidden());
    EXPECT_TRUE(wheel->spinner().isAnimating());
    EXPECT_NE(driver.dump().find("\"Processing\""), std::string::npos);
    wheel->hide();
    // Hiding detaches the wheel and does not just make it invisible. The test's own pointer keeps
    // it alive for the next round.
    EXPECT_EQ(wheel->superview(), nullptr);
    EXPECT_TRUE(wheel->hidden());
    EXPECT_FALSE(wheel->spinner().isAnimating());
    EXPECT_EQ(driver.dump().find("\"Processing\""), std::string::npos);
  }
}

TEST_F(WidgetTest, WheelBoxKeepsItsContainer) {
  auto container = std::make_shared<ui::View>(ui::Rect(0, 0, 300, 300));
  std::weak_ptr<ui::View> weak = container;
  // The wheel is handed a plain pointer but takes a share in the container's ownership, so the
  // caller may let go of it straight after.
  auto wheel = std::make_shared<DQWheelWaitView>(container.get(), "Initializing");
  container.reset();
  ASSERT_FALSE(weak.expired());
  wheel->show();
  EXPECT_EQ(wheel->superview(), weak.lock().get());
  // While shown, the container holds the wheel as a subview and the wheel holds the container.
  // Hiding breaks that circle; without it, dropping the wheel below would not free the container.
  wheel->hide();
  wheel.reset();
  EXPECT_TRUE(weak.expired());
}

TEST(WheelBoxTurn, TabletsInLandscapeTurnTheCover) {
  using O = platform::DeviceOrientation;
  // Turns are in radians, and only a tablet in landscape gets one. For either value of newer, the
  // two landscape directions lie half a turn apart: π and 0 when it is set, π / 2 and 3π / 2 when
  // it is not.
  struct Case {
    bool tablet;
    O orientation;
    bool newer;
    double turn;
  } cases[] = {
      {false, O::LandscapeRight, true, 0},   {false, O::LandscapeLeft, false, 0},
      {true, O::Portrait, true, 0},          {true, O::PortraitUpsideDown, false, 0},
      {true, O::LandscapeRight, true, M_PI}, {true, O::LandscapeRight, false, M_PI / 2},
      {true, O::LandscapeLeft, true, 0},     {true, O::LandscapeLeft, false, 3 * M_PI / 2},
  };
  for (const auto& c : cases)
    EXPECT_DOUBLE_EQ(DQWheelWaitView::coverTurn(c.tablet, c.orientation, c.newer), c.turn)
        << c.tablet << " " << static_cast<int>(c.orientation) << " " << c.newer;
}

TEST_F(WidgetTest, WheelBoxOnATabletInLandscapeRightIsTurnedHalfway) {
  auto state = platform::Device::tablet();
  platform::Device::setState(state);
  platform::Device::setOrientation(platform::DeviceOrientation::LandscapeRight);
  DQWheelWaitView turned(window.get(), "Processing");
  // Half a turn, not a quarter, shows that this device state takes the newer branch of coverTurn.
  EXPECT_DOUBLE_EQ(turned.turn(), M_PI);
  platform::Device::setOrientation(platform::DeviceOrientation::Portrait);
  // A second wheel is built after the device is turned, because the checks cover the turn chosen
  // at construction.
  DQWheelWaitView upright(window.get(), "Processing");
  EXPECT_DOUBLE_EQ(upright.turn(), 0);
}

// ---- PendulumView

namespace {

// What the pendulum should show at one moment: the phase, the turns of the two end balls in
// radians, and the x of their mirror images. The five balls between them do not move.
struct PendulumLook {
  PendulumView::Swing swing;
  double leftTurn, rightTurn;
  double leftMirrorX, rightMirrorX;
};

void expectLook(PendulumView& p, const PendulumLook& want, const std::string& when) {
  EXPECT_EQ(p.swing(), want.swing) << when;
  EXPECT_DOUBLE_EQ(p.leftBall().rotation(), want.leftTurn) << when;
  EXPECT_DOUBLE_EQ(p.rigthBall().rotation(), want.rightTurn) << when;
  EXPECT_DOUBLE_EQ(p.leftReflectionBall().frame().x(), want.leftMirrorX) << when;
  EXPECT_DOUBLE_EQ(p.rightReflectionBall().frame().x(), want.rightMirrorX) << when;
}

}  // namespace

TEST_F(WidgetTest, PendulumRowIsCentredWithMirrorImagesBelow) {
  auto p = std::make_shared<PendulumView>(ui::Rect(40, 105, 240, 30));
  ASSERT_EQ(p->balls().size(), 7u);
  ASSERT_EQ(p->reflectionBalls().size(), 7u);
  EXPECT_EQ(p->ballColor(), ui::Color::rgb(0.47, 0.6, 0.89, 1));
  EXPECT_FLOAT_EQ(p->offset(), 28);
  // A row of 98 points centred on 120: from 71, a ball every 14 points; y 15 - 7.
  for (size_t i = 0; i < 7; ++i) {
    const double x = 71 + 14.0 * static_cast<double>(i);
    EXPECT_EQ(p->balls()[i]->frame(), ui::Rect(x, 8, 14, 14)) << i;
    EXPECT_EQ(p->balls()[i]->cornerRadius(), 7);
    EXPECT_TRUE(p->balls()[i]->clipsToBounds());
    if (i == 0) continue;  // the left mirror image is sliding out
    // Mirror images start 5 points below the balls, whose lower edge is at 8 + 14 = 22.
    EXPECT_EQ(p->reflectionBalls()[i]->frame(), ui::Rect(x, 27, 14, 14)) << i;
    EXPECT_DOUBLE_EQ(p->reflectionBalls()[i]->rotation(), M_PI);
    // The fade starts at the image's own lower edge. As the image is turned by π, that edge lies
    // uppermost, next to the ball, and the picture is gone after 35 % of the height.
    const PendulumBall::GradientMask fade{{0.5, 1}, {0.5, 0},
                                          {ui::Color::white(0.2), ui::Color::clear(), ui::Color::clear()}, {0, 0.35, 1}};
    EXPECT_EQ(p->reflectionBalls()[i]->mask(), fade);
  }
  // The left ball swings about a point 28 points above its centre (78, 15).
  EXPECT_EQ(p->leftBall().anchorPoint(), (ui::Point{0.5, -1.5}));
  // The anchor is in units of the ball's height: 0.5 − 28 / 14 = −1.5. Moving the anchor alone
  // would shift the ball, so the position moves with it, to 15 − 28 = −13, and the frame stays
  // where it was: −13 + 1.5 × 14 = 8.
  EXPECT_DOUBLE_EQ(p->leftBall().position().x, 78);
  EXPECT_DOUBLE_EQ(p->leftBall().position().y, -13);
  EXPECT_EQ(p->leftBall().frame(), ui::Rect(71, 8, 14, 14));
}

TEST_F(WidgetTest, PendulumSwingsLeftThenRightWithoutPause) {
  using S = PendulumView::Swing;
  auto p = std::make_shared<PendulumView>(ui::Rect(40, 105, 240, 30));
  // Nobody called startAnimating; the pendulum runs from construction, without being in a window.
  EXPECT_TRUE(p->isAnimating());
  EXPECT_TRUE(p->shouldAnimate());
  // Mirror images at 71 (left) and 155 (right) slide 28 points outward while their ball is out.
  expectLook(*p, {S::LeftOut, M_PI / 2, 0, 43, 155}, "0 ms");
  // Turns and frames read as the target of the running animation, not as a point on the way. So
  // nothing changes until the phase ends at 300 ms, and four such phases make a cycle of 1200 ms.
  advanceMs(299);
  expectLook(*p, {S::LeftOut, M_PI / 2, 0, 43, 155}, "299 ms");
  advanceMs(1);
  expectLook(*p, {S::LeftBack, 0, 0, 71, 155}, "300 ms");
  advanceMs(300);
  expectLook(*p, {S::RightOut, 0, -M_PI / 2, 71, 183}, "600 ms");
  advanceMs(300);
  expectLook(*p, {S::RightBack, 0, 0, 71, 155}, "900 ms");
  advanceMs(300);
  expectLook(*p, {S::LeftOut, M_PI / 2, 0, 43, 155}, "1200 ms");
}

TEST_F(WidgetTest, PendulumStoppedMidSwingComesToRestAndStartsAgainOnTheLeft) {
  using S = PendulumView::Swing;
  auto p = std::make_shared<PendulumView>(ui::Rect(40, 105, 240, 30));
  // The right ball went out at 600 ms, so this is 100 ms into its swing.
  advanceMs(700);  // the right ball is out
  expectLook(*p, {S::RightOut, 0, -M_PI / 2, 71, 183}, "700 ms");
  // Stopping withdraws the wish to go on but does not cut the swing short: the ball still goes out
  // until 900 ms and back until 1200 ms, and then the chain ends.
  p->stopAnimating();
  EXPECT_FALSE(p->isAnimating());
  EXPECT_FALSE(p->shouldAnimate());
  advanceMs(200);  // 900 ms: the swing in progress returns
  expectLook(*p, {S::RightBack, 0, 0, 71, 155}, "900 ms");
  advanceMs(300);
  expectLook(*p, {S::None, 0, 0, 71, 155}, "1200 ms");
  advanceMs(3000);
  expectLook(*p, {S::None, 0, 0, 71, 155}, "4200 ms");
  // A finished chain must not leave a timer waiting for a restart.
  EXPECT_EQ(platform::RunLoop::main().scheduledTimerCount(), 0u);
  // Unlike the dots bar, a stopped pendulum stays in view.
  EXPECT_FALSE(p->hidden());
  p->startAnimating();
  EXPECT_TRUE(p->isAnimating());
  // The first swing begins inside startAnimating, before any time passes.
  expectLook(*p, {S::LeftOut, M_PI / 2, 0, 43, 155}, "started again");
  // Started twice, one chain only.
  p->startAnimating();
  advanceMs(600);
  expectLook(*p, {S::RightOut, 0, -M_PI / 2, 71, 183}, "600 ms after the start");
}

TEST_F(WidgetTest, PendulumRestartedDuringASwingRunsOneChain) {
  using S = PendulumView::Swing;
  auto p = std::make_shared<PendulumView>(ui::Rect(40, 105, 240, 30));
  advanceMs(100);
  p->stopAnimating();
  advanceMs(100);  // 200 ms: the left ball is still out
  p->startAnimating();
  // The new chain's left swing ends at 500 ms and its back swing at 800 ms; the old chain only
  // brings its ball back (at 300 ms) and ends at 600 ms without starting the right ball.
  advanceMs(450);  // 650 ms
  // Had the old chain gone on, its right swing would have begun at 600 ms and would show here.
  EXPECT_EQ(p->swing(), S::LeftBack);
  EXPECT_DOUBLE_EQ(p->rigthBall().rotation(), 0);
  advanceMs(200);  // 850 ms
  expectLook(*p, {S::RightOut, 0, -M_PI / 2, 71, 183}, "850 ms");
  // From the right swing at 800 ms, the new chain turns back at 1100 and starts over on the left
  // at 1400 ms.
  advanceMs(600);  // 1450 ms
  expectLook(*p, {S::LeftOut, M_PI / 2, 0, 43, 155}, "1450 ms");
}

TEST_F(WidgetTest, PendulumGoneMidSwingLeavesNothingBehind) {
  auto p = std::make_shared<PendulumView>(ui::Rect(0, 0, 240, 30), ui::Color::redColor());
  EXPECT_EQ(p->balls()[3]->backgroundColor(), ui::Color::redColor());
  p.reset();
  // Long enough for the phase changes at 300, 600 and 900 ms to fall due; a callback that still
  // used the destroyed view would run here.
  advanceMs(1000);
  EXPECT_EQ(platform::RunLoop::main().scheduledTimerCount(), 0u);
}
