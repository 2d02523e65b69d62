// Navigation: a stack of controllers under a bar with a title, bar buttons and a back button.
#pragma once

#include <memory>
#include <vector>

#include "ui/view_controller.h"

namespace ui {

class NavigationController;

// The bar at the top of a navigation controller. It rebuilds its buttons and title from the
// top controller's navigation item at layout time; the back button pops.
class NavigationBar : public View {
 public:
  explicit NavigationBar(NavigationController* owner);
  std::optional<Color> barTintColor() const { return barTint_; }
  void setBarTintColor(std::optional<Color> c) { barTint_ = c; }
  bool translucent() const { return translucent_; }
  void setTranslucent(bool v) { translucent_ = v; }
  Image backgroundImage() const { return backgroundImage_; }
  void setBackgroundImage(Image i) { backgroundImage_ = std::move(i); }
  std::optional<Color> titleColor() const { return titleColor_; }
  void setTitleColor(std::optional<Color> c) { titleColor_ = c; setNeedsLayout(); }
  std::optional<Font> titleFont() const { return titleFont_; }
  void setTitleFont(std::optional<Font> f) { titleFont_ = f; setNeedsLayout(); }
  void layoutSubviews() override;

 private:
  friend class NavigationController;
  NavigationController* owner_;
  std::optional<Color> barTint_, titleColor_;
  std::optional<Font> titleFont_;
  bool translucent_ = true;
  Image backgroundImage_;
};

class NavigationControllerDelegate {
 public:
  virtual ~NavigationControllerDelegate() = default;
  virtual void navigationControllerWillShowViewControllerAnimated(NavigationController&, ViewController&, bool) {}
  virtual void navigationControllerDidShowViewControllerAnimated(NavigationController&, ViewController&, bool) {}
};

// A stack of controllers; only the top one is on screen. Animated changes complete at once.
// Thread: main thread only.
class NavigationController : public ViewController {
 public:
  NavigationController();
  explicit NavigationController(ViewControllerPtr root);

  std::vector<ViewControllerPtr> viewControllers() const { return stack_; }
  void setViewControllers(std::vector<ViewControllerPtr> vcs, bool animated = false);
  ViewControllerPtr topViewController() const { return stack_.empty() ? nullptr : stack_.back(); }
  // The top controller, or what is presented over this navigation controller.
  ViewControllerPtr visibleViewController() const;

  // Takes |vc| away with whatever was pushed above it: a navigation that was presented is
  // dismissed whole, else it goes back to the controller under |vc|. Nothing when |vc| is on no
  // navigation, or is its root.
  static void closeWithAbove(ViewController& vc, bool animated);

  virtual void pushViewController(ViewControllerPtr vc, bool animated);
  // The popped controller, or none when only the root is left.
  ViewControllerPtr popViewController(bool animated);
  std::vector<ViewControllerPtr> popToRootViewController(bool animated);
  std::vector<ViewControllerPtr> popToViewController(ViewController* vc, bool animated);

  // The swipe from the left edge that pops the top controller; on unless turned off.
  bool interactivePopGestureEnabled() const { return swipeBackEnabled_; }
  void setInteractivePopGestureEnabled(bool v) { swipeBackEnabled_ = v; }
  // A person swipes back: pops the top controller (animated) when the swipe is on and there is
  // one below it. False when nothing was popped.
  bool swipeBack();

  NavigationBar& navigationBar() { return *bar_; }
  bool isNavigationBarHidden() const { return barHidden_; }
  void setNavigationBarHidden(bool hidden, bool animated = false);
  bool isToolbarHidden() const { return toolbarHidden_; }
  void setToolbarHidden(bool hidden, bool animated = false) { toolbarHidden_ = hidden; (void)animated; }
  NavigationControllerDelegate* delegate() const { return delegate_; }
  // Not owned; must outlive the controller or be cleared.
  void setDelegate(NavigationControllerDelegate* d) { delegate_ = d; }

  // Rotation follows the top controller (the base answers when the stack is empty).
  bool shouldAutorotate() override;
  unsigned supportedInterfaceOrientations() override;
  InterfaceOrientation preferredInterfaceOrientationForPresentation() override;

  void loadView() override;
  void viewWillLayoutSubviews() override;
  std::vector<ViewController*> appearanceChildren() const override;

 private:
  // Replaces what is on screen from |from| to |to|, with appearance callbacks when shown.
  void transition(ViewControllerPtr from, ViewControllerPtr to, bool animated);
  void adopt(const ViewControllerPtr& vc);
  void release(const ViewControllerPtr& vc);
  void installTopView();
  std::vector<ViewControllerPtr> stack_;
  std::shared_ptr<NavigationBar> bar_;
  bool barHidden_ = false;
  bool toolbarHidden_ = true;
  bool swipeBackEnabled_ = true;
  NavigationControllerDelegate* delegate_ = nullptr;
};

}  // namespace ui
