// Stretchable pictures: corners of fixed size, the middle stretched (bubble backgrounds).
#pragma once

#include <array>
#include <string>
#include <vector>

#include "ui/controls.h"

namespace ui {

// A picture stretched to any size with its caps kept: the left cap and top cap are kept as they
// are, the right and bottom caps are the picture's side minus that cap minus one point, and the
// one-point middle column and row stretch, as the platform's stretchable images do.
struct CapInsetImage {
  Image image;
  double leftCap = 0, topCap = 0;

  static CapInsetImage stretchableImageWithLeftCapWidthTopCapHeight(Image image, double left, double top);
  // The insets that stay fixed (top, left, bottom, right).
  EdgeInsets capInsets() const;
  // One piece of the picture drawn into the target: the part |source| of the picture goes to
  // |target| (both in points).
  struct Slice {
    Rect source, target;
  };
  // The nine pieces (rows top to bottom, each left to right) for a target of |size|; pieces of
  // no area are left out. A target smaller than the caps squeezes the caps proportionally.
  std::vector<Slice> slicesForSize(Size size) const;
};

// An image view that shows a stretchable picture; its dump names the picture and the caps.
class CapInsetImageView : public ImageView {
 public:
  using ImageView::ImageView;
  const CapInsetImage& capImage() const { return cap_; }
  void setCapImage(CapInsetImage c);
  std::vector<std::string> stateWords() const override;

 private:
  CapInsetImage cap_;
};

}  // namespace ui
