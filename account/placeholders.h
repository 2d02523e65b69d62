// The account pages that start-up and the login screen open, and placeholders of those that
// come later: the Facebook board.
#pragma once

#include "account/profile_board.h"
#include "account/register_entry.h"
#include "account/xd_forget_password_view_controller.h"
#include "account/xd_login_view_controller.h"
#include "account/xd_profile_view_controller.h"
#include "account/xd_register_view_controller.h"
#include "settings/placeholder_page.h"
#include "ui/board.h"
#include "ui/view_controller.h"

// The Facebook sign-up board (pushed by the login screen).
class FacebookBoard : public ui::ViewController {
 public:
  void viewDidLoad() override { fillPlaceholderPage(*this, "Facebook"); }
};

