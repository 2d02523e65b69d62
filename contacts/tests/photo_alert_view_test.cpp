// The possible-friend card's look: texts by kind, and its buttons answering the service with
// the card's user and count.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "contacts/dq_photo_alert_view.h"
#include "platform/run_loop.h"
#include "store/users.h"
#include "ui/application.h"
#include "ui/driver.h"
#include "ui/window.h"

namespace {

class PhotoAlertViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ui::Application::resetForTesting();
    DQStrangerCard::resetForTesting();
    window = std::make_shared<ui::Window>(ui::Rect(0, 0, 320, 480));
    window->makeKeyAndVisible();
    ben = std::make_shared<ZunaUser>();
    ben->setIdx(77);
    ben->setNickname("Ben");
    ben->setAddress("ben1");
  }
  void TearDown() override {
    window.reset();
    DQStrangerCard::setMaker(nullptr);
    platform::RunLoop::main().runPending();
  }
  // A card of |kind| for Ben, shown in the window; answers are recorded.
  std::shared_ptr<DQPhotoAlertView> show(int kind) {
    auto card = std::make_shared<DQPhotoAlertView>(ui::Rect(15, 120, 290, 240));
    card->setDelegate([this](DQStrangerCard* c, std::shared_ptr<ZunaUser> u, int func) {
      answers.push_back(std::to_string(u ? u->idx() : 0) + " " + std::to_string(func) +
                        (c->superview() ? " still shown" : ""));
    });
    card->setUserType(kind);
    card->setUser(ben);
    card->show();
    window->addSubview(card);
    driver.settle();
    return card;
  }
  std::string text(const std::string& key) {
    auto label = driver.findAs<ui::Label>(key);
    return label ? label->text() : std::string("(none)");
  }
  std::string buttonTitle(const std::string& id) {
    auto button = driver.findAs<ui::Button>(id);
    return button && !button->isHidden() ? button->currentTitle() : std::string("(hidden)");
  }

  std::shared_ptr<ui::Window> window;
  std::shared_ptr<ZunaUser> ben;
  std::vector<std::string> answers;
  ui::Driver driver;
};

TEST_F(PhotoAlertViewTest, TheKindChoosesTheTextsAndButtons) {
  struct Case {
    int kind;
    const char* text;
    const char* left;
    const char* right;
  } cases[] = {
      {0, "Possible friends\nBen", "Ignore", "Add as friend"},
      {1, "Add Ben as a friend?", "Ignore", "Add as friend"},
      {2, "Do you know Ben?", "Ignore", "Add as friend"},
      {3, "Ben", "Cancel", "Chat"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind);
    auto card = show(c.kind);
    EXPECT_EQ(text("photoAlert.text"), c.text);
    EXPECT_EQ(buttonTitle("photoAlert.ignore"), c.left);
    EXPECT_EQ(buttonTitle("photoAlert.add"), c.right);
    // No friends in common: no line for them.
    EXPECT_TRUE(card->commonLabel().isHidden());
    card->removeFromSuperview();
  }
  ben->setJoint(3);
  auto card = show(2);
  EXPECT_EQ(card->commonLabel().text(), "3 friends in common");
  EXPECT_FALSE(card->commonLabel().isHidden());
  card->removeFromSuperview();
}

TEST_F(PhotoAlertViewTest, CloseAnswersIgnoredAndThePhotoFadesIn) {
  auto card = show(2);
  EXPECT_EQ(card->photoButton().alpha(), 1);  // the fade has run its course
  ASSERT_TRUE(driver.tap("photoAlert.close"));
  EXPECT_EQ(answers, std::vector<std::string>{"77 0"});
  EXPECT_EQ(DQPhotoAlertView::getNumAlertInstance(), 0);
}

TEST_F(PhotoAlertViewTest, ButtonsAnswerOnceRemovedAndTheCountFollows) {
  show(2);
  show(2);
  EXPECT_EQ(DQPhotoAlertView::getNumAlertInstance(), 2);
  ASSERT_TRUE(driver.tap("photoAlert.add"));
  EXPECT_EQ(answers, std::vector<std::string>{"77 1"});
  EXPECT_EQ(DQPhotoAlertView::getNumAlertInstance(), 1);
  ASSERT_TRUE(driver.tap("photoAlert.ignore"));
  EXPECT_EQ(answers, (std::vector<std::string>{"77 1", "77 0"}));
  EXPECT_EQ(DQPhotoAlertView::getNumAlertInstance(), 0);
  EXPECT_FALSE(driver.exists("photoAlert"));
}

TEST_F(PhotoAlertViewTest, TheServiceMakesCardsWithThisLookOnceInstalled) {
  EXPECT_FALSE(std::dynamic_pointer_cast<DQPhotoAlertView>(DQStrangerCard::make(ui::Rect(0, 0, 290, 240))));
  DQStrangerCard::setMaker([](ui::Rect frame) { return std::make_shared<DQPhotoAlertView>(frame); });
  auto card = DQStrangerCard::make(ui::Rect(0, 0, 290, 240));
  ASSERT_TRUE(std::dynamic_pointer_cast<DQPhotoAlertView>(card));
  EXPECT_EQ(card->frame(), ui::Rect(0, 0, 290, 240));
}

}  // namespace
