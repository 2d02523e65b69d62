// The multi-photo picker's bottom bar.
#include "groups/mq_tool_bar.h"

#include "platform/device.h"
#include "store/preference.h"
#include "ui/animation.h"
#include "ui/shared_alerts.h"

namespace {

// On a tablet 320 points come off the screen width, so a 1024-point screen gives 704. The badge
// and the Done button are placed from this width, not from the frame passed to the constructor.
double barWidth() {
  const double w = Preference::screenWidth();
  return platform::Device::isTablet() ? w - 320 : w;
}

// The button starts disabled with a gray title; the selection methods below decide when it can be
// tapped.
std::shared_ptr<ui::Button> textButton(const std::string& key, ui::Color color, const std::string& id) {
  auto b = std::make_shared<ui::Button>();
  b->setTitle(ui::localizedText(key));
  b->setTitleColor(color);
  b->setTitleColor(ui::Color::lightGray(), ui::ControlStateDisabled);
  b->setBackgroundColor(ui::Color::clear());
  b->setEnabled(false);
  b->setAccessibilityIdentifier(id);
  return b;
}

}  // namespace

MQToolBar::MQToolBar(ui::Rect frame) : ui::View(frame) {
  setBackgroundColor(ui::Color::rgb255(245, 245, 245));
  setAccessibilityIdentifier("pickerToolBar");
  previewButton_ = textButton("Preview", ui::Color::black(), "pickerPreview");
  finishButton_ = textButton("Done", ui::Color::rgb(0, 0.5, 0), "pickerDone");
  // The handler reads delegate_ at tap time, so a delegate set or cleared after construction takes
  // effect.
  previewButton_->addTarget(ui::ControlEvent::TouchUpInside, [this](ui::Control&) {
    if (delegate_) delegate_->myToolBarPreviewButtonClick(*this, *previewButton_);
  });
  finishButton_->addTarget(ui::ControlEvent::TouchUpInside, [this](ui::Control&) {
    if (delegate_) delegate_->myToolBarFinishButtonClick(*this, *finishButton_);
  });
  const double w = barWidth();
  // At a bar width of 320 the badge spans x 244 to 266, ending exactly where the Done button
  // begins.
  numberButton_ = std::make_shared<ui::Button>(ui::Rect(w - 22 - 54, 11, 22, 22));
  numberButton_->setBackgroundColor(ui::Color::rgb255(0, 180, 241));
  numberButton_->setAccessibilityIdentifier("pickerCount");
  numberButton_->setHidden(true);
  addSubview(previewButton_);
  addSubview(finishButton_);
  addSubview(numberButton_);
  layoutSubviews();
}

void MQToolBar::layoutSubviews() {
  previewButton_->setFrame(ui::Rect(0, 0, 60, 44));
  finishButton_->setFrame(ui::Rect(barWidth() - 54, 0, 44, 44));
}

// |count| is the total after the pick. The badge is revealed and the buttons enabled at exactly 1,
// so the caller must report each pick in turn. The number is titled for the selected state, which
// is why the badge is marked selected here.
void MQToolBar::didSelectWithCollectionViewCellCount(long count) {
  if (count == 1) {
    numberButton_->setHidden(false);
    numberButton_->setSelected(true);
    previewButton_->setEnabled(true);
    finishButton_->setEnabled(true);
  }
  numberButton_->setTitle(std::to_string(count), ui::ControlStateSelected);
  excessiveAnimate(*numberButton_);
}

// |count| is what remains. At zero the old number stays on the hidden badge until the next pick
// rewrites it.
void MQToolBar::deSelectWithCollectionViewCellCount(long count) {
  if (count > 0) {
    numberButton_->setTitle(std::to_string(count), ui::ControlStateSelected);
    excessiveAnimate(*numberButton_);
    return;
  }
  numberButton_->setHidden(true);
  previewButton_->setEnabled(false);
  finishButton_->setEnabled(false);
}

void MQToolBar::excessiveAnimate(ui::View& view) {
  ui::Animations::runTimed("SHOW transform.scale 0.1 1 1.5", &view, kPopDuration, 0, [] {});
}
