// Placeholders of the messaging pages that the shells call, until the messaging subsystem fills
// them in (the chat page itself is msg_page_board.h).
#pragma once

#include <cstdint>
#include <memory>

#include "messaging/msg_page_board.h"
#include "settings/placeholder_page.h"
#include "ui/view_controller.h"

class RecentCallController;

// The tablet's left column. Until its own rows land it holds the phone's recent conversations
// page, whose taps open the chat page on the left column's stack.
class RecentPadViewController : public ui::ViewController {
 public:
  void viewDidLoad() override;
  // Reloads the conversations (a new message came while this page is the selected one).
  void reloadRecent();
  std::shared_ptr<RecentCallController> recentsPage() const { return recents_; }
  int reloads = 0;

 private:
  std::shared_ptr<RecentCallController> recents_;
};
