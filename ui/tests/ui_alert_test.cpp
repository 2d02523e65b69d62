// Alerts and action sheets: actions close the alert, then run their handler.
#include <gtest/gtest.h>

#include "ui/alert_controller.h"
#include "ui/tests/ui_test_support.h"

using ui_test::UiTest;

// Records what the handlers see while they run, because once the tap has returned, closing before
// or after the handler would look the same.
TEST_F(UiTest, AlertActionDismissesBeforeItsHandlerRuns) {
  auto page = make("Page");
  window->setRootViewController(page);
  window->makeKeyAndVisible();
  // Drops what showing the page has logged, so that the emptiness check after present() covers the
  // alert alone.
  takeLog();
  auto alert = ui::AlertController::alertControllerWithTitleMessagePreferredStyle("Zuna", "Delete it?",
                                                                                  ui::AlertControllerStyle::Alert);
  std::vector<std::string> ran;
  // Starts false, so the test also fails if the OK handler never runs.
  bool presenterFreeInHandler = false;
  alert->addAction(ui::AlertAction::actionWithTitle("Cancel", ui::AlertActionStyle::Cancel,
                                                    [&](ui::AlertAction& a) { ran.push_back(a.title()); }));
  alert->addAction(ui::AlertAction::actionWithTitle("OK", ui::AlertActionStyle::Default, [&](ui::AlertAction& a) {
    ran.push_back(a.title());
    presenterFreeInHandler = page->presentedViewController() == nullptr;
  }));
  page->present(alert, true);
  // An alert leaves the screen below it in place.
  EXPECT_TRUE(takeLog().empty());
  EXPECT_EQ(driver.visibleAlert(), alert);
  EXPECT_NE(driver.dump().find("\"Delete it?\""), std::string::npos);
  // A title that no action has is refused and must leave the alert up, since the next line still
  // picks OK from it.
  EXPECT_FALSE(driver.chooseAlertAction("Maybe"));
  EXPECT_TRUE(driver.chooseAlertAction("OK"));
  // Comparing the whole list shows that OK ran exactly once and Cancel's handler not at all.
  EXPECT_EQ(ran, (std::vector<std::string>{"OK"}));
  EXPECT_TRUE(presenterFreeInHandler);
  EXPECT_EQ(driver.visibleAlert(), nullptr);
}

TEST_F(UiTest, AlertTextFieldsAndDisabledActions) {
  auto page = make("Page");
  window->setRootViewController(page);
  window->makeKeyAndVisible();
  auto alert = ui::AlertController::alertControllerWithTitleMessagePreferredStyle("Name", std::nullopt,
                                                                                  ui::AlertControllerStyle::Alert);
  alert->addTextFieldWithConfigurationHandler([](ui::TextField& tf) {
    tf.setPlaceholder("nickname");
    tf.setAccessibilityIdentifier("nick");
  });
  // The test keeps its own pointer to the action so it can enable it later, while the alert is
  // already on screen.
  auto save = ui::AlertAction::actionWithTitle("Save", ui::AlertActionStyle::Default);
  save->setEnabled(false);
  alert->addAction(save);
  page->present(alert, false);
  // Choosing a disabled action returns false and must not close the alert: the typing and the
  // second choice below need it open.
  EXPECT_FALSE(driver.chooseAlertAction("Save"));
  // The field is found by the accessibility identifier "nick" set above, not by its placeholder
  // "nickname".
  EXPECT_TRUE(driver.type("nick", "Bo"));
  EXPECT_EQ(alert->textFields()[0]->text(), "Bo");
  save->setEnabled(true);
  EXPECT_TRUE(driver.chooseAlertAction("Save"));
}

TEST_F(UiTest, ActionSheetOnTopOfAnotherModal) {
  auto page = make("Page");
  window->setRootViewController(page);
  window->makeKeyAndVisible();
  // Builds a chain of page, modal, sheet, so that closing one level too many would show in the
  // last check.
  auto modal = make("Modal");
  page->present(modal, false);
  auto sheet = ui::AlertController::alertControllerWithTitleMessagePreferredStyle(
      std::nullopt, std::nullopt, ui::AlertControllerStyle::ActionSheet);
  int taken = 0;
  // A counter rather than a flag, so a handler that ran twice would give 2 and fail.
  sheet->addAction(ui::AlertAction::actionWithTitle("Take photo", ui::AlertActionStyle::Default,
                                                    [&](ui::AlertAction&) { ++taken; }));
  modal->present(sheet, false);
  EXPECT_TRUE(driver.tap("Take photo"));
  EXPECT_EQ(taken, 1);
  EXPECT_EQ(page->presentedViewController(), modal);  // only the sheet went
}
