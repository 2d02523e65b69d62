// The search controller.
#include "ui/search_controller.h"

#include <algorithm>

#include "ui/navigation_controller.h"
#include "ui/text_input.h"

namespace ui {

namespace {

// The bar of a search controller: Cancel also ends the search.
class SearchControllerBar : public SearchBar {
 public:
  explicit SearchControllerBar(SearchController* owner) : owner_(owner) {}
  bool tapCancel() override {
    // Ending the search takes the bar out of its view, which may drop the last other reference to
    // it.
    auto keep = self();
    bool tapped = SearchBar::tapCancel();
    if (tapped && owner_) owner_->setActive(false);
    return tapped;
  }
  void forget() { owner_ = nullptr; }
  std::string kind() const override { return "SearchBar"; }

 private:
  SearchController* owner_;
};

}  // namespace

SearchController::SearchController(ViewControllerPtr searchResultsController)
    : results_(std::move(searchResultsController)), bar_(std::make_shared<SearchControllerBar>(this)) {
  if (results_) addChildViewController(results_);
  bar_->textField().addTarget(ControlEvent::EditingDidBegin, [this](Control&) {
    // Focus that setActive itself gives to the bar arrives with active_ already true, so it does
    // not start a second search.
    if (!active_) setActive(true);
  });
  bar_->textField().addTarget(ControlEvent::EditingChanged, [this](Control&) { textChanged(); });
}

SearchController::~SearchController() {
  // The bar may live on in a table header; its Cancel no longer reaches this controller.
  static_cast<SearchControllerBar&>(*bar_).forget();
  bar_->textField().removeAllTargets();
}

void SearchController::loadView() {
  auto root = std::make_shared<View>(Rect(0, 0, 320, 480));
  dim_ = std::make_shared<View>();
  dim_->setBackgroundColor(Color::black(0.4));
  dim_->setAccessibilityIdentifier("searchDim");
  root->addSubview(dim_);
  if (results_) root->addSubview(results_->view());
  setView(root);
}

void SearchController::viewWillLayoutSubviews() {
  Rect b = view()->bounds();
  const double barH = bar_->frame().height();
  // With bounds 480 high and a bar of 44, the area starts at 44 and is 436 high; a bar taller than
  // the bounds leaves height 0.
  Rect below(0, barH, b.width(), std::max(0.0, b.height() - barH));
  dim_->setFrame(below);
  const bool hasText = !bar_->text().empty();
  // The dimmed cover and the results are never shown together: text hides the first and shows the
  // second.
  dim_->setHidden(!dims_ || hasText);
  if (results_) {
    results_->view()->setFrame(below);
    results_->view()->setHidden(!hasText);
  }
}

ViewController* SearchController::findContext() const {
  // A context that was set wins; otherwise the nearest view above the bar that has a controller
  // decides. Without either, setActive(true) changes nothing.
  if (context_) return context_;
  for (View* v = bar_->superview(); v; v = v->superview())
    if (ViewController* c = v->viewController()) return c;
  return nullptr;
}

void SearchController::setActive(bool active) {
  if (active == active_) return;
  // Leaving the parent controller may release this one, so it is held to the end.
  auto keep = self();
  if (active) {
    ViewController* context = findContext();
    if (!context) return;
    // Set before the delegate and the focus change, so calls that come back in see the search as
    // running.
    active_ = true;
    if (delegate_) delegate_->willPresentSearchController(*this);
    shownOn_ = context->self();
    if (View* home = bar_->superview()) {
      barHome_ = home->weak_from_this();
      const auto& subs = home->subviews();
      // The place and frame are noted before the bar moves, since the end of the search needs them
      // to put it back.
      barIndex_ = static_cast<size_t>(std::find(subs.begin(), subs.end(), bar_) - subs.begin());
      barFrame_ = bar_->frame();
    }
    NavigationController* nav = context->navigationController();
    // True only when the search itself hides the bar, so a navigation bar that was hidden before
    // stays hidden afterwards.
    hidNavBar_ = hidesNavBar_ && nav && !nav->isNavigationBarHidden();
    if (hidNavBar_) nav->setNavigationBarHidden(true, true);
    context->addChildViewController(self());
    ViewPtr page = context->view();
    view()->setFrame(Rect(0, 0, page->bounds().width(), page->bounds().height()));
    beginAppearanceTransition(true, true);
    page->addSubview(view());
    // The bar goes in after the dimmed cover and the results, and so lies above them.
    view()->addSubview(bar_);
    bar_->setFrame(Rect(0, 0, page->bounds().width(), barFrame_.height() > 0 ? barFrame_.height() : 44));
    bar_->setShowsCancelButton(true, true);
    view()->setNeedsLayout();
    // Laid out at once, so the cover and results have their frames before the updater and delegate
    // are told.
    view()->layoutIfNeeded();
    endAppearanceTransition();
    if (updater_) updater_->updateSearchResultsForSearchController(*this);
    if (delegate_) delegate_->didPresentSearchController(*this);
    if (!bar_->isFirstResponder()) bar_->becomeFirstResponder();
    return;
  }
  // Cleared first, so a text change raised while the text is emptied is ignored by textChanged;
  // the updater is told at the end, when the bar is back.
  active_ = false;
  if (delegate_) delegate_->willDismissSearchController(*this);
  bar_->resignFirstResponder();
  bar_->setText("");
  bar_->setShowsCancelButton(false, true);
  beginAppearanceTransition(false, true);
  if (auto home = barHome_.lock()) {
    // The home view may have lost subviews meanwhile: an old index of 3 with 2 subviews left
    // becomes 2.
    home->insertSubviewAtIndex(bar_, std::min(barIndex_, home->subviews().size()));
    bar_->setFrame(barFrame_);
  } else {
    bar_->removeFromSuperview();
  }
  view()->removeFromSuperview();
  endAppearanceTransition();
  removeFromParentViewController();
  // The page is held weakly, so its navigation bar is restored only if it still exists.
  if (auto context = shownOn_.lock(); context && hidNavBar_)
    if (NavigationController* nav = context->navigationController()) nav->setNavigationBarHidden(false, true);
  hidNavBar_ = false;
  if (updater_) updater_->updateSearchResultsForSearchController(*this);
  if (delegate_) delegate_->didDismissSearchController(*this);
}

void SearchController::textChanged() {
  if (!active_) return;
  // The layout pass swaps the dimmed cover and the results according to the text before the
  // updater runs.
  view()->setNeedsLayout();
  view()->layoutIfNeeded();
  if (updater_) updater_->updateSearchResultsForSearchController(*this);
}

}  // namespace ui
