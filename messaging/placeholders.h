// Placeholders of the messaging pages that the shells call, until the messaging subsystem fills
// them in (the chat page itself is msg_page_board.h).
#pragma once

#include <cstdint>

#include "messaging/msg_page_board.h"
#include "settings/placeholder_page.h"
#include "ui/view_controller.h"

class RecentPadViewController : public ui::ViewController {
 public:
  void viewDidLoad() override { fillPlaceholderPage(*this, "Recents"); }
  void reloadRecent() { ++reloads; }
  int reloads = 0;
};
