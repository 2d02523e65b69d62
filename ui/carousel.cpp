// The carousel.
#include "ui/carousel.h"

#include <algorithm>

namespace ui {

namespace {

// Holds one item view; a tap on it is a tap on the item.
class CarouselItemView : public View {
 public:
  CarouselItemView(Carousel& owner, int index) : owner_(owner), index_(index) {}
  std::string kind() const override { return "CarouselItem"; }
  bool handleTap() override { return owner_.tapItemAtIndex(index_); }
  void setIndex(int i) { index_ = i; }

 private:
  // Not owned: the holder is kept in its carousel's items_ and calls back into it on a tap.
  Carousel& owner_;
  int index_;
};

}  // namespace

Carousel::Carousel(Rect frame) : View(frame) { setClipsToBounds(true); }

// Asked afresh at each use, so a changed answer from the delegate shows at the next layout or
// scroll.
double Carousel::option(CarouselOption o, double value) {
  return delegate_ ? delegate_->carouselValueForOptionWithDefault(*this, o, value) : value;
}

void Carousel::reloadData() {
  auto keep = self();
  // The old holders stay alive in this list until the method returns, so their item views can be
  // offered for reuse, index by index.
  std::vector<ViewPtr> old = std::move(items_);
  items_.clear();
  for (auto& h : old) h->removeFromSuperview();
  int n = dataSource_ ? std::max(0, dataSource_->numberOfItemsInCarousel(*this)) : 0;
  for (int i = 0; i < n; ++i) {
    ViewPtr reuse;
    if (static_cast<size_t>(i) < old.size() && !old[static_cast<size_t>(i)]->subviews().empty())
      reuse = old[static_cast<size_t>(i)]->subviews().front();
    ViewPtr item = dataSource_->carouselViewForItemAtIndexReusingView(*this, i, reuse);
    if (!item) item = std::make_shared<View>();
    auto holder = std::make_shared<CarouselItemView>(*this, i);
    holder->addSubview(item);
    addSubview(holder);
    items_.push_back(holder);
  }
  const int before = current_;
  // With 3 items, an index of 4 becomes 2 and -1 becomes 0; no items gives -1.
  current_ = n == 0 ? -1 : std::clamp(current_ < 0 ? 0 : current_, 0, n - 1);
  setNeedsLayout();
  layoutIfNeeded();
  if (current_ != before && delegate_) delegate_->carouselCurrentItemIndexDidChange(*this);
}

ViewPtr Carousel::itemViewAtIndex(int index) const {
  if (index < 0 || index >= numberOfItems()) return nullptr;
  const auto& subs = items_[static_cast<size_t>(index)]->subviews();
  return subs.empty() ? nullptr : subs.front();
}

bool Carousel::scrollToItemAtIndex(int index, bool) {
  const int n = numberOfItems();
  if (n == 0) return false;
  auto keep = self();
  // The second remainder handles negative indexes: with 5 items, -1 becomes 4 and 7 becomes 2.
  if (option(CarouselOption::Wrap, 0) != 0) index = ((index % n) + n) % n;
  else index = std::clamp(index, 0, n - 1);
  // Already in the middle: this succeeds without a layout or a delegate call.
  if (index == current_) return true;
  current_ = index;
  setNeedsLayout();
  layoutIfNeeded();
  if (delegate_) delegate_->carouselCurrentItemIndexDidChange(*this);
  return true;
}

bool Carousel::tapItemAtIndex(int index) {
  if (index < 0 || index >= numberOfItems()) return false;
  auto keep = self();
  // Scrolling comes first, so the delegate hears of the new current item before the selection.
  scrollToItemAtIndex(index, true);
  if (delegate_) delegate_->carouselDidSelectItemAtIndex(*this, index);
  return true;
}

// An item's size comes from its own view's frame. In bounds 300 wide, with items 100 wide, spacing
// 1 and item 1 current, item 0 starts at x 0 and item 1 at x 100. Even gaps need items of equal
// width.
void Carousel::layoutSubviews() {
  const double spacing = option(CarouselOption::Spacing, 1.0);
  for (size_t i = 0; i < items_.size(); ++i) {
    ViewPtr item = itemViewAtIndex(static_cast<int>(i));
    Size s = item ? item->frame().size : Size{};
    if (item) item->setFrame(Rect(0, 0, s.width, s.height));
    const double step = s.width * spacing;
    const double midX = bounds().width() / 2 + (static_cast<double>(i) - current_) * step;
    items_[i]->setFrame(Rect(midX - s.width / 2, (bounds().height() - s.height) / 2, s.width, s.height));
  }
}

std::vector<std::string> Carousel::stateWords() const {
  if (current_ < 0) return {"empty"};
  // Counted from 1 for the reader: index 0 of 3 reads "item 1 of 3".
  return {"item " + std::to_string(current_ + 1) + " of " + std::to_string(numberOfItems())};
}

}  // namespace ui
