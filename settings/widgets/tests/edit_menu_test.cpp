// The edit menu through the responder chain with the text view's override, and the pop-up menu.
#include <gtest/gtest.h>

#include "settings/widgets/custom_responder_text_view.h"
#include "settings/widgets/tests/widgets_test_support.h"
#include "ui/menus.h"
#include "ui/pasteboard.h"

using widgets_test::WidgetTest;

namespace {

// A chat bubble: takes delete: and copy:, and sets itself as the input's override while its menu
// is shown.
class Bubble : public ui::View, public ui::EditActionResponder {
 public:
  using ui::View::View;
  std::vector<std::string> done;
  bool canPerformActionWithSender(const std::string& a) override { return a == "delete:" || a == "copy:"; }
  void performEditAction(const std::string& a) override { done.push_back(a); }
};

class EditMenuTest : public WidgetTest {
 protected:
  void SetUp() override {
    WidgetTest::SetUp();
    ui::MenuController::sharedMenuController().resetForTesting();
    ui::Pasteboard::generalPasteboard().resetForTesting();
    ui::PopupMenu::dismissMenu();
  }
  void TearDown() override {
    ui::MenuController::sharedMenuController().resetForTesting();
    ui::PopupMenu::dismissMenu();
    WidgetTest::TearDown();
  }
};

}  // namespace

TEST_F(EditMenuTest, TheOverrideGetsTheMenuWhileTheInputKeepsTheKeyboard) {
  auto bubble = std::make_shared<Bubble>(ui::Rect(10, 100, 200, 60));
  auto input = std::make_shared<CustomResponderTextView>(ui::Rect(0, 600, 375, 40));
  window->addSubview(bubble);
  window->addSubview(input);
  ASSERT_TRUE(input->becomeFirstResponder());
  input->typeText("draft");
  auto& menu = ui::MenuController::sharedMenuController();
  int hidden = 0;
  menu.addWillHideObserver([&] {
    ++hidden;
    input->setOverrideNextResponder(nullptr);
  });
  menu.setMenuItems({{"Delete", "delete:"}, {"Copy", "copy:"}, {"Resend", "resend:"}});
  menu.setTargetRectInView(ui::Rect(0, 0, 200, 60), *bubble);

  // Without the override the input answers first: it copies, and no one resends or deletes.
  EXPECT_EQ(menu.responderForAction("copy:"), input.get());
  EXPECT_EQ(menu.responderForAction("delete:"), nullptr) << "the bubble is not in the input's chain";

  input->setOverrideNextResponder(bubble.get());
  EXPECT_EQ(menu.responderForAction("copy:"), bubble.get());
  EXPECT_EQ(menu.responderForAction("delete:"), bubble.get());
  menu.setMenuVisible(true);
  ASSERT_TRUE(menu.isMenuVisible());
  EXPECT_TRUE(driver.exists("Delete"));
  EXPECT_TRUE(driver.exists("Copy"));
  EXPECT_FALSE(driver.exists("Resend")) << "nobody takes resend:";
  // Above the bubble, centred on it: 3 × 0 … two items of 70 → 140 wide at x 110 − 70 = 40.
  EXPECT_EQ(driver.find("Delete")->superview()->superview()->frame(), ui::Rect(40, 100 - 36 - 4, 140, 36));

  ASSERT_TRUE(driver.tap("Delete"));
  EXPECT_EQ(bubble->done, std::vector<std::string>{"delete:"});
  EXPECT_FALSE(menu.isMenuVisible());
  EXPECT_EQ(hidden, 1);
  EXPECT_TRUE(input->isFirstResponder()) << "the keyboard stayed up";
  EXPECT_EQ(input->overrideNextResponder(), nullptr);
  EXPECT_EQ(input->text(), "draft");

  // The override gone, the input's own copy works again.
  menu.setMenuVisible(true);
  ASSERT_TRUE(menu.tapItem("Copy"));
  EXPECT_EQ(ui::Pasteboard::generalPasteboard().string(), "draft");
}

TEST_F(EditMenuTest, PopupMenuOpensAtItsRectangleAndClosesOnce) {
  auto page = std::make_shared<ui::View>(ui::Rect(0, 0, 375, 667));
  window->addSubview(page);
  std::vector<std::string> chosen;
  ui::PopupMenu::showMenuInViewFromRectMenuItems(
      *page, ui::Rect(300, 20, 60, 44),
      {{"Start group chat", ui::Image::named("menu_group"), [&] { chosen.push_back("group"); }},
       {"Add friend", ui::Image::named("menu_add"), [&] { chosen.push_back("add"); }}});
  ASSERT_TRUE(ui::PopupMenu::isOpen());
  // 150 wide, two rows of 36, under the rectangle; pushed in from the right edge (375 − 150).
  EXPECT_EQ(ui::PopupMenu::menuFrame(), ui::Rect(225, 64, 150, 72));
  ASSERT_TRUE(driver.tap("Add friend"));
  EXPECT_EQ(chosen, std::vector<std::string>{"add"});
  EXPECT_FALSE(ui::PopupMenu::isOpen());
  EXPECT_FALSE(driver.exists("Start group chat"));

  // Near the bottom it opens above; a tap beside it closes it with no choice.
  ui::PopupMenu::showMenuInViewFromRectMenuItems(*page, ui::Rect(10, 640, 40, 20),
                                                 {{"Only", {}, [&] { chosen.push_back("only"); }}});
  EXPECT_EQ(ui::PopupMenu::menuFrame(), ui::Rect(0, 604, 150, 36));
  ASSERT_TRUE(driver.tap("PopupMenu") || driver.tapView(*page->subviews().back()));
  EXPECT_FALSE(ui::PopupMenu::isOpen());
  EXPECT_EQ(chosen, std::vector<std::string>{"add"});
}
