// Search bar, toolbar and page control.
#include "ui/bars.h"

#include <algorithm>

namespace ui {

// Builds three small widgets from the view and control classes. The search bar wraps a text field
// and acts as its delegate: the field's questions and events pass on to the bar's own delegate,
// and with none set the bar lets editing go ahead. The toolbar stores its items and turns them
// into subviews at layout time. The page control keeps its index within the page count and sends
// ValueChanged when a tap moves to another page, not when code sets the page.
SearchBar::SearchBar(Rect frame)
    : View(frame), field_(std::make_shared<TextField>(Rect(8, 8, frame.width() - 16, frame.height() - 16))) {
  field_->setDelegate(this);
  field_->setReturnKeyType(ReturnKeyType::Search);
  field_->setBorderStyle(TextBorderStyle::RoundedRect);
  // The delegate hears of a change after it lands.
  field_->addTarget(ControlEvent::EditingChanged, [this](Control&) {
    if (delegate_) delegate_->searchBarTextDidChange(*this, field_->text());
  });
  addSubview(field_);
}

// The button is made on the first showing and afterwards just hidden or shown. In a bar 320 wide
// the field then runs from 8 to 244 and the button from 252 to 312; without the button the field
// runs to 312.
void SearchBar::setShowsCancelButton(bool v, bool) {
  showsCancel_ = v;
  double w = bounds().width();
  if (v && !cancel_) {
    cancel_ = std::make_shared<Button>(Rect(w - 68, 8, 60, bounds().height() - 16), ButtonType::System);
    cancel_->setTitle("Cancel");
    cancel_->addTarget(ControlEvent::TouchUpInside, [this](Control&) { tapCancel(); });
    addSubview(cancel_);
  }
  if (cancel_) cancel_->setHidden(!v);
  field_->setFrame(Rect(8, 8, w - 16 - (v ? 68 : 0), bounds().height() - 16));
}

bool SearchBar::tapCancel() {
  if (!showsCancel_) return false;
  auto keep = self();
  if (delegate_) delegate_->searchBarCancelButtonClicked(*this);
  return true;
}

bool SearchBar::textFieldShouldBeginEditing(TextField&) {
  return !delegate_ || delegate_->searchBarShouldBeginEditing(*this);
}
void SearchBar::textFieldDidBeginEditing(TextField&) {
  if (delegate_) delegate_->searchBarTextDidBeginEditing(*this);
}
void SearchBar::textFieldDidEndEditing(TextField&) {
  if (delegate_) delegate_->searchBarTextDidEndEditing(*this);
}

bool SearchBar::textFieldShouldChangeCharactersInRangeReplacementString(TextField&, TextRange r,
                                                                      const std::string& s) {
  return !delegate_ || delegate_->searchBarShouldChangeTextInRangeReplacementText(*this, r, s);
}

bool SearchBar::textFieldShouldReturn(TextField&) {
  if (delegate_) delegate_->searchBarSearchButtonClicked(*this);
  return false;
}

void Toolbar::setItems(std::vector<BarButtonItemPtr> items, bool) {
  items_ = std::move(items);
  setNeedsLayout();
}

void Toolbar::layoutSubviews() {
  // Iterates over a copy, because removing a view changes the list of subviews being walked.
  for (auto& v : std::vector<ViewPtr>(subviews())) v->removeFromSuperview();
  double x = 8;
  for (auto& item : items_) {
    if (item->customView()) {
      auto v = item->customView();
      v->setFrame(Rect(x, (bounds().height() - v->frame().height()) / 2, v->frame().width(), v->frame().height()));
      addSubview(v);
      x += v->frame().width() + 8;
      continue;
    }
    if (item->systemItem() == BarButtonItem::SystemItem::FlexibleSpace ||
        item->systemItem() == BarButtonItem::SystemItem::FixedSpace) {
      x += 20;
      continue;
    }
    // Buttons are made anew on each layout, 60 wide with a gap of 8: the first at x 8, the next at
    // 76.
    auto b = BarButtonItem::makeButton(item);
    b->setFrame(Rect(x, 0, 60, bounds().height()));
    addSubview(b);
    x += 68;
  }
}

void PageControl::setNumberOfPages(int n) {
  pages_ = std::max(0, n);
  // Shrinking from 5 pages to 3 while on index 4 moves to index 2. The inner max keeps the upper
  // bound at 0 when there are no pages, as std::clamp needs bounds in order.
  current_ = std::clamp(current_, 0, std::max(0, pages_ - 1));
}

void PageControl::setCurrentPage(int p) { current_ = std::clamp(p, 0, std::max(0, pages_ - 1)); }

bool PageControl::tapPage(int p) {
  if (!enabled() || p < 0 || p >= pages_) return false;
  // A tap on the current page counts as handled but sends no event.
  if (p != current_) {
    current_ = p;
    sendActionsForControlEvents(ControlEvent::ValueChanged);
  }
  return true;
}

std::vector<std::string> PageControl::stateWords() const {
  return {"page " + std::to_string(current_ + 1) + " of " + std::to_string(pages_)};
}

}  // namespace ui
