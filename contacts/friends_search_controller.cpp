// The friends search results.
#include "contacts/friends_search_controller.h"

#include <unicode/unistr.h>

#include "contacts/contact_cells.h"
#include "ui/window.h"

namespace {

// Finds friends by nickname and shows the matches in a table. The owner supplies sections with
// setDataArray; each change of the search text reaches filter, which compares case-folded names
// and refills results_, the list that the table and the taps read. A tap goes to the delegate,
// which either opens a chat or adds the friend to a list, and in the second case the search is
// ended here.
std::string foldCase(const std::string& s) {
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(s);
  u.foldCase();
  std::string out;
  u.toUTF8String(out);
  return out;
}

}  // namespace

// Both sides are folded, so "STRASSE" is found in "Straße", as full case folding turns ß into ss.
bool containsIgnoringCase(const std::string& candidate, const std::string& text) {
  return foldCase(candidate).find(foldCase(text)) != std::string::npos;
}

SearchController::~SearchController() {
  if (table_) {
    table_->setDataSource(nullptr);
    table_->setDelegate(nullptr);
  }
}

void SearchController::loadView() {
  table_ = std::make_shared<ui::TableView>(ui::Screen::main().bounds());
  table_->setAccessibilityIdentifier("friendsSearchResults");
  table_->setDataSource(this);
  table_->setDelegate(this);
  setView(table_);
}

void SearchController::filter(const std::string& text) {
  results_.clear();
  // The typed text is folded once for the whole pass. An empty text occurs in every name, so it
  // lists all the friends, in section order.
  const std::string needle = foldCase(text);
  for (const auto& section : dataArray_)
    for (const auto& u : section)
      if (u && foldCase(u->nickname()).find(needle) != std::string::npos) results_.push_back(u);
  if (table_) table_->reloadData();
}

void SearchController::updateSearchResultsForSearchController(ui::SearchController& s) {
  // Remembered so that a later tap or drag can end the search or hide the keyboard.
  search_ = &s;
  filter(s.searchBar().text());
}

int SearchController::tableViewNumberOfRowsInSection(ui::TableView&, int) { return static_cast<int>(results_.size()); }

ui::TableViewCellPtr SearchController::tableViewCellForRowAtIndexPath(ui::TableView& t, ui::IndexPath p) {
  auto cell = std::dynamic_pointer_cast<FriendsCell>(t.dequeueReusableCellWithIdentifier("searchCell"));
  if (!cell) cell = std::make_shared<FriendsCell>(ui::TableViewCellStyle::Default, "searchCell");
  const auto& u = results_[static_cast<size_t>(p.row)];
  cell->headerView().setImage(ui::Image::named((u->groupId() ? "group_" : "photo_") + std::to_string(u->idx())));
  cell->nameLabel().setText(u->nickname());
  return cell;
}

void SearchController::tableViewDidSelectRowAtIndexPath(ui::TableView&, ui::IndexPath p) {
  if (p.row < 0 || p.row >= static_cast<int>(results_.size()) || !delegate_) return;
  // Held by its own pointer, so the user stays valid even if the delegate's call leads to results_
  // being refilled.
  auto user = results_[static_cast<size_t>(p.row)];
  if (delegate_->respondsToPushToMsgeBoard()) {
    delegate_->pushToMsgeBoard(user);
  } else {
    delegate_->addToConferenceList(user);
    if (search_) search_->setActive(false);
  }
}

bool SearchController::searchBarShouldBeginEditing(ui::SearchBar& bar) {
  bar.setShowsCancelButton(true, true);
  return true;
}

void SearchController::scrollViewWillBeginDragging(ui::ScrollView&) {
  if (search_) search_->searchBar().resignFirstResponder();
}
