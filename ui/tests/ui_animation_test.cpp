// The record of animations: what was started, the timed ones ending on the clock, and finishing
// them all at once.
#include <gtest/gtest.h>

#include "platform/run_loop.h"
#include "ui/animation.h"
#include "ui/controls.h"
#include "ui/driver.h"
#include "ui/tests/ui_media_test_support.h"

namespace {

// Starts animations through ui::View's static calls and checks what ui::Animations keeps of them
// and when their end callbacks run. The fixture's window and clock come from MediaTest, and
// button() supplies the view that the expected texts name as Button#flip. Tests move the clock
// with advanceMs or finishAll, then read the record back as strings through described(), or the
// screen through dumpLine(). The record keeps the order of starting, while the running list is
// sorted by end time. One test drops the manual clock, so there finishing cannot move time.
class AnimationTest : public media_test::MediaTest {
 protected:
  // The identifier and the place in the window both matter: record lines print the identifier, and
  // dumpLine() finds the button in the screen dump by it.
  std::shared_ptr<ui::Button> button() {
    auto b = std::make_shared<ui::Button>(ui::Rect(0, 0, 80, 30));
    b->setAccessibilityIdentifier("flip");
    window->addSubview(b);
    return b;
  }
};

// The " done" suffix reflects the finished flag at the moment the list was read, so one string
// checks kind, view, length, delay and state together.
std::vector<std::string> described(const std::vector<ui::RecordedAnimation>& all) {
  std::vector<std::string> out;
  for (const auto& a : all) out.push_back(ui::Animations::describe(a) + (a.finished ? " done" : ""));
  return out;
}

TEST_F(AnimationTest, EachAnimationIsRecordedWithItsKindLengthAndDelay) {
  auto b = button();
  // Recorded as done straight away, although the clock has not moved and a delay was given.
  ui::View::animate(0.3, 0.1, [] {});
  ui::View::animate(0.25, [] {});
  ui::View::transition(*b, 0.5, ui::ViewTransition::FlipFromBottom);
  ui::View::transition(*b, 2, ui::ViewTransition::CrossDissolve);
  // With no style given the record says plain "transition" and counts it as done at once, unlike
  // the two styled ones above.
  ui::View::transition(*b, 0.4);
  ui::View::animateTimed(1.5, [] {});
  EXPECT_EQ(described(ui::Animations::recorded()),
            (std::vector<std::string>{"animate 0.3 s after 0.1 s done", "animate 0.25 s done",
                                      "flip-from-bottom Button#flip 0.5 s", "cross-dissolve Button#flip 2 s",
                                      "transition Button#flip 0.4 s done", "timed 1.5 s"}));
  // Running, by their ends.
  EXPECT_EQ(described(ui::Animations::running()),
            (std::vector<std::string>{"flip-from-bottom Button#flip 0.5 s", "timed 1.5 s", "cross-dissolve Button#flip 2 s"}));
}

TEST_F(AnimationTest, TimedAnimationsEndOnTheClock) {
  auto b = button();
  std::vector<std::string> ends;
  ui::View::transition(*b, 0.5, ui::ViewTransition::FlipFromBottom, [&](bool) { ends.push_back("flip"); });
  // The change block runs inside this call; only the end callback waits for the clock.
  ui::View::animateTimed(0.2, [&] { ends.push_back("changed"); }, [&](bool) { ends.push_back("timed"); });
  EXPECT_EQ(ends, std::vector<std::string>{"changed"});
  // One millisecond short of the 0.2 s length, so nothing may have ended yet.
  advanceMs(199);
  EXPECT_EQ(ends.size(), 1u);
  advanceMs(1);
  EXPECT_EQ(ends, (std::vector<std::string>{"changed", "timed"}));
  EXPECT_EQ(b->runningTransition(), ui::ViewTransition::FlipFromBottom);
  // 199 + 1 + 300 = 500 ms, exactly the end of the 0.5 s flip.
  advanceMs(300);
  EXPECT_EQ(ends.back(), "flip");
  EXPECT_EQ(b->runningTransition(), ui::ViewTransition::None);
  EXPECT_TRUE(ui::Animations::running().empty());
  for (const auto& a : ui::Animations::recorded()) EXPECT_TRUE(a.finished) << a.kind;
}

TEST_F(AnimationTest, FinishingMovesAManualClockToTheLastEndFiringWhatFallsDueInOrder) {
  auto b = button();
  std::vector<std::string> order;
  ui::View::transition(*b, 2, ui::ViewTransition::FlipFromLeft, [&](bool) { order.push_back("flip 2"); });
  ui::View::animateTimed(0.5, nullptr, [&](bool) {
    order.push_back("timed 0.5");
    // An end that starts another: finished as well.
    ui::View::animateTimed(3, nullptr, [&](bool) { order.push_back("timed 3 more"); });
  });
  platform::RunLoop::main().postAfter(std::chrono::seconds(1), [&] { order.push_back("timer 1"); });
  // Due at 9 s, past the last animation's end at 3.5 s, so finishing must leave it waiting.
  platform::RunLoop::main().postAfter(std::chrono::seconds(9), [&] { order.push_back("timer 9"); });
  const auto before = clock->monotonic();
  // The count includes the animation started from within an end callback: two started here plus
  // that one.
  EXPECT_EQ(ui::Animations::finishAll(), 3u);
  EXPECT_EQ(order, (std::vector<std::string>{"timed 0.5", "timer 1", "flip 2", "timed 3 more"}));
  // 0.5 s in, the last one ran 3 s more.
  EXPECT_EQ(clock->monotonic() - before, std::chrono::milliseconds(3500));
  EXPECT_EQ(b->runningTransition(), ui::ViewTransition::None);
  EXPECT_TRUE(ui::Animations::running().empty());
  EXPECT_EQ(ui::Animations::finishAll(), 0u);
}

TEST_F(AnimationTest, FinishingUnderTheSystemClockEndsThemAtOnceAndTheirTimersDoNothingLater) {
  // The real program's loop: time is not the test's.
  platform::Clock::setCurrent(nullptr);
  // Done before anything is started, so the timers below go to the new loop and not to the one
  // used with the manual clock.
  platform::RunLoop::resetMainForTesting();
  auto b = button();
  int ends = 0;
  // Lengths of 60 s and 30 s keep both running for the whole test unless finishAll ends them.
  ui::View::transition(*b, 60, ui::ViewTransition::FlipFromTop, [&](bool) { ++ends; });
  ui::View::animateTimed(30, nullptr, [&](bool) { ++ends; });
  EXPECT_EQ(ui::Animations::finishAll(), 2u);
  EXPECT_EQ(ends, 2);
  EXPECT_EQ(b->runningTransition(), ui::ViewTransition::None);
  // A further turn of the loop must not run either end callback a second time.
  platform::RunLoop::main().runPending();
  EXPECT_EQ(ends, 2);
}

TEST_F(AnimationTest, TheRecordKeepsTheLatestOnes) {
  // Lengths run from 0 to kKept + 43. The oldest 44, lengths 0 to 43, drop out, so the first one
  // left has length 44.
  for (size_t i = 0; i < ui::Animations::kKept + 44; ++i) ui::View::animate(double(i), [] {});
  const auto all = ui::Animations::recorded();
  ASSERT_EQ(all.size(), ui::Animations::kKept);
  EXPECT_EQ(all.front().duration, 44);
  EXPECT_EQ(all.back().duration, double(ui::Animations::kKept + 43));
}

// The line of the view with |id| in the screen dump, without its indent.
std::string dumpLine(const std::string& id) {
  ui::Driver driver;
  const std::string all = driver.dump();
  // Takes the first match of "#id", so the identifier must not be the beginning of one shown
  // earlier.
  const auto at = all.find("#" + id);
  if (at == std::string::npos) return "(not shown)";
  // On the dump's first line rfind returns npos, and npos + 1 wraps to 0, so the search for the
  // first non-space starts at the beginning of the text.
  const auto start = all.find_first_not_of(' ', all.rfind('\n', at) + 1);
  return all.substr(start, all.find('\n', at) - start);
}

constexpr double kPi = 3.14159265358979323846;

TEST_F(AnimationTest, TransformsMoveOnTheClockAndShowInTheDump) {
  auto b = button();
  EXPECT_EQ(dumpLine("flip"), "Button #flip");
  b->setTransform({0.5, 0});
  bool ended = false;
  ui::View::animateTransform(*b, {1.5, kPi}, 0.4, [&](bool) { ended = true; });
  // The set value is the end at once; what is shown goes there evenly: a quarter of the way
  // every 0.1 s.
  EXPECT_EQ(b->transform(), (ui::View::Transform{1.5, kPi}));
  // Scale goes from 0.5 to 1.5 and rotation from 0 to pi. At 100 ms that is 0.5 + 0.25 × 1 = 0.75
  // and 180 / 4 = 45 degrees. At 200 ms the scale is 1, and the dump leaves the scale out.
  const struct {
    int atMs;
    double scale, degrees;
    const char* line;
  } steps[] = {
      {0, 0.5, 0, "Button #flip (scale 0.5)"},
      {100, 0.75, 45, "Button #flip (scale 0.75) (turned 45\u00b0)"},
      {200, 1, 90, "Button #flip (turned 90\u00b0)"},
      {300, 1.25, 135, "Button #flip (scale 1.25) (turned 135\u00b0)"},
      {400, 1.5, 180, "Button #flip (scale 1.5) (turned 180\u00b0)"},
      {1000, 1.5, 180, "Button #flip (scale 1.5) (turned 180\u00b0)"},
  };
  int now = 0;
  for (const auto& st : steps) {
    SCOPED_TRACE(st.atMs);
    // The table holds times from the start, so the clock moves by the difference from the previous
    // step.
    advanceMs(st.atMs - now);
    now = st.atMs;
    const auto shown = b->presentationTransform();
    EXPECT_NEAR(shown.scale, st.scale, 1e-9);
    EXPECT_NEAR(shown.rotation * 180 / kPi, st.degrees, 1e-9);
    EXPECT_EQ(dumpLine("flip"), st.line);
    EXPECT_EQ(ended, st.atMs >= 400);
  }
  b->setTransform({});
  EXPECT_EQ(dumpLine("flip"), "Button #flip");
}

TEST_F(AnimationTest, ATransformChangedMidWayStartsFromWhatIsShown) {
  auto b = button();
  std::vector<std::string> ends;
  // The button starts at scale 1, so halfway through 0.4 s it shows 2.
  ui::View::animateTransform(*b, {3, 0}, 0.4, [&](bool) { ends.push_back("first"); });
  advanceMs(200);  // shown: 2
  ui::View::animateTransform(*b, {1, 0}, 0.4, [&](bool) { ends.push_back("second"); });
  advanceMs(200);  // halfway from 2 to 1; the first one's end does not stop the second
  EXPECT_EQ(ends, std::vector<std::string>{"first"});
  EXPECT_NEAR(b->presentationTransform().scale, 1.5, 1e-9);
  // Set outright: shown at once, the running one's end still comes.
  b->setTransform({0.25, 0});
  EXPECT_EQ(b->presentationTransform().scale, 0.25);
  // The second one ends at 200 + 400 = 600 ms. Its callback runs, but it must not overwrite the
  // scale that was set outright.
  advanceMs(200);
  EXPECT_EQ(ends, (std::vector<std::string>{"first", "second"}));
  EXPECT_EQ(b->presentationTransform().scale, 0.25);
  EXPECT_EQ(described(ui::Animations::recorded()),
            (std::vector<std::string>{"transform Button#flip 0.4 s done", "transform Button#flip 0.4 s done"}));
}

}  // namespace
