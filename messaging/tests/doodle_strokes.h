// A finger's straight stroke on a doodle canvas, for the tests of the pages that draw.
#pragma once

#include "settings/widgets/canvas_views.h"

// Down at |from|, through the middle, up at |to|.
inline void drawStroke(quartView& canvas, ui::Point from, ui::Point to) {
  canvas.touchesBegan(from);
  canvas.touchesMoved(ui::Point{(from.x + to.x) / 2, (from.y + to.y) / 2});
  canvas.touchesEnded(to);
}
