// Placeholders of the tablet's right pane and its pages, until the paid-calls subsystem fills
// them in.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "contacts/placeholders.h"
#include "settings/placeholder_page.h"
#include "ui/split_view_controller.h"
#include "ui/tab_bar_controller.h"

// The fifth page of the right pane: the left pane's header hands it the user to show.
class XHAlbumTableViewController : public ui::ViewController {
 public:
  void viewDidLoad() override { fillPlaceholderPage(*this, "Timeline"); }
  void setButtonTag(int tag) { buttonTag = tag; }
  void setMyName(std::string name) { myName = std::move(name); }
  void setCurrentUserIdx(int64_t idx) { currentUserIdx = idx; }
  int buttonTag = 0;
  std::string myName;
  int64_t currentUserIdx = 0;
};

// The tablet right pane: contacts, calls, radio, settings and timeline; its tabs are chosen by
// the left pane's toolbar. It is the split view's delegate.
class RightTabBarViewController : public ui::TabBarController, public ui::SplitViewControllerDelegate {
 public:
  RightTabBarViewController();
  std::shared_ptr<XHAlbumTableViewController> albumPage() const;
};
