// The two-option check box.
#include "settings/widgets/checkbox_view.h"

#include <algorithm>
#include <cstdint>

#include "platform/device.h"

namespace {

// The code points of UTF-8 |text|; a malformed byte counts as one code point of its own.
std::vector<uint32_t> codePoints(const std::string& text) {
  std::vector<uint32_t> out;
  for (size_t i = 0; i < text.size();) {
    // The byte goes through unsigned char because plain char may be signed, and the comparisons
    // and shifts below need a value from 0 to 255.
    const auto b = static_cast<unsigned char>(text[i]);
    // The lead byte gives the sequence length. For the bytes C3 A9, C3 >> 5 is 6, so len is 2; the
    // mask 0x1F leaves 3, and (3 << 6) | 0x29 gives the code point E9.
    size_t len = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 1;
    // A sequence cut off by the end of the text is taken as a single byte, which keeps text[i + k]
    // in range.
    if (i + len > text.size()) len = 1;
    uint32_t cp = len == 1 ? b : b & (0x7F >> len);
    for (size_t k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    out.push_back(cp);
    i += len;
  }
  return out;
}

// Besides combining marks this covers the zero width joiner (200D) and the variation selectors
// (FE00 to FE0F), so they add no width to an emoji sequence.
bool isMark(uint32_t cp) {
  return (cp >= 0x0300 && cp <= 0x036F) || (cp >= 0x1AB0 && cp <= 0x1AFF) || (cp >= 0x20D0 && cp <= 0x20FF) ||
         (cp >= 0xFE20 && cp <= 0xFE2F) || cp == 0x200D || (cp >= 0xFE00 && cp <= 0xFE0F);
}

bool isWide(uint32_t cp) {
  return (cp >= 0x1100 && cp <= 0x115F) || (cp >= 0x2E80 && cp <= 0xA4CF) || (cp >= 0xAC00 && cp <= 0xD7A3) ||
         (cp >= 0xF900 && cp <= 0xFAFF) || (cp >= 0xFE30 && cp <= 0xFE4F) || (cp >= 0xFF00 && cp <= 0xFF60) ||
         (cp >= 0xFFE0 && cp <= 0xFFE6) || (cp >= 0x1F300 && cp <= 0x1FAFF) || (cp >= 0x20000 && cp <= 0x3FFFD);
}

}  // namespace

double DQCheckboxView::textWidth(const std::string& text, const ui::Font& font, double maxWidth) {
  double ems = 0;
  // One wide character and one Latin letter make 1.5 ems, which is 22.5 at 15 points.
  for (uint32_t cp : codePoints(text)) ems += isMark(cp) ? 0 : isWide(cp) ? 1 : 0.5;
  return std::min(ems * font.pointSize, maxWidth);
}

DQCheckboxView::DQCheckboxView(ui::Rect frame) : ui::View(frame), isUsingPad_(platform::Device::isTablet()) {
  enabled_ = true;
}

std::shared_ptr<ui::Button> DQCheckboxView::makeBox(ui::Rect frame, const std::string& normal,
                                                    const std::string& selected, int tag) {
  auto box = std::make_shared<ui::Button>(frame);
  box->setBackgroundImage(ui::Image::named(normal), ui::ControlStateNormal);
  box->setBackgroundImage(ui::Image::named(selected), ui::ControlStateSelected);
  box->setTag(tag);
  // Both boxes run the same handler, which does not look at the tag: a touch on either one swaps
  // the pair.
  box->addTarget(ui::ControlEvent::TouchUpInside, [this](ui::Control&) { boxTouched(); });
  addSubview(box);
  return box;
}

void DQCheckboxView::initWithBtnandOptionAnd(const std::string& first, const std::string& second) {
  const ui::Font font = ui::Font::systemFont(isUsingPad_ ? 19 : 15);
  const ui::Color textColor = ui::Color::rgb255(42, 57, 74);
  // The first option is laid out leftwards from a fixed edge, so its width is needed before its
  // frames. With t = 22.5 the label runs from 77.5 to 110 and the box from 47.5 to 70.5, leaving
  // the same gap of 7 between box and text as the second option has.
  const double t = textWidth(first, font, 80);
  auto makeLabel = [&](ui::Rect frame, const std::string& text) {
    auto label = std::make_shared<ui::Label>(frame);
    label->setText(text);
    label->setFont(font);
    label->setTextColor(textColor);
    label->setBackgroundColor(ui::Color::clear());
    addSubview(label);
  };
  checkboxBtn2_ = makeBox(ui::Rect(110, 0, 23, 23), "normal.png", "selected.png", kSecondBoxTag);
  makeLabel(ui::Rect(140, 0, 80, 30), second);
  makeLabel(ui::Rect(100 - t, 0, t + 10, 30), first);
  checkboxBtn1_ = makeBox(ui::Rect(70 - t, 0, 23, 23), "normal", "selected", kFirstBoxTag);
}

void DQCheckboxView::checkButton(int flag) {
  if (checkboxBtn1_) checkboxBtn1_->setSelected(flag == 0);
  if (checkboxBtn2_) checkboxBtn2_->setSelected(flag != 0);
}

void DQCheckboxView::boxTouched() {
  if (!enabled_ || !checkboxBtn1_ || !checkboxBtn2_) return;
  // Read before either box changes, since both new states derive from it. If neither box is
  // selected yet, the first touch selects the first box.
  const bool firstWasSelected = checkboxBtn1_->isSelected();
  checkboxBtn1_->setSelected(!firstWasSelected);
  checkboxBtn2_->setSelected(firstWasSelected);
}
