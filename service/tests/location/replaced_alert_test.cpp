// A sharing question that a newer alert replaces before it is answered sends nothing: the
// replaced alert's delegate hears GRAlertView::kDismissed, not its first button ("Yes").
#include "location_test_support.h"
#include "ui/window.h"

namespace {

class ReplacedAlert : public location_test::LocationTest {
 protected:
  void SetUp() override {
    LocationTest::SetUp();
    listFriend(0x7d1, "Ann");
    window = std::make_shared<ui::Window>(ui::Rect(0, 0, 375, 667));
    window->setRootViewController(std::make_shared<ui::ViewController>());
    window->makeKeyAndVisible();
  }
  void TearDown() override {
    GRAlertView::ReleaseAlert();
    window.reset();
    LocationTest::TearDown();
  }
  std::shared_ptr<ui::Window> window;
};

TEST_F(ReplacedAlert, AReplacedSharingQuestionSendsNothing) {
  Preference::writeIntWithVal("latitude", 40500000);
  Preference::writeIntWithVal("longitude", -3500000);
  DQService::sharedService().receiveLocationSharing(0x7d1);
  auto first = GRAlertView::current();
  ASSERT_TRUE(first && first->showing());
  // A second request replaces the question on screen.
  DQService::sharedService().receiveLocationSharing(0x7d1);
  EXPECT_FALSE(first->showing());
  auto second = GRAlertView::current();
  ASSERT_TRUE(second && second != first && second->showing());
  EXPECT_TRUE(rec.snapshot().empty()) << "the replaced question sent an agreement";
  EXPECT_FALSE(Preference::readDate("EXPIRES_7d1"));
  // Answering the one on screen still works.
  second->pressButton(0);
  EXPECT_EQ(rec.count("send 2001 [<AGREESHARE>],7d1,1,40500000,-3500000"), 1u);
}

}  // namespace
