// The phone's Me tab.
#include "settings/pages/mq_my_controller.h"

#include "paidcalls/placeholders.h"
#include "settings/pages/settings_page_makers.h"
#include "store/preference.h"
#include "ui/navigation_controller.h"
#include "ui/shared_alerts.h"
#include "ui/window.h"

// Fills the menu table with fixed rows and answers a tap by pushing the matching page on the
// navigation controller. viewDidLoad builds the titles before it adds the table, which asks this
// object for its counts and cells. The row number ties it together: the order of the titles must
// match the cases in tableViewDidSelectRowAtIndexPath. With no navigation controller, neither a
// row nor the Add button opens anything.
MQMyController::MQMyController() = default;

// The Add button's handler holds its own reference to this flag, so it can still read false once
// the controller is gone.
MQMyController::~MQMyController() { *alive_ = false; }

std::shared_ptr<ui::TableView> MQMyController::tableView() {
  if (!tableView_) {
    const auto screen = ui::Screen::main().bounds();
    tableView_ = std::make_shared<ui::TableView>(ui::Rect(0, -35, screen.width(), screen.height()),
                                                 ui::TableViewStyle::Grouped);
    tableView_->setDataSource(this);
    tableView_->setDelegate(this);
    tableView_->setRowHeight(60);
    tableView_->setTableFooterView(std::make_shared<ui::View>());
  }
  return tableView_;
}

void MQMyController::viewDidLoad() {
  ui::ViewController::viewDidLoad();
  for (const char* key : {"Timeline", "FileManager", "Walkie Talkie", "BlackList", "Setting"}) {
    dataArray_.push_back(ui::localizedText(key));
  }
  // Only rows 3 and 4 look their page up here; rows 0 to 2 are chosen directly in the switch.
  controllersArray_ = {"XHAlbumTableViewController", "FileManagerBoard", "DQDialerBoard", "BlackListBoard",
                       "PersonalSettingBoard"};
  view()->addSubview(tableView());
  setupRightMenuButton();
}

void MQMyController::setupRightMenuButton() {
  navigationItem().setRightBarButtonItem(std::make_shared<ui::BarButtonItem>(
      ui::BarButtonItem::SystemItem::Add, [this, alive = alive_](ui::BarButtonItem&) {
        if (*alive) launchSearchPage();
      }));
}

void MQMyController::launchSearchPage() {
  if (auto* nav = navigationController()) nav->pushViewController(SettingsPageMakers::make("XDSearchViewController"), true);
}

int MQMyController::tableViewNumberOfRowsInSection(ui::TableView&, int) { return static_cast<int>(dataArray_.size()); }

ui::TableViewCellPtr MQMyController::tableViewCellForRowAtIndexPath(ui::TableView& table, ui::IndexPath p) {
  auto cell = table.dequeueReusableCellWithIdentifier("meCell");
  if (!cell) cell = std::make_shared<ui::TableViewCell>(ui::TableViewCellStyle::Default, "meCell");
  cell->setAccessoryType(ui::TableViewCellAccessoryType::DisclosureIndicator);
  cell->imageView()->setImage(ui::Image::named("A"));
  // A reused cell may still carry another row's title, so the text is set on each call.
  if (p.row >= 0 && p.row < static_cast<int>(dataArray_.size())) cell->textLabel()->setText(dataArray_[p.row]);
  return cell;
}

void MQMyController::tableViewDidSelectRowAtIndexPath(ui::TableView& table, ui::IndexPath p) {
  table.deselectRowAtIndexPath(p, true);
  auto* nav = navigationController();
  if (!nav) return;
  ui::ViewControllerPtr page;
  switch (p.row) {
    case 0: {
      // The setters need the concrete type, so this page is built here and filled before the push.
      auto album = std::make_shared<XHAlbumTableViewController>();
      album->setButtonTag(10001);
      album->setMyName(Preference::readStringWithDefault("myNickname", ""));
      album->setCurrentUserIdx(Preference::readInt("myIDX"));
      page = album;
      break;
    }
    case 1:
      // The program's maker leaves Send out of this board's menu: the Me tab takes no file.
      page = SettingsPageMakers::make("FileManagerBoard");
      break;
    case 2:
      // The radio page keeps the tab bar.
      page = SettingsPageMakers::make("StudioBoard");
      page->setHidesBottomBarWhenPushed(false);
      // The qualified name calls the base class's push directly, bypassing any override in nav's
      // real class. The return then skips the shared lines below, which would hide the tab bar.
      nav->ui::NavigationController::pushViewController(page, true);
      return;
    case 3:
    case 4:
      page = SettingsPageMakers::make(controllersArray_[static_cast<size_t>(p.row)]);
      break;
    default:
      return;
  }
  page->setHidesBottomBarWhenPushed(true);
  nav->pushViewController(page, true);
}
