// The possible-friend card's look: texts by kind, and its buttons answering the service with
// the card's user and count.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "contacts/dq_photo_alert_view.h"
#include "platform/clock.h"
#include "platform/device.h"
#include "platform/run_loop.h"
#include "store/users.h"
#include "ui/animation.h"
#include "ui/application.h"
#include "ui/driver.h"
#include "ui/window.h"

namespace {

// Shows possible-friend cards in a bare window, without the service, and checks their texts,
// buttons, answers and entrance. The cards report through a delegate that writes each answer as
// text, so a test compares plain strings. The number of open cards is a static count, reset before
// each test. The entrance tests add a manual clock and move it step by step, reading the transform
// as it is presented at that moment.
class PhotoAlertViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ui::Application::resetForTesting();
    // The tests expect absolute card counts such as 2, 1 and 0, so the count must not carry over
    // from an earlier test.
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
    // The maker is static and one test installs its own; it is removed here for the tests that
    // follow.
    DQStrangerCard::setMaker(nullptr);
    platform::RunLoop::main().runPending();
  }
  // A card of |kind| for Ben, shown in the window; answers are recorded.
  std::shared_ptr<DQPhotoAlertView> show(int kind) {
    auto card = std::make_shared<DQPhotoAlertView>(ui::Rect(15, 120, 290, 240));
    // An answer reads "idx func", as in "77 1". The suffix " still shown" appears if the card
    // still has a superview, so a plain "77 1" also proves that the card was removed before it
    // answered.
    card->setDelegate([this](DQStrangerCard* c, std::shared_ptr<ZunaUser> u, int func) {
      answers.push_back(std::to_string(u ? u->idx() : 0) + " " + std::to_string(func) +
                        (c->superview() ? " still shown" : ""));
    });
    // Kind and user are set before show(), and settling afterwards lets the entrance finish before
    // a test looks at the card.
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
    // A button that does not exist and one that is hidden both read "(hidden)".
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
    // The cards share their identifiers, so the old one has to go before the next is looked up by
    // name.
    card->removeFromSuperview();
  }
  // The user is shared by all cards of the test; the count is set before the new card is made,
  // which then shows the line.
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
  // Closing gives the same answer as Ignore, 0.
  EXPECT_EQ(answers, std::vector<std::string>{"77 0"});
  EXPECT_EQ(DQPhotoAlertView::getNumAlertInstance(), 0);
}

TEST_F(PhotoAlertViewTest, ButtonsAnswerOnceRemovedAndTheCountFollows) {
  // Both cards stay in the window under the same identifiers. A tap must answer for one of them
  // and leave the other open, which the counts 2, 1 and 0 follow.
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
  // Without an installed maker the service makes a card of another type.
  EXPECT_FALSE(std::dynamic_pointer_cast<DQPhotoAlertView>(DQStrangerCard::make(ui::Rect(0, 0, 290, 240))));
  DQStrangerCard::setMaker([](ui::Rect frame) { return std::make_shared<DQPhotoAlertView>(frame); });
  auto card = DQStrangerCard::make(ui::Rect(0, 0, 290, 240));
  ASSERT_TRUE(std::dynamic_pointer_cast<DQPhotoAlertView>(card));
  EXPECT_EQ(card->frame(), ui::Rect(0, 0, 290, 240));
}

// The entrance on the test clock: the card's scale (and on the iPad its turn) as the dump shows it.
class PhotoAlertEntranceTest : public PhotoAlertViewTest {
 protected:
  void SetUp() override {
    // The manual clock is in place before the main loop is made afresh, and both come before the
    // window and its cards, so the animations run on test time.
    clock = std::make_shared<platform::ManualClock>();
    platform::Clock::setCurrent(clock);
    platform::RunLoop::resetMainForTesting();
    PhotoAlertViewTest::SetUp();
  }
  void TearDown() override {
    // The base goes first, since it still runs the main loop on the manual clock. The real clock
    // comes back last, after the loop has been reset.
    PhotoAlertViewTest::TearDown();
    platform::Device::setState(platform::Device::phone());
    platform::RunLoop::resetMainForTesting();
    platform::Clock::setCurrent(nullptr);
  }
  // The card's own line of the screen dump (not its subviews', "#photoAlert.text" and the others).
  std::string cardLine() {
    const std::string all = driver.dump();
    // "#photoAlert" is also the start of the subviews' names. The twelve characters compared in
    // the loop include the dot, so a hit on "#photoAlert.text" is passed over and the search goes
    // on one character later.
    size_t at = all.find("#photoAlert");
    while (at != std::string::npos && all.compare(at, 12, "#photoAlert.") == 0) at = all.find("#photoAlert", at + 1);
    if (at == std::string::npos) return "(not shown)";
    // If the card is on the first line, rfind gives npos, and npos + 1 wraps to 0, the start of
    // the dump. The spaces skipped are the indentation.
    const auto start = all.find_first_not_of(' ', all.rfind('\n', at) + 1);
    // On a last line without a line break the length becomes very large, and substr cuts it at the
    // end of the text.
    return all.substr(start, all.find('\n', at) - start);
  }
  std::shared_ptr<platform::ManualClock> clock;
};

TEST_F(PhotoAlertEntranceTest, TheCardGrowsOvershootsAndSettlesOnTheClock) {
  // 0.6, up to 0.6 × 1.8 = 1.08 over 0.3 s; a jump to 1.08 × 1.05 = 1.134; down to
  // 1.134 × 0.9 = 1.0206 over 0.2 s. The iPad card is turned 3π/2 (270°) all along.
  const struct {
    // Milliseconds since show(). The steps between are linear: 150 is halfway from 0.6 to 1.08, so
    // 0.84; 400 is halfway from 1.134 to 1.0206, so 1.0773. At 300 the jump has already been made.
    int atMs;
    double scale;
    const char* phone;
    const char* pad;
  } steps[] = {
      {0, 0.6, "(scale 0.6)", "(scale 0.6) (turned 270\u00b0)"},
      {150, 0.84, "(scale 0.84)", "(scale 0.84) (turned 270\u00b0)"},
      {300, 1.134, "(scale 1.134)", "(scale 1.134) (turned 270\u00b0)"},
      {400, 1.0773, "(scale 1.0773)", "(scale 1.0773) (turned 270\u00b0)"},
      {500, 1.0206, "(scale 1.0206)", "(scale 1.0206) (turned 270\u00b0)"},
      {2000, 1.0206, "(scale 1.0206)", "(scale 1.0206) (turned 270\u00b0)"},
  };
  for (bool pad : {false, true}) {
    SCOPED_TRACE(pad ? "iPad" : "phone");
    // Set before the card is made and shown, as the turn depends on the device.
    platform::Device::setState(pad ? platform::Device::tablet() : platform::Device::phone());
    auto card = std::make_shared<DQPhotoAlertView>(ui::Rect(15, 120, 290, 240));
    card->setUser(ben);
    window->addSubview(card);
    card->show();
    int now = 0;
    for (const auto& st : steps) {
      SCOPED_TRACE(st.atMs);
      // The table holds absolute times and the loop takes a difference: 0, 150, 150, 100, 100 and
      // 1500 ms.
      platform::RunLoop::main().advance(std::chrono::milliseconds(st.atMs - now));
      now = st.atMs;
      EXPECT_NEAR(card->presentationTransform().scale, st.scale, 1e-9);
      EXPECT_NEAR(card->presentationTransform().rotation, pad ? 3 * 3.14159265358979323846 / 2 : 0, 1e-12);
      EXPECT_EQ(cardLine(), std::string("DQPhotoAlertView #photoAlert ") + (pad ? st.pad : st.phone));
    }
    // The scale stays at 1.0206 after 500 ms, and no animation may be left running behind it.
    EXPECT_TRUE(ui::Animations::running().empty());
    card->removeFromSuperview();
  }
}

TEST_F(PhotoAlertEntranceTest, TheEntranceActsOnTheTransformTheCardAlreadyHas) {
  // Shown at half size and turned a quarter already: 0.5 × 0.6 = 0.3, up to 0.3 × 1.8 = 0.54,
  // jump to 0.567, settle at 0.5103; on the iPad a further three quarters make a full turn (360°).
  for (bool pad : {false, true}) {
    SCOPED_TRACE(pad ? "iPad" : "phone");
    platform::Device::setState(pad ? platform::Device::tablet() : platform::Device::phone());
    auto card = std::make_shared<DQPhotoAlertView>(ui::Rect(15, 120, 290, 240));
    // Scale first, then rotation in radians. It is set before show(), whose factors multiply this
    // scale and whose turn is added to this rotation.
    card->setTransform({0.5, 3.14159265358979323846 / 2});
    window->addSubview(card);
    card->show();
    // On the iPad π/2 + 3π/2 = 2π, and the sum is kept as a full turn, not reduced to 0. On a
    // phone the quarter turn stays.
    const double turn = pad ? 2 * 3.14159265358979323846 : 3.14159265358979323846 / 2;
    EXPECT_NEAR(card->presentationTransform().scale, 0.3, 1e-9);
    platform::RunLoop::main().advance(std::chrono::milliseconds(300));
    EXPECT_NEAR(card->presentationTransform().scale, 0.567, 1e-9);
    platform::RunLoop::main().advance(std::chrono::milliseconds(200));
    EXPECT_NEAR(card->presentationTransform().scale, 0.5103, 1e-9);
    EXPECT_NEAR(card->presentationTransform().rotation, turn, 1e-12);
    card->removeFromSuperview();
  }
}

TEST_F(PhotoAlertEntranceTest, ACardClosedWhileItGrowsAnswersOnceAndTheEntranceEndsQuietly) {
  auto card = std::make_shared<DQPhotoAlertView>(ui::Rect(15, 120, 290, 240));
  card->setDelegate([this](DQStrangerCard*, std::shared_ptr<ZunaUser> u, int func) {
    answers.push_back(std::to_string(u ? u->idx() : 0) + " " + std::to_string(func));
  });
  card->setUser(ben);
  window->addSubview(card);
  card->show();
  // Halfway through the first growth of 300 ms, with the later steps still to come.
  platform::RunLoop::main().advance(std::chrono::milliseconds(150));
  ASSERT_TRUE(driver.tap("photoAlert.close"));
  std::weak_ptr<DQPhotoAlertView> gone = card;
  // This was the test's own reference. If the card is gone now, neither the window nor the running
  // entrance keeps it alive.
  card.reset();
  EXPECT_TRUE(gone.expired());
  // Well past the 500 ms of the entrance, so whatever is left of it runs without a card and must
  // add no second answer.
  platform::RunLoop::main().advance(std::chrono::seconds(1));
  EXPECT_EQ(answers, std::vector<std::string>{"77 0"});
  EXPECT_EQ(DQPhotoAlertView::getNumAlertInstance(), 0);
  EXPECT_TRUE(ui::Animations::running().empty());
}

}  // namespace
