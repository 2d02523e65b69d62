// The tablet's right pane and the placeholder of its pages.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

#include "contacts/placeholders.h"
#include "groups/xh_album_table_view_controller.h"
#include "settings/placeholder_page.h"
#include "ui/split_view_controller.h"
#include "ui/tab_bar_controller.h"

class XDCallController;

// Raised by a tablet-only screen made on a phone (a programming error): name and reason "pad only".
class PadOnlyError : public std::logic_error {
 public:
  PadOnlyError() : std::logic_error("pad only") {}
  const char* name() const { return "pad only"; }
};

// The tablet right pane: contacts, calls, radio, settings and timeline; its tabs are chosen by
// the left pane's toolbar. It is the split view's delegate. Made on a phone it raises
// PadOnlyError.
class RightTabBarViewController : public ui::TabBarController, public ui::SplitViewControllerDelegate {
 public:
  // Makes the radio page (the program makes it by its class name); unset or none made, the third
  // page is a placeholder titled "Radio".
  using PageMaker = std::function<ui::ViewControllerPtr()>;
  static void setRadioPageMaker(PageMaker maker);

  RightTabBarViewController();
  std::shared_ptr<XHAlbumTableViewController> albumPage() const;
  std::shared_ptr<XDCallController> callController() const { return callController_; }
  void setCallController(std::shared_ptr<XDCallController> c) { callController_ = std::move(c); }

  // The left pane hidden: its bar button, titled "info", leads the pane's navigation bar.
  void splitViewControllerWillHideViewControllerWithBarButtonItemForPopoverController(
      ui::SplitViewController&, ui::ViewController&, ui::BarButtonItem* item) override;
  // The left pane back: the left item goes.
  void splitViewControllerWillShowViewControllerInvalidatingBarButtonItem(ui::SplitViewController&,
                                                                          ui::ViewController&,
                                                                          ui::BarButtonItem*) override;

 private:
  std::shared_ptr<XDCallController> callController_;
};
