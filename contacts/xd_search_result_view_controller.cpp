// The hub's search results page.
#include "contacts/xd_search_result_view_controller.h"

#include "contacts/user_search.h"
#include "contacts/xd_search_view_controller.h"
#include "platform/device.h"
#include "platform/log.h"
#include "ui/navigation_controller.h"
#include "ui/shared_alerts.h"
#include "ui/window.h"

namespace {
// Runs a directory search when the Search button is pressed and shows the found users as rows. The
// answer goes into rows_.users, the table reloads, and a photo check then leads to a second reload
// and a third one ten seconds later. Row counts and cells are delegated to rows_, so this page
// holds only the list, the table and the timing. Callbacks that outlive a call are wrapped by
// alive_, because they capture this.
constexpr const char* kResultsTag = "SearchResults";
// Photos stored after the check show at this second reload.
constexpr auto kLatePhotoReload = std::chrono::seconds(10);
}  // namespace

XDSearchResultViewController::~XDSearchResultViewController() {
  // Tests the pointer rather than calling the accessor, which would build a table just to detach
  // it. The view hierarchy may still hold the table, so its pointers back to this page are
  // cleared.
  if (searchResultTableView_) {
    searchResultTableView_->setDataSource(nullptr);
    searchResultTableView_->setDelegate(nullptr);
  }
}

ui::TableView& XDSearchResultViewController::searchResultTableView() {
  // Built on first use, so a search can reload the table even before viewDidLoad. On a tablet 320
  // is left free: a screen 1024 wide gives a table 704 wide.
  if (!searchResultTableView_) {
    const auto screen = ui::Screen::main().bounds();
    const double width = platform::Device::isTablet() ? screen.width() - 320 : screen.width();
    searchResultTableView_ =
        std::make_shared<ui::TableView>(ui::Rect(0, 0, width, screen.height()), ui::TableViewStyle::Plain);
    searchResultTableView_->setAccessibilityIdentifier("searchResults");
    searchResultTableView_->setDataSource(this);
    searchResultTableView_->setDelegate(this);
  }
  return *searchResultTableView_;
}

void XDSearchResultViewController::viewDidLoad() {
  view()->addSubview(searchResultTableView().self());
}

void XDSearchResultViewController::viewWillDisappear(bool animated) {
  ui::ViewController::viewWillDisappear(animated);
  // The found users are dropped on leaving, so searchResultArray() stays empty until a search
  // answers.
  rows_.users.clear();
}

ui::View* XDSearchResultViewController::overlayHost() {
  if (auto* nav = navigationController()) return nav->view().get();
  return nullptr;  // the key window
}

bool XDSearchResultViewController::searchBarShouldBeginEditing(ui::SearchBar& bar) {
  // Starting a new entry discards the previous users; returning true lets the editing begin.
  rows_.users.clear();
  bar.setShowsCancelButton(true, true);
  return true;
}

void XDSearchResultViewController::searchBarCancelButtonClicked(ui::SearchBar&) {
  ZLOGI(kResultsTag) << "search cancelled";
}

void XDSearchResultViewController::updateSearchResultsForSearchController(ui::SearchController&) {
  // Typing never searches; only the Search button does.
  ZLOGD(kResultsTag) << "search text changed";
}

void XDSearchResultViewController::searchBarSearchButtonClicked(ui::SearchBar& bar) { search(bar.text()); }

void XDSearchResultViewController::search(const std::string& keyword) {
  // A false answer ends the search here, before any request is made.
  if (!user_search::startSearch(*this, overlayHost(), keyword)) return;
  user_search::search(
      keyword,
      alive_.wrap([this](ZunaUserList users) {
        // Stored before the reload, because the table reads its count and rows from this list.
        rows_.users = std::move(users);
        refreshTableView();
        if (rows_.users.empty()) {
          ProgressOverlay::hideHUDView(overlayHost());
          user_search::presentAlert(this, ui::localizedText("Zuna3S"), user_search::text("NoResult"));
        }
        // The reload above shows the names without waiting for photos; this later one lets the
        // rows look for their files again.
        user_search::checkPhotos(rows_.users, alive_.wrap([this](int) {
          ZLOGI(kResultsTag) << "results Array Count:" << rows_.users.size();
          refreshTableView();
          ProgressOverlay::hideHUDView(overlayHost());
          platform::RunLoop::main().postAfter(kLatePhotoReload, alive_.wrap([this] { refreshTableView(); }));
        }));
      }),
      // A failed search leaves the results as they were and takes the overlay away.
      alive_.wrap([this](const std::string&) { ProgressOverlay::hideHUDView(overlayHost()); }));
}

// A reload asks for the row count first, which makes rows_ forget prepared answers, so friend and
// photo states are looked up afresh.
void XDSearchResultViewController::refreshTableView() { searchResultTableView().reloadData(); }

int XDSearchResultViewController::tableViewNumberOfRowsInSection(ui::TableView& t, int section) {
  return rows_.tableViewNumberOfRowsInSection(t, section);
}

ui::TableViewCellPtr XDSearchResultViewController::tableViewCellForRowAtIndexPath(ui::TableView& t, ui::IndexPath p) {
  return rows_.tableViewCellForRowAtIndexPath(t, p);
}
