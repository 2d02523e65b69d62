// Split view: a primary pane on the left and a secondary pane on the right, both shown.
#pragma once

#include <vector>

#include "ui/view_controller.h"

namespace ui {

class SplitViewController;

// Optional callbacks of the split view (the panes' show and hide events of older systems).
class SplitViewControllerDelegate {
 public:
  virtual ~SplitViewControllerDelegate() = default;
  virtual void splitViewControllerWillHideViewControllerWithBarButtonItemForPopoverController(
      SplitViewController&, ViewController&, BarButtonItem*) {}
  virtual void splitViewControllerWillShowViewControllerInvalidatingBarButtonItem(SplitViewController&,
                                                                                  ViewController&, BarButtonItem*) {}
};

enum class SplitViewControllerDisplayMode { Automatic, PrimaryHidden, AllVisible, PrimaryOverlay };

// Thread: main thread only.
class SplitViewController : public ViewController {
 public:
  SplitViewController();
  // [primary, secondary].
  const std::vector<ViewControllerPtr>& viewControllers() const { return panes_; }
  void setViewControllers(std::vector<ViewControllerPtr> vcs);
  void showDetailViewController(ViewControllerPtr vc);
  SplitViewControllerDelegate* delegate() const { return delegate_; }
  // Not owned; must outlive the controller or be cleared.
  void setDelegate(SplitViewControllerDelegate* d) { delegate_ = d; }
  SplitViewControllerDisplayMode preferredDisplayMode() const { return mode_; }
  void setPreferredDisplayMode(SplitViewControllerDisplayMode m) { mode_ = m; }
  bool presentsWithGesture() const { return presentsWithGesture_; }
  void setPresentsWithGesture(bool v) { presentsWithGesture_ = v; }
  double preferredPrimaryColumnWidth() const { return primaryWidth_; }
  void setPreferredPrimaryColumnWidth(double w) { primaryWidth_ = w; }

  void loadView() override;
  void viewWillLayoutSubviews() override;
  std::vector<ViewController*> appearanceChildren() const override;

 private:
  void installViews();
  std::vector<ViewControllerPtr> panes_;
  SplitViewControllerDelegate* delegate_ = nullptr;
  SplitViewControllerDisplayMode mode_ = SplitViewControllerDisplayMode::AllVisible;
  bool presentsWithGesture_ = true;
  double primaryWidth_ = 320;
};

}  // namespace ui
