// Placeholders of the messaging pages that the shells call, until the messaging subsystem fills
// them in (the chat page itself is msg_page_board.h).
#pragma once

#include <cstdint>
#include <memory>

#include "messaging/msg_page_board.h"
#include "messaging/recent_pad_view_controller.h"
#include "settings/placeholder_page.h"
#include "ui/view_controller.h"

