// XDEraserView: the doodle editors' eraser strip: three round buttons that set the eraser width
// (5, 25 or 50 points).
#pragma once

#include <functional>
#include <memory>

#include "ui/controls.h"

// Main thread only.
class XDEraserView : public ui::View {
 public:
  // The editor hears the width of each tap (an unset delegate: taps do nothing).
  using Delegate = std::function<void(long width)>;
  explicit XDEraserView(ui::Rect frame);
  void setDelegate(Delegate d) { delegate_ = std::move(d); }
  ui::Button& smallButton();
  ui::Button& normalButton();
  ui::Button& bigButton();
  std::string kind() const override { return "XDEraserView"; }

 private:
  void addButtons();
  std::shared_ptr<ui::Button> button(std::shared_ptr<ui::Button>& slot, int column, const char* image, long width);
  Delegate delegate_;
  std::shared_ptr<ui::Button> small_, normal_, big_;
};
