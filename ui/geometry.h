// Plain value types of the view model: points, sizes, rectangles, colours, fonts and images.
#pragma once

#include <algorithm>
#include <string>

namespace ui {

struct Point {
  double x = 0, y = 0;
  bool operator==(const Point&) const = default;
};

struct Size {
  double width = 0, height = 0;
  bool operator==(const Size&) const = default;
};

// A rectangle in points; origin top-left, y grows downward.
struct Rect {
  Point origin;
  Size size;
  Rect() = default;
  Rect(double x, double y, double w, double h) : origin{x, y}, size{w, h} {}
  double x() const { return origin.x; }
  double y() const { return origin.y; }
  double width() const { return size.width; }
  double height() const { return size.height; }
  double minX() const { return origin.x; }
  double minY() const { return origin.y; }
  double maxX() const { return origin.x + size.width; }
  double maxY() const { return origin.y + size.height; }
  double midX() const { return origin.x + size.width / 2; }
  double midY() const { return origin.y + size.height / 2; }
  bool isEmpty() const { return size.width <= 0 || size.height <= 0; }
  bool contains(Point p) const { return p.x >= minX() && p.x < maxX() && p.y >= minY() && p.y < maxY(); }
  bool intersects(const Rect& o) const {
    return !isEmpty() && !o.isEmpty() && minX() < o.maxX() && o.minX() < maxX() && minY() < o.maxY() &&
           o.minY() < maxY();
  }
  bool operator==(const Rect&) const = default;
};

struct EdgeInsets {
  double top = 0, left = 0, bottom = 0, right = 0;
  bool operator==(const EdgeInsets&) const = default;
};

// An RGBA colour with components from 0 to 1.
struct Color {
  double red = 0, green = 0, blue = 0, alpha = 1;
  static Color rgb(double r, double g, double b, double a = 1) { return {r, g, b, a}; }
  // 8-bit components, as the screens' tables give them.
  static Color rgb255(int r, int g, int b, double a = 1) { return {r / 255.0, g / 255.0, b / 255.0, a}; }
  static Color white(double a = 1) { return {1, 1, 1, a}; }
  static Color black(double a = 1) { return {0, 0, 0, a}; }
  static Color clear() { return {0, 0, 0, 0}; }
  static Color redColor() { return {1, 0, 0, 1}; }
  static Color gray() { return {0.5, 0.5, 0.5, 1}; }
  static Color darkGray() { return {1.0 / 3, 1.0 / 3, 1.0 / 3, 1}; }
  static Color lightGray() { return {2.0 / 3, 2.0 / 3, 2.0 / 3, 1}; }
  Color withAlpha(double a) const { return {red, green, blue, a}; }
  bool operator==(const Color&) const = default;
};

struct Font {
  std::string name;  // empty: the system font
  double pointSize = 17;
  bool bold = false;
  static Font systemFont(double size) { return {"", size, false}; }
  static Font boldSystemFont(double size) { return {"", size, true}; }
  bool operator==(const Font&) const = default;
};

// An image by resource name (or file path). The model draws nothing, so the name and the size
// are all a screen or a test needs; an empty name is no image.
struct Image {
  std::string name;
  Size size;
  Image() = default;
  Image(std::string n, Size s = {}) : name(std::move(n)), size(s) {}
  static Image named(std::string n) { return Image(std::move(n)); }
  bool empty() const { return name.empty(); }
  bool operator==(const Image&) const = default;
};

enum class TextAlignment { Left, Center, Right, Justified, Natural };
enum class LineBreakMode { WordWrap, CharWrap, Clip, TruncateHead, TruncateTail, TruncateMiddle };
enum class ContentMode { ScaleToFill, ScaleAspectFit, ScaleAspectFill, Center, Top, Bottom, Left, Right };

}  // namespace ui
