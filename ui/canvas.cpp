// Pictures, strokes and the window raster on Cairo image surfaces.
#include "ui/canvas.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <functional>

#include "ui/view.h"
#include "ui/window.h"

namespace ui {

namespace {

// Makes and combines pictures held in Cairo ARGB32 surfaces, whose colours are premultiplied by
// alpha. Drawing goes to a new surface made here, so the input pictures keep their pixels, and the
// result is wrapped in a Picture that shares ownership of the surface. A size that gives no
// surface yields an empty picture, or the previous one when stroking. Code that touches pixels
// directly flushes the surface first, so that pending drawing has landed in memory.
std::shared_ptr<cairo_surface_t> newSurface(double width, double height) {
  // Sides are cut to whole pixels and limited to kMaxSide: 320.7 becomes 320, while a negative,
  // infinite or NaN side becomes 0 and so gives no surface.
  auto side = [](double v) { return std::isfinite(v) ? std::clamp(static_cast<int>(std::floor(v)), 0, Picture::kMaxSide) : 0; };
  const int w = side(width), h = side(height);
  if (w == 0 || h == 0) return nullptr;
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
  if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) {
    // Cairo reports failure through an error surface, not a null pointer, and that object is
    // released like any other.
    cairo_surface_destroy(s);
    return nullptr;
  }
  return std::shared_ptr<cairo_surface_t>(s, cairo_surface_destroy);
}

struct ContextFree {
  void operator()(cairo_t* c) const { cairo_destroy(c); }
};
using Context = std::unique_ptr<cairo_t, ContextFree>;

// Draws |picture| stretched over the whole of |cr|'s w × h.
void paintWhole(cairo_t* cr, const Picture& picture, int w, int h) {
  if (picture.empty()) return;
  cairo_save(cr);
  // A picture 100 wide on a target 200 wide gets a scale of 2. The save and restore around it let
  // the caller go on drawing in unscaled pixels.
  cairo_scale(cr, static_cast<double>(w) / picture.width(), static_cast<double>(h) / picture.height());
  cairo_set_source_surface(cr, picture.surface(), 0, 0);
  cairo_paint(cr);
  cairo_restore(cr);
}

Point clamped(Point p, int w, int h) { return {std::clamp(p.x, 0.0, double(w)), std::clamp(p.y, 0.0, double(h))}; }

}  // namespace

Picture Picture::blank(double width, double height) { return Picture(newSurface(width, height)); }

Picture Picture::fromRgba(int width, int height, const std::function<uint32_t(int x, int y)>& rgbaAt) {
  // Too large a size is refused here because newSurface() would shrink it, and the loops below
  // would then write past the smaller surface.
  if (width < 1 || height < 1 || width > kMaxSide || height > kMaxSide) return {};
  auto surface = newSurface(width, height);
  if (!surface) return {};
  cairo_surface_flush(surface.get());
  unsigned char* data = cairo_image_surface_get_data(surface.get());
  const int stride = cairo_image_surface_get_stride(surface.get());
  for (int y = 0; y < height; ++y) {
    // The stride counts bytes and may be more than width * 4, so rows are found through it.
    auto* row = reinterpret_cast<uint32_t*>(data + static_cast<size_t>(y) * stride);
    for (int x = 0; x < width; ++x) {
      const uint32_t v = rgbaAt(x, y);
      const uint32_t a = v & 0xFF;
      // Premultiplies with rounding to the nearest value: 200 at alpha 128 gives (25600 + 127) /
      // 255 = 100.
      auto pre = [a](uint32_t c) { return (c * a + 127) / 255; };
      // Moves alpha from the lowest byte to the highest: opaque red 0xFF0000FF is stored as
      // 0xFFFF0000.
      row[x] = (a << 24) | (pre((v >> 24) & 0xFF) << 16) | (pre((v >> 16) & 0xFF) << 8) | pre((v >> 8) & 0xFF);
    }
  }
  // Tells Cairo that the pixels were changed behind its back, so that it drops anything it had
  // cached for them.
  cairo_surface_mark_dirty(surface.get());
  return Picture(std::move(surface));
}

int Picture::width() const { return surface_ ? cairo_image_surface_get_width(surface_.get()) : 0; }
int Picture::height() const { return surface_ ? cairo_image_surface_get_height(surface_.get()) : 0; }

uint32_t Picture::argbAt(int x, int y) const {
  // A point outside the picture reads as 0, the same as a fully transparent pixel. Colours come
  // back premultiplied, as stored.
  if (!surface_ || x < 0 || y < 0 || x >= width() || y >= height()) return 0;
  cairo_surface_flush(surface_.get());
  const unsigned char* data = cairo_image_surface_get_data(surface_.get());
  const int stride = cairo_image_surface_get_stride(surface_.get());
  return *reinterpret_cast<const uint32_t*>(data + static_cast<size_t>(y) * stride + static_cast<size_t>(x) * 4);
}

// The premultiplied colours are copied unchanged and the fourth byte set to 255, which looks like
// the picture laid over black: white at alpha 128 comes out as grey 128.
std::vector<uint8_t> Picture::opaqueRgbx() const {
  if (!surface_) return {};
  cairo_surface_flush(surface_.get());
  const int w = width(), h = height();
  const unsigned char* data = cairo_image_surface_get_data(surface_.get());
  const int stride = cairo_image_surface_get_stride(surface_.get());
  std::vector<uint8_t> out(static_cast<size_t>(w) * static_cast<size_t>(h) * 4);
  uint8_t* px = out.data();
  for (int y = 0; y < h; ++y) {
    const auto* row = reinterpret_cast<const uint32_t*>(data + static_cast<size_t>(y) * stride);
    for (int x = 0; x < w; ++x, px += 4) {
      const uint32_t argb = row[x];
      px[0] = static_cast<uint8_t>(argb >> 16);
      px[1] = static_cast<uint8_t>(argb >> 8);
      px[2] = static_cast<uint8_t>(argb);
      px[3] = 255;
    }
  }
  return out;
}

std::optional<std::string> Picture::pngData() const {
  if (!surface_) return std::nullopt;
  std::string out;
  // Cairo takes a plain function pointer, so the lambda captures nothing and reaches the output
  // string through the closure argument.
  auto write = [](void* closure, const unsigned char* data, unsigned int length) -> cairo_status_t {
    static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
    return CAIRO_STATUS_SUCCESS;
  };
  if (cairo_surface_write_to_png_stream(surface_.get(), write, &out) != CAIRO_STATUS_SUCCESS) return std::nullopt;
  return out;
}

Picture strokeSegment(const Picture& previous, Size size, Point from, Point to, double width,
                      std::optional<Color> color) {
  auto surface = newSurface(size.width, size.height);
  if (!surface) return previous;
  const int w = cairo_image_surface_get_width(surface.get()), h = cairo_image_surface_get_height(surface.get());
  Context cr(cairo_create(surface.get()));
  paintWhole(cr.get(), previous, w, h);
  // With a coordinate that is not finite or a width of 0 or less, no line is drawn and the result
  // is the previous picture stretched to the new size.
  const bool finite = std::isfinite(from.x) && std::isfinite(from.y) && std::isfinite(to.x) && std::isfinite(to.y) &&
                      std::isfinite(width) && width > 0;
  if (finite) {
    from = clamped(from, w, h);
    to = clamped(to, w, h);
    // Round caps also let a segment whose two ends are equal draw a dot, so a single touch leaves
    // a mark.
    cairo_set_line_cap(cr.get(), CAIRO_LINE_CAP_ROUND);
    cairo_set_line_width(cr.get(), std::min(width, double(Picture::kMaxSide)));
    if (color) {
      cairo_set_source_rgba(cr.get(), color->red, color->green, color->blue, color->alpha);
    } else {
      // No colour means erasing: CLEAR makes the pixels under the stroke transparent, whatever the
      // source is.
      cairo_set_operator(cr.get(), CAIRO_OPERATOR_CLEAR);
    }
    cairo_move_to(cr.get(), from.x, from.y);
    cairo_line_to(cr.get(), to.x, to.y);
    cairo_stroke(cr.get());
  }
  cr.reset();
  cairo_surface_flush(surface.get());
  return Picture(std::move(surface));
}

// Both pictures are stretched to the full size, and an empty one is skipped, so either layer may
// be missing.
Picture composePictures(const Picture& bottom, const Picture& top, Size size) {
  auto surface = newSurface(size.width, size.height);
  if (!surface) return {};
  const int w = cairo_image_surface_get_width(surface.get()), h = cairo_image_surface_get_height(surface.get());
  Context cr(cairo_create(surface.get()));
  paintWhole(cr.get(), bottom, w, h);
  paintWhole(cr.get(), top, w, h);
  cr.reset();
  cairo_surface_flush(surface.get());
  return Picture(std::move(surface));
}

// Starts from opaque white and paints the window's subviews in window coordinates. Nothing is
// clipped to a parent, so a subview reaching beyond its parent's frame is drawn in full.
Picture rasterizeWindow(const Window& window) {
  auto surface = newSurface(window.frame().width(), window.frame().height());
  if (!surface) return {};
  Context cr(cairo_create(surface.get()));
  cairo_set_source_rgb(cr.get(), 1, 1, 1);
  cairo_paint(cr.get());
  // Back to front: a view, then its subviews in order; alpha multiplies down the tree.
  std::function<void(const View&, Point, double)> draw = [&](const View& v, Point origin, double alpha) {
    // Returning here skips the subviews too, so a hidden or nearly clear view takes its whole
    // subtree with it.
    if (v.hidden() || v.presentationAlpha() <= 0.01) return;
    // A view at 0.5 inside another at 0.5 is painted at 0.25.
    alpha *= v.presentationAlpha();
    const Rect f(origin.x + v.frame().x(), origin.y + v.frame().y(), v.frame().width(), v.frame().height());
    if (auto c = v.backgroundColor(); c && c->alpha > 0) {
      cairo_set_source_rgba(cr.get(), c->red, c->green, c->blue, c->alpha * alpha);
      cairo_rectangle(cr.get(), f.x(), f.y(), f.width(), f.height());
      cairo_fill(cr.get());
    }
    if (auto* source = dynamic_cast<const PictureSource*>(&v)) {
      Picture p = source->shownPicture();
      // An empty side would make a scale of 0, which puts the Cairo context into an error state
      // and stops the drawing that follows.
      if (!p.empty() && f.width() > 0 && f.height() > 0) {
        cairo_save(cr.get());
        cairo_translate(cr.get(), f.x(), f.y());
        cairo_scale(cr.get(), f.width() / p.width(), f.height() / p.height());
        cairo_set_source_surface(cr.get(), p.surface(), 0, 0);
        cairo_paint_with_alpha(cr.get(), alpha);
        cairo_restore(cr.get());
      }
    }
    // Subviews sit in the bounds' coordinates (the origin is the scroll offset).
    const Point inner{f.x() - v.bounds().x(), f.y() - v.bounds().y()};
    // With a parent at y 64 scrolled by 100, the inner origin is -36 and a subview at y 120 lands
    // at 84.
    for (const auto& s : v.subviews()) draw(*s, inner, alpha);
  };
  for (const auto& s : window.subviews()) draw(*s, Point{0, 0}, 1);
  cr.reset();
  cairo_surface_flush(surface.get());
  return Picture(std::move(surface));
}

}  // namespace ui
