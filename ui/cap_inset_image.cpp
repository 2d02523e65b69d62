// Stretchable pictures.
#include "ui/cap_inset_image.h"

#include <algorithm>
#include <cstdio>

namespace ui {

// Cuts a picture into up to nine source and target pieces so that its corners keep their size
// while the middle stretches. Negative caps become 0 on creation, capInsets turns the two stored
// caps into four fixed edges, and slicesForSize pairs the pieces from those edges. The view keeps
// the whole value but hands just its picture to ImageView.
CapInsetImage CapInsetImage::stretchableImageWithLeftCapWidthTopCapHeight(Image image, double left, double top) {
  return {std::move(image), std::max(0.0, left), std::max(0.0, top)};
}

// The far caps leave a one-point middle: a width of 21 with a left cap of 10 gives a right cap of
// 10.
EdgeInsets CapInsetImage::capInsets() const {
  const Size s = image.size;
  // A cap of 0 means the picture stretches evenly along that side.
  const double right = leftCap > 0 ? std::max(0.0, s.width - leftCap - 1) : 0;
  const double bottom = topCap > 0 ? std::max(0.0, s.height - topCap - 1) : 0;
  return {std::min(topCap, s.height), std::min(leftCap, s.width), bottom, right};
}

std::vector<CapInsetImage::Slice> CapInsetImage::slicesForSize(Size size) const {
  const EdgeInsets c = capInsets();
  const Size s = image.size;
  // Source edges of the three columns and rows.
  const double sx[4] = {0, c.left, s.width - c.right, s.width};
  const double sy[4] = {0, c.top, s.height - c.bottom, s.height};
  // Caps squeezed when the target is narrower (or lower) than both caps together.
  auto squeeze = [](double a, double b, double room) {
    const double caps = a + b;
    return caps > room && caps > 0 ? room / caps : 1.0;
  };
  // Caps of 10 and 10 in a target 10 wide scale by 0.5, so the edges are 0, 5, 5, 10 and the empty
  // middle is skipped.
  const double kx = squeeze(c.left, c.right, size.width), ky = squeeze(c.top, c.bottom, size.height);
  const double tx[4] = {0, c.left * kx, size.width - c.right * kx, size.width};
  const double ty[4] = {0, c.top * ky, size.height - c.bottom * ky, size.height};
  std::vector<Slice> out;
  for (int r = 0; r < 3; ++r) {
    for (int col = 0; col < 3; ++col) {
      Rect target(tx[col], ty[r], tx[col + 1] - tx[col], ty[r + 1] - ty[r]);
      Rect source(sx[col], sy[r], sx[col + 1] - sx[col], sy[r + 1] - sy[r]);
      if (target.isEmpty() || source.isEmpty()) continue;
      out.push_back({source, target});
    }
  }
  return out;
}

void CapInsetImageView::setCapImage(CapInsetImage c) {
  cap_ = std::move(c);
  // Reads cap_ rather than c, which has been moved from.
  setImage(cap_.image);
}

std::vector<std::string> CapInsetImageView::stateWords() const {
  auto words = ImageView::stateWords();
  if (!cap_.image.empty()) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "caps=%g,%g", cap_.leftCap, cap_.topCap);
    words.push_back(buf);
  }
  return words;
}

}  // namespace ui
