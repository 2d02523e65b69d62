// Placeholders of the account pages that come later: sign-up, password reset, the Facebook
// board and the tablet's boards.
#pragma once

#include "account/xd_login_view_controller.h"
#include "settings/placeholder_page.h"
#include "ui/board.h"
#include "ui/view_controller.h"

// The phone sign-up screen (pushed by the login screen).
class XDRegisterViewController : public ui::ViewController {
 public:
  void viewDidLoad() override { fillPlaceholderPage(*this, "Sign up"); }
};

// The password reset screen (pushed by the login screen).
class XDForgetPasswordViewController : public ui::ViewController {
 public:
  void viewDidLoad() override { fillPlaceholderPage(*this, "Reset password"); }
};

// The Facebook sign-up board (pushed by the login screen).
class FacebookBoard : public ui::ViewController {
 public:
  void viewDidLoad() override { fillPlaceholderPage(*this, "Facebook"); }
};

// The tablet's first board when no account is registered.
class RegisterEntry : public ui::Board {
 public:
  void viewDidLoad() override { fillPlaceholderPage(*this, "Register"); }
};

// The profile-completion board of tablets.
class ProfileBoard : public ui::Board {
 public:
  void viewDidLoad() override { fillPlaceholderPage(*this, "Profile"); }
};
