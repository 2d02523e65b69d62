// Placeholders of the settings pages that start-up and the shells call, until the settings
// subsystem fills them in.
#pragma once

#include "settings/placeholder_page.h"
#include "ui/view_controller.h"

class PersonalSettingBoard : public InstanceBoard<PersonalSettingBoard> {};
