// View controllers: a screen's view, its appearance callbacks, bar items, children and modals.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ui/controls.h"
#include "ui/view.h"

namespace ui {

class NavigationController;
class TabBarController;
class SplitViewController;
class ViewController;
using ViewControllerPtr = std::shared_ptr<ViewController>;

enum class ModalPresentationStyle { FullScreen, PageSheet, FormSheet, CurrentContext, OverFullScreen,
                                    OverCurrentContext, Popover, Custom };
enum class ModalTransitionStyle { CoverVertical, FlipHorizontal, CrossDissolve, PartialCurl };
enum class InterfaceOrientation { Unknown, Portrait, PortraitUpsideDown, LandscapeLeft, LandscapeRight };
enum InterfaceOrientationMask : unsigned {
  InterfaceOrientationMaskPortrait = 1u << 1,
  InterfaceOrientationMaskPortraitUpsideDown = 1u << 2,
  InterfaceOrientationMaskLandscapeRight = 1u << 3,
  InterfaceOrientationMaskLandscapeLeft = 1u << 4,
  InterfaceOrientationMaskLandscape = (1u << 3) | (1u << 4),
  InterfaceOrientationMaskAll = (1u << 1) | (1u << 2) | (1u << 3) | (1u << 4),
  InterfaceOrientationMaskAllButUpsideDown = (1u << 1) | (1u << 3) | (1u << 4),
};
enum RectEdge : unsigned { RectEdgeNone = 0, RectEdgeTop = 1, RectEdgeLeft = 2, RectEdgeBottom = 4,
                           RectEdgeRight = 8, RectEdgeAll = 15 };

// A button of a navigation bar or toolbar.
class BarButtonItem {
 public:
  enum class Style { Plain, Bordered, Done };
  enum class SystemItem { Done, Cancel, Edit, Save, Add, FlexibleSpace, FixedSpace, Compose, Reply, Action,
                          Organize, Bookmarks, Search, Refresh, Stop, Camera, Trash, Play, Pause };
  using Action = std::function<void(BarButtonItem&)>;

  BarButtonItem(std::string title, Style style, Action action);
  BarButtonItem(Image image, Style style, Action action);
  BarButtonItem(SystemItem item, Action action);
  explicit BarButtonItem(ViewPtr customView);

  // The title a person sees (a system item's standard word when no title is set).
  std::string title() const;
  void setTitle(std::string t) { title_ = std::move(t); }
  const Image& image() const { return image_; }
  void setImage(Image i) { image_ = std::move(i); }
  Style style() const { return style_; }
  std::optional<SystemItem> systemItem() const { return systemItem_; }
  ViewPtr customView() const { return customView_; }
  void setCustomView(ViewPtr v) { customView_ = std::move(v); }
  bool enabled() const { return enabled_; }
  void setEnabled(bool v) { enabled_ = v; }
  int tag() const { return tag_; }
  void setTag(int t) { tag_ = t; }
  std::optional<Color> tintColor() const { return tint_; }
  void setTintColor(std::optional<Color> c) { tint_ = c; }
  void setAction(Action a) { action_ = std::move(a); }
  // A tap on the item: runs its action when enabled.
  bool trigger();
  // The button a bar shows for |item| (its title, image, state); a tap triggers the item.
  static std::shared_ptr<Button> makeButton(const std::shared_ptr<BarButtonItem>& item);

 private:
  std::string title_;
  Image image_;
  Style style_ = Style::Plain;
  std::optional<SystemItem> systemItem_;
  ViewPtr customView_;
  bool enabled_ = true;
  int tag_ = 0;
  std::optional<Color> tint_;
  Action action_;
};
using BarButtonItemPtr = std::shared_ptr<BarButtonItem>;

// What a controller shows in a navigation bar while it is on top.
class NavigationItem {
 public:
  const std::string& title() const { return title_; }
  void setTitle(std::string t) { title_ = std::move(t); changed(); }
  ViewPtr titleView() const { return titleView_; }
  void setTitleView(ViewPtr v) { titleView_ = std::move(v); changed(); }
  const std::string& prompt() const { return prompt_; }
  void setPrompt(std::string p) { prompt_ = std::move(p); changed(); }
  BarButtonItemPtr leftBarButtonItem() const { return left_.empty() ? nullptr : left_.front(); }
  void setLeftBarButtonItem(BarButtonItemPtr item, bool animated = false);
  const std::vector<BarButtonItemPtr>& leftBarButtonItems() const { return left_; }
  void setLeftBarButtonItems(std::vector<BarButtonItemPtr> items) { left_ = std::move(items); changed(); }
  BarButtonItemPtr rightBarButtonItem() const { return right_.empty() ? nullptr : right_.front(); }
  void setRightBarButtonItem(BarButtonItemPtr item, bool animated = false);
  const std::vector<BarButtonItemPtr>& rightBarButtonItems() const { return right_; }
  void setRightBarButtonItems(std::vector<BarButtonItemPtr> items) { right_ = std::move(items); changed(); }
  BarButtonItemPtr backBarButtonItem() const { return back_; }
  void setBackBarButtonItem(BarButtonItemPtr item) { back_ = std::move(item); changed(); }
  bool hidesBackButton() const { return hidesBack_; }
  void setHidesBackButton(bool v, bool animated = false) { hidesBack_ = v; (void)animated; changed(); }
  bool leftItemsSupplementBackButton() const { return supplementBack_; }
  void setLeftItemsSupplementBackButton(bool v) { supplementBack_ = v; changed(); }
  // Called when anything changes (the bar showing the item redraws).
  void setOnChange(std::function<void()> f) { onChange_ = std::move(f); }

 private:
  void changed() { if (onChange_) onChange_(); }
  std::string title_, prompt_;
  ViewPtr titleView_;
  std::vector<BarButtonItemPtr> left_, right_;
  BarButtonItemPtr back_;
  bool hidesBack_ = false, supplementBack_ = false;
  std::function<void()> onChange_;
};

// What a controller shows in a tab bar.
class TabBarItem {
 public:
  TabBarItem() = default;
  TabBarItem(std::string title, Image image, int tag) : title_(std::move(title)), image_(std::move(image)), tag_(tag) {}
  const std::string& title() const { return title_; }
  void setTitle(std::string t) { title_ = std::move(t); changed(); }
  const Image& image() const { return image_; }
  void setImage(Image i) { image_ = std::move(i); changed(); }
  const Image& selectedImage() const { return selectedImage_; }
  void setSelectedImage(Image i) { selectedImage_ = std::move(i); changed(); }
  int tag() const { return tag_; }
  void setTag(int t) { tag_ = t; }
  const std::optional<std::string>& badgeValue() const { return badge_; }
  void setBadgeValue(std::optional<std::string> b) { badge_ = std::move(b); changed(); }
  bool enabled() const { return enabled_; }
  void setEnabled(bool v) { enabled_ = v; changed(); }
  void setOnChange(std::function<void()> f) { onChange_ = std::move(f); }

 private:
  void changed() { if (onChange_) onChange_(); }
  std::string title_;
  Image image_, selectedImage_;
  int tag_ = 0;
  std::optional<std::string> badge_;
  bool enabled_ = true;
  std::function<void()> onChange_;
};

// A screen: owns its root view (made on first use by loadView, then viewDidLoad), gets
// appearance callbacks in the platform's order, sits in containers and presents modals.
// Thread: main thread only. Lifetime: shared; a parent owns its children, a presenter owns
// what it presents; back pointers do not own.
class ViewController : public std::enable_shared_from_this<ViewController> {
 public:
  enum class Appearance { Disappeared, Appearing, Appeared, Disappearing };

  ViewController();
  virtual ~ViewController();
  ViewController(const ViewController&) = delete;
  ViewController& operator=(const ViewController&) = delete;

  // The root view, loaded on first access.
  ViewPtr view();
  ViewPtr viewIfLoaded() const { return view_; }
  bool isViewLoaded() const { return view_ != nullptr; }
  void loadViewIfNeeded() { (void)view(); }
  void setView(ViewPtr v);

  // Overridable steps of the life of a screen.
  virtual void loadView();
  virtual void viewDidLoad() {}
  virtual void viewWillAppear(bool /*animated*/) {}
  virtual void viewDidAppear(bool /*animated*/) {}
  virtual void viewWillDisappear(bool /*animated*/) {}
  virtual void viewDidDisappear(bool /*animated*/) {}
  virtual void viewWillLayoutSubviews() {}
  virtual void viewDidLayoutSubviews() {}
  virtual void didReceiveMemoryWarning() {}

  // Appearance: containers and windows call these around a change of what is on screen; each
  // pair calls the will/did callbacks once and passes them on to the children that appear with
  // this controller.
  void beginAppearanceTransition(bool appearing, bool animated);
  void endAppearanceTransition();
  Appearance appearance() const { return appearance_; }
  bool isVisible() const { return appearance_ == Appearance::Appeared; }
  bool isMovingFromParentViewController() const { return movingFromParent_; }
  bool isMovingToParentViewController() const { return movingToParent_; }
  bool isBeingPresented() const { return beingPresented_; }
  bool isBeingDismissed() const { return beingDismissed_; }

  // Title and bar items. Setting the title also sets the navigation item's title (and the tab
  // bar item's, when it has none).
  const std::string& title() const { return title_; }
  void setTitle(std::string t);
  NavigationItem& navigationItem() { return navigationItem_; }
  TabBarItem& tabBarItem() { return tabBarItem_; }
  void setTabBarItem(TabBarItem item);
  bool hidesBottomBarWhenPushed() const { return hidesBottomBarWhenPushed_; }
  void setHidesBottomBarWhenPushed(bool v) { hidesBottomBarWhenPushed_ = v; }
  unsigned edgesForExtendedLayout() const { return edges_; }
  void setEdgesForExtendedLayout(unsigned e) { edges_ = e; }
  bool automaticallyAdjustsScrollViewInsets() const { return adjustsInsets_; }
  void setAutomaticallyAdjustsScrollViewInsets(bool v) { adjustsInsets_ = v; }

  // Children.
  ViewController* parentViewController() const { return parent_; }
  const std::vector<ViewControllerPtr>& childViewControllers() const { return children_; }
  // Adds |child| (calls its willMoveToParentViewController); the caller adds its view and then
  // calls child->didMoveToParentViewController(this).
  void addChildViewController(ViewControllerPtr child);
  // Calls didMoveToParentViewController(nullptr) after removing; the caller calls
  // willMoveToParentViewController(nullptr) before, as on the platform.
  void removeFromParentViewController();
  virtual void willMoveToParentViewController(ViewController*) {}
  virtual void didMoveToParentViewController(ViewController*) {}
  // The nearest container of that kind above this controller, or none.
  NavigationController* navigationController() const;
  TabBarController* tabBarController() const;
  SplitViewController* splitViewController() const;

  // Modals. The presentation is made by the outermost container of this controller; it fails
  // (logged, completion not run) while that container already presents something.
  // The completion runs on the main run loop's next turn.
  void present(ViewControllerPtr vc, bool animated, std::function<void()> completion = nullptr);
  // Dismisses what this controller presents, or else this controller itself when presented.
  void dismiss(bool animated, std::function<void()> completion = nullptr);
  ViewController* presentingViewController() const { return presenting_; }
  ViewControllerPtr presentedViewController() const { return presented_; }
  ModalPresentationStyle modalPresentationStyle() const { return presentationStyle_; }
  void setModalPresentationStyle(ModalPresentationStyle s) { presentationStyle_ = s; }
  ModalTransitionStyle modalTransitionStyle() const { return transitionStyle_; }
  void setModalTransitionStyle(ModalTransitionStyle s) { transitionStyle_ = s; }

  // Rotation.
  virtual bool shouldAutorotate() { return true; }
  virtual unsigned supportedInterfaceOrientations() { return InterfaceOrientationMaskAllButUpsideDown; }
  virtual InterfaceOrientation preferredInterfaceOrientationForPresentation() { return InterfaceOrientation::Portrait; }
  virtual bool prefersStatusBarHidden() { return false; }

  // The controllers that appear and disappear with this one (the visible children).
  virtual std::vector<ViewController*> appearanceChildren() const;
  // The class name shown in dumps.
  virtual std::string kind() const;
  // The window its view is in, or none.
  class Window* window() const;
  ViewControllerPtr self() { return shared_from_this(); }

  // For containers: sets the flags read in the callbacks around a push or pop.
  void setMovingFlags(bool toParent, bool fromParent) {
    movingToParent_ = toParent;
    movingFromParent_ = fromParent;
  }

 protected:
  // True when the presentation style hides the presenter.
  bool coversPresenter() const;

 private:
  void dismissPresented(bool animated, std::function<void()> completion);
  ViewPtr view_;
  bool loading_ = false;
  std::string title_;
  NavigationItem navigationItem_;
  TabBarItem tabBarItem_;
  bool hidesBottomBarWhenPushed_ = false;
  unsigned edges_ = RectEdgeAll;
  bool adjustsInsets_ = true;
  Appearance appearance_ = Appearance::Disappeared;
  bool lastAnimated_ = false;
  bool movingFromParent_ = false, movingToParent_ = false, beingPresented_ = false, beingDismissed_ = false;
  ViewController* parent_ = nullptr;
  std::vector<ViewControllerPtr> children_;
  ViewController* presenting_ = nullptr;
  ViewControllerPtr presented_;
  // The presenter's view taken off screen while a covering modal is up, and where it was.
  View* coveredSuperview_ = nullptr;
  size_t coveredIndex_ = 0;
  ModalPresentationStyle presentationStyle_ = ModalPresentationStyle::FullScreen;
  ModalTransitionStyle transitionStyle_ = ModalTransitionStyle::CoverVertical;
};

}  // namespace ui
