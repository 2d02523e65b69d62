// Smaller bars and widgets: search bar, toolbar and page control (and the web view's header).
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ui/text_input.h"
#include "ui/web_view.h"
#include "ui/view_controller.h"

namespace ui {

class SearchBar;

class SearchBarDelegate {
 public:
  virtual ~SearchBarDelegate() = default;
  virtual bool searchBarShouldBeginEditing(SearchBar&) { return true; }
  virtual void searchBarTextDidBeginEditing(SearchBar&) {}
  virtual void searchBarTextDidEndEditing(SearchBar&) {}
  virtual bool searchBarShouldChangeTextInRangeReplacementText(SearchBar&, TextRange, const std::string&) {
    return true;
  }
  virtual void searchBarTextDidChange(SearchBar&, const std::string&) {}
  virtual void searchBarSearchButtonClicked(SearchBar&) {}
  virtual void searchBarCancelButtonClicked(SearchBar&) {}
};

// A search field with an optional Cancel button. The driver types into it like a text field;
// the return key is the Search button. The delegate is not owned.
class SearchBar : public View, private TextFieldDelegate {
 public:
  explicit SearchBar(Rect frame = Rect(0, 0, 320, 44));
  const std::string& text() const { return field_->text(); }
  void setText(std::string t) { field_->setText(std::move(t)); }
  const std::string& placeholder() const { return field_->placeholder(); }
  void setPlaceholder(std::string p) { field_->setPlaceholder(std::move(p)); }
  SearchBarDelegate* delegate() const { return delegate_; }
  void setDelegate(SearchBarDelegate* d) { delegate_ = d; }
  bool showsCancelButton() const { return showsCancel_; }
  void setShowsCancelButton(bool v, bool animated = false);
  TextField& textField() { return *field_; }
  bool becomeFirstResponder() { return field_->becomeFirstResponder(); }
  bool resignFirstResponder() override { return field_->resignFirstResponder(); }
  bool isFirstResponder() const override { return field_->isFirstResponder(); }
  // A person taps Cancel.
  virtual bool tapCancel();
  bool handleTap() override { return field_->becomeFirstResponder(); }

 private:
  bool textFieldShouldBeginEditing(TextField&) override;
  void textFieldDidBeginEditing(TextField&) override;
  void textFieldDidEndEditing(TextField&) override;
  bool textFieldShouldChangeCharactersInRangeReplacementString(TextField&, TextRange, const std::string&) override;
  bool textFieldShouldReturn(TextField&) override;
  std::shared_ptr<TextField> field_;
  std::shared_ptr<Button> cancel_;
  SearchBarDelegate* delegate_ = nullptr;
  bool showsCancel_ = false;
};

// A bar of bar button items (bottom toolbars, input accessory bars).
class Toolbar : public View {
 public:
  explicit Toolbar(Rect frame = Rect(0, 0, 320, 44)) : View(frame) {}
  const std::vector<BarButtonItemPtr>& items() const { return items_; }
  void setItems(std::vector<BarButtonItemPtr> items, bool animated = false);
  std::optional<Color> barTintColor() const { return barTint_; }
  void setBarTintColor(std::optional<Color> c) { barTint_ = c; }
  void layoutSubviews() override;

 private:
  std::vector<BarButtonItemPtr> items_;
  std::optional<Color> barTint_;
};

// Dots for pages; a tap moves to a page and sends ValueChanged.
class PageControl : public Control {
 public:
  using Control::Control;
  int numberOfPages() const { return pages_; }
  void setNumberOfPages(int n);
  int currentPage() const { return current_; }
  void setCurrentPage(int p);
  bool hidesForSinglePage() const { return hidesForSingle_; }
  void setHidesForSinglePage(bool v) { hidesForSingle_ = v; }
  bool tapPage(int p);
  std::vector<std::string> stateWords() const override;

 private:
  int pages_ = 0, current_ = 0;
  bool hidesForSingle_ = false;
};

}  // namespace ui
