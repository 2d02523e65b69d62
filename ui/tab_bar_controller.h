// Tab bars: several controllers, one shown, chosen by the buttons of a bar at the bottom.
#pragma once

#include <memory>
#include <vector>

#include "ui/view_controller.h"

namespace ui {

class TabBarController;

// The bar of tab buttons, rebuilt from the controllers' tab bar items at layout time.
class TabBar : public View {
 public:
  explicit TabBar(TabBarController* owner);
  std::optional<Color> barTintColor() const { return barTint_; }
  void setBarTintColor(std::optional<Color> c) { barTint_ = c; }
  Image backgroundImage() const { return backgroundImage_; }
  void setBackgroundImage(Image i) { backgroundImage_ = std::move(i); }
  // The line along the bar's top edge.
  Image shadowImage() const { return shadowImage_; }
  void setShadowImage(Image i) { shadowImage_ = std::move(i); }
  void layoutSubviews() override;
  // Hidden by code, or while a pushed page of the selected stack hides the bottom bar.
  void setHidden(bool hidden) override;
  void setHiddenByPushedPage(bool v);

 private:
  TabBarController* owner_;
  bool hiddenByCode_ = false, hiddenByPush_ = false;
  std::optional<Color> barTint_;
  Image backgroundImage_;
  Image shadowImage_;
};

class TabBarControllerDelegate {
 public:
  virtual ~TabBarControllerDelegate() = default;
  virtual bool tabBarControllerShouldSelectViewController(TabBarController&, ViewController&) { return true; }
  virtual void tabBarControllerDidSelectViewController(TabBarController&, ViewController&) {}
};

// Thread: main thread only.
class TabBarController : public ViewController {
 public:
  TabBarController();

  const std::vector<ViewControllerPtr>& viewControllers() const { return tabs_; }
  void setViewControllers(std::vector<ViewControllerPtr> vcs, bool animated = false);
  int selectedIndex() const { return selected_; }
  // Selection made by code: no delegate calls.
  void setSelectedIndex(int index);
  ViewControllerPtr selectedViewController() const;
  void setSelectedViewController(ViewController* vc);
  TabBar& tabBar() { return *bar_; }
  TabBarControllerDelegate* delegate() const { return delegate_; }
  // Not owned; must outlive the controller or be cleared.
  void setDelegate(TabBarControllerDelegate* d) { delegate_ = d; }

  // A person taps tab |index|: the delegate may refuse; tapping the selected tab of a navigation
  // controller returns it to its root.
  bool tapTab(int index);
  // The items changed (titles, badges): the bar redraws.
  void tabBarItemsChanged();
  // The selected navigation stack changed: the bar hides while a pushed page asks for it.
  void updateBarForPushedPages();

  void loadView() override;
  void viewWillLayoutSubviews() override;
  std::vector<ViewController*> appearanceChildren() const override;
  // Rotation follows the selected controller.
  bool shouldAutorotate() override;
  unsigned supportedInterfaceOrientations() override;
  InterfaceOrientation preferredInterfaceOrientationForPresentation() override;

 private:
  void select(int index, bool animated);
  void installSelectedView();
  std::vector<ViewControllerPtr> tabs_;
  int selected_ = 0;
  std::shared_ptr<TabBar> bar_;
  TabBarControllerDelegate* delegate_ = nullptr;
};

}  // namespace ui
