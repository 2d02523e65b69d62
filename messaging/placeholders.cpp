// Placeholder pages of the messaging subsystem.
#include "messaging/placeholders.h"

#include "messaging/recent_call_controller.h"

// Embeds the recent-conversations page as a child and forwards reloads to it, counting requests
// even before it exists.
void RecentPadViewController::viewDidLoad() {
  recents_ = std::make_shared<RecentCallController>();
  fillWithChildPage(*this, "Recents", recents_);
}

void RecentPadViewController::reloadRecent() {
  ++reloads;
  if (recents_) recents_->reloadRecents();
}
