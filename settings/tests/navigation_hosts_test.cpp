// The main and modal navigation stacks' rules, and the walkie-talkie host's reused window.
#include <gtest/gtest.h>

#include "settings/navigation_controller.h"
#include "settings/widgets/rotate_view_controller.h"
#include "settings/widgets/tests/widgets_test_support.h"
#include "store/preference.h"

using widgets_test::WidgetTest;

namespace {

// Checks whether navigation stacks answer orientation questions from their top page or by a fixed
// rule of their own, and how one shared window serves successive walkie-talkie openings. The stub
// page reports a chosen mask and refuses to rotate, so an answer that differs from the page's must
// come from the stack.
class Page : public ui::ViewController {
 public:
  explicit Page(unsigned mask) : mask_(mask) {}
  unsigned supportedInterfaceOrientations() override { return mask_; }
  bool shouldAutorotate() override { return false; }

 private:
  unsigned mask_;
};

}  // namespace

TEST_F(WidgetTest, MainStackHidesTheTabBarFromTheSecondPushAndRotatesAsItsTopPage) {
  auto nav = std::make_shared<OrientationRespectfulNavigationController>();
  auto first = std::make_shared<Page>(ui::InterfaceOrientationMaskPortrait);
  auto second = std::make_shared<Page>(ui::InterfaceOrientationMaskAllButUpsideDown);
  nav->pushViewController(first, false);
  // Two pushes are needed, because the flag is expected only on a page that goes on top of
  // another.
  nav->pushViewController(second, false);
  EXPECT_FALSE(first->hidesBottomBarWhenPushed()) << "the first page keeps the tab bar";
  EXPECT_TRUE(second->hidesBottomBarWhenPushed());
  EXPECT_EQ(nav->navigationBar().barTintColor(), ui::Color::rgb(236 / 255.0, 240 / 255.0, 241 / 255.0));
  EXPECT_EQ(nav->navigationBar().titleColor(), ui::Color::black());
  EXPECT_TRUE(nav->shouldAutorotate()) << "always asked, whatever the page says";
  EXPECT_EQ(nav->supportedInterfaceOrientations(), ui::InterfaceOrientationMaskAllButUpsideDown);
  nav->popViewController(false);
  // The portrait mask is back after the pop, so the stack asks whichever page is on top now and
  // does not keep the answer from the push.
  EXPECT_EQ(nav->supportedInterfaceOrientations(), ui::InterfaceOrientationMaskPortrait);

  // A plain stack follows its top page too; the modal stack stays in portrait.
  ui::NavigationController plain(std::make_shared<Page>(ui::InterfaceOrientationMaskLandscape));
  EXPECT_EQ(plain.supportedInterfaceOrientations(), ui::InterfaceOrientationMaskLandscape);
  // A plain stack passes on the page's refusal, where the main stack above answers true for the
  // same kind of page.
  EXPECT_FALSE(plain.shouldAutorotate());
  auto modal = std::make_shared<NavigtionController>(std::make_shared<Page>(ui::InterfaceOrientationMaskLandscape));
  // The page asks for landscape, so 2 is the stack's own answer: the portrait mask, 1 << 1 in
  // UIKit's numbering.
  EXPECT_EQ(modal->supportedInterfaceOrientations(), 2u);
  EXPECT_FALSE(modal->shouldAutorotate());
  EXPECT_TRUE(modal->shouldAutorotateToInterfaceOrientation(ui::InterfaceOrientation::Portrait));
  EXPECT_FALSE(modal->shouldAutorotateToInterfaceOrientation(ui::InterfaceOrientation::LandscapeLeft));
}

TEST_F(WidgetTest, WalkieTalkieHostReusesItsHiddenWindow) {
  // The shared window is static state that outlasts a test, so it is reset here and again at the
  // end.
  RotateViewController::resetForTesting();
  platform::Device::setState(platform::Device::tablet());
  auto host = RotateViewController::openInSharedWindow();
  driver.settle();
  auto window1 = RotateViewController::sharedWindow();
  ASSERT_TRUE(host->wt());
  EXPECT_TRUE(host->wt()->isShown());
  EXPECT_TRUE(host->shouldAutorotateToInterfaceOrientation(ui::InterfaceOrientation::LandscapeRight));
  EXPECT_FALSE(host->shouldAutorotateToInterfaceOrientation(ui::InterfaceOrientation::Portrait));
  const double w = host->view()->bounds().width();
  // The top edge comes from the screen's width, not its height: a width of 1024 would give y =
  // 354.
  EXPECT_EQ(host->wt()->frame(), ui::Rect(320, Preference::screenWidth() - 670, w, 420));
  EXPECT_EQ(window1->backgroundColor(), ui::Color::black(0.18));
  host->wt()->quit();
  EXPECT_EQ(host->wt(), nullptr);
  EXPECT_TRUE(window1->hidden()) << "hidden, and kept";
  auto again = RotateViewController::openInSharedWindow();
  driver.settle();
  // The second opening has to show the same window again, with a wt in place although quit had
  // cleared it.
  EXPECT_EQ(RotateViewController::sharedWindow(), window1);
  EXPECT_FALSE(window1->hidden());
  ASSERT_TRUE(again->wt());
  EXPECT_TRUE(again->wt()->isShown());
  RotateViewController::resetForTesting();
}
