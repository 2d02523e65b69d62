// Console commands of a person's fingers beyond the tap: presses, long presses, double taps,
// pinches, drags, raw touches, taps at a point, row swipes, pulls and scrolls, the swipe back, the pasteboard,
// the time picker and the carousel.
#pragma once

namespace cli {
class Console;

// Registers press, release, longpress, doubletap, hold, pinch, drag, touch, tapat, swipe, delete,
// pull, scroll, swipe-back, pasteboard, settime and carousel on |console|.
void addGestureCommands(Console& console);
}  // namespace cli
