// The timeline's console pages: "page XHAlbumTableViewController <user> [commentbar]" and
// "page PhotoShareController".
#include <fstream>
#include <sstream>

#include "cli/console.h"
#include "cli/timeline_console.h"
#include "groups/collection_view_controller.h"
#include "groups/tests/shown_navigation.h"
#include "groups/xh_album_table_view_controller.h"
#include "messaging/mq_album_table_view_controller.h"
#include "service/tests/service_test_support.h"
#include "ui/driver.h"
#include "ui/navigation_controller.h"
#include "ui/page_registry.h"
#include "ui/text_input.h"
#include "ui/window.h"

namespace {

// Each test hands a line to ui::PageRegistry::command, where an empty reply means the page opened
// and other text is a refusal or a listing. It then checks the result on the navigation controller
// that ShownNavigation supplies, casting the top or presented controller to the expected type, and
// uses the driver to find, type into and tap views by name. SetUp stores the user's own number and
// registers the commands before the navigation exists. The registry is shared by the whole
// process, so TearDown resets it.
class TimelineConsole : public service_test::ServiceTest {
 protected:
  void SetUp() override {
    ServiceTest::SetUp();
    // This makes 1001 the user's own timeline in the cases below, while 77 is somebody else's.
    Preference::writeIntWithVal("myIDX", 1001);
    Preference::writeStringWithVal("myNickname", "Ana");
    cli::addTimelineCommands(console);
    shown = std::make_unique<ShownNavigation>();
    nav = shown->nav;
  }
  // The holder and the navigation go first, then the run loop is drained while the service fixture
  // still stands, so work queued by the closing pages doesn't run after ServiceTest::TearDown. The
  // photo library variable is unset here rather than in its test, so a failed ASSERT there can't
  // leave it set for later tests.
  void TearDown() override {
    shown.reset();
    nav.reset();
    platform::RunLoop::main().runPending();
    ui::PageRegistry::resetForTesting();
    ::unsetenv("ZUNA_PHOTO_LIBRARY");
    ServiceTest::TearDown();
  }
  // Must stay above the console, which is built with a reference to this stream and has to be
  // destroyed before it.
  std::ostringstream out;
  cli::Console console{out};
  std::unique_ptr<ShownNavigation> shown;
  std::shared_ptr<ui::NavigationController> nav;
  ui::Driver driver;
};

TEST_F(TimelineConsole, TheTimelineOpensByNumberWithTheCommentBarOnRequest) {
  struct Case {
    std::string line;
    bool opens;
    bool own;
    bool bar;
  } cases[] = {
      {"1001", true, true, false},
      {"77 commentbar", true, false, true},
      {"1001 commentbar", true, true, true},
      {"", false, false, false},
      {"0", false, false, false},
      {"77x", false, false, false},
      {"77 other", false, false, false},
      {"77 commentbar more", false, false, false},
  };
  // The cases share one navigation controller, so each has to leave it at its root for the next.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    const std::string error = ui::PageRegistry::command("XHAlbumTableViewController " + c.line);
    EXPECT_EQ(error.empty(), c.opens) << error;
    auto page = std::dynamic_pointer_cast<XHAlbumTableViewController>(nav->topViewController());
    // For a refused line this also checks that no timeline was pushed in spite of the error text.
    ASSERT_EQ(!!page, c.opens);
    if (!page) continue;
    // std::stoll stops at the blank, so "77 commentbar" yields 77.
    EXPECT_EQ(page->currentUserIdx, std::stoll(c.line));
    // The user's own timeline has the compose button and tag 10001; for another user's the tag
    // stays 0 and there is no button.
    EXPECT_EQ(page->buttonTag, c.own ? 10001 : 0);
    EXPECT_EQ(!!page->composeBtn, c.own);
    // Looked up in every opened case, so "1001" alone also proves that the bar is absent unless
    // asked for.
    auto bar = driver.find("commentBar");
    ASSERT_EQ(!!bar, c.bar);
    if (bar) {
      // A grey strip 80 high along the page's bottom, with the field and "send".
      const ui::Rect b = page->view()->bounds();
      EXPECT_EQ(bar->frame(), ui::Rect(0, b.height() - 80, b.width(), 80));
      EXPECT_EQ(bar->backgroundColor(), ui::Color::lightGray());
      ASSERT_EQ(bar->subviews().size(), 2u);
      auto field = std::dynamic_pointer_cast<ui::TextField>(bar->subviews()[0]);
      auto send = std::dynamic_pointer_cast<ui::Button>(bar->subviews()[1]);
      ASSERT_TRUE(field && send);
      EXPECT_EQ(field->placeholder(), "说点什么吧");
      EXPECT_EQ(send->titleForState(ui::ControlStateNormal).value_or(""), "send");
    }
    // Without this pop the next refused line would still find the previous timeline on top, and
    // the driver could find its bar.
    nav->popToRootViewController(false);
    driver.settle();
  }
}

TEST_F(TimelineConsole, TheCommentBarRisesAboveTheKeyboardWhileItsFieldHasIt) {
  ASSERT_EQ(ui::PageRegistry::command("XHAlbumTableViewController 77 commentbar"), "");
  auto page = std::dynamic_pointer_cast<XHAlbumTableViewController>(nav->topViewController());
  ASSERT_TRUE(page);
  driver.settle();
  auto bar = driver.find("commentBar");
  ASSERT_TRUE(bar);
  const ui::Rect down = bar->frame();
  // A phone held upright: the keyboard is 216 high along the screen's bottom.
  const double keyboardTop = ui::Screen::main().bounds().height() - 216;
  // Typing gives the field the keyboard, which is what moves the bar.
  ASSERT_TRUE(driver.type("commentBarText", "hi"));
  // Measured in window coordinates, because the keyboard's top is taken from the screen while the
  // bar's own frame is relative to the page.
  EXPECT_EQ(bar->frameInWindow().maxY(), keyboardTop);
  EXPECT_EQ(bar->frame().height(), 80);
  EXPECT_EQ(bar->frame().width(), down.width());
  // The keyboard going puts the bar back on the page's bottom.
  page->textField->resignFirstResponder();
  driver.settle();
  EXPECT_EQ(bar->frame(), down);
  // Another field taking the keyboard leaves the bar where it is.
  auto other = std::make_shared<ui::TextField>(ui::Rect(10, 100, 100, 30));
  other->setAccessibilityIdentifier("otherField");
  page->view()->addSubview(other);
  ASSERT_TRUE(driver.type("otherField", "x"));
  EXPECT_EQ(bar->frame(), down);
  other->resignFirstResponder();
  driver.settle();
  // The keyboard leaving a field other than the bar's must not move the bar either.
  EXPECT_EQ(bar->frame(), down);
}

TEST_F(TimelineConsole, ThePhotoSharePageOffersTheAlbumsAndItsCancelCloses) {
  const auto library = home / "Photos";
  // One folder holding one picture should give exactly one album, named after the folder.
  std::filesystem::create_directories(library / "Trip");
  std::ofstream(library / "Trip" / "t.jpg") << "x";
  ::setenv("ZUNA_PHOTO_LIBRARY", library.c_str(), 1);
  // An empty command answers with text that names the registered pages; the next line shows that
  // this page takes no further word.
  EXPECT_NE(ui::PageRegistry::command("").find("PhotoShareController"), std::string::npos);
  EXPECT_NE(ui::PageRegistry::command("PhotoShareController now"), "");
  int closed = 0;
  auto& center = platform::NotificationCenter::defaultCenter();
  // Counts the notifications, so that a Cancel posting twice would fail as well as one posting
  // none.
  platform::ScopedObserver watch(center, center.addObserver("CLOSEWINDOW", [&](const auto&) { ++closed; }));
  ASSERT_EQ(ui::PageRegistry::command("PhotoShareController"), "");
  auto page = std::dynamic_pointer_cast<PhotoShareController>(nav->topViewController());
  ASSERT_TRUE(page);
  // Presented over the navigation the page is on.
  auto picker = std::dynamic_pointer_cast<ui::NavigationController>(nav->presentedViewController());
  ASSERT_TRUE(picker);
  auto list = std::dynamic_pointer_cast<MQAlbumTableViewController>(picker->topViewController());
  ASSERT_TRUE(list);
  ASSERT_EQ(list->groupList().size(), 1u);
  EXPECT_EQ(list->groupList()[0].name, "Trip");
  EXPECT_TRUE(driver.exists("Trip"));
  ASSERT_TRUE(driver.tap("Cancel"));
  driver.settle();
  EXPECT_EQ(closed, 1);
  EXPECT_FALSE(nav->presentedViewController());
  // Cancel dismisses only the picker; the share page itself is still on top of the navigation.
  EXPECT_EQ(nav->topViewController(), page);
}

}  // namespace
