// Placeholder pages of the contacts subsystem.
#include "contacts/placeholders.h"

#include "contacts/friends_controller.h"

// Fills the page with the friends list and has it fetch its data after each "friendRequestCount"
// notification, posted to the main run loop instead of run inside the notification call.
void UserPagePadController::viewDidLoad() {
  friends_ = std::make_shared<FriendsController>();
  fillWithChildPage(*this, "Contacts", friends_);
  auto& center = platform::NotificationCenter::defaultCenter();
  requestObserver_ = platform::ScopedObserver(
      center, center.addObserver("friendRequestCount", [w = alive_.wrap([this] {
                                   if (friends_) friends_->getdata();
                                 })](const auto&) mutable { platform::RunLoop::main().post(w); }));
}
