// Frame accessors, button layouts, bar button builders and the other shared helpers.
#include "settings/widgets/view_categories.h"

#include <cstdio>
#include <fstream>
#include <iterator>

#include "platform/log.h"
#include "ui/text_metrics.h"

namespace UIViewFrame {
namespace {
// Holds small stateless helpers that place views, style buttons, build bar button items, scale
// image sizes, look up array elements and split files. The edge and size setters go through one
// function that copies the frame, lets the caller edit the copy and sets it back whole, so the
// view sees a single frame change. The bar button builders likewise prepare a button and hand it
// to one shared function that attaches the action. Bad input to the scaling, look-up and splitting
// helpers gives an empty result or 0 rather than an exception.
void change(ui::View& v, const std::function<void(ui::Rect&)>& fn) {
  ui::Rect f = v.frame();
  fn(f);
  v.setFrame(f);
}
}  // namespace

double top(const ui::View& v) { return v.frame().y(); }
void setTop(ui::View& v, double top) { change(v, [&](ui::Rect& f) { f.origin.y = top; }); }
double left(const ui::View& v) { return v.frame().x(); }
void setLeft(ui::View& v, double left) { change(v, [&](ui::Rect& f) { f.origin.x = left; }); }
double right(const ui::View& v) { return v.frame().maxX(); }
// Works from the present width: with a width of 100, a right edge of 300 gives x = 200.
void setRight(ui::View& v, double right) { change(v, [&](ui::Rect& f) { f.origin.x = right - f.width(); }); }
double bottom(const ui::View& v) { return v.frame().maxY(); }
void setBottom(ui::View& v, double bottom) { change(v, [&](ui::Rect& f) { f.origin.y = bottom - f.height(); }); }
double width(const ui::View& v) { return v.frame().width(); }
// The left edge stays, so the right edge moves. To set both width and right edge, set the width
// first, since setRight uses the width it finds.
void setWidth(ui::View& v, double width) { change(v, [&](ui::Rect& f) { f.size.width = width; }); }
double height(const ui::View& v) { return v.frame().height(); }
void setHeight(ui::View& v, double height) { change(v, [&](ui::Rect& f) { f.size.height = height; }); }
double x(const ui::View& v) { return left(v); }
void setX(ui::View& v, double x) { setLeft(v, x); }
double y(const ui::View& v) { return top(v); }
void setY(ui::View& v, double y) { setTop(v, y); }
double centerX(const ui::View& v) { return v.center().x; }
// Goes through the view's centre instead of its frame, passing the other coordinate back
// unchanged.
void setCenterX(ui::View& v, double x) { v.setCenter({x, v.center().y}); }
double centerY(const ui::View& v) { return v.center().y; }
void setCenterY(ui::View& v, double y) { v.setCenter({v.center().x, y}); }
ui::Size size(const ui::View& v) { return v.frame().size; }
void setSize(ui::View& v, ui::Size s) { change(v, [&](ui::Rect& f) { f.size = s; }); }
ui::Point origin(const ui::View& v) { return v.frame().origin; }
void setOrigin(ui::View& v, ui::Point p) { change(v, [&](ui::Rect& f) { f.origin = p; }); }
}  // namespace UIViewFrame

namespace XDUIButtonImageWithLable {
namespace {
// Used both for the label's font and for measuring the title; if the two differed, the offsets
// computed from the title's width would no longer fit the text.
constexpr double kTitleSize = 12;
// Takes no state: laying out a button for one state restyles the label that its other states
// share.
void titleLooks(ui::Button& b) {
  b.titleLabel().setBackgroundColor(ui::Color::clear());
  b.titleLabel().setFont(ui::Font::systemFont(kTitleSize));
  b.setTitleColor(ui::Color::white());
}
}  // namespace

void setLeftImageWithRightTitleForState(ui::Button& b, const ui::Image& image, const std::string& title, unsigned state) {
  b.setContentMode(ui::ContentMode::Center);
  b.titleLabel().setContentMode(ui::ContentMode::Center);
  b.setImageEdgeInsets({-8, 0, 0, 0});
  titleLooks(b);
  b.setTitleEdgeInsets({-8, 0, 0, 0});
  b.setImage(image, state);
  b.setTitle(title, state);
}

// Insets belong to the whole button, not to |state|, so the last call's image and title set the
// offsets for every state.
void setUpImageWithDownTitleForState(ui::Button& b, const ui::Image& image, const std::string& title, unsigned state) {
  const double t = ui::TextMetrics::widthOfText(title, kTitleSize);
  const double w = image.size.width;
  // Side by side, image and title each sit off centre by the other's width. Negative insets cancel
  // that: with an image 24 wide and a title 36 wide, the image gets -36 on its right and the title
  // -24 on its left, so both centre on the same line.
  b.setImageEdgeInsets({-8, 0, 0, -t});
  titleLooks(b);
  b.setTitleEdgeInsets({30, -w, 0, 0});
  b.setImage(image, state);
  b.setTitle(title, state);
}
}  // namespace XDUIButtonImageWithLable

namespace UIBarButtonItemExtension {
namespace {
ui::BarButtonItemPtr itemWith(std::shared_ptr<ui::Button> b, std::function<void()> action) {
  b->addTarget(ui::ControlEvent::TouchUpInside, [action = std::move(action)](ui::Control&) {
    // Calling an empty std::function throws, so a button built without an action must do nothing
    // here.
    if (action) action();
  });
  return std::make_shared<ui::BarButtonItem>(b);
}
// Leaves the frame to the caller. The font size of 15 has to agree with the size used to measure
// the title in itemWithTitleTitleColorHighTitleColor.
std::shared_ptr<ui::Button> titled(const std::string& title, ui::Color color, ui::Color high) {
  auto b = std::make_shared<ui::Button>();
  b->setTitle(title);
  b->setTitleColor(color);
  b->setTitleColor(high, ui::ControlStateHighlighted);
  b->setTitleColor(ui::Color::lightGray(), ui::ControlStateDisabled);
  b->titleLabel().setFont(ui::Font::systemFont(15));
  return b;
}
}  // namespace

ui::BarButtonItemPtr itemWithImageNameHighImageName(const std::string& image, const std::string& highImage,
                                                   std::function<void()> action) {
  auto b = std::make_shared<ui::Button>();
  b->setBackgroundImage(ui::Image::named(image));
  b->setBackgroundImage(ui::Image::named(highImage), ui::ControlStateHighlighted);
  // The size is read back from the button, so the background has to be set before this. The
  // highlighted image has no say in it.
  b->setFrame(ui::Rect(0, 0, b->currentBackgroundImage().size.width, b->currentBackgroundImage().size.height));
  return itemWith(b, std::move(action));
}

ui::BarButtonItemPtr itemWithTitleTitleColorHighTitleColor(const std::string& title, ui::Color color, ui::Color high,
                                                           std::function<void()> action) {
  auto b = titled(title, color, high);
  auto s = ui::TextMetrics::sizeOfText(title, 15, {});
  b->setFrame(ui::Rect(0, 0, s.width, s.height));
  return itemWith(b, std::move(action));
}

ui::BarButtonItemPtr itemWithImageAndTitleTitleColorHighTitleColor(const std::string& title, ui::Color color,
                                                                   ui::Color high, std::function<void()> action) {
  auto b = titled(title, color, high);
  b->setImage(ui::Image::named("common_icon_arrow"));
  // A fixed frame, whatever the title's length; aligning to the left keeps the arrow at the left
  // edge when the title is short.
  b->setFrame(ui::Rect(0, 0, 100, 40));
  b->setContentHorizontalAlignment(ui::ControlContentHorizontalAlignment::Left);
  return itemWith(b, std::move(action));
}
}  // namespace UIBarButtonItemExtension

namespace UIImageScaleImage {
std::optional<ui::Image> imageCompressForWidthTargetWidth(const ui::Image& image, double targetWidth) {
  const ui::Size s = image.size;
  // Written as !(x > 0) so that NaN is refused along with zero and negative values; this also
  // keeps the division below from dividing by zero.
  if (image.empty() || !(s.width > 0) || !(s.height > 0) || !(targetWidth > 0)) {
    ZLOGI("widgets") << "scale image fail";
    return std::nullopt;
  }
  // The result keeps the name and gets a new size: 400 x 300 at a target width of 200 becomes 200
  // x 150.
  return ui::Image(image.name, {targetWidth, targetWidth * s.height / s.width});
}
}  // namespace UIImageScaleImage

namespace NSArrayDDKit {
std::optional<nlohmann::json> ddObjectAtIndex(const nlohmann::json& array, size_t index) {
  // The order matters: size() also answers for objects and strings, and indexing a const array
  // past its end is undefined, so type and range are checked before the element is touched.
  if (!array.is_array() || index >= array.size() || array[index].is_null()) return std::nullopt;
  return array[index];
}
}  // namespace NSArrayDDKit

bool RRCustomScrollView::touchesShouldCancelInContentView(ui::View& view) {
  // The pointer form of the cast gives null for other views instead of throwing, and classes
  // derived from Button count as buttons.
  return dynamic_cast<ui::Button*>(&view) != nullptr;
}

// The image view starts at 0, 0 because a subview's frame is in the cell's own coordinates; only
// the size is taken from |frame|.
PhotoCell::PhotoCell(ui::Rect frame, std::string reuseIdentifier)
    : ui::CollectionViewCell(frame, std::move(reuseIdentifier)),
      imageView_(std::make_shared<ui::ImageView>(ui::Rect(0, 0, frame.width(), frame.height()))) {
  imageView_->setBackgroundColor(ui::Color::rgb(0, 1, 1));
  addSubview(imageView_);
}

// Reads the whole file into memory, then writes it piece by piece: 10 bytes in chunks of 4 give
// .000 and .001 with 4 bytes each, .002 with 2, and a result of 3.
int FileManager::splitFileChunkSize(const std::string& path, size_t chunkSize) {
  // With a chunk size of 0 the loop below would never advance.
  if (chunkSize == 0) return 0;
  std::ifstream in(path, std::ios::binary);
  if (!in) return 0;
  const std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (data.empty()) return 0;
  int n = 0;
  for (size_t at = 0; at < data.size(); at += chunkSize, ++n) {
    char ext[16];
    // Three digits are a minimum, so chunk 1000 gets ".1000"; the buffer has room for the largest
    // int.
    std::snprintf(ext, sizeof ext, ".%03d", n);
    const std::string name = path + ext;
    ZLOGI("widgets") << "newFileName == " << name;
    std::ofstream out(name, std::ios::binary | std::ios::trunc);
    out.write(data.data() + at, static_cast<std::streamsize>(std::min(chunkSize, data.size() - at)));
    if (!out) {
      ZLOGW("widgets") << "Error writing chunk #" << n;
      // If .002 cannot be opened, the result is 2, and .000 and .001 stay on disk.
      return n;
    }
  }
  return n;
}
