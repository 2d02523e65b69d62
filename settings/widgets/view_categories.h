// Small helpers that screens of several subsystems share: frame accessors of views, button
// layouts of an image with a title, bar button builders, image scaling, a safe array lookup, a
// scroll view that lets buttons start a scroll, the photo grid's cell and a file splitter.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "ui/collection_view.h"
#include "ui/controls.h"
#include "ui/scroll_view.h"
#include "ui/view_controller.h"

// Frame accessors: each setter changes one value and keeps the others.
namespace UIViewFrame {
double top(const ui::View& v);
void setTop(ui::View& v, double top);
double left(const ui::View& v);
void setLeft(ui::View& v, double left);
// x + width; the setter moves x.
double right(const ui::View& v);
void setRight(ui::View& v, double right);
// y + height; the setter moves y.
double bottom(const ui::View& v);
void setBottom(ui::View& v, double bottom);
double width(const ui::View& v);
void setWidth(ui::View& v, double width);
double height(const ui::View& v);
void setHeight(ui::View& v, double height);
double x(const ui::View& v);
void setX(ui::View& v, double x);
double y(const ui::View& v);
void setY(ui::View& v, double y);
double centerX(const ui::View& v);
void setCenterX(ui::View& v, double x);
double centerY(const ui::View& v);
void setCenterY(ui::View& v, double y);
ui::Size size(const ui::View& v);
void setSize(ui::View& v, ui::Size s);
ui::Point origin(const ui::View& v);
void setOrigin(ui::View& v, ui::Point p);
}  // namespace UIViewFrame

// Image-and-title layouts of buttons (title in the system font of size 12, white, clear).
namespace XDUIButtonImageWithLable {
// Image left, title right, both raised 8 points.
void setLeftImageWithRightTitleForState(ui::Button& b, const ui::Image& image, const std::string& title,
                                        unsigned state = ui::ControlStateNormal);
// Image above, title below it.
void setUpImageWithDownTitleForState(ui::Button& b, const ui::Image& image, const std::string& title,
                                     unsigned state = ui::ControlStateNormal);
}  // namespace XDUIButtonImageWithLable

// Bar button items whose custom view is a plain button calling |action| on touch-up-inside.
namespace UIBarButtonItemExtension {
ui::BarButtonItemPtr itemWithImageNameHighImageName(const std::string& image, const std::string& highImage,
                                                   std::function<void()> action);
ui::BarButtonItemPtr itemWithTitleTitleColorHighTitleColor(const std::string& title, ui::Color color, ui::Color high,
                                                           std::function<void()> action);
ui::BarButtonItemPtr itemWithImageAndTitleTitleColorHighTitleColor(const std::string& title, ui::Color color,
                                                                   ui::Color high, std::function<void()> action);
}  // namespace UIBarButtonItemExtension

namespace UIImageScaleImage {
// |image| scaled to |targetWidth| with its aspect kept; none (and "scale image fail" logged) when
// the image has no size or the width is not above 0.
std::optional<ui::Image> imageCompressForWidthTargetWidth(const ui::Image& image, double targetWidth);
}  // namespace UIImageScaleImage

namespace NSArrayDDKit {
// The element at |index|, or none when the index is not below the count or the element is null.
std::optional<nlohmann::json> ddObjectAtIndex(const nlohmann::json& array, size_t index);
}  // namespace NSArrayDDKit

// A scroll view in which a drag that begins on a button scrolls (the button's touch is
// cancelled); touches in other content views are not.
class RRCustomScrollView : public ui::ScrollView {
 public:
  using ui::ScrollView::ScrollView;
  virtual bool touchesShouldCancelInContentView(ui::View& view);
};

// The photo picker grid's cell: an image view over its whole bounds, cyan until a picture is set.
class PhotoCell : public ui::CollectionViewCell {
 public:
  explicit PhotoCell(ui::Rect frame = {}, std::string reuseIdentifier = "PhotoCell");
  ui::ImageView& imageView() { return *imageView_; }

 private:
  std::shared_ptr<ui::ImageView> imageView_;
};

class FileManager {
 public:
  // Writes |path| in chunks of |chunkSize| bytes to |path|.000, .001, …; the number of chunk
  // files written (0 for an empty or unreadable file, or a chunk size of 0).
  static int splitFileChunkSize(const std::string& path, size_t chunkSize);
};
