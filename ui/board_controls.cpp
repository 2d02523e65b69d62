// The board pages' bordered controls and the dots bar.
#include "ui/board_controls.h"

namespace {
ui::Color blue(double alpha = 1) { return ui::Color::rgb(0.3, 0.5, 0.8, alpha); }
}  // namespace

DQUIButton::DQUIButton(ui::Rect frame) : ui::Button(frame) {
  setTitleColor(blue());
  setBackgroundColor(ui::Color::white(0.5));
  setBorderWidth(0.5);
  setBorderColor(blue(0.5));
  setShowsTouchWhenHighlighted(true);
}

DQUITextField::DQUITextField(ui::Rect frame, bool tablet) : ui::TextField(frame) {
  setTextColor(blue());
  setBorderWidth(0.5);
  setBorderColor(blue(0.5));
  setCornerRadius(3);
  setTextAlignment(ui::TextAlignment::Center);
  if (tablet) setFont(ui::Font::systemFont(20));
}

DQWaitingView::DQWaitingView(ui::Rect frame) : ui::View(frame) { setHidden(true); }

void DQWaitingView::startAnimating() {
  animating_ = true;
  setHidden(false);
}

void DQWaitingView::stopAnimating() {
  animating_ = false;
  setHidden(true);
}

std::vector<std::string> DQWaitingView::stateWords() const {
  auto words = ui::View::stateWords();
  if (animating_) words.push_back("waiting");
  return words;
}
