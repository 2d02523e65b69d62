// The widget try-out page, driven as a person would.
#include <gtest/gtest.h>

#include "settings/widgets/widget_gallery.h"
#include "settings/widgets/tests/widgets_test_support.h"
#include "ui/board_controls.h"
#include "ui/navigation_controller.h"
#include "ui/page_registry.h"
#include "ui/shared_alerts.h"

using widgets_test::WidgetTest;

// Drives the widget gallery with taps and a clock moved by hand, then reads the outcome from a
// text dump of the screen, the page's status and the run loop's timer count. Each test puts a root
// controller in the fixture's window and settles the driver before looking up views in it. The
// first test works the controls in turn, the second swaps the page away to see its animations end,
// and the last opens pages by text command.
TEST_F(WidgetTest, GalleryRunsEveryWidget) {
  auto gallery = std::make_shared<WidgetGallery>();
  window->setRootViewController(gallery);
  driver.settle();
  std::string screen = driver.dump();
  for (const char* shown : {"DQWaitingView #galleryDots (waiting)", "PendulumView #PendulumView (swinging)",
                            "DQUIToggleView #galleryToggle \"Toggle\"", "\"Flip\" tag=13", "\"Living room\"",
                            "\"Female\"", "DQUIRadioButtonView #galleryRadio1 \"Class 1\" tag=100 (checked)"})
    EXPECT_NE(screen.find(shown), std::string::npos) << shown << "\n" << screen;

  ASSERT_TRUE(driver.tap("galleryToggle"));
  advanceMs(200);
  EXPECT_EQ(driver.find("galleryStatus")->visibleText(), "toggle on");
  ASSERT_TRUE(driver.tap("galleryFlip"));
  advanceMs(500);
  EXPECT_EQ(gallery->status(), "flip on");
  ASSERT_TRUE(driver.tap("galleryRadio3"));
  advanceMs(500);
  EXPECT_EQ(gallery->status(), "radio 3 on");
  screen = driver.dump();
  EXPECT_NE(screen.find("#galleryRadio3 \"Class 3\" tag=102 (checked)"), std::string::npos) << screen;
  // The line break right after tag=100 is the point of this check: without it the text would also
  // match "tag=100 (checked)", and a first radio button left on would go unnoticed.
  EXPECT_NE(screen.find("#galleryRadio1 \"Class 1\" tag=100\n"), std::string::npos) << screen;

  ASSERT_TRUE(driver.tap("galleryAlert"));
  ASSERT_TRUE(driver.visibleAlert());
  EXPECT_EQ(driver.visibleAlert()->actions().size(), 3u);
  ASSERT_TRUE(driver.chooseAlertAction("Take a picture"));
  EXPECT_EQ(gallery->status(), "alert TakePic");
  EXPECT_EQ(driver.visibleAlert(), nullptr);

  ASSERT_TRUE(driver.tap("galleryProgress"));
  EXPECT_TRUE(ProgressOverlay::overlayOn(nullptr));
  EXPECT_NE(driver.dump().find("ProgressOverlay #ProgressOverlay (dimmed)"), std::string::npos);
  ASSERT_TRUE(driver.tap("galleryWheel"));
  EXPECT_TRUE(driver.exists("DQWheelWaitView"));
  // Both overlays are up before the clock moves, so one step of 2000 ms has to clear the two of
  // them.
  advanceMs(2000);
  EXPECT_FALSE(ProgressOverlay::overlayOn(nullptr));
  EXPECT_FALSE(driver.exists("DQWheelWaitView"));
}

TEST_F(WidgetTest, GalleryStopsItsAnimationsWhenItGoes) {
  auto gallery = std::make_shared<WidgetGallery>();
  window->setRootViewController(gallery);
  driver.settle();
  auto dots = driver.findAs<DQWaitingView>("galleryDots");
  ASSERT_TRUE(dots);
  window->setRootViewController(std::make_shared<ui::ViewController>());
  driver.settle();
  EXPECT_FALSE(dots->isAnimating());
  // Drops the test's own reference as well, so that a timer still scheduled after this cannot be
  // put down to the test keeping the page alive.
  gallery.reset();
  advanceMs(2000);
  EXPECT_EQ(platform::RunLoop::main().scheduledTimerCount(), 0u);
}

TEST_F(WidgetTest, PageCommandOpensTheGalleryOnTheShownStackElsePresented) {
  // Pages are registered through static calls, so the registry is emptied at both ends of the test
  // to keep "Blank" away from other tests.
  ui::PageRegistry::resetForTesting();
  EXPECT_EQ(ui::PageRegistry::command(""), "page: no pages");
  registerWidgetPages();
  ui::PageRegistry::add("Blank", [](const std::vector<std::string>& args) -> ui::ViewControllerPtr {
    if (args.size() != 1) return nullptr;
    auto page = std::make_shared<ui::ViewController>();
    page->setTitle(args[0]);
    return page;
  });
  // "Blank" was added after the gallery's page yet is expected first, so the list does not follow
  // the order of adding.
  EXPECT_EQ(ui::PageRegistry::command(""), "Blank\nWidgetGallery");
  EXPECT_EQ(ui::PageRegistry::command("Nothing"), "page: no page \"Nothing\" (page lists them)");

  // On a navigation stack: pushed.
  auto first = std::make_shared<ui::ViewController>();
  auto nav = std::make_shared<ui::NavigationController>(first);
  window->setRootViewController(nav);
  driver.settle();
  EXPECT_EQ(ui::PageRegistry::command("WidgetGallery"), "");
  EXPECT_EQ(nav->viewControllers().size(), 2u);
  EXPECT_TRUE(std::dynamic_pointer_cast<WidgetGallery>(nav->topViewController()));
  EXPECT_TRUE(driver.exists("galleryToggle"));

  // With no stack shown: presented over the top.
  auto plain = std::make_shared<ui::ViewController>();
  window->setRootViewController(plain);
  driver.settle();
  // However the double space is split, this gives more than one argument, so the "Blank" maker
  // returns null and the command answers with an error text; success is an empty string.
  EXPECT_EQ(ui::PageRegistry::command("Blank  two words"), "page: Blank could not be made from those arguments");
  EXPECT_EQ(ui::PageRegistry::command("Blank Hello"), "");
  ASSERT_TRUE(plain->presentedViewController());
  EXPECT_EQ(plain->presentedViewController()->title(), "Hello");
  ui::PageRegistry::resetForTesting();
}
