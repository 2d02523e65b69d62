// The older add-friends hub.
#include "contacts/mq_search_view_controller.h"

#include "contacts/user_search.h"
#include "contacts/xd_search_view_controller.h"
#include "platform/device.h"
#include "platform/log.h"
#include "service/dq_service.h"
#include "ui/navigation_controller.h"
#include "ui/shared_alerts.h"
#include "ui/window.h"

namespace {
// Runs a page of two stacked tables: a list whose rows each open another page, and a results table
// that stays hidden until a search begins. A keyword goes from search() to user_search, and the
// reply replaces rows_.users and reloads the results. Both tables use this object as data source
// and delegate, so the shared callbacks compare the table's address before choosing a list.
// viewDidLoad creates the tables, the bar and the entry arrays, so it must run before the other
// methods.
constexpr const char* kHubTag = "SearchHub";
constexpr auto kLateReload = std::chrono::seconds(10);
}  // namespace

// The 30-point picture at y 10 is centred in the 50-point row (10 + 30 + 10), and the label starts
// at x 60, 20 points past the picture's right edge at 40.
MQSearchTableViewCell::MQSearchTableViewCell(ui::TableViewCellStyle style, std::string reuseIdentifier)
    : ui::TableViewCell(style, std::move(reuseIdentifier)) {
  myImageView_ = std::make_shared<ui::ImageView>(ui::Rect(10, 10, 30, 30));
  nameLabel_ = std::make_shared<ui::Label>(ui::Rect(60, 17, 200, 20));
  contentView().addSubview(myImageView_);
  contentView().addSubview(nameLabel_);
}

// The views are shared and may outlive the page, while they hold it as a plain pointer, so each is
// unhooked here. If viewDidLoad never ran the pointers are null, hence the checks.
MQSearchViewController::~MQSearchViewController() {
  for (auto* t : {tableView_.get(), results_.get()}) {
    if (!t) continue;
    t->setDataSource(nullptr);
    t->setDelegate(nullptr);
  }
  if (searchBar_) searchBar_->setDelegate(nullptr);
}

void MQSearchViewController::viewDidLoad() {
  // These two lists run in parallel: row i takes its title from the first and its picture from the
  // second, so they must keep the same length and order.
  array_ = XDSearchViewController::hubTitles();
  imageNameArray_ = XDSearchViewController::hubImageNames();
  const auto screen = ui::Screen::main().bounds();
  // On a tablet 320 points are left out of the tables' width: a screen 1024 wide gives 704.
  const double width = platform::Device::isTablet() ? screen.width() - 320 : screen.width();
  tableView_ = std::make_shared<ui::TableView>(ui::Rect(0, 0, width, screen.height()), ui::TableViewStyle::Grouped);
  tableView_->setBackgroundColor(ui::Color::white());
  tableView_->setAccessibilityIdentifier("searchHub");
  tableView_->setDataSource(this);
  tableView_->setDelegate(this);
  searchBar_ = std::make_shared<ui::SearchBar>(ui::Rect(0, 0, screen.width(), 44));
  searchBar_->setBackgroundColor(ui::Color::white());
  searchBar_->setPlaceholder(ui::localizedText("Search"));
  searchBar_->setAccessibilityIdentifier("searchHubBar");
  searchBar_->setDelegate(this);
  tableView_->setTableHeaderView(searchBar_);
  view()->addSubview(tableView_);
  // Starts below the 44-point search bar so the bar stays reachable, and is added after the
  // entries so that it covers them once unhidden.
  results_ = std::make_shared<ui::TableView>(ui::Rect(0, 44, width, screen.height() - 44), ui::TableViewStyle::Plain);
  results_->setAccessibilityIdentifier("searchHubResults");
  results_->setDataSource(this);
  results_->setDelegate(this);
  results_->setHidden(true);
  view()->addSubview(results_);
}

// The start of a search and both of its endings ask here for the view, so the overlay is hidden in
// the view where it was put up as long as the navigation controller stays the same.
ui::View* MQSearchViewController::overlayHost() {
  if (auto* nav = navigationController()) return nav->view().get();
  return view().get();
}

void MQSearchViewController::searchBarTextDidBeginEditing(ui::SearchBar& bar) {
  rows_.users.clear();
  bar.setShowsCancelButton(true, true);
  results_->setHidden(false);
  refreshTableView();
}

// Only hides the results; the found users stay in rows_ until editing begins again or another
// reply replaces them.
void MQSearchViewController::searchBarCancelButtonClicked(ui::SearchBar& bar) {
  bar.setText("");
  bar.setShowsCancelButton(false, true);
  bar.resignFirstResponder();
  results_->setHidden(true);
}

void MQSearchViewController::searchBarSearchButtonClicked(ui::SearchBar& bar) { search(bar.text()); }

// When startSearch refuses, nothing on the page changes. The table is unhidden here too, because a
// direct caller may not have begun editing in the bar.
void MQSearchViewController::search(const std::string& keyword) {
  if (!user_search::startSearch(*this, overlayHost(), keyword)) return;
  results_->setHidden(false);
  user_search::search(
      keyword,
      alive_.wrap([this](ZunaUserList users) {
        rows_.users = std::move(users);
        if (rows_.users.empty()) user_search::presentAlert(this, "Zunatalk", user_search::text("NoResult"));
        ProgressOverlay::hideHUDView(overlayHost());
        refreshTableView();
        // The rows show at once from the bare reply. They are reloaded when checkPhotos calls back
        // and once more ten seconds after that, so the cells are built anew each time.
        user_search::checkPhotos(rows_.users, alive_.wrap([this](int) {
          ZLOGI(kHubTag) << "results Array Count:" << rows_.users.size();
          refreshTableView();
          platform::RunLoop::main().postAfter(kLateReload, alive_.wrap([this] { refreshTableView(); }));
        }));
      }),
      alive_.wrap([this](const std::string&) { ProgressOverlay::hideHUDView(overlayHost()); }));
}

void MQSearchViewController::refreshTableView() { results_->reloadData(); }

int MQSearchViewController::tableViewNumberOfRowsInSection(ui::TableView& t, int) {
  if (&t == results_.get()) return rows_.tableViewNumberOfRowsInSection(t, 0);
  return static_cast<int>(array_.size());
}

// Result rows are built by rows_. An entry row outside array_ gets a cell with no text or picture
// set, instead of reading past the end.
ui::TableViewCellPtr MQSearchViewController::tableViewCellForRowAtIndexPath(ui::TableView& t, ui::IndexPath p) {
  if (&t == results_.get()) return rows_.tableViewCellForRowAtIndexPath(t, p);
  auto cell = std::dynamic_pointer_cast<MQSearchTableViewCell>(t.dequeueReusableCellWithIdentifier("searchCell"));
  if (!cell) cell = std::make_shared<MQSearchTableViewCell>(ui::TableViewCellStyle::Default, "searchCell");
  if (p.row >= 0 && p.row < static_cast<int>(array_.size())) {
    cell->nameLabel().setText(array_[static_cast<size_t>(p.row)]);
    cell->myImageView().setImage(ui::Image::named(imageNameArray_[static_cast<size_t>(p.row)]));
  }
  return cell;
}

void MQSearchViewController::tableViewDidSelectRowAtIndexPath(ui::TableView& t, ui::IndexPath p) {
  t.deselectRowAtIndexPath(p, true);
  if (&t == tableView_.get()) {
    auto page = XDSearchViewController::hubPage(p.row);
    // No page for the row, or no navigation controller, means the tap does nothing beyond the
    // deselection.
    if (auto* nav = navigationController(); nav && page) nav->pushViewController(page, true);
    return;
  }
  // A found user: on a tablet, a friend says so, anyone else gets the possible-friend card.
  if (!platform::Device::isTablet() || p.row < 0 || p.row >= static_cast<int>(rows_.users.size())) return;
  const auto user = rows_.users[static_cast<size_t>(p.row)];
  // Only the yes-or-no answer leaves the DQLock::withUsers call, so neither the card nor the alert
  // is opened inside it.
  const bool friendAlready = DQLock::withUsers([&] { return AllUsers::isFriend(user->idx()); });
  if (!friendAlready) {
    DQService::sharedService().showStrangerPhotoAlertViewWithType(user, 1);
    return;
  }
  GRAlertView::CheckLastAlertView();
  auto alert = GRAlertView::SharedAlertView();
  alert->initWithTitleMessageDelegateCancelButtonTitleOtherButtonTitles(
      ui::localizedText("Zuna3S"), ui::localizedText("Friends"), nullptr, ui::localizedText("OK"), {});
  alert->setStyle(4);
  alert->show();
}
