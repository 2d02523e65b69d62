// The video rooms' view in the program: its share window shows the program's file manager
// (browsing the files of Documents, no menu) or its photo grid.
#pragma once

#include "ui/view_controller.h"

// Sets the share window's pages; called by startServices. Main thread.
void installVideoCallViewWiring();
// Takes them out again (plain pages); called by stopServices. Main thread.
void removeVideoCallViewWiring();

// The share window's photo grid: square items of (screen width - 3) / 4, one point apart, no
// section insets.
ui::ViewControllerPtr makeShareWindowPhotoGrid();
