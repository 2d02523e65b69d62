// Where the on-screen keyboard sits, per kind of device and way the screen is held.
#pragma once

#include "ui/geometry.h"

namespace ui {

// The keyboard's height: a phone 216 points upright and 162 on its side, a tablet 264 upright
// and 352 on its side (a screen wider than high is on its side).
double keyboardHeight(Size screen, bool tablet);
// The keyboard's frame on |screen|: along the bottom edge when shown, just below it when hidden.
Rect keyboardFrame(Rect screen, bool tablet, bool shown);

}  // namespace ui
