// Placeholders of the pages other subsystems build: the names and operations that start-up,
// the call window and the shells call, until those subsystems fill them in.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <memory>
#include <string>

#include "app/placeholder_common.h"
#include "ui/split_view_controller.h"
#include "ui/tab_bar_controller.h"

// ---- settings and shared UI

// The application's navigation controller: rotation follows its top controller.
class OrientationRespectfulNavigationController : public ui::NavigationController {
 public:
  using ui::NavigationController::NavigationController;
  bool shouldAutorotate() override;
  unsigned supportedInterfaceOrientations() override;
  ui::InterfaceOrientation preferredInterfaceOrientationForPresentation() override;
};

// The phone profile page (first screen of a registered user whose profile is not complete).
class XDProfileViewController : public ui::ViewController {
 public:
  void viewDidLoad() override { fillPlaceholderPage(*this, "Profile"); }
};

class PersonalSettingBoard : public InstanceBoard<PersonalSettingBoard> {};

// ---- account

// The phone login screen: its form (the views of the login page); logging in comes with the
// account subsystem.
class XDLoginViewController : public ui::ViewController {
 public:
  void viewDidLoad() override;
};

// The tablet's first board when no account is registered.
class RegisterEntry : public ui::Board {
 public:
  void viewDidLoad() override { fillPlaceholderPage(*this, "Register"); }
};

// The profile-completion board of tablets.
class ProfileBoard : public ui::Board {
 public:
  void viewDidLoad() override { fillPlaceholderPage(*this, "Profile"); }
};

// ---- messaging

class RecentPadViewController : public ui::ViewController {
 public:
  void viewDidLoad() override { fillPlaceholderPage(*this, "Recents"); }
  void reloadRecent() { ++reloads; }
  int reloads = 0;
};

class MsgPageBoard : public InstanceBoard<MsgPageBoard, ui::ViewController> {
 public:
  void setCurrentUserIdx(int32_t idx) { currentUserIdx_ = idx; }
  int32_t currentUserIdx() const { return currentUserIdx_; }
  void viewDidLoad() override;

 private:
  int32_t currentUserIdx_ = 0;
};

// ---- contacts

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

// ---- groups

class GroupBoard : public InstanceBoard<GroupBoard> {};

// ---- paid calls: the tablet's right pane and its pages

// The fifth page of the right pane: the left pane's header hands it the user to show.
class XHAlbumTableViewController : public ui::ViewController {
 public:
  void viewDidLoad() override { fillPlaceholderPage(*this, "Timeline"); }
  void setButtonTag(int tag) { buttonTag = tag; }
  void setMyName(std::string name) { myName = std::move(name); }
  void setCurrentUserIdx(int64_t idx) { currentUserIdx = idx; }
  int buttonTag = 0;
  std::string myName;
  int64_t currentUserIdx = 0;
};

// The tablet right pane: contacts, calls, radio, settings and timeline; its tabs are chosen by
// the left pane's toolbar. It is the split view's delegate.
class RightTabBarViewController : public ui::TabBarController, public ui::SplitViewControllerDelegate {
 public:
  RightTabBarViewController();
  std::shared_ptr<XHAlbumTableViewController> albumPage() const;
};
