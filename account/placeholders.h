// The account pages that start-up and the login screen open.
#pragma once

#include "account/facebook_board.h"
#include "account/profile_board.h"
#include "account/register_board.h"
#include "account/register_entry.h"
#include "account/xd_forget_password_view_controller.h"
#include "account/xd_login_view_controller.h"
#include "account/xd_profile_view_controller.h"
#include "account/xd_register_view_controller.h"
#include "settings/placeholder_page.h"
#include "ui/board.h"
#include "ui/view_controller.h"


