// The older phone page's own four-button bar.
#pragma once

#include <memory>

#include "ui/controls.h"

class tabbarDelegate {
 public:
  virtual ~tabbarDelegate() = default;
  virtual void touchBtnAtIndex(int index) = 0;
};

// Four buttons (friends, recents, calls, conference) with labels over a background image.
// Thread: main thread only. The delegate is not owned (weak).
class tabbarView : public ui::View {
 public:
  explicit tabbarView(ui::Rect frame);
  void btn1Click(ui::Button& sender);
  tabbarDelegate* delegate() const { return delegate_; }
  void setDelegate(tabbarDelegate* d) { delegate_ = d; }

  std::shared_ptr<ui::ImageView> background;  // the inner `tabbarView` image view
  std::shared_ptr<ui::Button> button_1, button_2, button_3, button_4;
  std::shared_ptr<ui::Label> lb_1, lb_2, lb_3, lb_4;

 private:
  tabbarDelegate* delegate_ = nullptr;
};
