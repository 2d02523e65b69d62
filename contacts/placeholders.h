// Placeholders of the contacts pages and the phone shell that start-up and the shells call,
// until the contacts subsystem fills them in.
#pragma once

#include <nlohmann/json.hpp>

#include <memory>

#include "settings/placeholder_page.h"
#include "ui/navigation_controller.h"
#include "ui/tab_bar_controller.h"

// The phone shell: tabs Messages 101, Friends 102, MultiCall 103, Me 104, each a navigation
// stack.
class XDTabBarController : public ui::TabBarController {
 public:
  XDTabBarController();
  // The navigation controller of the selected tab.
  std::shared_ptr<ui::NavigationController> currentController() const;
  // Returns the selected tab's stack to its root and shows the chat page of {"idx": user}.
  void showMsgBoard(const nlohmann::json& dic);
};

class UserPagePadController : public ui::ViewController {
 public:
  void viewDidLoad() override { fillPlaceholderPage(*this, "Contacts"); }
};

class SearchPageBoard : public InstanceBoard<SearchPageBoard> {};
class BlackListBoard : public InstanceBoard<BlackListBoard> {};
