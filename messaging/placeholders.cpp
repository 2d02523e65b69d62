// Placeholder pages of the messaging subsystem.
#include "messaging/placeholders.h"

#include <string>

void MsgPageBoard::viewDidLoad() {
  InstanceBoard::viewDidLoad();
  fillPlaceholderPage(*this, "Chat " + std::to_string(currentUserIdx_));
}
