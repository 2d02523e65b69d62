// Text fields and text views: focus, typing through the delegate, return and clear keys.
#include "ui/text_input.h"

#include "platform/device.h"
#include "ui/keyboard.h"

#include "platform/notification_center.h"
#include "ui/window.h"

namespace ui {

namespace {
// The one view holding the keyboard focus (weak: a view that goes away drops it).
std::weak_ptr<View>& focus() {
  // A function-local static is built on first use, so the focus slot is ready no matter in which
  // order other static objects are set up.
  static std::weak_ptr<View> f;
  return f;
}

// True only while takeFocus() makes the old holder resign. dropFocus() reads it to hold back the
// hide notifications, so a handover from one field to another leaves the keyboard up.
bool switching = false;

// The keyboard comes up when something takes the focus and goes when nothing holds it.
void postKeyboard(bool show) {
  Rect k = keyboardFrame(Screen::main().bounds(), platform::Device::isTablet(), show);
  nlohmann::json info = {{"UIKeyboardFrameEndUserInfoKey", {k.x(), k.y(), k.width(), k.height()}},
                         {"UIKeyboardAnimationDurationUserInfoKey", 0.25}};
  auto& center = platform::NotificationCenter::defaultCenter();
  // Will and Did go out back to back with the same info; nothing here waits for the animation
  // duration between them.
  center.post(show ? "UIKeyboardWillShowNotification" : "UIKeyboardWillHideNotification", nullptr, info);
  center.post(show ? "UIKeyboardDidShowNotification" : "UIKeyboardDidHideNotification", nullptr, info);
}

// Moves the focus to |v|, asking the current holder to give it up first.
bool takeFocus(View& v) {
  // The locked pointer keeps the old holder alive while its resign callbacks run, and still tells
  // afterwards whether anyone held the focus at the start.
  auto cur = focus().lock();
  if (cur && cur.get() != &v) {
    switching = true;
    bool gaveUp = cur->resignFirstResponder();
    switching = false;
    // A refusal leaves the focus where it was, and the caller must not start editing.
    if (!gaveUp) return false;
  }
  // The view must be owned by a shared_ptr; otherwise this stores an empty pointer and the focus
  // looks free.
  focus() = v.weak_from_this();
  if (!cur) postKeyboard(true);
  return true;
}

void dropFocus(View& v) {
  // Only the current holder may clear the slot, so a late call from another view cannot take the
  // focus away from it.
  if (focus().lock().get() != &v) return;
  focus().reset();
  if (!switching) postKeyboard(false);
}

// Counts the bytes of the last code point by stepping back over continuation bytes (10xxxxxx), at
// most four in all. For "aé" (61 C3 A9) it passes A9, stops at C3 and returns 2. A combining
// accent counts as a character of its own.
size_t lastCharLength(const std::string& s) {
  if (s.empty()) return 0;
  size_t n = 1;
  while (n < s.size() && n < 4 && (static_cast<unsigned char>(s[s.size() - n]) & 0xC0) == 0x80) ++n;
  return n;
}
}  // namespace

// The result is not owned: the temporary shared_ptr ends here, so the pointer is good only while
// something else keeps the view.
View* currentFirstResponder() { return focus().lock().get(); }

std::vector<std::string> utf8Characters(const std::string& text) {
  std::vector<std::string> out;
  for (size_t i = 0; i < text.size();) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    // The lead byte gives the length: 0xE2 starts three bytes. A stray continuation byte or an
    // invalid lead counts as one, so the loop moves on with every pass.
    size_t n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 1;
    if (i + n > text.size()) n = 1;
    // A sequence cut short is split up: E2 82 41 yields E2, 82 and "A". No byte is lost, and
    // joining the pieces gives the input again.
    for (size_t k = 1; k < n; ++k)
      if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) {
        n = 1;
        break;
      }
    out.push_back(text.substr(i, n));
    i += n;
  }
  return out;
}

TextField::TextField() = default;
TextField::TextField(Rect frame) : Control(frame) {}

bool TextField::becomeFirstResponder() {
  if (editing_) return true;
  // The delegate is asked before the focus moves, so a refusal here does not disturb the current
  // holder.
  if (!enabled() || (delegate_ && !delegate_->textFieldShouldBeginEditing(*this))) return false;
  if (!takeFocus(*this)) return false;
  editing_ = true;
  // The callbacks below may release the last owner of the field; this reference keeps it alive
  // until the return.
  auto keep = shared_from_this();
  if (delegate_) delegate_->textFieldDidBeginEditing(*this);
  sendActionsForControlEvents(ControlEvent::EditingDidBegin);
  return true;
}

bool TextField::resignFirstResponder() {
  if (!editing_) return true;
  if (delegate_ && !delegate_->textFieldShouldEndEditing(*this)) return false;
  // Both the flag and the focus are cleared before the callbacks, so they see a field that has
  // already stopped editing.
  editing_ = false;
  dropFocus(*this);
  auto keep = shared_from_this();
  if (delegate_) delegate_->textFieldDidEndEditing(*this);
  sendActionsForControlEvents(ControlEvent::EditingDidEnd);
  return true;
}

size_t TextField::typeText(const std::string& text) {
  if (!becomeFirstResponder()) return 0;
  auto keep = shared_from_this();
  size_t inserted = 0;
  for (const auto& ch : utf8Characters(text)) {
    // The range is empty and sits at the end of the current text: typing "aé" into an empty field
    // offers {0, 0}, then {1, 0}, and returns 3. A refused character is skipped and the rest are
    // still offered.
    if (delegate_ && !delegate_->textFieldShouldChangeCharactersInRangeReplacementString(
                         *this, {text_.size(), 0}, ch))
      continue;
    text_ += ch;
    inserted += ch.size();
    sendActionsForControlEvents(ControlEvent::EditingChanged);
  }
  return inserted;
}

bool TextField::deleteBackward() {
  if (!becomeFirstResponder() || text_.empty()) return false;
  size_t n = lastCharLength(text_);
  // A deletion is offered as an empty replacement over the last character's bytes, {1, 2} for
  // "aé".
  if (delegate_ &&
      !delegate_->textFieldShouldChangeCharactersInRangeReplacementString(*this, {text_.size() - n, n}, ""))
    return false;
  text_.erase(text_.size() - n);
  sendActionsForControlEvents(ControlEvent::EditingChanged);
  return true;
}

bool TextField::clearText() {
  // Unlike typing and deleting, clearing does not take the focus, and EditingChanged goes out even
  // if the text was already empty.
  if (delegate_ && !delegate_->textFieldShouldClear(*this)) return false;
  text_.clear();
  sendActionsForControlEvents(ControlEvent::EditingChanged);
  return true;
}

bool TextField::pressReturn() {
  auto keep = shared_from_this();
  if (delegate_ && !delegate_->textFieldShouldReturn(*this)) return false;
  // Only a field with a target for this event gives up the focus on return; without one it stays
  // in editing and the result is still true.
  if (hasTargets(ControlEvent::EditingDidEndOnExit)) {
    sendActionsForControlEvents(ControlEvent::EditingDidEndOnExit);
    resignFirstResponder();
  }
  return true;
}

std::string TextField::visibleText() const {
  if (text_.empty()) return {};
  // A password is never shown, in dumps or anywhere else.
  if (traits_.secureTextEntry) {
    std::string dots;
    // One bullet per code point, not per byte: "aé" shows two.
    for (size_t i = utf8Characters(text_).size(); i > 0; --i) dots += "\u2022";
    return dots;
  }
  return text_;
}

std::vector<std::string> TextField::stateWords() const {
  auto w = Control::stateWords();
  if (text_.empty() && !placeholder_.empty()) w.push_back("placeholder=\"" + placeholder_ + "\"");
  if (traits_.secureTextEntry) w.push_back("secure");
  if (editing_) w.push_back("editing");
  return w;
}

bool TextField::handleTap() {
  if (!enabled()) return false;
  // The inherited tap handling goes first; the field asks for the focus only when that did not
  // take the tap.
  if (View::handleTap()) return true;
  return becomeFirstResponder();
}

TextView::TextView() = default;
TextView::TextView(Rect frame) : ScrollView(frame) {}

bool TextView::becomeFirstResponder() {
  if (editing_) return true;
  // Being editable is the gate here, where the text field checks enabled().
  if (!editable_ || (delegate_ && !delegate_->textViewShouldBeginEditing(*this))) return false;
  if (!takeFocus(*this)) return false;
  editing_ = true;
  if (delegate_) delegate_->textViewDidBeginEditing(*this);
  return true;
}

bool TextView::resignFirstResponder() {
  if (!editing_) return true;
  if (delegate_ && !delegate_->textViewShouldEndEditing(*this)) return false;
  editing_ = false;
  dropFocus(*this);
  if (delegate_) delegate_->textViewDidEndEditing(*this);
  return true;
}

size_t TextView::typeText(const std::string& text) {
  if (!becomeFirstResponder()) return 0;
  auto keep = shared_from_this();
  size_t inserted = 0;
  for (const auto& ch : utf8Characters(text)) {
    // pressReturn() also comes through here with "\n": a delegate that refuses it makes typeText()
    // return 0, so pressReturn() reports false.
    if (delegate_ && !delegate_->textViewShouldChangeTextInRangeReplacementText(*this, {text_.size(), 0}, ch))
      continue;
    text_ += ch;
    inserted += ch.size();
    // Sent after each accepted character, not once per call.
    if (delegate_) delegate_->textViewDidChange(*this);
  }
  return inserted;
}

bool TextView::deleteBackward() {
  if (!becomeFirstResponder() || text_.empty()) return false;
  size_t n = lastCharLength(text_);
  if (delegate_ && !delegate_->textViewShouldChangeTextInRangeReplacementText(*this, {text_.size() - n, n}, ""))
    return false;
  text_.erase(text_.size() - n);
  if (delegate_) delegate_->textViewDidChange(*this);
  return true;
}

std::vector<std::string> TextView::stateWords() const {
  // The list starts empty rather than from the base class's words, as the text field's does.
  std::vector<std::string> w;
  if (!editable_) w.push_back("read-only");
  if (editing_) w.push_back("editing");
  return w;
}

bool TextView::handleTap() {
  if (View::handleTap()) return true;
  return becomeFirstResponder();
}

}  // namespace ui
