// Placeholders of the settings pages that start-up and the shells call, until the settings
// subsystem fills them in.
#pragma once

#include "settings/placeholder_page.h"
#include "ui/view_controller.h"

// The phone profile page (first screen of a registered user whose profile is not complete).
class XDProfileViewController : public ui::ViewController {
 public:
  void viewDidLoad() override { fillPlaceholderPage(*this, "Profile"); }
};

class PersonalSettingBoard : public InstanceBoard<PersonalSettingBoard> {};
