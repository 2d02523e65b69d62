// MQToolBar: the multi-photo picker's bottom bar: "Preview", "Done" and a round badge with the
// number of photos selected, which pops on each change.
#pragma once

#include <memory>

#include "ui/controls.h"

class MQToolBar;

class MQToolBarDelegate {
 public:
  virtual ~MQToolBarDelegate() = default;
  virtual void myToolBarPreviewButtonClick(MQToolBar&, ui::Button&) {}
  virtual void myToolBarFinishButtonClick(MQToolBar&, ui::Button&) {}
};

// Main thread only. The delegate is not owned and must outlive the bar (or be cleared).
class MQToolBar : public ui::View {
 public:
  explicit MQToolBar(ui::Rect frame);
  void setDelegate(MQToolBarDelegate* d) { delegate_ = d; }

  void didSelectWithCollectionViewCellCount(long count);
  void deSelectWithCollectionViewCellCount(long count);
  // The badge's pop: "transform.scale" through 0.1, 1 and 1.5 under the key "SHOW", run on the
  // main loop's timers for the platform's default duration.
  void excessiveAnimate(ui::View& view);
  static constexpr double kPopDuration = 0.25;

  ui::Button& previewButton() { return *previewButton_; }
  ui::Button& finishButton() { return *finishButton_; }
  ui::Button& numberButton() { return *numberButton_; }
  void layoutSubviews() override;

 private:
  MQToolBarDelegate* delegate_ = nullptr;
  std::shared_ptr<ui::Button> previewButton_, finishButton_, numberButton_;
};
