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
#include "contacts/search_page_board.h"
#include "contacts/user_page_pad_controller.h"
#include "contacts/xd_tab_bar_controller.h"

