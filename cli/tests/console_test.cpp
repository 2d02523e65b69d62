// Console commands act on the screen through the driver and print each change once.
#include <gtest/gtest.h>

#include <sstream>
#include <vector>

#include "cli/console.h"
#include "platform/run_loop.h"
#include "ui/navigation_controller.h"
#include "ui/text_input.h"
#include "ui/window.h"

namespace {

// Puts up one page, "Home", with a text field and a button that pushes "Detail", so that typing,
// tapping and going back each change the printed screen. The tests give command lines to a Console
// and read what it wrote to |out|.
class ConsoleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ui::Application::resetForTesting();
    window = std::make_shared<ui::Window>();
    auto page = std::make_shared<ui::ViewController>();
    page->setTitle("Home");
    field = std::make_shared<ui::TextField>(ui::Rect(10, 100, 200, 40));
    field->setAccessibilityIdentifier("name");
    page->view()->addSubview(field);
    auto next = std::make_shared<ui::Button>(ui::Rect(10, 150, 100, 40));
    next->setTitle("Next");
    // The handler reads |nav| when the button is tapped, not when it is added; at this point |nav|
    // is still null and is assigned further down.
    next->addTarget(ui::ControlEvent::TouchUpInside, [this](ui::Control&) {
      auto detail = std::make_shared<ui::ViewController>();
      detail->setTitle("Detail");
      nav->pushViewController(detail, true);
    });
    page->view()->addSubview(next);
    nav = std::make_shared<ui::NavigationController>(page);
    window->setRootViewController(nav);
    window->makeKeyAndVisible();
  }
  std::ostringstream out;
  std::shared_ptr<ui::Window> window;
  std::shared_ptr<ui::NavigationController> nav;
  std::shared_ptr<ui::TextField> field;
};

}  // namespace

// |out| is emptied before each command, so a match can come only from the command just run. The
// console remembers the last screen it printed: "dump" prints it again regardless, while
// showIfChanged() without an argument stays silent.
TEST_F(ConsoleTest, CommandsDriveTheScreenAndEachChangeIsPrinted) {
  cli::Console console(out);
  console.showIfChanged(true);
  EXPECT_NE(out.str().find("controllers: NavigationController > ViewController \"Home\""), std::string::npos);
  out.str("");
  // Everything after the identifier is the text, spaces included.
  EXPECT_TRUE(console.handleLine("type name Ana Lee"));
  EXPECT_EQ(field->text(), "Ana Lee");
  EXPECT_NE(out.str().find("TextField #name \"Ana Lee\""), std::string::npos) << out.str();
  out.str("");
  EXPECT_TRUE(console.handleLine("tap Next"));
  EXPECT_NE(out.str().find("ViewController \"Detail\""), std::string::npos) << out.str();
  out.str("");
  EXPECT_TRUE(console.handleLine("back"));
  EXPECT_EQ(nav->viewControllers().size(), 1u);
  out.str("");
  EXPECT_TRUE(console.handleLine("dump"));
  EXPECT_NE(out.str().find("---- screen ----"), std::string::npos);
  out.str("");
  console.showIfChanged();
  EXPECT_EQ(out.str(), "") << "an unchanged screen is not printed again";
}

// handleLine answers whether the console goes on: true for failed, unknown and empty lines, false
// for "quit". |out| is not emptied here, so each search looks through everything said so far.
TEST_F(ConsoleTest, BadCommandsSayWhyAndQuitEnds) {
  cli::Console console(out);
  EXPECT_TRUE(console.handleLine("tap Nowhere"));
  EXPECT_NE(out.str().find("could not tap: nothing shown matches \"Nowhere\""), std::string::npos) << out.str();
  EXPECT_TRUE(console.handleLine("fly away"));
  EXPECT_NE(out.str().find("unknown command \"fly\""), std::string::npos);
  EXPECT_TRUE(console.handleLine("row x y"));
  EXPECT_NE(out.str().find("row: the section \"x\" is not a whole number from 0"), std::string::npos) << out.str();
  EXPECT_TRUE(console.handleLine(""));
  EXPECT_FALSE(console.handleLine("quit"));
}

// The section is checked before the row, so "row a b" complains of "a" alone. Signs, trailing
// letters and numbers too large for an int (99999999999 is over 2147483647) get the same message,
// and a wrong count of arguments gets the usage line.
TEST_F(ConsoleTest, RowSaysWhatIsWrongWithItsArguments) {
  struct Case {
    const char* line;
    const char* said;
  };
  for (const Case& c : std::vector<Case>{
           {"row a b", "row: the section \"a\" is not a whole number from 0\n"},
           {"row 0 b", "row: the row \"b\" is not a whole number from 0\n"},
           {"row -1 0", "row: the section \"-1\" is not a whole number from 0\n"},
           {"row 0 2x", "row: the row \"2x\" is not a whole number from 0\n"},
           {"row 99999999999 0", "row: the section \"99999999999\" is not a whole number from 0\n"},
           {"row", "row: row <section> <row>: two whole numbers from 0\n"},
           {"row 1", "row: row <section> <row>: two whole numbers from 0\n"},
           {"row 1 2 3", "row: row <section> <row>: two whole numbers from 0\n"},
       }) {
    // Each case has a fresh console but shares |out|, which is therefore emptied before the line
    // is run.
    cli::Console console(out);
    out.str("");
    EXPECT_TRUE(console.handleLine(c.line));
    // Equality, not a search: a rejected line prints its reason and the prompt, and no screen.
    EXPECT_EQ(out.str(), std::string(c.said) + "> ") << c.line;
  }
  // Right arguments reach the table: the page shown has none, and the driver says so.
  cli::Console console(out);
  out.str("");
  EXPECT_TRUE(console.handleLine("row 0 1"));
  // rfind with position 0 matches only at the very start, so this checks that the arguments were
  // not rejected; the complaint comes from the driver instead.
  EXPECT_NE(out.str().rfind("row: ", 0), 0u) << out.str();
  EXPECT_NE(out.str().find("could not row: no table shown"), std::string::npos) << out.str();
}
