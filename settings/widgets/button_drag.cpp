// Dragging and edge adsorbing of buttons.
#include "settings/widgets/button_drag.h"

#include "ui/view.h"

namespace UIButtonNMCategory {
namespace {

// The start of the current drag, shared by all buttons (one finger drags at a time).
ui::Point dragStart;

// The button's touch handling and its two flags, kept on the button as a recogniser.
class Handling : public ui::TouchGestureRecognizer {
 public:
  explicit Handling(ui::Button& b)
      : ui::TouchGestureRecognizer([this](ui::Point p) { began(p); }, [this](ui::Point p) { moved(p); },
                                   [this](ui::Point p) { ended(p); }),
        button_(b) {}
  bool drag = false, adsorb = false;

 private:
  void began(ui::Point p) {
    button_.setHighlighted(true);
    moved_ = {};
    if (drag) dragStart = p;
  }
  // |p| is where the finger is in the button's place when the touch began; the finger's place in
  // the button as it is now takes the moves made so far off.
  void moved(ui::Point p) {
    button_.setHighlighted(false);
    if (!drag) return;
    ui::Point inButton{p.x - moved_.x, p.y - moved_.y};
    ui::Point d{inButton.x - dragStart.x, inButton.y - dragStart.y};
    ui::Point c = button_.center();
    button_.setCenter({c.x + d.x, c.y + d.y});
    moved_ = {moved_.x + d.x, moved_.y + d.y};
  }
  void ended(ui::Point) {
    auto keep = button_.self();
    if (button_.highlighted()) {
      button_.sendActionsForControlEvents(ui::ControlEvent::TouchUpInside);
      button_.setHighlighted(false);
    }
    ui::View* super = button_.superview();
    if (!adsorb || !super) return;
    const ui::Rect to = adsorbedFrame(button_.frame(), super->bounds().size);
    ui::View::animate(0.125, [&] { button_.setFrame(to); });
  }
  ui::Button& button_;
  ui::Point moved_;
};

Handling* handlingOf(const ui::Button& b) {
  for (auto& g : b.gestureRecognizers())
    if (auto* h = dynamic_cast<Handling*>(g.get())) return h;
  return nullptr;
}

Handling& ensureHandling(ui::Button& b) {
  if (Handling* h = handlingOf(b)) return *h;
  auto h = std::make_shared<Handling>(b);
  b.addGestureRecognizer(h);
  return *h;
}

void dropIfOff(ui::Button& b) {
  if (Handling* h = handlingOf(b); h && !h->drag && !h->adsorb) b.removeGestureRecognizer(h);
}

}  // namespace

void setDragEnable(ui::Button& b, bool on) {
  if (on) ensureHandling(b).drag = true;
  else if (Handling* h = handlingOf(b)) h->drag = false;
  dropIfOff(b);
}

bool isDragEnable(const ui::Button& b) {
  Handling* h = handlingOf(b);
  return h && h->drag;
}

void setAdsorbEnable(ui::Button& b, bool on) {
  if (on) ensureHandling(b).adsorb = true;
  else if (Handling* h = handlingOf(b)) h->adsorb = false;
  dropIfOff(b);
}

bool isAdsorbEnable(const ui::Button& b) {
  Handling* h = handlingOf(b);
  return h && h->adsorb;
}

ui::Rect adsorbedFrame(ui::Rect f, ui::Size super) {
  const double W = super.width, H = super.height, w = f.width(), h = f.height();
  const double L = f.x(), R = W - f.x() - w, T = f.y(), B = H - f.y() - h;
  double x = f.x(), y = f.y();
  auto nearEdgeX = [&] {
    if (L < R && L < 5) x = 5;
    else if (L >= R && R < 5) x = W - w - 5;
  };
  if (T < 60) {
    y = 69;
    nearEdgeX();
  } else if (B < 60) {
    y = H - h - 5;
    nearEdgeX();
  } else {
    x = L < R ? 5 : W - w - 5;
  }
  return ui::Rect(x, y, w, h);
}

}  // namespace UIButtonNMCategory
