// Placeholders of the account pages that start-up shows, until the account subsystem fills
// them in.
#pragma once

#include "settings/placeholder_page.h"
#include "ui/board.h"
#include "ui/view_controller.h"

// The phone login screen: its form (the views of the login page); logging in comes with the
// account subsystem.
class XDLoginViewController : public ui::ViewController {
 public:
  void viewDidLoad() override;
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
