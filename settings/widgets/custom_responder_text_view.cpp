// The text view with an edit menu override.
#include "settings/widgets/custom_responder_text_view.h"

#include "ui/pasteboard.h"

// Offers and carries out the edit actions on the whole text and the general pasteboard; a set
// override makes every action unavailable here.
bool CustomResponderTextView::canPerformActionWithSender(const std::string& action) {
  if (overrideNextResponder()) return false;
  if (action == "copy:" || action == "cut:" || action == "selectAll:") return !text().empty();
  if (action == "paste:") return ui::Pasteboard::generalPasteboard().string().has_value();
  return false;
}

void CustomResponderTextView::performEditAction(const std::string& action) {
  auto& board = ui::Pasteboard::generalPasteboard();
  // Cut is a copy followed by clearing, so the text must reach the pasteboard first.
  if (action == "copy:" || action == "cut:") board.setString(text());
  if (action == "cut:") setText("");
  if (action == "paste:")
    if (auto s = board.string()) typeText(*s);
}
