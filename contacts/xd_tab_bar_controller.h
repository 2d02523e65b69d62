// XDTabBarController: the phone's home screen, four tabs (Messages, Friends, MultiCall, Me), each
// page inside a navigation stack of its own. It remembers the page of the tab the user chose last,
// so that other parts push their screens on the stack the user looks at, and opens a chat page
// there when a new-message notification is opened.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "ui/navigation_controller.h"
#include "ui/tab_bar_controller.h"

class RecentCallController;
class FriendsController;

// Main thread only. Created once, on the phone, when the main screen is launched.
class XDTabBarController : public ui::TabBarController, public ui::TabBarControllerDelegate {
 public:
  static constexpr int kMessagesTag = 101, kFriendsTag = 102, kMultiCallTag = 103, kMeTag = 104;

  XDTabBarController();
  ~XDTabBarController() override;

  // What makes the MultiCall tab's page (installed by the paid-call wiring); a placeholder page
  // without one.
  static void setCallPageMaker(std::function<ui::ViewControllerPtr()> maker);

  std::shared_ptr<RecentCallController> recentPage() const { return recentPage_; }
  std::shared_ptr<FriendsController> friendsPage() const { return friendsPage_; }
  ui::ViewControllerPtr callController() const { return callController_; }
  ui::ViewControllerPtr myController() const { return myController_; }

  // The page (not its stack) of the tab the user chose last; the Messages page at start.
  ui::ViewControllerPtr currentController() const { return currentController_; }
  // The navigation stack holding currentController().
  ui::NavigationController* currentNavigationController() const;

  // Wraps |page| in a stack of its own as a tab with |title|, |image|, |selectedImage| and |tag|.
  void addChildViewControllerTitleImageNameSelectedImageNameTag(const ui::ViewControllerPtr& page,
                                                                const std::string& title,
                                                                const std::string& image,
                                                                const std::string& selectedImage, int tag);
  // The user chose a tab: the page of its tag becomes current (other tags change nothing).
  void tabBarDidSelectItem(const ui::TabBarItem& item);
  // Pops the current tab's stack to its root and shows the chat page of {"idx": user} on it.
  void showMsgBoard(const nlohmann::json& dic);

  void tabBarControllerDidSelectViewController(ui::TabBarController&, ui::ViewController& vc) override;

 private:
  std::shared_ptr<RecentCallController> recentPage_;
  std::shared_ptr<FriendsController> friendsPage_;
  ui::ViewControllerPtr callController_, myController_;
  ui::ViewControllerPtr currentController_;
  std::vector<ui::ViewControllerPtr> stacks_;
};
