// A search bar that, while it is used, shows a results page over the page it belongs to.
#pragma once

#include <memory>

#include "ui/bars.h"
#include "ui/view_controller.h"

namespace ui {

class SearchController;

class SearchResultsUpdating {
 public:
  virtual ~SearchResultsUpdating() = default;
  // The search began or its text changed: filter with searchBar().text().
  virtual void updateSearchResultsForSearchController(SearchController&) = 0;
};

class SearchControllerDelegate {
 public:
  virtual ~SearchControllerDelegate() = default;
  virtual void willPresentSearchController(SearchController&) {}
  virtual void didPresentSearchController(SearchController&) {}
  virtual void willDismissSearchController(SearchController&) {}
  virtual void didDismissSearchController(SearchController&) {}
};

// Owns a search bar (put it where the page wants it, e.g. as a table's header). When the bar
// takes focus the search becomes active: the controller covers the page it is shown on (its
// presentation context: the controller whose view holds the bar, unless set), the bar moves to
// its top with a Cancel button, the background dims while the text is empty and the results page
// shows once there is text; the updater hears every change. Cancel, or setActive(false), ends
// it: the text is cleared and the bar goes back. The updater and delegate are not owned.
// Thread: main thread only.
class SearchController : public ViewController {
 public:
  explicit SearchController(ViewControllerPtr searchResultsController);
  ~SearchController() override;

  ViewControllerPtr searchResultsController() const { return results_; }
  SearchBar& searchBar() { return *bar_; }
  std::shared_ptr<SearchBar> searchBarView() const { return bar_; }
  SearchResultsUpdating* searchResultsUpdater() const { return updater_; }
  void setSearchResultsUpdater(SearchResultsUpdating* u) { updater_ = u; }
  SearchControllerDelegate* delegate() const { return delegate_; }
  void setDelegate(SearchControllerDelegate* d) { delegate_ = d; }
  bool dimsBackgroundDuringPresentation() const { return dims_; }
  void setDimsBackgroundDuringPresentation(bool v) { dims_ = v; }
  bool hidesNavigationBarDuringPresentation() const { return hidesNavBar_; }
  void setHidesNavigationBarDuringPresentation(bool v) { hidesNavBar_ = v; }
  void setPresentationContext(ViewController* c) { context_ = c; }

  bool isActive() const { return active_; }
  void setActive(bool active);

  void loadView() override;
  void viewWillLayoutSubviews() override;

 private:
  void textChanged();
  ViewController* findContext() const;
  ViewControllerPtr results_;
  std::shared_ptr<SearchBar> bar_;
  ViewPtr dim_;
  SearchResultsUpdating* updater_ = nullptr;
  SearchControllerDelegate* delegate_ = nullptr;
  ViewController* context_ = nullptr;
  bool dims_ = true, hidesNavBar_ = true, active_ = false;
  // Where the bar was before the search took it, and what the search changed on the page.
  std::weak_ptr<View> barHome_;
  size_t barIndex_ = 0;
  Rect barFrame_;
  bool hidNavBar_ = false;
  std::weak_ptr<ViewController> shownOn_;
};

}  // namespace ui
