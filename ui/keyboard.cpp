// Keyboard frames.
#include "ui/keyboard.h"

namespace ui {

// A square screen counts as upright, because the test is strictly wider than high.
double keyboardHeight(Size screen, bool tablet) {
  const bool onItsSide = screen.width > screen.height;
  if (tablet) return onItsSide ? 352 : 264;
  return onItsSide ? 162 : 216;
}

Rect keyboardFrame(Rect screen, bool tablet, bool shown) {
  const double h = keyboardHeight(screen.size, tablet);
  // Shown on a 320 × 480 phone, the top edge is 480 - 216 = 264.
  return Rect(screen.x(), shown ? screen.maxY() - h : screen.maxY(), screen.width(), h);
}

}  // namespace ui
