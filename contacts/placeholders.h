// Placeholders of the contacts pages and the phone shell that start-up and the shells call,
// until the contacts subsystem fills them in.
#pragma once

#include <nlohmann/json.hpp>

#include <memory>
#include <string>
#include <vector>

#include "service/dq_service.h"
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

// The Friends tab until the friends page exists: it lists the in-memory users, and is the
// service's page delegate while it shows.
class FriendsPlaceholderPage : public ui::ViewController, public DQServiceDelegate {
 public:
  ~FriendsPlaceholderPage() override;
  void viewDidLoad() override;
  void viewWillAppear(bool animated) override;
  void viewWillDisappear(bool animated) override;
  void reloadData() override;
  // The lines shown: "<nickname> (<account>)" per user, in list order.
  std::vector<std::string> lines() const { return lines_; }

 private:
  std::vector<std::string> lines_;
  std::vector<std::shared_ptr<ui::Label>> labels_;
};

class UserPagePadController : public ui::ViewController {
 public:
  void viewDidLoad() override { fillPlaceholderPage(*this, "Contacts"); }
};

class SearchPageBoard : public InstanceBoard<SearchPageBoard> {};
class BlackListBoard : public InstanceBoard<BlackListBoard> {};
