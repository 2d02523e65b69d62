// Placeholder pages of the contacts subsystem and the phone shell.
#include "contacts/placeholders.h"

#include <vector>

#include "messaging/placeholders.h"
#include "settings/navigation_controller.h"
#include "store/users.h"
#include "ui/window.h"

XDTabBarController::XDTabBarController() {
  struct Tab {
    const char* title;
    int tag;
  };
  std::vector<ui::ViewControllerPtr> tabs;
  for (Tab t : {Tab{"Messages", 101}, Tab{"Friends", 102}, Tab{"MultiCall", 103}, Tab{"Me", 104}}) {
    auto page = t.tag == 102 ? std::make_shared<FriendsPlaceholderPage>() : std::make_shared<ui::ViewController>();
    page->setTitle(t.title);
    auto nav = std::make_shared<OrientationRespectfulNavigationController>(page);
    nav->setTabBarItem(ui::TabBarItem(t.title, ui::Image(), t.tag));
    tabs.push_back(nav);
  }
  setViewControllers(tabs);
  // Placeholder pages show their title.
  for (auto& t : tabs) {
    auto nav = std::static_pointer_cast<ui::NavigationController>(t);
    if (std::dynamic_pointer_cast<FriendsPlaceholderPage>(nav->topViewController())) continue;
    fillPlaceholderPage(*nav->topViewController(), nav->topViewController()->title());
  }
}

std::shared_ptr<ui::NavigationController> XDTabBarController::currentController() const {
  return std::dynamic_pointer_cast<ui::NavigationController>(selectedViewController());
}

void XDTabBarController::showMsgBoard(const nlohmann::json& dic) {
  auto nav = currentController();
  if (!nav || !dic.is_object() || !dic.contains("idx") || !dic["idx"].is_number_integer()) return;
  nav->popToRootViewController(false);
  auto chat = std::make_shared<MsgPageBoard>();
  chat->setCurrentUserIdx(dic["idx"].get<int32_t>());
  nav->pushViewController(chat, true);
}

// ---------------------------------------------------------------------------------------------
// The Friends tab's list

FriendsPlaceholderPage::~FriendsPlaceholderPage() {
  if (DQService::exists()) DQService::sharedService().setUIDelegate(nullptr);
}

void FriendsPlaceholderPage::viewDidLoad() {
  setTitle("Friends");
  view()->setAccessibilityIdentifier("friendsList");
}

void FriendsPlaceholderPage::viewWillAppear(bool) {
  if (DQService::exists()) DQService::sharedService().setUIDelegate(this);
  reloadData();
}

void FriendsPlaceholderPage::viewWillDisappear(bool) {
  if (DQService::exists()) DQService::sharedService().setUIDelegate(nullptr);
}

void FriendsPlaceholderPage::reloadData() {
  ZunaUserList users;
  DQLock::lockUsers().lock();
  users = AllUsers::getList();
  DQLock::lockUsers().unlock();
  lines_.clear();
  for (const auto& u : users) lines_.push_back(u->nickname() + " (" + u->address() + ")");
  for (auto& l : labels_) l->removeFromSuperview();
  labels_.clear();
  auto root = view();
  double y = 70;
  for (const auto& line : lines_) {
    auto label = std::make_shared<ui::Label>(ui::Rect(10, y, root->frame().width() - 20, 22));
    label->setText(line);
    root->addSubview(label);
    labels_.push_back(label);
    y += 24;
  }
  if (lines_.empty()) {
    auto label = std::make_shared<ui::Label>(ui::Rect(10, y, root->frame().width() - 20, 22));
    label->setText("No friends yet");
    root->addSubview(label);
    labels_.push_back(label);
  }
}
