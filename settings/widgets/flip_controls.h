// The board pages' controls that flip when touched: the on/off tile DQUIToggleView, the flip
// button DQUIFlipButton and the radio tile DQUIRadioButtonView. Each inverts its state at the
// touch, plays a flip transition on the main run loop's clock, and only when that ends shows the
// state and tells its delegate, which so always gets the new state.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/run_loop.h"
#include "ui/board_controls.h"
#include "ui/controls.h"

class DQUIToggleView;
class DQUIFlipButton;
class DQUIRadioButtonView;

// Told the tile's checked state when its flip ends.
class DQUIToggleViewDelegate {
 public:
  virtual ~DQUIToggleViewDelegate() = default;
  virtual void onToggleFrom(bool isChecked, DQUIToggleView& sender) = 0;
};

// Told the button's checked state when its flip ends; a delegate that does not answer leaves
// the empty body.
class DQUIFlipButtonViewDelegate {
 public:
  virtual ~DQUIFlipButtonViewDelegate() = default;
  virtual void onToggleFrom(bool /*isChecked*/, DQUIFlipButton& /*sender*/) {}
};

// Told the tile's checked state when its flip ends.
class DQUIRadioButtonViewDelegate {
 public:
  virtual ~DQUIRadioButtonViewDelegate() = default;
  virtual void onTouchFrom(bool isChecked, DQUIRadioButtonView& sender) = 0;
};

// An on/off tile: the bordered button's look on white at 0.4, a 40 x 40 check mark ("okay.png") at x 10,
// vertically centred, shown when checked. A touch flips it from the bottom over 0.2 s.
// Thread: main thread only. The delegate is not owned and must outlive the tile's flips.
class DQUIToggleView : public DQUIButton {
 public:
  static constexpr double kFlipSeconds = 0.2;
  explicit DQUIToggleView(ui::Rect frame);
  // Sets the state and the check mark at once, without telling the delegate.
  void setChecked(bool checked);
  bool isChecked() const { return isChecked_; }
  // The stored value only.
  void setIsChecked(bool v) { isChecked_ = v; }
  DQUIToggleViewDelegate* delegate() const { return delegate_; }
  void setDelegate(DQUIToggleViewDelegate* d) { delegate_ = d; }
  ui::ImageView& check() { return *check_; }
  std::vector<std::string> stateWords() const override;

 private:
  void touched();
  std::shared_ptr<ui::ImageView> check_;
  bool isChecked_ = false;
  DQUIToggleViewDelegate* delegate_ = nullptr;
  platform::Liveness alive_;
};

// A button with a white-bordered, faint face; checked, its face turns light blue unless
// noCheckFunc. A touch flips it from the left over 0.5 s.
// Thread: main thread only. The delegate is not owned and must outlive the button's flips.
class DQUIFlipButton : public ui::Button {
 public:
  static constexpr double kFlipSeconds = 0.5;
  static constexpr int kSubtitleTag = 13;
  // With |image| for the normal state and no frame (the caller sets it); noCheckFunc false.
  explicit DQUIFlipButton(ui::Image image);
  // noCheckFunc true; isUsingPad from the device.
  explicit DQUIFlipButton(ui::Rect frame);

  // Sets the state and redraws the face at once, without telling the delegate.
  void setChecked(bool checked);
  bool isChecked() const { return isChecked_; }
  void setIsChecked(bool v) { isChecked_ = v; }
  bool noCheckFunc() const { return noCheckFunc_; }
  void setNoCheckFunc(bool v) { noCheckFunc_ = v; }
  bool isUsingPad() const { return isUsingPad_; }
  DQUIFlipButtonViewDelegate* delegate() const { return delegate_; }
  void setDelegate(DQUIFlipButtonViewDelegate* d) { delegate_ = d; }
  // A label over the lower third of the button, tag 13.
  void addSubtitle(const std::string& text);
  void updateSubtitle(const std::string& text);
  std::vector<std::string> stateWords() const override;

 private:
  void setUpLook();
  void redrawFace();
  void touched();
  bool isChecked_ = false;
  bool isUsingPad_ = false;
  bool noCheckFunc_ = false;
  DQUIFlipButtonViewDelegate* delegate_ = nullptr;
  platform::Liveness alive_;
};

// A radio tile: blue title on white at 0.8, pale blue border, rounded, with a shadow; a 40 x 40
// check mark at (7, 5). While checkable a touch flips it from the bottom over 0.5 s; the touch
// does not change the check mark, the delegate decides (see applyGroupRule).
// Thread: main thread only. The delegate is not owned and must outlive the tile's flips.
class DQUIRadioButtonView : public ui::Button {
 public:
  static constexpr double kFlipSeconds = 0.5;
  explicit DQUIRadioButtonView(ui::Rect frame);
  // Only while checkable: sets the state and the check mark at once.
  void setChecked(bool checked);
  bool isChecked() const { return isChecked_; }
  void setIsChecked(bool v) { isChecked_ = v; }
  bool checkable() const { return checkable_; }
  void setCheckable(bool v) { checkable_ = v; }
  DQUIRadioButtonViewDelegate* delegate() const { return delegate_; }
  void setDelegate(DQUIRadioButtonViewDelegate* d) { delegate_ = d; }
  ui::ImageView& check() { return *check_; }
  std::vector<std::string> stateWords() const override;

  // The rule of a group of tiles, for the delegate told |isChecked| of |touched|: a tile cannot
  // be turned off by touching it (it is checked again); a tile turned on is the only one of
  // |group| left checked.
  static void applyGroupRule(bool isChecked, DQUIRadioButtonView& touched,
                             const std::vector<DQUIRadioButtonView*>& group);

 private:
  void touched();
  std::shared_ptr<ui::ImageView> check_;
  bool checkable_ = true;
  bool isChecked_ = false;
  DQUIRadioButtonViewDelegate* delegate_ = nullptr;
  platform::Liveness alive_;
};
