// The tablet's right pane.
#include "paidcalls/placeholders.h"

#include "paidcalls/xd_call_controller.h"
#include "platform/device.h"
#include "settings/me_tab.h"
#include "ui/window.h"

namespace {

RightTabBarViewController::PageMaker& radioPageMaker() {
  static RightTabBarViewController::PageMaker maker;
  return maker;
}

}  // namespace

// Replaces the process-wide maker. The constructor reads it once, so a pane that already exists
// keeps the radio page it has.
void RightTabBarViewController::setRadioPageMaker(PageMaker maker) { radioPageMaker() = std::move(maker); }

// The tablet check comes first, so on a phone nothing is built before PadOnlyError leaves the
// constructor.
RightTabBarViewController::RightTabBarViewController() {
  if (!platform::Device::isTablet()) throw PadOnlyError();
  callController_ = std::make_shared<XDCallController>();
  // An empty std::function throws when called, so it is tested first. A maker that returns null
  // also ends in the placeholder.
  ui::ViewControllerPtr radio = radioPageMaker() ? radioPageMaker()() : nullptr;
  if (!radio) {
    radio = std::make_shared<ui::ViewController>();
    fillPlaceholderPage(*radio, "Radio");
  }
  // The order is fixed: albumPage() finds the timeline at index 4.
  setViewControllers({std::make_shared<UserPagePadController>(), callController_, radio, makeTabPage("Settings"),
                      std::make_shared<XHAlbumTableViewController>()});
}

// Null when there are fewer than five tabs or the fifth is of another type.
std::shared_ptr<XHAlbumTableViewController> RightTabBarViewController::albumPage() const {
  if (viewControllers().size() < 5) return nullptr;
  return std::dynamic_pointer_cast<XHAlbumTableViewController>(viewControllers()[4]);
}

void RightTabBarViewController::splitViewControllerWillHideViewControllerWithBarButtonItemForPopoverController(
    ui::SplitViewController&, ui::ViewController&, ui::BarButtonItem* item) {
  if (!item) return;
  item->setTitle("info");
  // The split view keeps the item; the bar only points at it.
  navigationItem().setLeftBarButtonItem(ui::BarButtonItemPtr(ui::BarButtonItemPtr(), item), true);
}

void RightTabBarViewController::splitViewControllerWillShowViewControllerInvalidatingBarButtonItem(
    ui::SplitViewController&, ui::ViewController&, ui::BarButtonItem*) {
  // The bar's pointer does not own the item, so it is dropped here.
  navigationItem().setLeftBarButtonItem(nullptr, true);
}
