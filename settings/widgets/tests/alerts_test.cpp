// Alert builders and the progress indicator.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "settings/widgets/mq_alert_controller.h"
#include "settings/widgets/tests/widgets_test_support.h"
#include "ui/shared_alerts.h"
#include "ui/view_controller.h"

using widgets_test::WidgetTest;

namespace {

// Checks the alerts built by XDAlertView and MQAlertController, and the ProgressOverlay indicator.
// The alert tests compare an alert's buttons as Button values, then present it on a page and tap
// it through the driver, while the handlers write their names into a list that shows which ran and
// in what order. The indicator tests need no page: they look at the view's parent, and for the
// delayed hide they move the clock by hand.
struct Button {
  std::string title;
  ui::AlertActionStyle style;
  bool operator==(const Button&) const = default;
};

// Keeps the order of actions(), so comparing the result checks the button order along with titles
// and styles.
std::vector<Button> buttonsOf(const ui::AlertController& alert) {
  std::vector<Button> out;
  for (auto& a : alert.actions()) out.push_back({a->title(), a->style()});
  return out;
}

class AlertTest : public WidgetTest {
 protected:
  void SetUp() override {
    // The base set-up runs first, since the page is then made the root of the window that the base
    // fixture holds.
    WidgetTest::SetUp();
    page = std::make_shared<ui::ViewController>();
    window->setRootViewController(page);
  }
  // Presents |alert|, taps |title| and tells whether the alert closed.
  bool presentAndTap(const std::shared_ptr<ui::AlertController>& alert, const std::string& title) {
    page->present(alert, true);
    driver.settle();
    // Compares the alert itself, so another alert still on screen fails here before anything is
    // tapped. A false answer can mean not shown, no such button, or not closed.
    if (driver.visibleAlert() != alert) return false;
    if (!driver.chooseAlertAction(title)) return false;
    return driver.visibleAlert() == nullptr;
  }
  std::shared_ptr<ui::ViewController> page;
};

}  // namespace

TEST_F(AlertTest, XDAlertBuildersMakeDefaultStyleButtonsInOrder) {
  using S = ui::AlertActionStyle;
  std::vector<std::string> ran;
  // |ran| is held by reference to collect from all handlers, but |what| is copied: the returned
  // lambda outlives this call and its parameter.
  auto note = [&](std::string what) { return [&ran, what] { ran.push_back(what); }; };
  auto one = XDAlertView::showAlertViewWithTitleWithMessageWithTypeWithActionTitle("Zuna3S", "NameTooShort", 1, "OK");
  auto block = XDAlertView::showOneActionOneButtonAlertViewWithTitleWithMessageWithTypeWithActionTitleWithOneAction(
      "Zuna3S", "Saved", 1, "OK", note("ok"));
  auto two = XDAlertView::
      showActionAlertViewWithTitleWithMessageWithTypeWithOneActionTitleWithOneActionWithAnotherActionTitleWithAnotherAction(
          "Zuna3S", "Which?", 1, "A", note("a"), "B", note("b"));
  auto three = XDAlertView::
      showActionCancelAlertViewWithTitleWithMessageWithTypeWithOneActionTitleWithOneActionWithAnotherActionTitleWithAnotherActionWithCancelName(
          "Zuna3S", "SourceOfPhoto", 1, "PhotoGallery", note("gallery"), "TakePic", note("camera"), "取消");
  EXPECT_EQ(buttonsOf(*one), (std::vector<Button>{{"OK", S::Default}}));
  EXPECT_EQ(buttonsOf(*block), (std::vector<Button>{{"OK", S::Default}}));
  EXPECT_EQ(buttonsOf(*two), (std::vector<Button>{{"A", S::Default}, {"B", S::Default}}));
  // The cancel button is the third one and is drawn in the default style.
  EXPECT_EQ(buttonsOf(*three),
            (std::vector<Button>{{"PhotoGallery", S::Default}, {"TakePic", S::Default}, {"取消", S::Default}}));
  // All four were built with type 1, which gives the Alert style; type 0 is tested further down.
  for (auto& a : {one, block, two, three}) {
    EXPECT_EQ(a->preferredStyle(), ui::AlertControllerStyle::Alert);
    EXPECT_EQ(a->alertTitle(), "Zuna3S");
  }
  EXPECT_EQ(three->message(), "SourceOfPhoto");
  // Building an alert must not run its handlers.
  EXPECT_TRUE(ran.empty());

  EXPECT_TRUE(presentAndTap(one, "OK"));
  EXPECT_TRUE(ran.empty());
  EXPECT_TRUE(presentAndTap(block, "OK"));
  EXPECT_EQ(ran, std::vector<std::string>{"ok"});
  EXPECT_TRUE(presentAndTap(two, "B"));
  // The cancel button takes a name but no handler, so this tap adds nothing between "b" and
  // "camera". The same alert is then presented again, which shows that closing does not use it up.
  EXPECT_TRUE(presentAndTap(three, "取消"));
  EXPECT_TRUE(presentAndTap(three, "TakePic"));
  EXPECT_EQ(ran, (std::vector<std::string>{"ok", "b", "camera"}));
}

TEST_F(AlertTest, XDAlertButtonWithoutABlockOnlyCloses) {
  auto alert = XDAlertView::
      showActionAlertViewWithTitleWithMessageWithTypeWithOneActionTitleWithOneActionWithAnotherActionTitleWithAnotherAction(
          "Zuna3S", "Which?", 1, "A", nullptr, "B", nullptr);
  // Both handlers are null, so the tap must close the alert without calling an empty function.
  EXPECT_TRUE(presentAndTap(alert, "A"));
}

TEST_F(AlertTest, XDAlertTypeZeroIsAnActionSheet) {
  // Only the type differs from the first builder call above: 0 here, 1 there.
  auto sheet = XDAlertView::showAlertViewWithTitleWithMessageWithTypeWithActionTitle("Zuna3S", "m", 0, "OK");
  EXPECT_EQ(sheet->preferredStyle(), ui::AlertControllerStyle::ActionSheet);
}

TEST_F(AlertTest, MQAlertBuilders) {
  // The argument named as a title ends up as the message; the title shown is fixed.
  auto note = MQAlertController::alertControllerWithTitle("Saved");
  EXPECT_EQ(note->alertTitle(), "提示");
  EXPECT_EQ(note->message(), "Saved");
  EXPECT_EQ(buttonsOf(*note), (std::vector<Button>{{"OK", ui::AlertActionStyle::Default}}));
  EXPECT_TRUE(presentAndTap(note, "OK"));

  std::vector<std::string> ran;
  auto ask = MQAlertController::alertControllerWithTitleCancleBtnTitlteOtherBtnTitlteCancleHandlerOtherHandler(
      "Delete?", "No", "Yes", [&] { ran.push_back("no"); }, [&] { ran.push_back("yes"); });
  // The title is absent here, which is not the same as an empty string.
  EXPECT_FALSE(ask->alertTitle().has_value());
  EXPECT_EQ(ask->message(), "Delete?");
  EXPECT_EQ(ask->preferredStyle(), ui::AlertControllerStyle::Alert);
  EXPECT_EQ(buttonsOf(*ask),
            (std::vector<Button>{{"No", ui::AlertActionStyle::Cancel}, {"Yes", ui::AlertActionStyle::Default}}));
  // Tapped in the opposite order to the buttons, so the list "yes", "no" proves each handler
  // belongs to its own button.
  EXPECT_TRUE(presentAndTap(ask, "Yes"));
  EXPECT_TRUE(presentAndTap(ask, "No"));
  EXPECT_EQ(ran, (std::vector<std::string>{"yes", "no"}));

  auto bare = MQAlertController::alertControllerWithTitleCancleBtnTitlteOtherBtnTitlteCancleHandlerOtherHandler(
      "Delete?", "No", "Yes", nullptr, nullptr);
  EXPECT_TRUE(presentAndTap(bare, "Yes"));
}

TEST_F(WidgetTest, ProgressOverlayWithNoViewCoversTheKeyWindow) {
  // A null view stands for the key window, so the indicator takes that window's full 375 x 667.
  auto hud = ProgressOverlay::showHUDViewWithBlackgroundStateWithLabelTextWithDetailsLabelText(nullptr, true,
                                                                                                "Loading", "");
  ASSERT_TRUE(hud);
  EXPECT_EQ(hud->superview(), window.get());
  EXPECT_EQ(hud->frame(), ui::Rect(0, 0, 375, 667));
  EXPECT_EQ(hud->backgroundColor(), ui::Color::black(0.6));
  EXPECT_EQ(ProgressOverlay::overlayOn(nullptr), hud);
  // Looks for the label text in quotes in the driver's dump, and prints the whole dump on failure.
  EXPECT_NE(driver.dump().find("\"Loading\""), std::string::npos) << driver.dump();
  ProgressOverlay::hideHUDView(nullptr);
  EXPECT_EQ(hud->superview(), nullptr);
  EXPECT_EQ(ProgressOverlay::overlayOn(nullptr), nullptr);
  // Hiding where none is shown does nothing.
  ProgressOverlay::hideHUDView(nullptr);
  // With nothing to hide, the delayed form must not leave a timer behind, hence the count of 0.
  ProgressOverlay::hideHUDViewWithDelay(nullptr, 1);
  EXPECT_EQ(platform::RunLoop::main().scheduledTimerCount(), 0u);
}

TEST_F(WidgetTest, ProgressOverlayWithoutDimKeepsTheDefaultBackground) {
  auto host = std::make_shared<ui::View>(ui::Rect(0, 0, 200, 100));
  window->addSubview(host);
  auto hud = ProgressOverlay::showHUDViewWithBlackgroundStateWithLabelTextWithDetailsLabelText(host.get(), false,
                                                                                                "Wait", "more");
  EXPECT_EQ(hud->superview(), host.get());
  // Without the dim no colour is set at all, rather than a clear one.
  EXPECT_FALSE(hud->backgroundColor().has_value());
  EXPECT_EQ(hud->labelText(), "Wait");
  EXPECT_EQ(hud->detailsText(), "more");
  // The indicator sits on |host|, and asking for the key window's own must not find it, although
  // |host| is inside that window.
  EXPECT_EQ(ProgressOverlay::overlayOn(nullptr), nullptr);
}

TEST_F(WidgetTest, ProgressOverlayHiddenAfterADelay) {
  auto hud = ProgressOverlay::showHUDViewWithBlackgroundStateWithLabelTextWithDetailsLabelText(nullptr, true,
                                                                                                "Saved", "");
  // The delay is in seconds: 2 means the indicator is still there after 1999 ms and gone at 2000
  // ms.
  ProgressOverlay::hideHUDViewWithDelay(nullptr, 2);
  EXPECT_EQ(hud->superview(), window.get());
  advanceMs(1999);
  EXPECT_EQ(hud->superview(), window.get());
  advanceMs(1);
  EXPECT_EQ(hud->superview(), nullptr);
  EXPECT_EQ(ProgressOverlay::overlayOn(nullptr), nullptr);
}
