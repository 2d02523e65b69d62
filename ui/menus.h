// Menus shown over a screen: the edit menu (copy, delete, …) that acts through the responder
// chain, and the pop-up menu anchored at a rectangle.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ui/controls.h"

namespace ui {

// A view that takes edit actions by name ("copy:", "delete:", …). Mix it into a view class.
class EditActionResponder {
 public:
  virtual ~EditActionResponder() = default;
  virtual bool canPerformActionWithSender(const std::string& action) = 0;
  virtual void performEditAction(const std::string& action) = 0;
  // The responder asked next when this one cannot act; none: the view's superview.
  virtual View* nextEditResponder() { return nullptr; }
};

struct MenuItem {
  std::string title;
  std::string action;
};

// The edit menu: its items point at the target rectangle of a view and act on the first
// responder that can perform them, from the view with the keyboard focus (else the target view)
// through each responder's next one. Only items that some responder takes are shown. Shown, the
// menu is a strip of buttons in the target's window, so a tap on an item's title works. A tap on
// an item, or hiding it, tells the will-hide observers. Thread: main thread only.
class MenuController {
 public:
  static MenuController& sharedMenuController();
  void setMenuItems(std::vector<MenuItem> items) { items_ = std::move(items); }
  const std::vector<MenuItem>& menuItems() const { return items_; }
  void setTargetRectInView(Rect rect, View& view);
  // Showing fails (stays hidden) without a target view in a window or with no item to show.
  void setMenuVisible(bool visible, bool animated = false);
  bool isMenuVisible() const { return strip_ != nullptr; }
  // The responder that would take |action| now, or none.
  View* responderForAction(const std::string& action) const;
  // A person taps the shown item titled |title|.
  bool tapItem(const std::string& title);
  int addWillHideObserver(std::function<void()> fn);
  void removeWillHideObserver(int token);
  void resetForTesting();

 private:
  std::vector<MenuItem> items_;
  std::weak_ptr<View> target_;
  Rect rect_;
  ViewPtr strip_;
  std::vector<std::pair<int, std::function<void()>>> observers_;
  int nextToken_ = 1;
};

struct PopupMenuItem {
  std::string title;
  Image image;
  std::function<void()> action;
};

// The pop-up menu: items in a box under (or over, near the bottom) a rectangle of a view, over a
// backdrop that closes it when tapped. One is open at a time in the process. Thread: main thread
// only.
class PopupMenu {
 public:
  static void showMenuInViewFromRectMenuItems(View& view, Rect rect, std::vector<PopupMenuItem> items);
  static void dismissMenu();
  static bool isOpen();
  // The open menu's box (in the view it was shown in), or an empty rectangle.
  static Rect menuFrame();
};

}  // namespace ui
