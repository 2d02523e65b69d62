// The eraser strip.
#include "messaging/xd_eraser_view.h"

XDEraserView::XDEraserView(ui::Rect frame) : ui::View(frame) {
  setBackgroundColor(ui::Color::rgb(1.0, 0.856, 0.514));
  addButtons();
}

// Creates the button on first use and keeps it in |slot|, so later calls return the same object
// with its one tap action. Columns are a seventh of the strip: at a width of 350, column 3 starts
// at 150 and is 50 wide.
std::shared_ptr<ui::Button> XDEraserView::button(std::shared_ptr<ui::Button>& slot, int column, const char* image,
                                                 long width) {
  if (!slot) {
    const double W = frame().width();
    slot = std::make_shared<ui::Button>(ui::Rect(column * W / 7, 0, W / 7, 50));
    slot->setImage(ui::Image::named(image));
    slot->setAccessibilityIdentifier(std::string("eraser.") + image);
    slot->addTarget(ui::ControlEvent::TouchUpInside, [this, width](ui::Control&) {
      if (delegate_) delegate_(width);
    });
  }
  return slot;
}

// Columns 2 to 4 of the seven centre the three buttons in the strip.
ui::Button& XDEraserView::smallButton() { return *button(small_, 2, "xiaoyuan", 5); }
ui::Button& XDEraserView::normalButton() { return *button(normal_, 3, "zhongyuan", 25); }
ui::Button& XDEraserView::bigButton() { return *button(big_, 4, "dayuan", 50); }

void XDEraserView::addButtons() {
  addSubview(smallButton().self());
  addSubview(normalButton().self());
  addSubview(bigButton().self());
}
