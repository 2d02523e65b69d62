// The toggle tile, the flip button and the radio tile.
#include "settings/widgets/flip_controls.h"

#include "platform/device.h"
#include "ui/main_thread.h"

namespace {

// The check mark of the tiles: "okay.png" in 40 x 40 at |origin|, hidden.
std::shared_ptr<ui::ImageView> makeCheck(ui::View& tile, ui::Point origin) {
  // The parent is a plain view reference, so the toggle and radio tiles can share this from their
  // constructors.
  auto check = std::make_shared<ui::ImageView>(ui::Rect(origin.x, origin.y, 40, 40));
  check->setImage(ui::Image::named("okay.png"));
  check->setHidden(true);
  tile.addSubview(check);
  return check;
}

// Inverts |state| at the touch and runs |atEnd| when the |kind| flip of |control| over
// |seconds| ends (unless the control is gone by then).
void flipAtTouch(ui::Button& control, bool& state, ui::ViewTransition kind, double seconds,
                 const platform::Liveness& alive, std::function<void()> atEnd) {
  // The state changes before the animation starts, so isChecked() already gives the new value
  // during the flip, while the face or check mark still shows the old one.
  state = !state;
  // The transition's bool is ignored, so atEnd does not depend on its value.
  ui::View::transition(control, seconds, kind, alive.wrap([atEnd = std::move(atEnd)](bool) { atEnd(); }));
}

}  // namespace

// ---- DQUIToggleView

DQUIToggleView::DQUIToggleView(ui::Rect frame) : DQUIButton(frame) {
  setBackgroundColor(ui::Color::white(0.4));
  // Centres the 40 point mark: a tile 60 high puts it at y 10.
  check_ = makeCheck(*this, {10, (frame.height() - 40) / 2});
  addTarget(ui::ControlEvent::TouchDown, [this](ui::Control&) { touched(); });
}

void DQUIToggleView::setChecked(bool checked) {
  isChecked_ = checked;
  check_->setHidden(!checked);
}

void DQUIToggleView::touched() {
  UI_ASSERT_MAIN_THREAD();
  flipAtTouch(*this, isChecked_, ui::ViewTransition::FlipFromBottom, kFlipSeconds, alive_, [this] {
    // isChecked_ is read when the flip ends, not captured at the touch, so a setChecked made
    // during the flip is what gets shown and reported.
    check_->setHidden(!isChecked_);
    if (delegate_) delegate_->onToggleFrom(isChecked_, *this);
  });
}

std::vector<std::string> DQUIToggleView::stateWords() const {
  auto words = DQUIButton::stateWords();
  // Goes by the visible mark rather than isChecked_, so during a flip the words still describe the
  // old state.
  if (!check_->hidden()) words.push_back("checked");
  return words;
}

// ---- DQUIFlipButton

DQUIFlipButton::DQUIFlipButton(ui::Image image) {
  setUpLook();
  setImage(std::move(image));
  noCheckFunc_ = false;
}

DQUIFlipButton::DQUIFlipButton(ui::Rect frame) : ui::Button(frame) {
  setUpLook();
  noCheckFunc_ = true;
  isUsingPad_ = platform::Device::isTablet();
}

// Shared by both constructors; it also registers the touch handler, so it must run once per
// button.
void DQUIFlipButton::setUpLook() {
  setTitleColor(ui::Color::white());
  setBackgroundColor(ui::Color::white(0.1));
  setBorderWidth(0.5);
  setBorderColor(ui::Color::white(0.3));
  setCornerRadius(6);
  setShowsTouchWhenHighlighted(true);
  addTarget(ui::ControlEvent::TouchDown, [this](ui::Control&) { touched(); });
}

void DQUIFlipButton::redrawFace() {
  // With noCheckFunc the face stays faint in both states, though the state still flips and the
  // delegate is still told. Setting that flag does not redraw by itself.
  setBackgroundColor(isChecked_ && !noCheckFunc_ ? ui::Color::rgb(0.4, 0.5, 1, 0.4) : ui::Color::white(0.1));
}

void DQUIFlipButton::setChecked(bool checked) {
  isChecked_ = checked;
  redrawFace();
}

void DQUIFlipButton::touched() {
  UI_ASSERT_MAIN_THREAD();
  flipAtTouch(*this, isChecked_, ui::ViewTransition::FlipFromLeft, kFlipSeconds, alive_, [this] {
    redrawFace();
    if (delegate_) delegate_->onToggleFrom(isChecked_, *this);
  });
}

void DQUIFlipButton::addSubtitle(const std::string& text) {
  const double w = frame().width(), h = frame().height();
  // The frame is read once, here, so a button made from an image needs its frame set before this
  // call. A height of 60 gives a label at y 40, 20 high.
  auto label = std::make_shared<ui::Label>(ui::Rect(0, 2 * h / 3, w, h / 3));
  label->setText(text);
  label->setTextAlignment(ui::TextAlignment::Center);
  label->setFont(ui::Font::boldSystemFont(isUsingPad_ ? 18 : 13));
  label->setBackgroundColor(ui::Color::clear());
  label->setTextColor(ui::Color::rgb(1, 1, 0.7));
  label->setTag(kSubtitleTag);
  addSubview(label);
}

void DQUIFlipButton::updateSubtitle(const std::string& text) {
  // The label is found again by its tag; without a subtitle this does nothing.
  if (auto label = std::dynamic_pointer_cast<ui::Label>(viewWithTag(kSubtitleTag))) label->setText(text);
}

std::vector<std::string> DQUIFlipButton::stateWords() const {
  auto words = ui::Button::stateWords();
  if (isChecked_) words.push_back("checked");
  return words;
}

// ---- DQUIRadioButtonView

DQUIRadioButtonView::DQUIRadioButtonView(ui::Rect frame) : ui::Button(frame) {
  setTitleColor(boardBlue());
  setBackgroundColor(ui::Color::white(0.8));
  setBorderWidth(0.5);
  setBorderColor(ui::Color::rgb(0.7, 0.9, 1, 0.7));
  setCornerRadius(8);
  setShadow({0.6, {0, 3}, 3});
  setShowsTouchWhenHighlighted(true);
  check_ = makeCheck(*this, {7, 5});
  addTarget(ui::ControlEvent::TouchDown, [this](ui::Control&) { touched(); });
}

void DQUIRadioButtonView::setChecked(bool checked) {
  // A tile that is not checkable keeps its state and mark, also when applyGroupRule goes through
  // its group.
  if (!checkable_) return;
  isChecked_ = checked;
  check_->setHidden(!checked);
}

void DQUIRadioButtonView::touched() {
  UI_ASSERT_MAIN_THREAD();
  if (!checkable_) return;
  flipAtTouch(*this, isChecked_, ui::ViewTransition::FlipFromBottom, kFlipSeconds, alive_, [this] {
    // Checkable is tested again because it may have been turned off during the flip; the delegate
    // is then not told.
    if (delegate_ && checkable_) delegate_->onTouchFrom(isChecked_, *this);
  });
}

void DQUIRadioButtonView::applyGroupRule(bool isChecked, DQUIRadioButtonView& touched,
                                         const std::vector<DQUIRadioButtonView*>& group) {
  // The touch has already inverted the state to false, so it is set back to true. The other tiles
  // need no change.
  if (!isChecked) {
    touched.setChecked(true);
    return;
  }
  // Null entries are skipped. The touched tile must be in the group itself, as this loop is what
  // gives it its check mark.
  for (auto* tile : group)
    if (tile) tile->setChecked(tile == &touched);
}

std::vector<std::string> DQUIRadioButtonView::stateWords() const {
  auto words = ui::Button::stateWords();
  if (!check_->hidden()) words.push_back("checked");
  if (!checkable_) words.push_back("not checkable");
  return words;
}
