// Placeholders of the contacts pages that start-up and the shells call, until the contacts
// subsystem fills them in; the phone shell is xd_tab_bar_controller.h.
#pragma once

#include <nlohmann/json.hpp>

#include <memory>
#include <string>
#include <vector>

#include "platform/notification_center.h"
#include "platform/run_loop.h"
#include "service/dq_service.h"
#include "settings/placeholder_page.h"
#include "ui/navigation_controller.h"
#include "ui/tab_bar_controller.h"
#include "contacts/black_list_board.h"
#include "contacts/xd_tab_bar_controller.h"

class FriendsController;

// The tablet's friends page, first tab of the right column. Until its photo grid lands it holds
// the phone's friends list, whose pages (requests, address book, chat) open on the right
// column's stack. Shown all the time, the list is read again when a friend request comes (the
// phone's reads it when its tab is chosen).
class UserPagePadController : public ui::ViewController {
 public:
  void viewDidLoad() override;
  std::shared_ptr<FriendsController> friendsPage() const { return friends_; }

 private:
  std::shared_ptr<FriendsController> friends_;
  platform::ScopedObserver requestObserver_;
  platform::Liveness alive_;
};

class SearchPageBoard : public InstanceBoard<SearchPageBoard> {};
