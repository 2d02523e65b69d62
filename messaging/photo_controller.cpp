// The photo doodle editor and the doodle bars.
#include "messaging/photo_controller.h"

#include "messaging/xd_eraser_view.h"
#include "photos/image_util.h"
#include "platform/device.h"
#include "store/preference.h"
#include "ui/page_registry.h"
#include "ui/shared_alerts.h"

// Shows a photo in a scroll view and lays a drawing canvas over it while editing, with the sliding
// bars that pick a pen colour or an eraser width. The page hands its callbacks to the bars; a tap
// on a tool raises the matching bar, and a choice there sets the canvas's mode and lowers the
// bars. The canvas and bars exist only between Edit and Done, so the handlers for a choice check
// for the canvas first.
DoodleBars DoodleBars::make(double width, double toolY, double barsY, const std::string& id, std::function<void()> onPen,
                            std::function<void()> onEraser, ColorViewDelegate* colourDelegate,
                            std::function<void(long)> onWidth) {
  DoodleBars b;
  b.tools = std::make_shared<ui::View>(ui::Rect(0, toolY, width, 50));
  b.tools->setBackgroundColor(ui::Color::white());
  b.tools->setAccessibilityIdentifier(id + "tools");
  // The identifier joins the prefix and the image name, so "photo." and "pen" give "photo.pen".
  auto button = [&](double x, const char* image, std::function<void()> action) {
    auto btn = std::make_shared<ui::Button>(ui::Rect(x, 0, 50, 50));
    btn->setImage(ui::Image::named(image));
    btn->setAccessibilityIdentifier(id + image);
    btn->addTarget(ui::ControlEvent::TouchUpInside, [action = std::move(action)](ui::Control&) { action(); });
    b.tools->addSubview(btn);
    return btn;
  };
  // Two 50-wide buttons leave three equal gaps: at width 400 the gap is 100, the pen starts at 100
  // and the eraser at 250, with 100 left after it.
  b.pen = button((width - 100) / 3, "pen", std::move(onPen));
  b.eraser = button(2 * (width - 100) / 3 + 50, "eraser", std::move(onEraser));
  b.colours = std::make_shared<ColorView>(ui::Rect(0, barsY, width, 50));
  b.colours->setDelegate(colourDelegate);
  b.widths = std::make_shared<XDEraserView>(ui::Rect(0, barsY, width, 50));
  b.widths->setDelegate(std::move(onWidth));
  return b;
}

void DoodleBars::moveTo(double toolY, double colourY, double widthY) const {
  auto move = [](ui::View* v, double y) {
    // A default-made DoodleBars has null bars, so moving it does nothing.
    if (!v) return;
    const ui::Rect f = v->frame();
    v->setFrame(ui::Rect(f.x(), y, f.width(), f.height()));
  };
  ui::View::animate(0.2, [&] {
    move(tools.get(), toolY);
    move(colours.get(), colourY);
    move(widths.get(), widthY);
  });
}

// On a screen 800 high, restY is 750 and hiddenY 800: the tools go to 700, the colours to 750 and
// the widths to 800.
void DoodleBars::showColours(double restY, double hiddenY) const { moveTo(restY - 50, restY, hiddenY); }
void DoodleBars::showWidths(double restY, double hiddenY) const { moveTo(restY - 50, hiddenY, restY); }

void DoodleBars::colourChosen(quartView& canvas, std::optional<ui::Color> colour, double restY, double hiddenY) const {
  canvas.setDrawingMode(1);
  canvas.setSelectedColor(colour);
  // The width bar is given its own present y and so stays put; only the tools and the colours
  // move.
  moveTo(restY, hiddenY, widths ? widths->frame().y() : hiddenY);
}

void DoodleBars::widthChosen(quartView& canvas, long size, double restY, double hiddenY) const {
  canvas.setDrawingMode(2);
  canvas.setSize(size);
  moveTo(restY, colours ? colours->frame().y() : hiddenY, hiddenY);
}

void DoodleBars::addTo(ui::View& canvas) const {
  canvas.addSubview(tools);
  canvas.addSubview(colours);
  canvas.addSubview(widths);
}

PhotoController::PhotoController() = default;

// Made on first use, like the two views below, so setPhoto can fill the image view whether or not
// viewDidLoad has run.
ui::View& PhotoController::blackView() {
  if (!blackView_) {
    const double W = Preference::screenWidth(), H = Preference::screenHeight();
    blackView_ = std::make_shared<ui::View>(ui::Rect(0, 0, platform::Device::isTablet() ? W - 310 : W, H));
    blackView_->setBackgroundColor(ui::Color::black());
  }
  return *blackView_;
}

// Takes its frame from blackView(), which creates that view if it is not there yet.
ui::ScrollView& PhotoController::scrollImage() {
  if (!scrollImage_) {
    scrollImage_ = std::make_shared<ui::ScrollView>(blackView().frame());
    scrollImage_->setBounces(true);
    scrollImage_->setUserInteractionEnabled(true);
    scrollImage_->setAccessibilityIdentifier("photo.scroll");
  }
  return *scrollImage_;
}

// Off a tablet the margins are 20 at the left, top and right and 84 at the bottom: at height 800
// the picture runs from 20 to 716.
ui::ImageView& PhotoController::imageView() {
  if (!imageView_) {
    const double W = Preference::screenWidth(), H = Preference::screenHeight();
    imageView_ = std::make_shared<ui::ImageView>(platform::Device::isTablet() ? ui::Rect(0, 0, W - 310, H)
                                                                              : ui::Rect(20, 20, W - 40, H - 104));
    imageView_->setAccessibilityIdentifier("photo.image");
  }
  return *imageView_;
}

void PhotoController::viewDidLoad() {
  view()->addSubview(blackView().self());
  blackView().addSubview(scrollImage().self());
  // The image view must be the scroll view's first subview, because viewForZoomingInScrollView
  // answers that one.
  scrollImage().addSubview(imageView().self());
  editBtn_ = std::make_shared<ui::Button>(ui::Rect(0, 0, 44, 44), ui::ButtonType::System);
  editBtn_->setTitle(ui::localizedText("Edit"));
  editBtn_->setAccessibilityIdentifier("photo.edit");
  editBtn_->addTarget(ui::ControlEvent::TouchUpInside, [this](ui::Control&) { didClickEditBtn(); });
  navigationItem().setRightBarButtonItem(std::make_shared<ui::BarButtonItem>(editBtn_));
}

void PhotoController::setPhoto(const std::filesystem::path& picture) {
  // Decoded here to learn the pixel size and whether the file is readable; an unreadable file
  // clears the picture shown.
  const DQImage photo = DQImage::imageWithContentsOfFile(picture);
  imageView().setImage(photo ? ui::Image(picture.string(), ui::Size{photo.size().width, photo.size().height}) : ui::Image());
}

void PhotoController::didClickEditBtn() {
  // The button's title is the only record of the mode, so both branches must set it to the same
  // localized texts that are compared here.
  if (editTitle() == ui::localizedText("Edit")) {
    editBtn_->setTitle(ui::localizedText("Done"));
    const ui::Rect b = view()->bounds();
    const double H = Preference::screenHeight();
    qur_ = std::make_shared<quartView>(ui::Rect(0, 0, b.width(), b.height()));
    qur_->setAccessibilityIdentifier("photo.canvas");
    qur_->setDrawingMode(1);
    // The tool bar along the bottom; the colour and width bars out of sight below it.
    bars_ = DoodleBars::make(
        b.width(), H - 50, H, "photo.", [this] { didClickColorbtn(); }, [this] { didClickEraserbtn(); }, this,
        [this](long size) { changeTheEraserSize(size); });
    // The bars are children of the canvas, so taking the canvas away on Done takes them off the
    // screen too.
    bars_.addTo(*qur_);
    view()->addSubview(qur_);
    view()->bringSubviewToFront(qur_.get());
  } else {
    // The drawing is not kept.
    editBtn_->setTitle(ui::localizedText("Edit"));
    if (qur_) qur_->removeFromSuperview();
    qur_.reset();
    bars_ = {};
  }
}

void PhotoController::didClickColorbtn() {
  const double H = Preference::screenHeight();
  bars_.showColours(H - 50, H);
}

void PhotoController::didClickEraserbtn() {
  const double H = Preference::screenHeight();
  bars_.showWidths(H - 50, H);
}

void PhotoController::didClickSelectedColorBtn(ui::Button& button) {
  const double H = Preference::screenHeight();
  if (qur_) bars_.colourChosen(*qur_, button.backgroundColor(), H - 50, H);
}

void PhotoController::changeTheEraserSize(long size) {
  const double H = Preference::screenHeight();
  if (qur_) bars_.widthChosen(*qur_, size, H - 50, H);
}

void registerPhotoControllerPages() {
  ui::PageRegistry::add("PhotoController", [](const std::vector<std::string>& args) -> ui::ViewControllerPtr {
    // Exactly one argument naming a readable picture is needed; otherwise no page is made.
    if (args.size() != 1 || !DQImage::imageWithContentsOfFile(args[0])) return nullptr;
    auto page = std::make_shared<PhotoController>();
    page->loadViewIfNeeded();
    page->setPhoto(args[0]);
    return page;
  });
}
