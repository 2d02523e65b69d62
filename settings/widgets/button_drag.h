// Buttons that follow the finger and stick to an edge of their superview when let go.
#pragma once

#include "ui/controls.h"
#include "ui/gesture.h"

// The touch handling of a button with dragging or adsorbing on. Turning either on attaches the
// handling to that button only, so every other button keeps its touch-down and
// touch-up-outside events. Thread: main thread only.
namespace UIButtonNMCategory {
void setDragEnable(ui::Button& b, bool on);
bool isDragEnable(const ui::Button& b);
void setAdsorbEnable(ui::Button& b, bool on);
bool isAdsorbEnable(const ui::Button& b);
// Where a button with |frame| in a superview of |superSize| sticks when let go.
ui::Rect adsorbedFrame(ui::Rect frame, ui::Size superSize);
}  // namespace UIButtonNMCategory
