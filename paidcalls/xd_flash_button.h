// XDFlashButton: the call tab's large picture button. A tap draws a circle at the finger that
// grows over the button while it fades out; only when that flash has ended does the button run
// its action. While the flash runs the button takes no further taps, and it tells its page by
// the notification "removeGesture" (user info {"textOne": its text}) which button was tapped.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "ui/controls.h"
#include "ui/gesture.h"
#include "ui/view.h"

// Main thread only.
class XDFlashButton : public ui::View {
 public:
  static constexpr double kFlashSeconds = 0.5;
  static constexpr double kMaxRadius = 20;

  explicit XDFlashButton(ui::Rect frame = {});

  void setText(const std::string& text);
  void setTextColor(ui::Color color);
  void setTextWithTextColor(const std::optional<std::string>& text, const std::optional<ui::Color>& color);
  std::string text() const;
  void setClickBlock(std::function<void()> block) { clickBlock_ = std::move(block); }
  void setFlashColor(std::optional<ui::Color> c) { flashColor_ = c; }
  std::optional<ui::Color> flashColor() const { return flashColor_; }
  ui::ImageView& photoView() { return *photoView_; }
  ui::Label& textLabel() { return *textLabel_; }
  std::shared_ptr<ui::TapGestureRecognizer> tap() const { return tap_; }
  // The tap recogniser attached again (nothing when it is attached).
  void attachTap();
  void detachTap();
  bool tapAttached() const;
  bool flag() const { return flag_; }
  unsigned buttonType() const { return buttonType_; }

  // A tap at |at| (in the button).
  void didTap(ui::Point at);
  // The end of the flash.
  void animationDidStop(bool finished);

  // The running flash's circle (none between flashes), its radius and the scale it grows to.
  ui::View* circle() const { return circle_.get(); }
  double radius() const { return radius_; }
  double scale() const { return scale_; }

  std::string kind() const override { return "XDFlashButton"; }

 private:
  void commonInit();

  std::shared_ptr<ui::ImageView> photoView_;
  std::shared_ptr<ui::Label> textLabel_;
  std::function<void()> clickBlock_;
  std::optional<ui::Color> flashColor_;
  std::shared_ptr<ui::TapGestureRecognizer> tap_;
  bool flag_ = false;
  unsigned buttonType_ = 0;
  std::shared_ptr<ui::View> circle_;
  double radius_ = 0, scale_ = 1;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};
