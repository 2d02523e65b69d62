// Scroll views: content offset as the bounds' origin.
#include "ui/scroll_view.h"

#include <algorithm>

namespace ui {

// Moves content by changing the bounds' origin and reports it to the delegate. Both
// scrollRectToVisible and dragTo work out a target and pass it to setContentOffset, which does not
// clamp.
ScrollView::ScrollView() = default;
ScrollView::ScrollView(Rect frame) : View(frame) {}

void ScrollView::setContentOffset(Point p, bool animated) {
  Rect b = bounds();
  // An unchanged offset ends here, so neither didScroll nor the delegate is called, even when
  // animated.
  if (b.origin == p) return;
  b.origin = p;
  setBounds(b);
  setNeedsLayout();
  didScroll();
  if (delegate_) {
    delegate_->scrollViewDidScroll(*this);
    if (animated) delegate_->scrollViewDidEndScrollingAnimation(*this);
  }
}

void ScrollView::scrollRectToVisible(Rect r, bool animated) {
  Rect b = bounds();
  Point p = b.origin;
  if (r.maxY() > b.maxY()) p.y = r.maxY() - b.height();
  // The top edge is tested after the bottom one, so it wins for a rectangle taller than the
  // bounds: with bounds 0 to 480 and a rectangle 100 to 700, y becomes 220 and then 100.
  if (r.minY() < p.y) p.y = r.minY();
  if (r.maxX() > b.maxX()) p.x = r.maxX() - b.width();
  if (r.minX() < p.x) p.x = r.minX();
  setContentOffset(p, animated);
}

void ScrollView::dragTo(Point p) {
  if (!scrollEnabled_) return;
  double maxX = std::max(0.0, contentSize_.width - bounds().width());
  double maxY = std::max(0.0, contentSize_.height - bounds().height());
  p.x = std::clamp(p.x, 0.0, maxX);
  p.y = std::clamp(p.y, 0.0, maxY);
  if (delegate_) delegate_->scrollViewWillBeginDragging(*this);
  setContentOffset(p, false);
  if (delegate_) {
    delegate_->scrollViewDidEndDraggingWillDecelerate(*this, false);
    delegate_->scrollViewDidEndDecelerating(*this);
  }
}

}  // namespace ui
