// The page of the home tab bar's "Me" tab. The settings pages install its maker at start; until
// then (and in programs without them) the tab shows a placeholder.
#pragma once

#include <functional>

#include "ui/view_controller.h"

void setMeTabMaker(std::function<ui::ViewControllerPtr()> maker);
ui::ViewControllerPtr makeMeTabPage();
