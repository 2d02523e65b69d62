// The photo browser's paging, zooming and controls.
#include "ui/photo_browser.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>

#include "ui/navigation_controller.h"
#include "ui/window.h"

namespace ui {

namespace {

// Shows one photo of a data source at a time and turns taps, drags and pinches into paging,
// zooming and closing. Changes of photo go through show, which asks the data source, resets the
// zoom and calls refresh; zoom and control changes go to refresh directly, which copies the state
// to the views. The browser's own fields are the source of truth, and the photo view holds copies
// for display. This counter is shared by all browsers: each adds itself at most once, with
// countedShown_ remembering whether it has.
int showingBrowsers = 0;

}  // namespace

std::string ZoomingPhotoView::visibleText() const {
  if (!photo_) return {};
  return photo_->caption.empty() ? photo_->image.name : photo_->caption;
}

// The position is one-based: index 2 of 5 at zoom 1.5 gives "3/5" and "zoom 1.50". "empty" is
// added when the data source had no photo for that index.
std::vector<std::string> ZoomingPhotoView::stateWords() const {
  if (count_ == 0) return {"no photos"};
  std::vector<std::string> words{std::to_string(index_ + 1) + "/" + std::to_string(count_)};
  if (!photo_) words.push_back("empty");
  char zoom[32];
  std::snprintf(zoom, sizeof zoom, "zoom %.2f", zoom_);
  words.push_back(zoom);
  return words;
}

// The timer's callback holds a plain pointer to this browser, so it must be cancelled here. The
// count is also given back here for a browser destroyed without having disappeared.
PhotoBrowser::~PhotoBrowser() {
  if (hideTimer_) hideTimer_->cancel();
  if (countedShown_) --showingBrowsers;
}

bool PhotoBrowser::isShowingAPhoto() { return showingBrowsers > 0; }

void PhotoBrowser::viewDidLoad() {
  auto root = view();
  const Rect b = Screen::main().bounds();
  root->setFrame(b);
  root->setBackgroundColor(Color::black());
  photoView_ = std::make_shared<ZoomingPhotoView>(Rect(0, 0, b.width(), b.height()));
  photoView_->setAccessibilityIdentifier("photo");
  // A single tap shows or hides the controls; a double tap zooms.
  photoView_->addGestureRecognizer(std::make_shared<TapGestureRecognizer>(
      [this](GestureRecognizer&) { setControlsHidden(!controlsHidden_); }));
  auto doubleTap = std::make_shared<TapGestureRecognizer>([this](GestureRecognizer&) { doubleTapped(); });
  doubleTap->setNumberOfTapsRequired(2);
  photoView_->addGestureRecognizer(doubleTap);
  photoView_->addGestureRecognizer(std::make_shared<PanGestureRecognizer>(
      [this](GestureRecognizer& g) { panned(static_cast<PanGestureRecognizer&>(g)); }));
  photoView_->addGestureRecognizer(std::make_shared<PinchGestureRecognizer>(
      [this](GestureRecognizer& g) { pinched(static_cast<PinchGestureRecognizer&>(g)); }));
  root->addSubview(photoView_);

  // The caption sits in the 44 points just above the row of buttons, which takes the bottom 44.
  caption_ = std::make_shared<Label>(Rect(0, b.height() - 88, b.width(), 44));
  caption_->setAccessibilityIdentifier("caption");
  caption_->setTextColor(Color::white());
  root->addSubview(caption_);
  previous_ = std::make_shared<Button>(Rect(10, b.height() - 44, 60, 44));
  previous_->setTitle("<");
  previous_->setAccessibilityIdentifier("previous");
  previous_->addTarget(ControlEvent::TouchUpInside, [this](Control&) { showPreviousPhoto(); });
  next_ = std::make_shared<Button>(Rect(b.width() - 70, b.height() - 44, 60, 44));
  next_->setTitle(">");
  next_->setAccessibilityIdentifier("next");
  next_->addTarget(ControlEvent::TouchUpInside, [this](Control&) { showNextPhoto(); });
  select_ = std::make_shared<Button>(Rect(b.width() - 54, 74, 44, 44));
  select_->setTitle("select");
  select_->setAccessibilityIdentifier("select");
  select_->addTarget(ControlEvent::TouchUpInside, [](Control& c) {
    auto& button = static_cast<Button&>(c);
    button.setSelected(!button.selected());
  });
  for (auto& v : {previous_, next_, select_}) root->addSubview(v);

  // Read once, at load; changing the option later neither adds nor removes the button.
  if (displayActionButton) {
    navigationItem().setRightBarButtonItem(std::make_shared<BarButtonItem>(
        BarButtonItem::SystemItem::Action, [this](BarButtonItem&) {
          if (delegate_ && count_ > 0) delegate_->photoBrowserActionButtonPressedForPhotoAtIndex(*this, index_);
        }));
  }
  // Comes last, because it ends in refresh, which uses the photo view, caption and buttons made
  // above.
  reloadData();
}

void PhotoBrowser::viewWillAppear(bool) {
  // Presented on its own (or as the root of a presented stack) it closes with Done.
  NavigationController* nav = navigationController();
  const bool presented = presentingViewController() ||
                         (nav && nav->presentingViewController() && nav->viewControllers().front().get() == this);
  // An existing left item is kept, which also stops a second Done from being made when the page
  // appears again.
  if (presented && !navigationItem().leftBarButtonItem()) {
    navigationItem().setLeftBarButtonItem(
        std::make_shared<BarButtonItem>(BarButtonItem::SystemItem::Done, [this](BarButtonItem&) { close(); }));
  }
}

void PhotoBrowser::viewDidAppear(bool) {
  // Lets a browser that was closed be shown and closed again.
  closing_ = false;
  if (!countedShown_ && count_ > 0) {
    countedShown_ = true;
    ++showingBrowsers;
  }
  // Also starts the hide timer, which setControlsHidden does only for a visible page.
  setControlsHidden(false);
}

void PhotoBrowser::viewDidDisappear(bool) {
  // The exchange clears the flag as it reads it, so the destructor does not subtract a second
  // time.
  if (std::exchange(countedShown_, false)) --showingBrowsers;
  if (hideTimer_) hideTimer_->cancel();
}

void PhotoBrowser::reloadData() {
  count_ = dataSource_ ? dataSource_->numberOfPhotosInPhotoBrowser(*this) : 0;
  // An index of 7 with 3 photos becomes 2. The zero case is apart because count_ - 1 is unsigned
  // and would wrap to a huge number.
  show(std::min(index_, count_ == 0 ? size_t{0} : count_ - 1));
}

void PhotoBrowser::setCurrentPhotoIndex(size_t index) {
  if (!isViewLoaded()) {
    index_ = index;  // clamped when the count is known
    return;
  }
  show(std::min(index, count_ == 0 ? size_t{0} : count_ - 1));
}

void PhotoBrowser::showNextPhoto() {
  // Stops at the last photo instead of going round; adding to the index avoids subtracting from a
  // count of 0.
  if (index_ + 1 < count_) show(index_ + 1);
}

void PhotoBrowser::showPreviousPhoto() {
  if (index_ > 0) show(index_ - 1);
}

// Expects an index already clamped. The photo is stored before the zoom is worked out, since
// initialZoomScale reads it from the photo view. The delegate is told last, when index, zoom and
// controls already agree.
void PhotoBrowser::show(size_t index) {
  index_ = index;
  if (!isViewLoaded()) return;
  photoView_->photo_ = count_ > 0 && dataSource_ ? dataSource_->photoBrowserPhotoAtIndex(*this, index_) : std::nullopt;
  photoView_->index_ = index_;
  photoView_->count_ = count_;
  zoom_ = initialZoomScale();
  refresh();
  if (delegate_ && count_ > 0) delegate_->photoBrowserDidDisplayPhotoAtIndex(*this, index_);
}

double PhotoBrowser::initialZoomScale() const {
  if (!zoomPhotosToFill || !photoView_ || !photoView_->photo_) return 1;
  const Size s = photoView_->photo_->image.size;
  const Rect b = photoView_->bounds();
  if (s.width <= 0 || s.height <= 0 || b.width() <= 0 || b.height() <= 0) return 1;
  // Fitted, the picture fills one side; filling, the other too.
  const double wr = b.width() / s.width, hr = b.height() / s.height;
  // A 640 by 480 picture on a 320 by 480 page has ratios 0.5 and 1, so it starts at 2. A 1000 by
  // 200 one gives 0.32 and 2.4, or 7.5, which is cut to 3 and so leaves part of the page unfilled.
  return std::min(std::max(wr, hr) / std::min(wr, hr), kMaxZoom);
}

void PhotoBrowser::setZoomScale(double zoom) {
  // NaN would pass through clamp unchanged, as each comparison with it is false.
  if (!std::isfinite(zoom)) return;
  zoom_ = std::clamp(zoom, 1.0, kMaxZoom);
  refresh();
}

void PhotoBrowser::setControlsHidden(bool hidden) {
  if (alwaysShowControls) hidden = false;
  controlsHidden_ = hidden;
  // Any earlier timer goes first, so each time the controls are shown they get the full delay.
  if (hideTimer_) hideTimer_->cancel();
  hideTimer_.reset();
  if (!hidden && !alwaysShowControls && isVisible()) restartHideTimer();
  refresh();
}

void PhotoBrowser::restartHideTimer() {
  hideTimer_ = platform::RunLoop::main().postAfter(
      std::chrono::duration_cast<platform::Duration>(std::chrono::duration<double>(kHideControlsAfter)),
      [this] {
        // The timer has fired, so its handle is dropped before setControlsHidden, which would
        // otherwise cancel it.
        hideTimer_.reset();
        setControlsHidden(true);
      });
}

// Brings the views in line with the fields and can be called at any time after loading. The
// navigation bar hides along with the controls, and the title appears only with more than one
// photo, as in "2 of 5". Arrows are disabled at the ends, matching the limits in showNextPhoto and
// showPreviousPhoto.
void PhotoBrowser::refresh() {
  if (!isViewLoaded()) return;
  photoView_->zoom_ = zoom_;
  setTitle(count_ > 1 ? std::to_string(index_ + 1) + " of " + std::to_string(count_) : "");
  if (auto* nav = navigationController()) nav->setNavigationBarHidden(controlsHidden_);
  caption_->setText(photoView_->photo_ ? photoView_->photo_->caption : "");
  caption_->setHidden(controlsHidden_ || caption_->text().empty());
  previous_->setHidden(controlsHidden_ || !displayNavArrows);
  next_->setHidden(controlsHidden_ || !displayNavArrows);
  previous_->setEnabled(index_ > 0);
  next_->setEnabled(index_ + 1 < count_);
  select_->setHidden(controlsHidden_ || !displaySelectionButtons || count_ == 0);
}

void PhotoBrowser::panned(PanGestureRecognizer& pan) {
  // Nothing happens during the drag; the total movement and final speed decide once, at its end.
  if (pan.state() != GestureState::Ended) return;
  const Point t = pan.translationInView(), v = pan.velocityInView();
  const double w = photoView_->bounds().width();
  if (std::abs(t.y) > std::abs(t.x)) {
    // Up or down far enough (or flung) closes it, unless the picture is zoomed in.
    if (enableSwipeToDismiss && zoom_ <= initialZoomScale() && (std::abs(t.y) > 100 || std::abs(v.y) > 500)) close();
    return;
  }
  // A zoomed-in picture moves under the finger instead of paging.
  if (zoom_ > initialZoomScale()) return;
  // On a page 320 wide, a drag of 107 points or more to the left shows the next photo, and so does
  // a shorter one ending faster than 500 to the left.
  if (t.x < -w / 3 || v.x < -500) showNextPhoto();
  else if (t.x > w / 3 || v.x > 500) showPreviousPhoto();
}

// The scale is applied to the zoom at the start of the pinch, so updates don't compound: from 1.5,
// scales of 1.2 and then 1.4 give 1.8 and then 2.1.
void PhotoBrowser::pinched(PinchGestureRecognizer& pinch) {
  if (pinch.state() == GestureState::Began) pinchStart_ = zoom_;
  setZoomScale(pinchStart_ * pinch.scale());
}

void PhotoBrowser::doubleTapped() {
  // A picture pinched below its starting zoom also goes to kMaxZoom; one that starts at kMaxZoom
  // stays there.
  setZoomScale(zoom_ > initialZoomScale() ? initialZoomScale() : kMaxZoom);
}

void PhotoBrowser::close() {
  // A second Done or swipe while closing is ignored, so the delegate hears of one finish.
  if (std::exchange(closing_, true)) return;
  // Popping or dismissing may drop the last reference to the browser, but the delegate is still
  // called with it afterwards. The completion block copies this pointer for the same reason.
  auto keep = self();
  NavigationController* nav = navigationController();
  // When the browser is inside a presented navigation, the navigation is what must be dismissed.
  // Otherwise it is popped, and only if it is on top, so no other page is removed by mistake.
  ViewController* presented = presentingViewController() ? this
                              : nav && nav->presentingViewController() ? static_cast<ViewController*>(nav)
                                                                       : nullptr;
  if (presented) {
    presented->dismiss(true, [this, keep] {
      if (delegate_) delegate_->photoBrowserDidFinish(*this);
    });
    return;
  }
  if (nav && nav->topViewController().get() == this) nav->popViewController(true);
  if (delegate_) delegate_->photoBrowserDidFinish(*this);
}

}  // namespace ui
