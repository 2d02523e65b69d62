// The tablet shell's left pane: recent conversations, a toolbar that picks the right pane's
// tab, and a header with the user's photo and nickname.
#pragma once

#include <memory>
#include <stdexcept>

#include "paidcalls/placeholders.h"
#include "ui/gesture.h"
#include "ui/scroll_view.h"
#include "ui/tab_bar_controller.h"

class RightTabBarViewController;

// PadOnlyError: raised when the left pane is made on a device that is not a tablet.

// A tab bar controller whose only page is the recent conversations; its own tab bar is hidden
// and a toolbar of four buttons selects the right pane's tabs instead.
// Thread: main thread only. Lifetime: owned by the split view's left navigation controller;
// the right pane is not owned.
class LeftTabbarViewController : public ui::TabBarController {
 public:
  // Throws PadOnlyError on a device that is not a tablet.
  LeftTabbarViewController();

  void viewDidLoad() override;
  void creatToolBar();
  void drawNavagationBar();
  // Toolbar button action.
  void click(ui::Button& sender);
  // Tap on the header.
  void event(ui::GestureRecognizer& gesture);
  // Selects the contacts tab of the right pane (the call window shrinking).
  void resetToContacts();
  void lockLeftView(bool lock);
  void goLeft();
  void refreshWhenNewMsgCome();
  std::shared_ptr<RightTabBarViewController> right() const { return right_.lock(); }
  void setRight(const std::shared_ptr<RightTabBarViewController>& r) { right_ = r; }

  std::shared_ptr<ui::ScrollView> contentScorllView;
  std::shared_ptr<ui::View> selectionView;
  std::shared_ptr<ui::View> leftLockView;
  std::shared_ptr<ui::Label> nameLabel;

 private:
  // Moves the marker under |x| and then shows right-pane tab |index| from its root.
  void moveMarkerThenSelect(double x, int index);
  std::weak_ptr<RightTabBarViewController> right_;
};
