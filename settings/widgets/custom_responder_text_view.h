// A text view that can hand its edit menu to another responder.
#pragma once

#include <memory>

#include "ui/menus.h"
#include "ui/text_input.h"

// While an override is set, the text view performs no edit action itself and the override is
// its next responder: a chat bubble showing its menu (delete, resend, copy) while the input is
// being edited gets the menu's actions, and the keyboard stays up. The override is not owned.
// Thread: main thread only.
class CustomResponderTextView : public ui::TextView, public ui::EditActionResponder {
 public:
  using ui::TextView::TextView;
  ui::View* overrideNextResponder() const { return override_.lock().get(); }
  void setOverrideNextResponder(ui::View* v) {
    override_ = v ? v->weak_from_this() : std::weak_ptr<ui::View>();
  }
  ui::View* nextEditResponder() override { return overrideNextResponder(); }
  // copy: and cut: with text, paste: with a text on the pasteboard, selectAll: with text.
  bool canPerformActionWithSender(const std::string& action) override;
  void performEditAction(const std::string& action) override;

 private:
  std::weak_ptr<ui::View> override_;
};
