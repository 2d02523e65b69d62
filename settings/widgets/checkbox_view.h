// DQCheckboxView: two labelled check boxes of which one is selected.
#pragma once

#include <memory>
#include <string>

#include "ui/controls.h"

// Two boxes, each with its option text; touching either box (while enabled) changes over which
// one is selected. Nothing in the application creates it. Thread: main thread only.
class DQCheckboxView : public ui::View {
 public:
  static constexpr int kFirstBoxTag = 1001;
  static constexpr int kSecondBoxTag = 1002;
  // Enabled; isUsingPad from the device. The contents come with initWithBtnandOptionAnd.
  explicit DQCheckboxView(ui::Rect frame);
  // Builds the boxes and labels: the second option from x 110, the first ending just before it.
  void initWithBtnandOptionAnd(const std::string& first, const std::string& second);
  // 0 selects the first box and clears the second; anything else the other way round.
  void checkButton(int flag);
  // A box was touched: while enabled, the selected box is cleared and the other selected.
  void boxTouched();

  std::shared_ptr<ui::Button> checkboxBtn1() const { return checkboxBtn1_; }
  void setCheckboxBtn1(std::shared_ptr<ui::Button> b) { checkboxBtn1_ = std::move(b); }
  std::shared_ptr<ui::Button> checkboxBtn2() const { return checkboxBtn2_; }
  void setCheckboxBtn2(std::shared_ptr<ui::Button> b) { checkboxBtn2_ = std::move(b); }
  bool enabled() const { return enabled_; }
  void setEnabled(bool v) { enabled_ = v; }
  bool isUsingPad() const { return isUsingPad_; }

  // The width of |text| in |font| on one line, at most |maxWidth|: wide East Asian characters
  // and emoji take one em, combining marks none, everything else half an em.
  static double textWidth(const std::string& text, const ui::Font& font, double maxWidth);

 private:
  std::shared_ptr<ui::Button> makeBox(ui::Rect frame, const std::string& normal, const std::string& selected, int tag);
  std::shared_ptr<ui::Button> checkboxBtn1_, checkboxBtn2_;
  bool isUsingPad_ = false;
  bool enabled_ = true;
};
