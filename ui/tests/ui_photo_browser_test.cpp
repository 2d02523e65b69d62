// The photo browser: paging by swipes, zoom by pinches and double taps, controls that hide on
// the clock, and closing by Done or a swipe.
#include <gtest/gtest.h>

#include <cmath>

#include "ui/driver.h"
#include "ui/navigation_controller.h"
#include "ui/photo_browser.h"
#include "ui/tests/ui_media_test_support.h"

namespace {

// |sizes.size()| pictures named p1, p2, … of those sizes; counts the questions.
class Photos : public ui::PhotoBrowserDataSource, public ui::PhotoBrowserDelegate {
 public:
  // The sizes alone decide how many photos there are; an empty list makes a browser with nothing
  // to show.
  explicit Photos(std::vector<ui::Size> sizes) : sizes_(std::move(sizes)) {}
  size_t numberOfPhotosInPhotoBrowser(ui::PhotoBrowser&) override { return sizes_.size(); }
  std::optional<ui::BrowserPhoto> photoBrowserPhotoAtIndex(ui::PhotoBrowser&, size_t i) override {
    // Noted before the range check, so a question past the end is recorded too.
    asked.push_back(i);
    if (i >= sizes_.size()) return std::nullopt;
    ui::BrowserPhoto p;
    // Names count from 1 and indexes from 0: index 0 is "p1", matching the "1 of 5" of the title.
    p.image = ui::Image("p" + std::to_string(i + 1), sizes_[i]);
    p.picture = ui::Picture::blank(sizes_[i].width, sizes_[i].height);
    return p;
  }
  void photoBrowserDidDisplayPhotoAtIndex(ui::PhotoBrowser&, size_t i) override { shown.push_back(i); }
  void photoBrowserDidFinish(ui::PhotoBrowser&) override { ++finished; }
  std::vector<size_t> asked, shown;
  int finished = 0;

 private:
  std::vector<ui::Size> sizes_;
};

// The same size as the fixture's screen and window, so such a picture fits and fills the page at
// zoom 1 and the starting zoom plays no part in the paging tests.
const ui::Size kPageSized{375, 667};

class PhotoBrowserTest : public media_test::MediaTest {
 protected:
  // |browser| in a navigation stack presented over the window's root page.
  void present(const std::shared_ptr<ui::PhotoBrowser>& browser) {
    // A fresh root for each call lets one test present several browsers in turn; the tests dismiss
    // the former one first.
    root = std::make_shared<ui::ViewController>();
    window->setRootViewController(root);
    driver.settle();
    nav = std::make_shared<ui::NavigationController>(browser);
    root->present(nav, true);
    // Presenting is animated, so the page is settled before anything looks for its views.
    driver.settle();
  }
  template <typename G>
  G* recognizer() {
    // Looked up anew on each call, and the first recognizer of type G wins. With two tap
    // recognizers on the view that is not enough to pick the double tap, so the zoom test searches
    // further.
    auto v = driver.find("photo");
    if (!v) return nullptr;
    for (auto& g : v->gestureRecognizers())
      if (auto* r = dynamic_cast<G*>(g.get())) return r;
    return nullptr;
  }
  void pan(double dx, double dy, ui::Point velocity = {}) {
    auto* p = recognizer<ui::PanGestureRecognizer>();
    ASSERT_TRUE(p);
    // The drag starts near the middle of the page and moves in two steps, half the way and then
    // all of it. The velocity is handed over separately, so a short drag can be a fling and a long
    // one can be slow.
    p->simulatePan({187, 333}, {{187 + dx / 2, 333 + dy / 2}, {187 + dx, 333 + dy}}, velocity);
    driver.settle();
  }
  std::vector<std::string> words() { return driver.find("photo")->stateWords(); }

  std::shared_ptr<ui::ViewController> root;
  std::shared_ptr<ui::NavigationController> nav;
  ui::Driver driver;
};

TEST_F(PhotoBrowserTest, OpensAtTheIndexGivenClampedToTheLastAndTellsWhereItIs) {
  Photos photos({kPageSized, kPageSized, kPageSized, kPageSized, kPageSized});
  // 5 is the first index past the end and 99 is far past it; both land on the last photo, 4.
  struct Case { size_t start, shown; } cases[] = {{0, 0}, {2, 2}, {4, 4}, {5, 4}, {99, 4}};
  for (const auto& c : cases) {
    auto browser = std::make_shared<ui::PhotoBrowser>(&photos);
    browser->setCurrentPhotoIndex(c.start);
    present(browser);
    EXPECT_EQ(browser->currentIndex(), c.shown) << c.start;
    EXPECT_EQ(browser->title(), std::to_string(c.shown + 1) + " of 5");
    EXPECT_EQ(driver.find("photo")->visibleText(), "p" + std::to_string(c.shown + 1));
    EXPECT_EQ(words().front(), std::to_string(c.shown + 1) + "/5");
    // Closed before the next case, which sets a new root and presents again.
    root->dismiss(false);
    driver.settle();
  }
  Photos none({});
  auto empty = std::make_shared<ui::PhotoBrowser>(&none);
  present(empty);
  EXPECT_EQ(words(), std::vector<std::string>{"no photos"});
  // With a count of 0 the browser must not ask for a photo at all, not even for index 0.
  EXPECT_TRUE(none.asked.empty());
}

TEST_F(PhotoBrowserTest, SwipesPastAThirdOfTheWidthOrFlingsPageBetweenPictures) {
  Photos photos({kPageSized, kPageSized, kPageSized});
  auto browser = std::make_shared<ui::PhotoBrowser>(&photos);
  browser->setDelegate(&photos);
  present(browser);
  // The steps build on each other, each starting at the index the one before left. A third of 375
  // is 125, so -130 turns the page and -120 does not; -40 does so only through its speed.
  struct Step { double dx; ui::Point velocity; size_t index; } steps[] = {
      {-130, {}, 1},        // past a third of 375 to the left: the next
      {-120, {}, 1},        // short of it: stays
      {-40, {-800, 0}, 2},  // a fling
      {-300, {}, 2},        // nothing after the last
      {300, {}, 1},         // back
      {60, {900, 0}, 0},
      {200, {}, 0},         // nothing before the first
  };
  for (const auto& s : steps) {
    pan(s.dx, 0, s.velocity);
    EXPECT_EQ(browser->currentIndex(), s.index) << s.dx;
  }
  // The opening photo is told first, then one entry for each real change. The drags that fell
  // short or ran into either end add nothing.
  EXPECT_EQ(photos.shown, (std::vector<size_t>{0, 1, 2, 1, 0}));
  EXPECT_EQ(driver.find("photo")->visibleText(), "p1");
}

TEST_F(PhotoBrowserTest, PicturesStartFillingThePage) {
  // Zoom 1 is the whole picture fitted into the page, and filling needs the larger page-to-picture
  // ratio divided by the smaller. For 800 x 600 these are 667/600 = 1.112 and 375/800 = 0.469, so
  // about 2.37. The 1000 x 100 panorama would need about 17.8 and is held at 3. A size of 0 x 0
  // has no ratio and stays at 1.
  struct Case { ui::Size size; bool fill; double zoom; } cases[] = {
      {{375, 667}, true, 1},                 // the page's own shape
      {{100, 100}, true, 667.0 / 375.0},     // square: fitted to the width, filling needs the height
      {{800, 600}, true, (667.0 / 600) / (375.0 / 800)},
      {{1000, 100}, true, 3},                // a panorama stops at the largest zoom
      {{100, 100}, false, 1},
      {{0, 0}, true, 1},                     // no size known
  };
  for (const auto& c : cases) {
    Photos photos({c.size});
    auto browser = std::make_shared<ui::PhotoBrowser>(&photos);
    browser->zoomPhotosToFill = c.fill;
    present(browser);
    EXPECT_NEAR(browser->zoomScale(), c.zoom, 1e-9) << c.size.width << "x" << c.size.height;
    root->dismiss(false);
    driver.settle();
  }
}

TEST_F(PhotoBrowserTest, PinchesAndDoubleTapsZoomWithinLimitsAndAZoomedPictureDoesNotPage) {
  Photos photos({kPageSized, kPageSized});
  auto browser = std::make_shared<ui::PhotoBrowser>(&photos);
  present(browser);
  auto* pinch = recognizer<ui::PinchGestureRecognizer>();
  ASSERT_TRUE(pinch);
  // Each pinch starts from the zoom the last one left, and its final scale multiplies it, held
  // between 1 and 3: 1 x 2 = 2, 2 x 2 = 4 becomes 3, 3 x 0.5 = 1.5, 1.5 x 0.1 = 0.15 becomes 1,
  // and 1 x 1.2 = 1.2.
  struct Case { std::vector<double> scales; double zoom; } cases[] = {
      {{1, 1.5, 2}, 2}, {{1, 2}, 3}, {{0.5}, 1.5}, {{0.1}, 1}, {{1, 1.2}, 1.2}};
  for (const auto& c : cases) {
    pinch->simulatePinch(c.scales);
    EXPECT_NEAR(browser->zoomScale(), c.zoom, 1e-9) << c.scales.back();
  }
  // 200 points would turn the page at zoom 1, but at 1.2 the drag leaves the index alone.
  pan(-200, 0);
  EXPECT_EQ(browser->currentIndex(), 0u);
  EXPECT_EQ(words().back(), "zoom 1.20");
  auto* doubleTap = recognizer<ui::TapGestureRecognizer>();
  // The single tap comes first; the double tap is the one asking for two.
  for (auto& g : driver.find("photo")->gestureRecognizers())
    if (auto* t = dynamic_cast<ui::TapGestureRecognizer*>(g.get()); t && t->numberOfTapsRequired() == 2) doubleTap = t;
  // Fails here if the loop found no double tap, since the pointer would then still be the single
  // tap, which works the controls instead.
  ASSERT_EQ(doubleTap->numberOfTapsRequired(), 2);
  doubleTap->simulateTap();
  EXPECT_EQ(browser->zoomScale(), 1);  // zoomed in: back out
  doubleTap->simulateTap();
  EXPECT_EQ(browser->zoomScale(), 3);
  // The next picture starts unzoomed.
  doubleTap->simulateTap();
  // The double tap just before brought the zoom from 3 back to 1; without it this drag would not
  // page.
  pan(-200, 0);
  EXPECT_EQ(browser->currentIndex(), 1u);
  browser->setZoomScale(2);
  // Unlike a drag, the direct call pages even from a zoomed picture, and the zoom of 2 is not
  // carried over.
  browser->showPreviousPhoto();
  EXPECT_EQ(browser->zoomScale(), 1);
}

TEST_F(PhotoBrowserTest, ControlsHideFiveSecondsAfterShowingAndATapBringsThemBack) {
  Photos photos({kPageSized, kPageSized});
  auto browser = std::make_shared<ui::PhotoBrowser>(&photos);
  present(browser);
  EXPECT_FALSE(browser->controlsHidden());
  EXPECT_FALSE(nav->isNavigationBarHidden());
  // One millisecond before the limit, then exactly on it, which pins the delay to 5000 ms.
  advanceMs(4999);
  EXPECT_FALSE(browser->controlsHidden());
  advanceMs(1);
  EXPECT_TRUE(browser->controlsHidden());
  EXPECT_TRUE(nav->isNavigationBarHidden());
  ASSERT_TRUE(driver.tap("photo"));
  EXPECT_FALSE(browser->controlsHidden());
  // Less than five seconds, so the controls are still up when the second tap comes and it is the
  // tap that hides them.
  advanceMs(3000);
  ASSERT_TRUE(driver.tap("photo"));  // hides them at once
  EXPECT_TRUE(browser->controlsHidden());
  // Well past the moment when the interrupted countdown would have ended; it must not bring the
  // controls back.
  advanceMs(10000);
  EXPECT_TRUE(browser->controlsHidden());

  Photos more({kPageSized});
  auto always = std::make_shared<ui::PhotoBrowser>(&more);
  always->alwaysShowControls = true;
  root->dismiss(false);
  driver.settle();
  present(always);
  // Neither a minute of waiting nor a tap hides the controls when they are always shown.
  advanceMs(60000);
  ASSERT_TRUE(driver.tap("photo"));
  EXPECT_FALSE(always->controlsHidden());
}

TEST_F(PhotoBrowserTest, DoneOrASwipeUpOrDownClosesItWhenSwipingToDismissIsOn) {
  // 0 taps Done, 1 drags 150 points down and 2 drags as far up. Each way has to close the page and
  // tell the delegate exactly once.
  for (int way : {0, 1, 2}) {
    Photos photos({kPageSized});
    auto browser = std::make_shared<ui::PhotoBrowser>(&photos);
    browser->setDelegate(&photos);
    present(browser);
    // A question to the class, not to one browser: true while a browser is open and false again
    // once it has closed.
    EXPECT_TRUE(ui::PhotoBrowser::isShowingAPhoto());
    if (way == 0) ASSERT_TRUE(driver.tap("Done"));
    else pan(0, way == 1 ? 150 : -150);
    driver.settle();
    EXPECT_EQ(root->presentedViewController(), nullptr) << way;
    EXPECT_EQ(photos.finished, 1) << way;
    EXPECT_FALSE(ui::PhotoBrowser::isShowingAPhoto());
  }
  Photos photos({kPageSized});
  auto browser = std::make_shared<ui::PhotoBrowser>(&photos);
  browser->enableSwipeToDismiss = false;
  present(browser);
  // With swiping off, neither a long slow drag nor a short fast one closes the page, though the
  // long one passes the 100 points.
  pan(0, 300);
  pan(0, 50, {0, 2000});
  EXPECT_NE(root->presentedViewController(), nullptr);
  // Short of 100 points and slow, nor does it close when it may.
  browser->enableSwipeToDismiss = true;
  // The switch is read at the time of the swipe, so it can be turned on while the page is open; 90
  // points stay open because of the distance.
  pan(0, 90);
  EXPECT_NE(root->presentedViewController(), nullptr);
}

TEST_F(PhotoBrowserTest, ArrowsAndTheActionButtonAsAsked) {
  Photos photos({kPageSized, kPageSized});
  auto plain = std::make_shared<ui::PhotoBrowser>(&photos);
  // Both switches are set before presenting, so the page is built without arrows and without the
  // button.
  plain->displayNavArrows = false;
  plain->displayActionButton = false;
  present(plain);
  EXPECT_FALSE(driver.exists("next"));
  EXPECT_EQ(plain->navigationItem().rightBarButtonItem(), nullptr);
  root->dismiss(false);
  driver.settle();
  auto arrows = std::make_shared<ui::PhotoBrowser>(&photos);
  arrows->displayNavArrows = true;
  present(arrows);
  // displayActionButton was not touched on this browser, so this also shows that the action button
  // is on unless turned off.
  EXPECT_NE(arrows->navigationItem().rightBarButtonItem(), nullptr);
  ASSERT_TRUE(driver.tap("next"));
  EXPECT_EQ(arrows->currentIndex(), 1u);
  ASSERT_TRUE(driver.tap("previous"));
  EXPECT_EQ(arrows->currentIndex(), 0u);
}

}  // namespace
