// The general pasteboard.
#include "ui/pasteboard.h"

namespace ui {

// Hands out one board, built on first use; each setter clears the other kind of content, so text
// and picture are never both present.
Pasteboard& Pasteboard::generalPasteboard() {
  static Pasteboard board;
  return board;
}

void Pasteboard::setString(std::string s) {
  string_ = std::move(s);
  image_.reset();
  ++changeCount_;
}

void Pasteboard::setImage(Image i) {
  image_ = std::move(i);
  string_.reset();
  ++changeCount_;
}

void Pasteboard::resetForTesting() {
  string_.reset();
  image_.reset();
  changeCount_ = 0;
}

}  // namespace ui
