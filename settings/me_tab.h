// Pages of the home tab bars that the settings pages fill: the phone's "Me" tab and the tablet
// right pane's "Settings" tab. The settings pages install their makers at start; until then (and
// in programs without them) each tab shows a placeholder naming it.
#pragma once

#include <functional>
#include <string>

#include "ui/view_controller.h"

void setTabPageMaker(const std::string& tab, std::function<ui::ViewControllerPtr()> maker);
ui::ViewControllerPtr makeTabPage(const std::string& tab);

inline void setMeTabMaker(std::function<ui::ViewControllerPtr()> maker) { setTabPageMaker("Me", std::move(maker)); }
inline ui::ViewControllerPtr makeMeTabPage() { return makeTabPage("Me"); }
