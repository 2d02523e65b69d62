// The console's tablet radio pad: radio-pad opens it, radio-pad <lang> <channel> and wheel turn
// its picker as a person would (each turn tunes), and the kit's press and release work its talk
// button, whose count-down shows in the people label.
#include <gtest/gtest.h>

#include <sstream>

#include "cli/console.h"
#include "cli/gesture_console.h"
#include "cli/tests/console_said.h"
#include "cli/walkie_console.h"
#include "store/preference.h"
#include "ui/application.h"
#include "ui/driver.h"
#include "ui/navigation_controller.h"
#include "ui/page_registry.h"
#include "ui/window.h"
#include "voice/studio_board.h"
#include "voice/tests/walkie_screen_test.h"

using namespace std::chrono;

namespace {

// Types console lines at a radio pad shown in a tablet-sized window and checks three things after
// them: the reply, the stored preferences and the text of the screen. SetUp resets the application
// and page registry, installs a client with offline hooks, and shows a window with a navigation
// controller before it registers the commands. Time is moved by hand with advance, so the talk
// count-down and the lock after it need no real waiting.
class RadioPadConsole : public voicetest::WalkieScreenTest {
 protected:
  void SetUp() override {
    WalkieScreenTest::SetUp();
    ui::Application::resetForTesting();
    ui::PageRegistry::resetForTesting();
    DQRWTSocketHooks h;
    h.internetAvailable = [] { return false; };  // no server: the pad tunes and talks offline
    h.netType = [] { return 3; };
    useClient(h, RWTConfig{});
    window = std::make_shared<ui::Window>(ui::Rect(0, 0, 768, 1024));
    window->setRootViewController(std::make_shared<ui::NavigationController>(std::make_shared<ui::ViewController>()));
    window->makeKeyAndVisible();
    cli::addWalkieCommands(console);
    cli::addGestureCommands(console);
  }
  // The window goes before the registry is reset and the run loop drained, so work queued by the
  // closing pad runs while the walkie fixture still exists.
  void TearDown() override {
    window.reset();
    ui::PageRegistry::resetForTesting();
    platform::RunLoop::main().runPending();
    WalkieScreenTest::TearDown();
  }
  // Drains the run loop after the reply is taken, so the checks that follow see work the command
  // queued.
  std::string run(const std::string& line) {
    std::string s = console_test::said(console, out, line);
    platform::RunLoop::main().runPending();
    return s;
  }
  // Null when another page is on top. The pointer owns nothing, so it is fetched anew for each
  // use.
  RadioPadViewController* pad() { return dynamic_cast<RadioPadViewController*>(ui::Driver().topViewController()); }

  std::ostringstream out;
  cli::Console console{out};
  std::shared_ptr<ui::Window> window;
};

}  // namespace

TEST_F(RadioPadConsole, OpensTunesByItsWheelsAndCountsATalkDown) {
  // Stored values count from 0 but the channel is shown from 1, so 0 and 0 appear as "[English] |
  // [1]".
  Preference::writeIntWithVal("StudioLang", 0);
  Preference::writeIntWithVal("StudioChannel", 0);
  Preference::writeStringWithVal("StudioLanguage", "en");
  // With numbers the command only tunes a pad that is already open; without them it opens one.
  EXPECT_EQ(run("radio-pad 1 1"), "radio-pad: not open\n");
  EXPECT_EQ(run("radio-pad"), "");
  ASSERT_NE(pad(), nullptr);
  EXPECT_NE(console.screen().find("[English] | [1]"), std::string::npos) << console.screen();

  // Order matters, because a refused line must leave the previous values. After "radio-pad 2 4",
  // "wheel tuner 1 9" turns only the second wheel, giving 2 and 9, and the three refused lines
  // keep that pair.
  struct Case {
    const char* line;
    const char* said;
    int64_t lang, channel;  // stored afterwards
  } cases[] = {
      {"radio-pad 2 4", "", 2, 4},
      {"wheel tuner 1 9", "", 2, 9},
      {"radio-pad 18 0", "radio-pad: languages 0 to 17, channels 0 to 9\n", 2, 9},
      {"radio-pad 0 10", "radio-pad: languages 0 to 17, channels 0 to 9\n", 2, 9},
      {"radio-pad 1", "radio-pad [<lang> <channel>]\n", 2, 9},
      {"radio-pad 7 9", "", 7, 9},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(run(c.line), c.said) << c.line;
    EXPECT_EQ(Preference::readIntWithDefault("StudioLang", -1), c.lang) << c.line;
    EXPECT_EQ(Preference::readIntWithDefault("StudioChannel", -1), c.channel) << c.line;
  }
  EXPECT_NE(console.screen().find("[한국의] | [10]"), std::string::npos) << console.screen();
  EXPECT_EQ(Preference::readStringWithDefault("StudioLanguage", ""), "en") << "the pad leaves it";

  EXPECT_EQ(run("press talk"), "");
  // The count-down replaces the number of people while talking: it starts at 48 and after 5
  // seconds reads 43.
  EXPECT_EQ(pad()->peopleText(), "48");
  EXPECT_EQ(beeps, (std::vector<std::string>{"begin"}));
  advance(seconds(5));
  EXPECT_NE(console.screen().find("\"43\""), std::string::npos) << console.screen();
  // Letting go outside the button still ends the talk, with the end beep and the member count back
  // in the label.
  EXPECT_EQ(run("release talk outside"), "");
  EXPECT_EQ(beeps, (std::vector<std::string>{"begin", "end"}));
  EXPECT_EQ(pad()->peopleText(), std::to_string(RadioPadViewController::lastMemberCount()));
  EXPECT_EQ(run("press talk"), "press: the button is disabled\n");
  advance(seconds(3));  // a talk of 5 s locks the button for 3 s
  // The lock has run out, and the new talk starts again from the full 48 rather than from 43.
  EXPECT_EQ(run("press talk"), "");
  EXPECT_EQ(pad()->peopleText(), "48");
}
