// Search bars, toolbars, page controls, web views, keyboard notices and tab bars that hide for
// pushed pages.
#include <gtest/gtest.h>

#include "platform/notification_center.h"
#include "ui/bars.h"
#include "ui/navigation_controller.h"
#include "ui/tab_bar_controller.h"
#include "ui/tests/ui_test_support.h"

using ui_test::UiTest;

// Works bars, text fields and small widgets as a user would and checks what their delegates,
// targets and observers are told. Tests that need a screen put a page in the fixture's window,
// show it, and then go through the driver, which finds views by identifier or visible text. Others
// call the widget directly without a window. Refused actions are checked along with accepted ones,
// by return value and by the absence of further events.
TEST_F(UiTest, SearchBarReportsTextChangesSearchAndCancel) {
  struct Recorder : ui::SearchBarDelegate {
    std::vector<std::string> events;
    void searchBarTextDidChange(ui::SearchBar&, const std::string& t) override { events.push_back("change " + t); }
    void searchBarSearchButtonClicked(ui::SearchBar& b) override { events.push_back("search " + b.text()); }
    void searchBarCancelButtonClicked(ui::SearchBar&) override { events.push_back("cancel"); }
  } recorder;
  auto page = make("Find");
  auto bar = std::make_shared<ui::SearchBar>();
  bar->setAccessibilityIdentifier("search");
  bar->setDelegate(&recorder);
  bar->setShowsCancelButton(true);
  page->view()->addSubview(bar);
  window->setRootViewController(page);
  window->makeKeyAndVisible();
  // Text is entered one character at a time, so "bo" reports two changes, "b" and then "bo".
  EXPECT_TRUE(driver.type("search", "bo"));
  EXPECT_TRUE(driver.pressReturn("search"));
  EXPECT_TRUE(driver.tap("Cancel"));
  EXPECT_EQ(recorder.events, (std::vector<std::string>{"change b", "change bo", "search bo", "cancel"}));
}

TEST_F(UiTest, KeyboardComesWithTheFirstFieldAndGoesWithTheLast) {
  std::vector<std::string> seen;
  // Declared after seen, so the observers are destroyed before the vector their callbacks write
  // to.
  std::vector<platform::ScopedObserver> obs;
  for (const char* n : {"UIKeyboardWillShowNotification", "UIKeyboardWillHideNotification"})
    obs.emplace_back(platform::NotificationCenter::defaultCenter(),
                     platform::NotificationCenter::defaultCenter().addObserver(
                         n, [&](const platform::Notification& note) { seen.push_back(note.name); }));
  auto a = std::make_shared<ui::TextField>();
  auto b = std::make_shared<ui::TextField>();
  a->becomeFirstResponder();
  b->becomeFirstResponder();  // moving between fields keeps the keyboard up
  EXPECT_FALSE(a->isFirstResponder());
  b->resignFirstResponder();
  // Three changes of focus give only two notices: one when the first field takes it and one when
  // the last gives it up.
  EXPECT_EQ(seen, (std::vector<std::string>{"UIKeyboardWillShowNotification", "UIKeyboardWillHideNotification"}));
}

TEST_F(UiTest, ToolbarItemsBecomeButtons) {
  auto page = make("P");
  auto bar = std::make_shared<ui::Toolbar>(ui::Rect(0, 600, 375, 44));
  int sent = 0;
  // The flexible space has no title and no action; only the "Send" item can be tapped.
  bar->setItems({std::make_shared<ui::BarButtonItem>("Send", ui::BarButtonItem::Style::Plain,
                                                     [&](ui::BarButtonItem&) { ++sent; }),
                 std::make_shared<ui::BarButtonItem>(ui::BarButtonItem::SystemItem::FlexibleSpace, nullptr)});
  page->view()->addSubview(bar);
  window->setRootViewController(page);
  window->makeKeyAndVisible();
  EXPECT_TRUE(driver.tap("Send"));
  EXPECT_EQ(sent, 1);
}

TEST(UiWidgets, PageControlAndWebView) {
  auto pc = std::make_shared<ui::PageControl>();
  pc->setNumberOfPages(3);
  int changes = 0;
  pc->addTarget(ui::ControlEvent::ValueChanged, [&](ui::Control&) { ++changes; });
  // Pages count from 0, so with three pages 2 is the last. Page 3 is refused, and it neither moves
  // the current page nor sends ValueChanged.
  EXPECT_TRUE(pc->tapPage(2));
  EXPECT_FALSE(pc->tapPage(3));
  EXPECT_EQ(pc->currentPage(), 2);
  EXPECT_EQ(changes, 1);

  struct OnlyHttps : ui::WebViewDelegate {
    int finished = 0;
    bool webViewShouldStartLoadWithRequest(ui::WebView&, const std::string& url) override {
      // rfind with position 0 can match only at the start of the string, so this is a prefix test.
      return url.rfind("https://", 0) == 0;
    }
    void webViewDidFinishLoad(ui::WebView&) override { ++finished; }
  } guard;
  auto web = std::make_shared<ui::WebView>();
  web->setDelegate(&guard);
  // The delegate's refusal comes back as the result of loadRequest.
  EXPECT_FALSE(web->loadRequest("http://example.com/"));
  EXPECT_TRUE(web->loadRequest("https://example.com/"));
  EXPECT_TRUE(web->isLoading());
  web->finishLoad();
  // The load has already ended, so a second finish must not reach the delegate again.
  web->finishLoad();
  EXPECT_EQ(guard.finished, 1);
}

TEST_F(UiTest, TabBarHidesWhileAPushedPageAsksForIt) {
  auto tabs = std::make_shared<ui::TabBarController>();
  auto nav = std::make_shared<ui::NavigationController>(make("Root"));
  tabs->setViewControllers({nav});
  window->setRootViewController(tabs);
  window->makeKeyAndVisible();
  auto chat = make("Chat");
  chat->setHidesBottomBarWhenPushed(true);
  nav->pushViewController(chat, true);
  // The bar goes by the pushed page's own flag, and popping that page brings it back.
  EXPECT_TRUE(tabs->tabBar().hidden());
  nav->popViewController(true);
  EXPECT_FALSE(tabs->tabBar().hidden());
  tabs->tabBar().setHidden(true);  // hidden by code stays hidden
  // This page does not ask for hiding. Pushing and popping it must not undo the hiding set by code
  // above.
  nav->pushViewController(make("Other"), true);
  nav->popViewController(true);
  EXPECT_TRUE(tabs->tabBar().hidden());
}
