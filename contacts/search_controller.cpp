// The address-book search results.
#include "contacts/search_controller.h"

#include "contacts/friends_search_controller.h"
#include "ui/application.h"
#include "ui/window.h"

// Searches address-book entries and reports the number of the tapped result. Loading the view
// turns the entries into "name|number" lines, filter copies the matching lines into results_, and
// the table draws from that list. The destructor detaches the table first, since it points back at
// this object and may have other owners.
SearchContactsController::~SearchContactsController() {
  if (table_) {
    table_->setDataSource(nullptr);
    table_->setDelegate(nullptr);
  }
}

void SearchContactsController::loadView() {
  auto root = std::make_shared<ui::View>(ui::Screen::main().bounds());
  root->setBackgroundColor(ui::Color::rgb(0.6, 0.4, 0.2));  // brown
  const ui::Rect screen = ui::Screen::main().bounds();
  // The table starts 64 points down and is shortened by as much, so it ends at the screen's
  // bottom.
  table_ = std::make_shared<ui::TableView>(ui::Rect(0, 64, screen.width(), screen.height() - 64));
  table_->setAccessibilityIdentifier("contactsSearchResults");
  table_->setBackgroundColor(ui::Color::white());
  table_->setDataSource(this);
  table_->setDelegate(this);
  root->addSubview(table_);
  setView(root);
}

void SearchContactsController::viewDidLoad() {
  ui::ViewController::viewDidLoad();
  array_.clear();
  // A missing key becomes an empty string, so an entry without a name gives "|555".
  for (const auto& e : dataArray_) array_.push_back(e.value("name", "") + "|" + e.value("phonenum", ""));
}

void SearchContactsController::filter(const std::string& text) {
  // Asking for the view loads it, which builds the lines before the first search.
  if (!isViewLoaded()) view();
  results_.clear();
  for (const auto& line : array_)
    if (containsIgnoringCase(line, text)) results_.push_back(line);
  if (table_) table_->reloadData();
}

std::string SearchContactsController::titleOf(const std::string& line) { return line.substr(0, line.find('|')); }

// Cutting at the last bar keeps bars in a name out of the number: "Ann|B|555" gives "555".
std::string SearchContactsController::numberOf(const std::string& line) {
  const auto bar = line.rfind('|');
  return bar == std::string::npos ? line : line.substr(bar + 1);
}

ui::TableViewCellPtr SearchContactsController::tableViewCellForRowAtIndexPath(ui::TableView& t, ui::IndexPath p) {
  auto cell = t.dequeueReusableCellWithIdentifier("searchCell");
  if (!cell) cell = std::make_shared<ui::TableViewCell>(ui::TableViewCellStyle::Subtitle, "searchCell");
  // Relies on the row count coming from results_, so filter reloads the table after each change.
  const auto& line = results_[static_cast<size_t>(p.row)];
  cell->textLabel()->setText(titleOf(line));
  cell->detailTextLabel()->setText(numberOf(line));
  return cell;
}

void SearchContactsController::tableViewDidSelectRowAtIndexPath(ui::TableView& t, ui::IndexPath p) {
  t.deselectRowAtIndexPath(p, true);
  if (p.row < 0 || p.row >= static_cast<int>(results_.size()) || !delegate_) return;
  delegate_->phoneNumber(numberOf(results_[static_cast<size_t>(p.row)]));
}

void SearchContactsController::scrollViewWillBeginDragging(ui::ScrollView&) {
  if (auto v = view()) v->endEditing(true);
  // The search bar is not in this page's own view, so the key window's editing is ended too.
  if (auto* w = ui::Application::shared().keyWindow()) w->endEditing(true);
}
