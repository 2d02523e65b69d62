// The call tab's flash button.
#include "paidcalls/xd_flash_button.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "platform/notification_center.h"

XDFlashButton::XDFlashButton(ui::Rect frame) : ui::View(frame) { commonInit(); }

void XDFlashButton::commonInit() {
  setBackgroundColor(ui::Color::gray());
  const ui::Rect all(0, 0, frame().width(), frame().height());
  photoView_ = std::make_shared<ui::ImageView>(all);
  textLabel_ = std::make_shared<ui::Label>(all);
  textLabel_->setFont(ui::Font{"Arial", 30, false});
  textLabel_->setTextColor(ui::Color::white());
  textLabel_->setTextAlignment(ui::TextAlignment::Center);
  textLabel_->setBackgroundColor(ui::Color::clear());
  addSubview(photoView_);
  addSubview(textLabel_);
  // The recogniser can be held outside the button through tap(), so its callback checks this weak
  // token before touching the button. The token goes away with the button and lock() then fails.
  std::weak_ptr<bool> alive = alive_;
  tap_ = std::make_shared<ui::TapGestureRecognizer>([this, alive](ui::GestureRecognizer& g) {
    if (auto a = alive.lock(); a && *a) didTap(g.locationInView());
  });
  addGestureRecognizer(tap_);
  flag_ = false;
  buttonType_ = 0;
  // Style 0 keeps the growing circle inside the button.
  setClipsToBounds(true);
}

void XDFlashButton::setText(const std::string& text) { textLabel_->setText(text); }
void XDFlashButton::setTextColor(ui::Color color) { textLabel_->setTextColor(color); }

// An absent value leaves the current text or colour as it is.
void XDFlashButton::setTextWithTextColor(const std::optional<std::string>& text, const std::optional<ui::Color>& color) {
  if (text) setText(*text);
  if (color) setTextColor(*color);
}

std::string XDFlashButton::text() const { return textLabel_->text(); }

bool XDFlashButton::tapAttached() const {
  return std::any_of(gestureRecognizers().begin(), gestureRecognizers().end(),
                     [this](const auto& g) { return g == tap_; });
}

void XDFlashButton::attachTap() {
  if (!tapAttached()) addGestureRecognizer(tap_);
}

// tap_ still owns the recogniser after the removal, so attachTap() can put the same one back.
void XDFlashButton::detachTap() { removeGestureRecognizer(tap_.get()); }

void XDFlashButton::didTap(ui::Point at) {
  platform::NotificationCenter::defaultCenter().post("removeGesture", nullptr, nlohmann::json{{"textOne", text()}});
  flag_ = true;
  detachTap();
  const double w = frame().width(), h = frame().height();
  // The radius is 20 at most, and less on a small button: 30 by 100 gives 15.
  radius_ = std::min(kMaxRadius, std::min(w, h) / 2);
  // The scale takes the circle past the button's longer side. At 300 by 250 it is 300 / 20 + 0.5 =
  // 15.5, which is a grown radius of 310.
  scale_ = std::max(w, h) / radius_ + 0.5;
  // A tap arriving by a direct call during a flash replaces the running circle.
  if (circle_) circle_->removeFromSuperview();
  circle_ = std::make_shared<ui::View>(ui::Rect(at.x - radius_, at.y - radius_, 2 * radius_, 2 * radius_));
  circle_->setAccessibilityIdentifier("flashCircle");
  circle_->setBackgroundColor(flashColor_.value_or(ui::Color::white()));
  circle_->setCornerRadius(radius_);
  circle_->setAlpha(1);
  circle_->setUserInteractionEnabled(false);
  addSubview(circle_);
  auto circle = circle_;
  const double scale = scale_;
  std::weak_ptr<bool> alive = alive_;
  ui::View::animateTransform(*circle, ui::View::Transform{scale, 0}, kFlashSeconds);
  ui::View::animateTimed(
      kFlashSeconds, [circle] { circle->setAlpha(0); },
      [this, alive, circle](bool finished) {
        // The token is tested first, since the button may be gone when the animation ends. The
        // comparison then ignores the end of a replaced flash, which would otherwise cut the new
        // one short and run the action early.
        if (auto a = alive.lock(); a && *a && circle_ == circle) animationDidStop(finished);
      });
}

void XDFlashButton::animationDidStop(bool) {
  if (!circle_) return;
  circle_->removeFromSuperview();
  // With circle_ cleared before the action runs, a second call for the same flash returns at the
  // top and the action runs once.
  circle_.reset();
  if (clickBlock_) {
    // The block may replace the page; the button is kept for the rest of this step.
    auto keep = self();
    // A copy is called, so the block may set another click block without destroying the function
    // that is running.
    auto block = clickBlock_;
    block();
    if (flag_) attachTap();
  }
}
