// The canvas, the colour bar and the doodle page.
#include "settings/widgets/canvas_views.h"

#include <cmath>

#include "photos/image_util.h"
#include "ui/gesture.h"
#include "ui/main_thread.h"
#include "ui/page_registry.h"

// Turns finger movement into drawing: each new touch point adds a segment that starts where the
// last one ended. The canvas holds the mode, colour and eraser width that decide how a segment is
// drawn, and the eraser buttons and the colour bar change them. The bar only reports a tap to its
// delegate, the doodle page, which passes the colour on to the canvas. The page keeps the photo
// apart from the strokes and merges the two when a saved picture is asked for.
quartView::quartView(ui::Rect frame) : ui::View(frame) {
  // Clear, so that a photo placed under the canvas shows through.
  setBackgroundColor(ui::Color::clear());
  // The finger's touches reach the canvas as they reach any view that takes raw touches.
  addGestureRecognizer(std::make_shared<ui::TouchGestureRecognizer>([this](ui::Point p) { touchesBegan(p); },
                                                                    [this](ui::Point p) { touchesMoved(p); },
                                                                    [this](ui::Point p) { touchesEnded(p); }));
}

// Leaves the picture and the eraser width as they are, so strokes already drawn stay visible.
void quartView::initialize() {
  previousPoint_ = {0, 0};
  currentPoint_ = {0, 0};
  drawingMode_ = 0;
  selectedColor_ = ui::Color::redColor();
}

namespace {
// Tested before a point is stored, since a NaN kept as the previous point would carry over into
// the next segment.
bool finite(ui::Point p) { return std::isfinite(p.x) && std::isfinite(p.y); }
}  // namespace

void quartView::touchesBegan(ui::Point p) {
  UI_ASSERT_MAIN_THREAD();
  if (finite(p)) previousPoint_ = p;
}

void quartView::touchesMoved(ui::Point p) { drawTo(p); }
// Lifting the finger draws as well, so a tap without any movement still asks for a segment from
// the point to itself.
void quartView::touchesEnded(ui::Point p) { drawTo(p); }

void quartView::drawTo(ui::Point p) {
  UI_ASSERT_MAIN_THREAD();
  if (!finite(p)) return;
  currentPoint_ = p;
  // In mode 0 the current point follows the finger, while the previous point stays where the touch
  // began.
  if (drawingMode_ == 0) return;
  const ui::Size size{bounds().width(), bounds().height()};
  if (drawingMode_ == 1) {
    viewImage_ = ui::strokeSegment(viewImage_, size, previousPoint_, currentPoint_, kPenWidth,
                                   selectedColor_.value_or(ui::Color::black()));
  } else {
    // Passing no colour is what makes the segment erase. The width is 0 until setSize is called,
    // so an erasing mode needs a size set along with it.
    viewImage_ = ui::strokeSegment(viewImage_, size, previousPoint_, currentPoint_, static_cast<double>(size_),
                                   std::nullopt);
  }
  // The end of this segment starts the next: touches at (0, 0), (10, 0) and (10, 5) give one
  // segment to (10, 0) and another from there to (10, 5).
  previousPoint_ = currentPoint_;
}

std::vector<std::string> quartView::stateWords() const {
  std::vector<std::string> words;
  words.push_back(drawingMode_ == 0 ? "idle" : drawingMode_ == 1 ? "pen" : "eraser " + std::to_string(size_));
  if (viewImage_) words.push_back("drawn");
  return words;
}

const std::vector<ui::Color>& ColorView::colorArray() {
  // The constructor pairs this list with colorNames by index and reads nine of each, so a change
  // here has to be made in both lists and in that count.
  static const std::vector<ui::Color> colors = {
      ui::Color::black(),        ui::Color::rgb(1, 0, 0),     ui::Color::rgb(0, 0, 1),
      ui::Color::rgb(0, 1, 0),   ui::Color::rgb(1, 1, 0),     ui::Color::rgb(1, 0.5, 0),
      ui::Color::rgb(0.5, 0.5, 0.5), ui::Color::rgb(0.5, 0, 0.5), ui::Color::rgb(0.6, 0.4, 0.2),
  };
  return colors;
}

const std::vector<std::string>& ColorView::colorNames() {
  static const std::vector<std::string> names = {"black",  "red",  "blue",   "green", "yellow",
                                                 "orange", "grey", "purple", "brown"};
  return names;
}

ColorView::ColorView(ui::Rect frame) : ui::View(frame) {
  setBackgroundColor(ui::Color::rgb(1, 0.856, 0.514));
  // In a bar 375 points wide each button gets about 41.7, and the fourth starts at 125.
  const double w = frame.width() / 9;
  for (size_t i = 0; i < 9; ++i) {
    auto b = std::make_shared<ui::Button>(ui::Rect(static_cast<double>(i) * w, 0, w, 50));
    b->setBackgroundColor(colorArray()[i]);
    b->setAccessibilityIdentifier("color." + colorNames()[i]);
    // The button stores this handler, so capturing the shared pointer would make the button own
    // itself and never be freed.
    ui::Button* raw = b.get();
    b->addTarget(ui::ControlEvent::TouchUpInside, [this, raw](ui::Control&) {
      // Read at the tap, so a delegate set after construction is used and a null one is skipped.
      if (delegate_) delegate_->didClickSelectedColorBtn(*raw);
    });
    addSubview(b);
    // Overwritten on each pass, so it ends up holding the last button, brown.
    colorBtn_ = b;
  }
}

DoodlePage::DoodlePage(std::filesystem::path picture) : picturePath_(std::move(picture)) { setTitle("Doodle"); }

void DoodlePage::loadView() {
  ui::ViewController::loadView();
  auto root = view();
  const ui::Rect b = root->bounds();
  root->setBackgroundColor(ui::Color::white());
  if (!picturePath_.empty()) {
    // The picture as the editors show it: stretched over the page, under the canvas.
    DQImage photo = DQImage::imageWithContentsOfFile(picturePath_);
    // A file that cannot be read leaves picture_ empty and adds no image view, and the page still
    // gets its canvas.
    if (photo) {
      // Decoded by libvips, copied into a Cairo picture for saving with the canvas.
      picture_ = ui::Picture::fromRgba(photo.pixelWidth(), photo.pixelHeight(),
                                       [&](int x, int y) { return photo.pixelAt(x, y); });
      auto shown = std::make_shared<ui::ImageView>(ui::Rect(0, 0, b.width(), b.height()));
      shown->setImage(ui::Image(picturePath_.filename().string(), ui::Size{photo.size().width, photo.size().height}));
      shown->setAccessibilityIdentifier("picture");
      root->addSubview(shown);
    }
  }
  canvas_ = std::make_shared<quartView>(ui::Rect(0, 0, b.width(), b.height()));
  canvas_->setAccessibilityIdentifier("canvas");
  canvas_->setDrawingMode(1);
  // Added between the photo and the buttons: later subviews lie on top, so strokes cover the photo
  // and the buttons stay within reach.
  root->addSubview(canvas_);
  int i = 0;
  for (int width : {5, 25, 50}) {
    // The buttons start at x = 10, 70 and 130, with 10 points between them and 10 between their
    // lower edge and the colour bar.
    auto e = std::make_shared<ui::Button>(ui::Rect(10 + 60.0 * i++, b.height() - 90, 50, 30));
    e->setTitle("eraser " + std::to_string(width));
    e->setAccessibilityIdentifier("eraser" + std::to_string(width));
    e->addTarget(ui::ControlEvent::TouchUpInside, [this, width](ui::Control&) {
      canvas_->setDrawingMode(2);
      canvas_->setSize(width);
    });
    root->addSubview(e);
  }
  colors_ = std::make_shared<ColorView>(ui::Rect(0, b.height() - 50, b.width(), 50));
  colors_->setDelegate(this);
  root->addSubview(colors_);
}

void DoodlePage::didClickSelectedColorBtn(ui::Button& button) {
  // Picking a colour also ends erasing, as the eraser buttons leave the canvas in mode 2.
  canvas_->setDrawingMode(1);
  canvas_->setSelectedColor(button.backgroundColor());
}

ui::Picture DoodlePage::savedPicture() const {
  // The canvas is made in loadView, so a page that has not loaded yet returns an empty picture.
  if (!canvas_) return {};
  const ui::Size size{canvas_->bounds().width(), canvas_->bounds().height()};
  return ui::composePictures(picture_, canvas_->viewImage(), size);
}

void registerCanvasPages() {
  ui::PageRegistry::add("DoodlePage", [](const std::vector<std::string>& args) -> ui::ViewControllerPtr {
    if (args.size() > 1) return nullptr;
    // The file is decoded here just to refuse an unreadable one with null; loadView reads it again
    // for display.
    if (!args.empty() && !DQImage::imageWithContentsOfFile(args[0])) return nullptr;
    return std::make_shared<DoodlePage>(args.empty() ? std::filesystem::path() : std::filesystem::path(args[0]));
  });
}
