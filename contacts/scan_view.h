// The QR scanner overlay's picture: the screen darkened but for the clear square, the square
// outlined in white and its corners marked in green, drawn on the kit's Cairo raster.
#pragma once

#include "ui/canvas.h"
#include "ui/geometry.h"

namespace scan_view {

// The overlay for a screen of |screen| with a clear square of |area| in its middle.
ui::Picture overlayPicture(ui::Size screen, ui::Size area);

}  // namespace scan_view
