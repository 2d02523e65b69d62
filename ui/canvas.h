// Pictures of ARGB32 pixels on Cairo, one pixel per point: the drawing canvas's strokes and the
// raster of a window as filled frames (the picture screen sharing sends).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ui/geometry.h"

typedef struct _cairo_surface cairo_surface_t;

namespace ui {

class View;
class Window;

// An immutable picture (cheap to copy). Sides are at most kMaxSide pixels.
class Picture {
 public:
  static constexpr int kMaxSide = 4096;
  Picture() = default;
  // A fully transparent picture; sides are clamped to 0…kMaxSide (a zero side gives none).
  static Picture blank(double width, double height);
  // A picture of |width| × |height| whose pixel (x, y) is |rgbaAt|(x, y) as 0xRRGGBBAA
  // (straight alpha); none when a side is not within 1…kMaxSide.
  static Picture fromRgba(int width, int height, const std::function<uint32_t(int x, int y)>& rgbaAt);
  bool empty() const { return !surface_; }
  explicit operator bool() const { return !empty(); }
  int width() const;
  int height() const;
  // The pixel as Cairo keeps it: premultiplied 0xAARRGGBB (0 outside the picture).
  uint32_t argbAt(int x, int y) const;
  // The picture as packed R, G, B bytes and an opaque fourth byte per pixel, rows top to bottom
  // (premultiplied colour as kept; nothing when empty).
  std::vector<uint8_t> opaqueRgbx() const;
  // The picture as a PNG file's bytes (nothing when it is empty or cannot be encoded).
  std::optional<std::string> pngData() const;
  cairo_surface_t* surface() const { return surface_.get(); }

 private:
  explicit Picture(std::shared_ptr<cairo_surface_t> s) : surface_(std::move(s)) {}
  std::shared_ptr<cairo_surface_t> surface_;
  friend Picture strokeSegment(const Picture&, Size, Point, Point, double, std::optional<Color>);
  friend Picture rasterizeWindow(const Window&);
  friend Picture composePictures(const Picture&, const Picture&, Size);
};

// A new picture of |size| (clamped as for blank): |previous| drawn over the whole of it, then a
// segment from |from| to |to| with round caps, |width| points wide, in |color|, or, with no
// colour, erasing (the pixels under it become fully transparent). Points are clamped to the
// picture; a segment with a point that is not finite is not drawn.
Picture strokeSegment(const Picture& previous, Size size, Point from, Point to, double width,
                      std::optional<Color> color);

// |top| over |bottom|, both drawn over the whole of a new picture of |size|.
Picture composePictures(const Picture& bottom, const Picture& top, Size size);

// What a view draws beyond its frame's colour: the canvas its picture.
class PictureSource {
 public:
  virtual ~PictureSource() = default;
  virtual Picture shownPicture() const = 0;
};

// A finger on a view, as the platform delivers raw touches (points in the view's coordinates).
class TouchesReceiver {
 public:
  virtual ~TouchesReceiver() = default;
  virtual void touchesBegan(Point) {}
  virtual void touchesMoved(Point) {}
  virtual void touchesEnded(Point) {}
};

// The window's shown views, back to front, as frames filled with their background colours (and
// their pictures, for picture sources), over white; one pixel per point.
Picture rasterizeWindow(const Window& window);

}  // namespace ui
