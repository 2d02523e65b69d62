// A strip of item views that scrolls item by item, the current one in the middle.
#pragma once

#include <memory>
#include <vector>

#include "ui/view.h"

namespace ui {

class Carousel;

enum class CarouselOption { Wrap, Spacing };

class CarouselDataSource {
 public:
  virtual ~CarouselDataSource() = default;
  virtual int numberOfItemsInCarousel(Carousel&) = 0;
  // The view of item |index|; |reusingView| is an earlier item view to fill again, or none.
  virtual ViewPtr carouselViewForItemAtIndexReusingView(Carousel&, int index, ViewPtr reusingView) = 0;
};

class CarouselDelegate {
 public:
  virtual ~CarouselDelegate() = default;
  virtual void carouselCurrentItemIndexDidChange(Carousel&) {}
  virtual void carouselDidSelectItemAtIndex(Carousel&, int) {}
  // The carousel's option |option| (wrap: 0 or 1; spacing: a factor of the item width).
  virtual double carouselValueForOptionWithDefault(Carousel&, CarouselOption, double value) { return value; }
};

// A linear carousel: items side by side, each as wide as its view times the spacing, the
// current item centred. A tap on an item brings it to the middle, then selects it. The data
// source and delegate are not owned and must outlive the carousel or be cleared.
// Thread: main thread only.
class Carousel : public View {
 public:
  explicit Carousel(Rect frame = {});
  CarouselDataSource* dataSource() const { return dataSource_; }
  void setDataSource(CarouselDataSource* d) { dataSource_ = d; }
  CarouselDelegate* delegate() const { return delegate_; }
  void setDelegate(CarouselDelegate* d) { delegate_ = d; }

  // Asks the data source again; the current index stays when still valid, else the last item.
  void reloadData();
  int numberOfItems() const { return static_cast<int>(items_.size()); }
  // -1 while there are no items.
  int currentItemIndex() const { return current_; }
  ViewPtr itemViewAtIndex(int index) const;
  ViewPtr currentItemView() const { return itemViewAtIndex(current_); }
  // Moves |index| to the middle (wrapping when the wrap option is on, else clamped) and tells the
  // delegate when the current item changed. False with no items.
  bool scrollToItemAtIndex(int index, bool animated = false);
  // A person's tap on item |index|.
  bool tapItemAtIndex(int index);

  void layoutSubviews() override;
  std::vector<std::string> stateWords() const override;

 private:
  double option(CarouselOption o, double value);
  CarouselDataSource* dataSource_ = nullptr;
  CarouselDelegate* delegate_ = nullptr;
  std::vector<ViewPtr> items_;
  int current_ = -1;
};

}  // namespace ui
