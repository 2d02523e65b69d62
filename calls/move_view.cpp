/*
 * Lays four transparent arrows over a centre button and turns touches into calls on a weakly held
 * delegate. An arrow's press changes the centre's background before the delegate hears of it, and
 * a lift inside the arrow puts the plain one back. The accessors make each button on first use,
 * and the constructor calls them all through setupUI, so later calls return the same buttons.
 */
#include "calls/move_view.h"

#include <array>

namespace {

constexpr double kEdge = 40;  // an arrow's depth; its length is the pad's width less two of them

// A pad button: it takes a finger only while no other button of its pad holds one.
class PadButton : public ui::Button {
 public:
  explicit PadButton(MoveView& pad) : pad_(pad) {}
  // Refusing here keeps the touch from the base class, so a second finger cannot start another
  // direction while the first is held.
  bool touchDown() override {
    for (ui::Button* b : {&pad_.bigButton(), &pad_.upButton(), &pad_.downButton(), &pad_.leftButton(), &pad_.rightButton()}) {
      if (b != this && b->isTracking()) return false;
    }
    return ui::Button::touchDown();
  }

 private:
  MoveView& pad_;  // the pad owns its buttons
};

struct ArrowLook {
  const char* word;
  const char* pressed;  // the centre's background while the arrow is held
};
constexpr std::array<ArrowLook, 4> kArrows{{{"up", "ptz_up_sel"}, {"left", "ptz_left_sel"}, {"right", "ptz_right_sel"},
                                            {"down", "ptz_bottom_sel"}}};

const char* pressedImage(const std::string& word) {
  for (const auto& a : kArrows) {
    if (word == a.word) return a.pressed;
  }
  return "ptz_bg";
}

}  // namespace

MoveView::MoveView(ui::Rect frame) : ui::View(frame) {
  setAccessibilityIdentifier("moveView");
  setupUI();
}

void MoveView::setupUI() {
  const double w = frame().width(), h = frame().height();
  auto& big = bigButton();
  big.setFrame(ui::Rect(0, 0, w, h));
  addSubview(bigButton_);
  // On a 120 by 120 pad each arrow is 40 by 40: up at (40, 0), left at (0, 40), right at (80, 40),
  // down at (40, 80).
  upButton().setFrame(ui::Rect(kEdge, 0, w - 2 * kEdge, kEdge));
  leftButton().setFrame(ui::Rect(0, kEdge, kEdge, kEdge));
  rightButton().setFrame(ui::Rect(w - kEdge, kEdge, kEdge, kEdge));
  downButton().setFrame(ui::Rect(kEdge, h - kEdge, w - 2 * kEdge, kEdge));
  // The slots can be read directly because the accessors above have filled them. As children of
  // the centre, the arrows are clipped to its rounded bounds.
  for (auto* a : {&upButton_, &leftButton_, &rightButton_, &downButton_}) big.addSubview(*a);
}

ui::Button& MoveView::bigButton() {
  if (!bigButton_) {
    bigButton_ = std::make_shared<PadButton>(*this);
    bigButton_->setBackgroundImage(ui::Image("ptz_bg"));
    bigButton_->setAdjustsImageWhenHighlighted(false);
    bigButton_->setCornerRadius(50);
    bigButton_->setClipsToBounds(true);
    bigButton_->setAccessibilityIdentifier("ptzCentre");
    bigButton_->addTarget(ui::ControlEvent::TouchUpInside, [this](ui::Control&) {
      if (auto d = delegate()) d->stopMoveAction("stop");
    });
  }
  return *bigButton_;
}

// The slot is the member itself, so the handlers are added once, when it is still empty.
ui::Button& MoveView::arrow(std::shared_ptr<ui::Button>& slot, const char* word) {
  if (!slot) {
    slot = std::make_shared<PadButton>(*this);
    slot->setBackgroundColor(ui::Color::clear());
    std::string id = std::string("ptz") + word;
    // Needs a word starting with a lowercase letter: "up" gives "ptzup", then "ptzUp".
    id[3] = static_cast<char>(id[3] - 'a' + 'A');
    slot->setAccessibilityIdentifier(id);
    const std::string w = word;
    slot->addTarget(ui::ControlEvent::TouchDown, [this, w](ui::Control&) {
      bigButton().setBackgroundImage(ui::Image(pressedImage(w)));
      if (auto d = delegate()) d->keepMoveAction(w);
    });
    // Only a lift inside the arrow stops it: a finger that slid off sends nothing.
    slot->addTarget(ui::ControlEvent::TouchUpInside, [this, w](ui::Control&) {
      bigButton().setBackgroundImage(ui::Image("ptz_bg"));
      if (auto d = delegate()) d->stopMoveAction(w);
    });
  }
  return *slot;
}

ui::Button& MoveView::upButton() { return arrow(upButton_, "up"); }
ui::Button& MoveView::downButton() { return arrow(downButton_, "down"); }
ui::Button& MoveView::leftButton() { return arrow(leftButton_, "left"); }
ui::Button& MoveView::rightButton() { return arrow(rightButton_, "right"); }
