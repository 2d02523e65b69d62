// The widget gallery's kit page driven from the console as a person would: row actions, pull,
// search, the rich label's link, the time picker, the carousel, the dragged button, the pop-up
// and edit menus, pinch and double tap.
#include <gtest/gtest.h>

#include <sstream>

#include "cli/console.h"
#include "cli/gesture_console.h"
#include "cli/tests/console_said.h"
#include "platform/run_loop.h"
#include "settings/widgets/kit_gallery.h"
#include "settings/widgets/widget_gallery.h"
#include "ui/date_formatter.h"
#include "ui/menus.h"
#include "ui/navigation_controller.h"
#include "ui/pasteboard.h"
#include "ui/window.h"

namespace {

class KitGalleryConsoleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ui::Application::resetForTesting();
    ui::Pasteboard::generalPasteboard().resetForTesting();
    ui::MenuController::sharedMenuController().resetForTesting();
    ui::DateFormatter::setDefaultTimeZone("UTC");
    window = std::make_shared<ui::Window>(ui::Rect(0, 0, 375, 667));
    nav = std::make_shared<ui::NavigationController>(std::make_shared<WidgetGallery>());
    window->setRootViewController(nav);
    window->makeKeyAndVisible();
    cli::addGestureCommands(console);
  }
  void TearDown() override {
    ui::MenuController::sharedMenuController().resetForTesting();
    ui::DateFormatter::setDefaultTimeZone("");
    window.reset();
    platform::RunLoop::main().runPending();
  }
  std::string run(const std::string& line) { return console_test::said(console, out, line); }
  std::string status() { return kit()->status(); }
  std::shared_ptr<KitGallery> kit() { return std::dynamic_pointer_cast<KitGallery>(nav->topViewController()); }

  std::ostringstream out;
  cli::Console console{out};
  std::shared_ptr<ui::Window> window;
  std::shared_ptr<ui::NavigationController> nav;
};

}  // namespace

TEST_F(KitGalleryConsoleTest, EveryPieceAnswersItsCommand) {
  EXPECT_EQ(run("tap galleryKit"), "");
  ASSERT_TRUE(kit());
  EXPECT_NE(out.str().find("RichLabel #kitRich \"Hi [image sm01.png] see http://127.0.0.1:8080/web/index.html[1] & more\" (1 link)"),
            std::string::npos)
      << out.str();

  EXPECT_EQ(run("swipe 0 1 Mark"), "");
  EXPECT_EQ(status(), "marked Bo");
  EXPECT_EQ(run("swipe 0 0 Delete"), "");
  EXPECT_EQ(status(), "deleted Ana");
  EXPECT_EQ(run("delete 0 0"), "");
  EXPECT_EQ(status(), "deleted Bo");
  EXPECT_EQ(run("pull kitList"), "");
  EXPECT_EQ(status(), "refreshed");

  EXPECT_EQ(run("type kitSearch An"), "");
  EXPECT_NE(out.str().find("Label #kitFound \"Anton\""), std::string::npos) << out.str();
  EXPECT_EQ(run("tap Cancel"), "");
  EXPECT_EQ(out.str().find("kitFound"), std::string::npos) << out.str();

  kit()->view();  // the rich label's link goes to its delegate
  std::dynamic_pointer_cast<ui::RichLabel>(ui::Driver().find("kitRich"))->tapLink(1);
  EXPECT_EQ(status(), "link http://127.0.0.1:8080/web/index.html");

  EXPECT_EQ(run("settime kitTime 21:05"), "");
  EXPECT_EQ(status(), "time 21:05");
  EXPECT_EQ(run("carousel kitCarousel 3"), "");
  EXPECT_EQ(status(), "item 4");

  // The bubble: a still tap fires; a drag moves it and it sticks to the right side (x 130 → 230;
  // its right gap 375 − 230 − 60 = 85 is the smaller one): x 375 − 60 − 5 = 310, y stays 410.
  EXPECT_EQ(run("tap kitBubble"), "");
  EXPECT_EQ(status(), "bubble tapped");
  EXPECT_EQ(run("drag kitBubble 50,0 50,0"), "");
  EXPECT_EQ(ui::Driver().find("kitBubble")->frame(), ui::Rect(310, 410, 60, 44));

  EXPECT_EQ(run("tap kitMenu"), "");
  EXPECT_TRUE(ui::PopupMenu::isOpen());
  EXPECT_EQ(run("tap Add friend"), "");
  EXPECT_EQ(status(), "menu add");
  EXPECT_FALSE(ui::PopupMenu::isOpen());

  EXPECT_EQ(run("pinch kitPinch 1.2 2.5"), "");
  EXPECT_EQ(status(), "pinch 2.50");
  EXPECT_EQ(run("doubletap kitPinch"), "");
  EXPECT_EQ(status(), "double tap");

  EXPECT_EQ(run("longpress kitCopy"), "");
  EXPECT_EQ(run("tap Copy"), "");
  EXPECT_EQ(run("pasteboard"), "pasteboard: \"Hold to copy me\"\n");

  EXPECT_EQ(run("swipe-back"), "");
  EXPECT_EQ(nav->viewControllers().size(), 1u);
}
