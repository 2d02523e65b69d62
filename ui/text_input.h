// Text entry: single-line text fields and multi-line text views with their delegates.
#pragma once

#include <string>

#include "ui/controls.h"
#include "ui/scroll_view.h"

namespace ui {

// A range in a text, in bytes of its UTF-8 form.
struct TextRange {
  size_t location = 0;
  size_t length = 0;
  bool operator==(const TextRange&) const = default;
};

enum class KeyboardType { Default, ASCIICapable, NumbersAndPunctuation, URL, NumberPad, PhonePad, NamePhonePad,
                          EmailAddress, DecimalPad };
enum class ReturnKeyType { Default, Go, Next, Search, Send, Done };
enum class AutocapitalizationType { None, Words, Sentences, AllCharacters };
enum class AutocorrectionType { Default, No, Yes };
enum class TextBorderStyle { None, Line, Bezel, RoundedRect };
enum class TextFieldViewMode { Never, WhileEditing, UnlessEditing, Always };

class TextField;
class TextView;

// The text field's delegate; every question defaults to yes.
class TextFieldDelegate {
 public:
  virtual ~TextFieldDelegate() = default;
  virtual bool textFieldShouldBeginEditing(TextField&) { return true; }
  virtual void textFieldDidBeginEditing(TextField&) {}
  virtual bool textFieldShouldEndEditing(TextField&) { return true; }
  virtual void textFieldDidEndEditing(TextField&) {}
  virtual bool textFieldShouldChangeCharactersInRangeReplacementString(TextField&, TextRange, const std::string&) {
    return true;
  }
  virtual bool textFieldShouldClear(TextField&) { return true; }
  virtual bool textFieldShouldReturn(TextField&) { return true; }
};

// Settings shared by the text field and the text view.
struct TextInputTraits {
  KeyboardType keyboardType = KeyboardType::Default;
  ReturnKeyType returnKeyType = ReturnKeyType::Default;
  AutocapitalizationType autocapitalizationType = AutocapitalizationType::Sentences;
  AutocorrectionType autocorrectionType = AutocorrectionType::Default;
  bool secureTextEntry = false;
};

// A single-line text field. Typing goes through the delegate one character at a time, as keys
// would. Thread: main thread only.
class TextField : public Control {
 public:
  TextField();
  explicit TextField(Rect frame);

  const std::string& text() const { return text_; }
  // Code sets the text: no delegate question, no action.
  void setText(std::string t) { text_ = std::move(t); }
  const std::string& placeholder() const { return placeholder_; }
  void setPlaceholder(std::string p) { placeholder_ = std::move(p); }
  TextFieldDelegate* delegate() const { return delegate_; }
  // Not owned; must outlive the field or be cleared.
  void setDelegate(TextFieldDelegate* d) { delegate_ = d; }

  TextInputTraits& traits() { return traits_; }
  const TextInputTraits& traits() const { return traits_; }
  bool isSecureTextEntry() const { return traits_.secureTextEntry; }
  void setSecureTextEntry(bool v) { traits_.secureTextEntry = v; }
  KeyboardType keyboardType() const { return traits_.keyboardType; }
  void setKeyboardType(KeyboardType k) { traits_.keyboardType = k; }
  ReturnKeyType returnKeyType() const { return traits_.returnKeyType; }
  void setReturnKeyType(ReturnKeyType k) { traits_.returnKeyType = k; }
  void setAutocapitalizationType(AutocapitalizationType t) { traits_.autocapitalizationType = t; }
  void setAutocorrectionType(AutocorrectionType t) { traits_.autocorrectionType = t; }

  Font font() const { return font_; }
  void setFont(Font f) { font_ = std::move(f); }
  Color textColor() const { return textColor_; }
  void setTextColor(Color c) { textColor_ = c; }
  TextAlignment textAlignment() const { return alignment_; }
  void setTextAlignment(TextAlignment a) { alignment_ = a; }
  TextBorderStyle borderStyle() const { return borderStyle_; }
  void setBorderStyle(TextBorderStyle s) { borderStyle_ = s; }
  TextFieldViewMode clearButtonMode() const { return clearMode_; }
  void setClearButtonMode(TextFieldViewMode m) { clearMode_ = m; }
  ViewPtr leftView() const { return leftView_; }
  void setLeftView(ViewPtr v) { leftView_ = std::move(v); }
  void setLeftViewMode(TextFieldViewMode m) { leftMode_ = m; }
  ViewPtr rightView() const { return rightView_; }
  void setRightView(ViewPtr v) { rightView_ = std::move(v); }
  void setRightViewMode(TextFieldViewMode m) { rightMode_ = m; }
  ViewPtr inputAccessoryView() const { return accessory_; }
  void setInputAccessoryView(ViewPtr v) { accessory_ = std::move(v); }
  bool isEditing() const { return editing_; }

  // Focus. Asks the delegate; false when it refuses or the field cannot take focus.
  bool becomeFirstResponder();
  bool resignFirstResponder() override;
  bool isFirstResponder() const override { return editing_; }

  // A person types |text| at the end (taking focus first); each character is offered to the
  // delegate, accepted ones are inserted and EditingChanged is sent. Returns how many bytes
  // went in.
  size_t typeText(const std::string& text);
  // The backspace key: removes the last character when the delegate agrees.
  bool deleteBackward();
  // The clear button.
  bool clearText();
  // The return key: asks the delegate, then sends EditingDidEndOnExit when it agrees.
  bool pressReturn();

  std::string visibleText() const override;
  std::vector<std::string> stateWords() const override;
  bool handleTap() override;

 private:
  std::string text_;
  std::string placeholder_;
  TextFieldDelegate* delegate_ = nullptr;
  TextInputTraits traits_;
  Font font_ = Font::systemFont(17);
  Color textColor_ = Color::black();
  TextAlignment alignment_ = TextAlignment::Natural;
  TextBorderStyle borderStyle_ = TextBorderStyle::None;
  TextFieldViewMode clearMode_ = TextFieldViewMode::Never;
  TextFieldViewMode leftMode_ = TextFieldViewMode::Never, rightMode_ = TextFieldViewMode::Never;
  ViewPtr leftView_, rightView_, accessory_;
  bool editing_ = false;
};

class TextViewDelegate {
 public:
  virtual ~TextViewDelegate() = default;
  virtual bool textViewShouldBeginEditing(TextView&) { return true; }
  virtual void textViewDidBeginEditing(TextView&) {}
  virtual bool textViewShouldEndEditing(TextView&) { return true; }
  virtual void textViewDidEndEditing(TextView&) {}
  virtual bool textViewShouldChangeTextInRangeReplacementText(TextView&, TextRange, const std::string&) {
    return true;
  }
  virtual void textViewDidChange(TextView&) {}
};

// A multi-line text view. The return key types "\n" (delegates often take it as "send").
class TextView : public ScrollView {
 public:
  TextView();
  explicit TextView(Rect frame);

  const std::string& text() const { return text_; }
  void setText(std::string t) { text_ = std::move(t); }
  TextViewDelegate* textViewDelegate() const { return delegate_; }
  // Not owned; must outlive the view or be cleared.
  void setDelegate(TextViewDelegate* d) { delegate_ = d; }
  bool editable() const { return editable_; }
  void setEditable(bool v) { editable_ = v; }
  bool selectable() const { return selectable_; }
  void setSelectable(bool v) { selectable_ = v; }
  TextInputTraits& traits() { return traits_; }
  void setKeyboardType(KeyboardType k) { traits_.keyboardType = k; }
  void setReturnKeyType(ReturnKeyType k) { traits_.returnKeyType = k; }
  Font font() const { return font_; }
  void setFont(Font f) { font_ = std::move(f); }
  Color textColor() const { return textColor_; }
  void setTextColor(Color c) { textColor_ = c; }
  TextAlignment textAlignment() const { return alignment_; }
  void setTextAlignment(TextAlignment a) { alignment_ = a; }
  ViewPtr inputAccessoryView() const { return accessory_; }
  void setInputAccessoryView(ViewPtr v) { accessory_ = std::move(v); }

  bool becomeFirstResponder();
  bool resignFirstResponder() override;
  bool isFirstResponder() const override { return editing_; }

  size_t typeText(const std::string& text);
  bool deleteBackward();
  bool pressReturn() { return typeText("\n") == 1; }

  std::string visibleText() const override { return text_; }
  std::vector<std::string> stateWords() const override;
  bool handleTap() override;

 private:
  std::string text_;
  TextViewDelegate* delegate_ = nullptr;
  bool editable_ = true;
  bool selectable_ = true;
  TextInputTraits traits_;
  Font font_ = Font::systemFont(12);
  Color textColor_ = Color::black();
  TextAlignment alignment_ = TextAlignment::Natural;
  ViewPtr accessory_;
  bool editing_ = false;
};

// The view that has the keyboard focus now, or none. Taking the focus when none is held posts
// "UIKeyboardWillShowNotification" and "UIKeyboardDidShowNotification", losing it without a new
// holder the two hide notifications; user info: "UIKeyboardFrameEndUserInfoKey" [x, y, w, h]
// and "UIKeyboardAnimationDurationUserInfoKey".
View* currentFirstResponder();

// Splits UTF-8 text into characters (code points; a broken byte stands alone).
std::vector<std::string> utf8Characters(const std::string& text);

}  // namespace ui
