// Placeholders of the tablet's right pane and its pages, until the paid-calls subsystem fills
// them in.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "contacts/placeholders.h"
#include "groups/xh_album_table_view_controller.h"
#include "settings/placeholder_page.h"
#include "ui/split_view_controller.h"
#include "ui/tab_bar_controller.h"

// The tablet right pane: contacts, calls, radio, settings and timeline; its tabs are chosen by
// the left pane's toolbar. It is the split view's delegate.
class RightTabBarViewController : public ui::TabBarController, public ui::SplitViewControllerDelegate {
 public:
  RightTabBarViewController();
  std::shared_ptr<XHAlbumTableViewController> albumPage() const;
};
