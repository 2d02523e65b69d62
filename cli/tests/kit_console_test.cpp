// The kit's console commands: settle finishes the running animations, animations lists them, and
// the players' and photo browser's pages open by name.
#include <gtest/gtest.h>

#include <sstream>

#include "cli/console.h"
#include "cli/kit_console.h"
#include "cli/tests/console_said.h"
#include "platform/clock.h"
#include "platform/run_loop.h"
#include "ui/animation.h"
#include "ui/application.h"
#include "ui/controls.h"
#include "ui/navigation_controller.h"
#include "ui/page_registry.h"
#include "ui/window.h"

namespace {

using console_test::said;

// Runs the kit's commands against a small live screen, a button on a page inside a navigation
// controller, with time under the test's control. SetUp installs a manual clock and then resets
// the run loop, the application and the page registry before any view is built. The tests start
// animations or ask the page registry directly, then compare the printed text, the clock and the
// view's state. TearDown releases the window first and takes the clock away last.
class KitConsoleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    clock = std::make_shared<platform::ManualClock>();
    platform::Clock::setCurrent(clock);
    platform::RunLoop::resetMainForTesting();
    ui::Application::resetForTesting();
    ui::PageRegistry::resetForTesting();
    window = std::make_shared<ui::Window>(ui::Rect(0, 0, 375, 667));
    page = std::make_shared<ui::ViewController>();
    window->setRootViewController(std::make_shared<ui::NavigationController>(page));
    window->makeKeyAndVisible();
    button = std::make_shared<ui::Button>(ui::Rect(10, 100, 80, 30));
    // The identifier is what makes the listing name this view "Button#flip".
    button->setAccessibilityIdentifier("flip");
    page->view()->addSubview(button);
    cli::addKitCommands(console);
  }
  void TearDown() override {
    window.reset();
    // Drained while the manual clock and this test's loop are still in place, so nothing queued by
    // the window's release carries over into the next test.
    platform::RunLoop::main().runPending();
    ui::Application::resetForTesting();
    platform::RunLoop::resetMainForTesting();
    platform::Clock::setCurrent(nullptr);
  }
  std::shared_ptr<platform::ManualClock> clock;
  std::shared_ptr<ui::Window> window;
  std::shared_ptr<ui::ViewController> page;
  std::shared_ptr<ui::Button> button;
  std::ostringstream out;
  // Declared after out because members are built in order and the console writes to that stream.
  cli::Console console{out};
};

TEST_F(KitConsoleTest, SettleFinishesTheRunningAnimationsOnTheClock) {
  int ended = 0;
  ui::View::transition(*button, 0.5, ui::ViewTransition::FlipFromBottom, [&](bool) { ++ended; });
  // This animation has no view, so its line in the listing carries only the kind and the length.
  ui::View::animateTimed(2, nullptr, [&](bool) { ++ended; });
  EXPECT_EQ(said(console, out, "animations"),
            "running  flip-from-bottom Button#flip 0.5 s\nrunning  timed 2 s\n");
  const auto before = clock->monotonic();
  EXPECT_EQ(said(console, out, "settle"), "settle: 2 animations finished\n");
  EXPECT_EQ(ended, 2);
  // The clock moves by the longest animation and not by the sum: 0.5 s and 2 s run side by side,
  // so settle takes 2 s, not 2.5 s.
  EXPECT_EQ(clock->monotonic() - before, std::chrono::seconds(2));
  EXPECT_EQ(button->runningTransition(), ui::ViewTransition::None);
  // Finished animations are not counted again, yet they stay in the list, now marked "finished".
  EXPECT_EQ(said(console, out, "settle"), "settle: 0 animations finished\n");
  EXPECT_EQ(said(console, out, "animations"),
            "finished flip-from-bottom Button#flip 0.5 s\nfinished timed 2 s\n");
  EXPECT_EQ(said(console, out, "settle now"), "settle: takes nothing\n");
}

TEST_F(KitConsoleTest, ThePagesOfThePlayersAndThePhotoBrowserAreListed) {
  const std::string list = ui::PageRegistry::command("");
  for (const char* name : {"AudioPlayer", "MoviePlayer", "PhotoBrowser", "avPlayerViewController"})
    EXPECT_NE(list.find(name), std::string::npos) << name;
  EXPECT_NE(ui::PageRegistry::command("PhotoBrowser"), "");
  EXPECT_NE(ui::PageRegistry::command("MoviePlayer"), "");
}

}  // namespace
