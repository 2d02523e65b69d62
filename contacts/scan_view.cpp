#include "contacts/scan_view.h"

#include <cmath>

namespace scan_view {

ui::Picture overlayPicture(ui::Size screen, ui::Size area) {
  const double x = screen.width / 2 - area.width / 2, y = screen.height / 2 - area.height / 2;
  const double r = x + area.width, b = y + area.height;
  // The dark fill (red, green and blue 40 at opacity 0.5) with the square left clear.
  ui::Picture p = ui::Picture::fromRgba(int(screen.width), int(screen.height), [&](int px, int py) -> uint32_t {
    const double cx = px + 0.5, cy = py + 0.5;
    const bool inside = cx >= x && cx < r && cy >= y && cy < b;
    return inside ? 0u : 0x28282880u;
  });
  auto outline = [&](double width, ui::Color colour) {
    const ui::Point corners[] = {{x, y}, {r, y}, {r, b}, {x, b}};
    for (int i = 0; i < 4; ++i) p = ui::strokeSegment(p, screen, corners[i], corners[(i + 1) % 4], width, colour);
  };
  // The square's outline with the default stroke, then in white 0.8 wide.
  outline(1, ui::Color::black());
  outline(0.8, ui::Color::white());
  // The green corner marks, 2 wide.
  const ui::Color green = ui::Color::rgb255(83, 239, 111);
  const ui::Point segments[][2] = {
      {{x + 0.7, y}, {x + 0.7, y + 15}},         {{x, y + 0.7}, {x + 15, y + 0.7}},
      {{x + 0.7, b - 15}, {x + 0.7, b}},         {{x, b - 0.7}, {x + 15.7, b - 0.7}},
      {{r - 0.7, y}, {r - 0.7, y + 15.7}},       {{r - 15, y + 0.7}, {r, y + 0.7}},
      {{r - 0.7, b - 15}, {r - 0.7, b}},         {{r - 15, b - 0.7}, {r, b - 0.7}},
  };
  for (const auto& s : segments) p = ui::strokeSegment(p, screen, s[0], s[1], 2, green);
  return p;
}

}  // namespace scan_view
