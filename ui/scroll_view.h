// A view whose content is larger than its frame and moves under it.
#pragma once

#include "ui/view.h"

namespace ui {

class ScrollView;

class ScrollViewDelegate {
 public:
  virtual ~ScrollViewDelegate() = default;
  virtual void scrollViewDidScroll(ScrollView&) {}
  virtual void scrollViewWillBeginDragging(ScrollView&) {}
  virtual void scrollViewDidEndDraggingWillDecelerate(ScrollView&, bool) {}
  virtual void scrollViewDidEndDecelerating(ScrollView&) {}
  virtual void scrollViewDidEndScrollingAnimation(ScrollView&) {}
};

// The content offset is the bounds' origin. Thread: main thread only.
class ScrollView : public View {
 public:
  ScrollView();
  explicit ScrollView(Rect frame);

  Size contentSize() const { return contentSize_; }
  void setContentSize(Size s) { contentSize_ = s; }
  Point contentOffset() const { return bounds().origin; }
  // Moves the content (animation completes at once) and tells the delegate.
  void setContentOffset(Point p, bool animated = false);
  EdgeInsets contentInset() const { return contentInset_; }
  void setContentInset(EdgeInsets e) { contentInset_ = e; }
  bool scrollEnabled() const { return scrollEnabled_; }
  void setScrollEnabled(bool v) { scrollEnabled_ = v; }
  bool pagingEnabled() const { return pagingEnabled_; }
  void setPagingEnabled(bool v) { pagingEnabled_ = v; }
  bool bounces() const { return bounces_; }
  void setBounces(bool v) { bounces_ = v; }
  bool showsHorizontalScrollIndicator() const { return showsH_; }
  void setShowsHorizontalScrollIndicator(bool v) { showsH_ = v; }
  bool showsVerticalScrollIndicator() const { return showsV_; }
  void setShowsVerticalScrollIndicator(bool v) { showsV_ = v; }
  ScrollViewDelegate* delegate() const { return delegate_; }
  // Not owned; must outlive the view or be cleared.
  void setDelegate(ScrollViewDelegate* d) { delegate_ = d; }
  // Scrolls the least needed so that |r| (content coordinates) is inside the bounds.
  void scrollRectToVisible(Rect r, bool animated = false);
  // A person drags the content to |p| (clamped to the content): the delegate sees the drag.
  void dragTo(Point p);

 protected:
  virtual void didScroll() {}

 private:
  Size contentSize_;
  EdgeInsets contentInset_;
  bool scrollEnabled_ = true;
  bool pagingEnabled_ = false;
  bool bounces_ = true;
  bool showsH_ = true, showsV_ = true;
  ScrollViewDelegate* delegate_ = nullptr;
};

}  // namespace ui
