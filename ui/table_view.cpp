// Tables: structure from the data source, visible rows with reuse, selection and editing.
#include "ui/table_view.h"

#include <algorithm>
#include <numeric>

#include "platform/log.h"
#include "ui/gesture.h"
#include "ui/text_input.h"
#include "ui/text_metrics.h"

namespace ui {

// ---- cells

TableViewCell::TableViewCell(TableViewCellStyle style, std::string reuseIdentifier)
    : View(Rect(0, 0, 320, 44)), style_(style), reuseIdentifier_(std::move(reuseIdentifier)),
      contentView_(std::make_shared<View>(Rect(0, 0, 320, 44))) {
  // Labels and the image go into the content view, while an accessory view is added to the cell
  // itself. That lets layout narrow the content without moving the accessory along with it.
  addSubview(contentView_);
}

// Creates the label on first request, so a cell whose label is not asked for has none; later calls
// return the same object, which the cell owns. A new layout is needed because the label has no
// place yet, and a detail label also changes the width left for the text label.
Label* TableViewCell::makeLabel(std::shared_ptr<Label>& slot) {
  if (!slot) {
    slot = std::make_shared<Label>();
    contentView_->addSubview(slot);
    setNeedsLayout();
  }
  return slot.get();
}

Label* TableViewCell::textLabel() { return makeLabel(textLabel_); }

Label* TableViewCell::detailTextLabel() {
  // Cells of the default style have no detail label, so callers must be ready for null.
  if (style_ == TableViewCellStyle::Default) return nullptr;
  return makeLabel(detailTextLabel_);
}

ImageView* TableViewCell::imageView() {
  if (!imageView_) {
    imageView_ = std::make_shared<ImageView>();
    // Index 0 keeps the image behind labels that were made earlier.
    contentView_->insertSubviewAtIndex(imageView_, 0);
  }
  return imageView_.get();
}

void TableViewCell::setAccessoryView(ViewPtr v) {
  if (accessoryView_) accessoryView_->removeFromSuperview();
  accessoryView_ = std::move(v);
  if (accessoryView_) addSubview(accessoryView_);
}

void TableViewCell::setSelected(bool selected, bool) { selected_ = selected; }

double TableViewCell::getTextHeightFontSizeLabelWidth(const std::string& text, double fontSize, double labelWidth) {
  // The height bound is large so that the label width is what shapes the result for ordinary text.
  return TextMetrics::sizeOfText(text, fontSize, {labelWidth, 100000}).height;
}

void TableViewCell::layoutSubviews() {
  Rect b = bounds();
  // Either kind of accessory takes a strip of 33, which leaves 287 of a 320 wide cell for the
  // content. A custom view up to 25 wide fits in it with its margin of 8 on the right.
  double accessory = (accessoryType_ != TableViewCellAccessoryType::None || accessoryView_) ? 33 : 0;
  contentView_->setFrame(Rect(0, 0, b.width() - accessory, b.height()));
  if (accessoryView_) {
    Rect f = accessoryView_->frame();
    accessoryView_->setFrame(Rect(b.width() - f.width() - 8, (b.height() - f.height()) / 2, f.width(), f.height()));
  }
  double x = 15, w = contentView_->frame().width();
  // An image view without an image takes no room, so the text keeps its left margin.
  if (imageView_ && !imageView_->image().empty()) {
    imageView_->setFrame(Rect(x, (b.height() - 30) / 2, 30, 30));
    x += 45;
  }
  // With an accessory and an image in a 320 wide cell, x is 60 and the text gets 287 - 60 - 15 =
  // 212. The lower bound of 0 keeps very narrow cells from giving negative widths.
  double textW = std::max(0.0, w - x - 15);
  if (textLabel_) {
    if (detailTextLabel_ && style_ == TableViewCellStyle::Subtitle) {
      textLabel_->setFrame(Rect(x, 4, textW, b.height() / 2 - 4));
      detailTextLabel_->setFrame(Rect(x, b.height() / 2, textW, b.height() / 2 - 4));
    } else {
      // Outside the subtitle style the two labels share the line: of 212, the text gets the left
      // 106 and the detail the right 106.
      textLabel_->setFrame(Rect(x, 0, detailTextLabel_ ? textW / 2 : textW, b.height()));
    }
  }
  if (detailTextLabel_ && style_ != TableViewCellStyle::Subtitle)
    detailTextLabel_->setFrame(Rect(x + textW / 2, 0, textW / 2, b.height()));
}

std::vector<std::string> TableViewCell::stateWords() const {
  std::vector<std::string> w;
  switch (accessoryType_) {
    case TableViewCellAccessoryType::DisclosureIndicator: w.push_back("disclosure"); break;
    case TableViewCellAccessoryType::Checkmark: w.push_back("checkmark"); break;
    case TableViewCellAccessoryType::DetailButton:
    case TableViewCellAccessoryType::DetailDisclosureButton: w.push_back("detail"); break;
    case TableViewCellAccessoryType::None: break;
  }
  if (selected_) w.push_back("selected");
  if (editing_) w.push_back("editing");
  return w;
}

// The view's own handling comes first; only an unhandled tap selects the row. A recycled cell has
// a null table_ and ignores the tap.
bool TableViewCell::handleTap() {
  if (View::handleTap()) return true;
  if (!table_) return false;
  auto path = table_->indexPathForCell(this);
  return path && table_->tapRowAtIndexPath(*path);
}

TableViewHeaderFooterView::TableViewHeaderFooterView(std::string reuseIdentifier)
    : reuseIdentifier_(std::move(reuseIdentifier)), contentView_(std::make_shared<View>()),
      textLabel_(std::make_shared<Label>()) {
  addSubview(contentView_);
  contentView_->addSubview(textLabel_);
}

void TableViewHeaderFooterView::layoutSubviews() {
  contentView_->setFrame(bounds());
  textLabel_->setFrame(Rect(15, 0, std::max(0.0, bounds().width() - 30), bounds().height()));
}

// A delegate that does not override this leaves the rows at the table's own rowHeight.
double TableViewDelegate::tableViewHeightForRowAtIndexPath(TableView& t, IndexPath) { return t.rowHeight(); }

// ---- table

TableView::TableView(Rect frame, TableViewStyle style) : ScrollView(frame), style_(style) {}

void TableView::setDataSource(TableViewDataSource* d) {
  dataSource_ = d;
  // Only marks the structure as stale. It is read again at the next layout, or earlier if a query
  // calls ensureLoaded.
  loaded_ = false;
  setNeedsLayout();
}

void TableView::setDelegate(TableViewDelegate* d) {
  delegate_ = d;
  ScrollView::setDelegate(d);
  loaded_ = false;
  setNeedsLayout();
}

void TableView::setTableHeaderView(ViewPtr v) {
  if (tableHeaderView_) tableHeaderView_->removeFromSuperview();
  tableHeaderView_ = std::move(v);
  if (tableHeaderView_) addSubview(tableHeaderView_);
  // The rows start below this view, so a new height moves all of them. Before the first load there
  // is nothing to move. The reload also clears the selection.
  if (loaded_) reloadData();
}

void TableView::setTableFooterView(ViewPtr v) {
  if (tableFooterView_) tableFooterView_->removeFromSuperview();
  tableFooterView_ = std::move(v);
  if (tableFooterView_) addSubview(tableFooterView_);
  if (loaded_) reloadData();
}

void TableView::registerCellFactory(std::string reuseIdentifier, std::function<TableViewCellPtr()> factory) {
  factories_[std::move(reuseIdentifier)] = std::move(factory);
}

// Takes the last cell put into the pool for this identifier, or returns null if there is none. The
// cell may still be a subview of the table, since reloadData and updateVisible leave cells in
// place while the rows ask for theirs.
TableViewCellPtr TableView::dequeueReusableCellWithIdentifier(const std::string& reuseIdentifier) {
  auto it = pool_.find(reuseIdentifier);
  if (it == pool_.end() || it->second.empty()) return nullptr;
  auto cell = it->second.back();
  it->second.pop_back();
  cell->prepareForReuse();
  return cell;
}

TableViewCellPtr TableView::dequeueReusableCellWithIdentifierForIndexPath(const std::string& reuseIdentifier,
                                                                          IndexPath) {
  // A pooled cell is preferred, then the registered factory. With neither, the error is logged and
  // a plain cell is returned, so the row still shows something.
  if (auto cell = dequeueReusableCellWithIdentifier(reuseIdentifier)) return cell;
  if (auto it = factories_.find(reuseIdentifier); it != factories_.end()) return it->second();
  ZLOGE("ui") << "table: no cell registered for reuse identifier \"" << reuseIdentifier << "\"";
  return std::make_shared<TableViewCell>(TableViewCellStyle::Default, reuseIdentifier);
}

// Asks the data source and delegate for counts, titles and heights and stacks everything from top
// to bottom, with y as the running edge. It makes no cells, but it asks for the height of every
// row. Example: a table header of 50, a section header of 20 and two rows of 44 give top 50, row
// tops 70 and 114, and y 158.
void TableView::loadStructure() {
  sections_.clear();
  for (auto& [s, v] : headers_) v->removeFromSuperview();
  for (auto& [s, v] : footers_) v->removeFromSuperview();
  headers_.clear();
  footers_.clear();
  double width = bounds().width();
  double y = tableHeaderView_ ? tableHeaderView_->frame().height() : 0;
  int count = dataSource_ ? std::max(0, dataSource_->numberOfSectionsInTableView(*this)) : 0;
  for (int s = 0; s < count; ++s) {
    Section sec;
    // A negative count is taken as 0, as it is for the sections.
    sec.rows = std::max(0, dataSource_->tableViewNumberOfRowsInSection(*this, s));
    sec.headerTitle = dataSource_->tableViewTitleForHeaderInSection(*this, s);
    sec.footerTitle = dataSource_->tableViewTitleForFooterInSection(*this, s);
    ViewPtr header = delegate_ ? delegate_->tableViewViewForHeaderInSection(*this, s) : nullptr;
    if (!header && sec.headerTitle) {
      auto h = std::make_shared<TableViewHeaderFooterView>();
      h->textLabel()->setText(*sec.headerTitle);
      header = h;
    }
    ViewPtr footer = delegate_ ? delegate_->tableViewViewForFooterInSection(*this, s) : nullptr;
    if (!footer && sec.footerTitle) {
      auto f = std::make_shared<TableViewHeaderFooterView>();
      f->textLabel()->setText(*sec.footerTitle);
      footer = f;
    }
    // A negative height, or no delegate, means that the table chooses below. A height given by the
    // delegate is used as it is, and leaves a gap if there is no view to fill it.
    double hh = delegate_ ? delegate_->tableViewHeightForHeaderInSection(*this, s) : -1;
    // Without a title, a supplied view keeps its own height if that is above 0. A section with a
    // title uses the table's section height, and one without any view gets 0.
    if (hh < 0) hh = header ? (header->frame().height() > 0 && !sec.headerTitle ? header->frame().height() : sectionHeaderHeight_) : 0;
    double fh = delegate_ ? delegate_->tableViewHeightForFooterInSection(*this, s) : -1;
    if (fh < 0) fh = footer ? (footer->frame().height() > 0 && !sec.footerTitle ? footer->frame().height() : sectionFooterHeight_) : 0;
    sec.headerHeight = hh;
    sec.footerHeight = fh;
    sec.top = y;
    y += hh;
    for (int r = 0; r < sec.rows; ++r) {
      double h = delegate_ ? delegate_->tableViewHeightForRowAtIndexPath(*this, {s, r}) : rowHeight_;
      sec.rowTops.push_back(y);
      // Rows of no height still get an entry, so that a row's number stays its index in both
      // lists; updateVisible makes no cell for them.
      sec.rowHeights.push_back(std::max(0.0, h));
      y += std::max(0.0, h);
    }
    y += fh;
    if (header && hh > 0) {
      header->setFrame(Rect(0, sec.top, width, hh));
      headers_[s] = header;
    }
    if (footer && fh > 0) {
      // y has already moved past the footer, so its top is y - fh.
      footer->setFrame(Rect(0, y - fh, width, fh));
      footers_[s] = footer;
    }
    sections_.push_back(std::move(sec));
  }
  if (tableFooterView_) {
    tableFooterView_->setFrame(Rect(0, y, width, tableFooterView_->frame().height()));
    y += tableFooterView_->frame().height();
  }
  setContentSize({width, y});
}

void TableView::ensureLoaded() {
  // Queries come through here, so the first one may call the data source before any layout has
  // happened.
  if (!loaded_) reloadData();
}

void TableView::recycle(IndexPath p, TableViewCellPtr cell, bool detach) {
  if (detach) {
    cell->removeFromSuperview();
  } else if (View* focused = currentFirstResponder(); focused && focused->isDescendantOfView(cell.get())) {
    // Only a cell holding the keyboard focus has editing to end (most hold none).
    cell->endEditing(true);
  }
  // A null table_ marks the cell as free, and the callers test it later to see whether a row took
  // the cell again.
  cell->table_ = nullptr;
  if (delegate_) delegate_->tableViewDidEndDisplayingCellForRowAtIndexPath(*this, *cell, p);
  // Pooled only after the delegate was told, so the callback cannot be handed this same cell for
  // another row. Cells without an identifier are not kept for reuse.
  if (!cell->reuseIdentifier().empty()) pool_[cell->reuseIdentifier()].push_back(std::move(cell));
}

void TableView::reloadData() {
  // Holds the table while the data source and delegate run, as they may drop the last other
  // reference. The table must therefore be owned by a shared_ptr before it is loaded.
  auto keep = shared_from_this();
  // Set before the data source is asked, so that a query from inside its callbacks does not start
  // another reload through ensureLoaded.
  loaded_ = true;
  indexTitlesLoaded_ = false;
  // The cells in view stay subviews while the rows are asked for theirs again: a row that gets
  // the same cell back (most do, after a change of one row) keeps it in place, without leaving
  // the window and coming back. Those no row took go at the end.
  auto old = std::move(visible_);
  // A moved-from container has no promised content, so it is emptied explicitly.
  visible_.clear();
  std::vector<TableViewCellPtr> parked;
  parked.reserve(old.size());
  for (auto& [p, cell] : old) {
    parked.push_back(cell);
    // All old cells must be in the pool before updateVisible asks for rows, or the data source
    // could not get them back.
    recycle(p, cell, false);
  }
  // The selection does not survive a reload; endUpdates saves it and puts it back where the counts
  // allow.
  selected_.clear();
  loadStructure();
  updateVisible();
  for (auto& cell : parked)
    if (!cell->table_ && cell->superview() == this) cell->removeFromSuperview();
}

void TableView::updateVisible() {
  if (!loaded_) return;
  Rect b = bounds();
  // The bounds' origin is the scroll offset, so these edges are in content coordinates: scrolled
  // by 100 with a height of 480, the view shows 100 to 580.
  double top = b.y(), bottom = b.maxY(), width = b.width();
  std::vector<IndexPath> wanted;
  if (b.height() > 0) {
    for (size_t s = 0; s < sections_.size(); ++s) {
      const Section& sec = sections_[s];
      // Rows are stacked: the first one in view is the last that starts at or above the top.
      const size_t after = static_cast<size_t>(std::upper_bound(sec.rowTops.begin(), sec.rowTops.end(), top) -
                                               sec.rowTops.begin());
      // With row tops 0, 44 and 88 and the view's top at 50, the search gives 2 and the loop
      // starts at row 1, which covers 44 to 88. If no row starts at or above the top, it starts at
      // row 0.
      for (size_t r = after > 0 ? after - 1 : 0; r < sec.rowTops.size(); ++r) {
        double y0 = sec.rowTops[r], y1 = y0 + sec.rowHeights[r];
        // Merely touching an edge does not count: a row from 0 to 44 is out of view when the top
        // is 44.
        if (y1 > top && y0 < bottom && sec.rowHeights[r] > 0)
          wanted.push_back({static_cast<int>(s), static_cast<int>(r)});
        if (y0 >= bottom) break;
      }
    }
  }
  // Cells leaving the view wait as subviews while the rows coming in take them again (scrolling
  // reuses most of them); those not taken are removed at the end.
  std::vector<TableViewCellPtr> parked;
  for (auto it = visible_.begin(); it != visible_.end();) {
    // The search needs sorted paths, which holds because the loops above add them by section and
    // then by row.
    if (!std::binary_search(wanted.begin(), wanted.end(), it->first)) {
      auto p = it->first;
      // Copied out before the erase, which would otherwise destroy the entry that recycle still
      // needs.
      auto cell = it->second;
      it = visible_.erase(it);
      parked.push_back(cell);
      recycle(p, cell, false);
    } else {
      ++it;
    }
  }
  for (const auto& p : wanted) {
    const Section& sec = sections_[static_cast<size_t>(p.section)];
    Rect frame(0, sec.rowTops[static_cast<size_t>(p.row)], width, sec.rowHeights[static_cast<size_t>(p.row)]);
    auto it = visible_.find(p);
    if (it != visible_.end()) {
      // A row that stays in view keeps its cell without asking the data source; only the frame is
      // set, since the width or position may have changed.
      it->second->setFrame(frame);
      continue;
    }
    if (!dataSource_) break;
    auto cell = dataSource_->tableViewCellForRowAtIndexPath(*this, p);
    // The row stays blank and is not entered in visible_, so the next pass asks for it again.
    if (!cell) {
      ZLOGE("ui") << "table: the data source gave no cell for row " << p.row << " of section " << p.section;
      continue;
    }
    if (sections_.size() <= static_cast<size_t>(p.section)) break;  // reloaded from inside the data source
    // Marks the cell as taken, which spares it from the removal of parked cells below and lets its
    // taps find the table.
    cell->table_ = this;
    cell->setFrame(frame);
    // A reused cell may still carry the state of its former row, so selection and editing are both
    // set from the table.
    cell->setSelected(std::find(selected_.begin(), selected_.end(), p) != selected_.end());
    cell->setEditing(editing_);
    // A cell still in place (parked) stays where it is: the order is set below.
    if (cell->superview() != this) addSubview(cell);
    // Entered before the delegate is told, so that indexPathForCell already finds the cell in that
    // callback.
    visible_[p] = cell;
    if (delegate_) delegate_->tableViewWillDisplayCellForRowAtIndexPath(*this, *cell, p);
  }
  for (auto& cell : parked)
    if (!cell->table_ && cell->superview() == this) cell->removeFromSuperview();
  // Section headers and footers in view; everything stacked top to bottom in y order.
  std::vector<std::pair<double, View*>> order;
  // Headers and footers stay in their maps for the life of the structure but are subviews only
  // while in view. Their y is not changed, so they scroll along with the rows.
  auto place = [&](std::map<int, ViewPtr>& views) {
    for (auto& [s, v] : views) {
      Rect f = v->frame();
      f.size.width = width;
      v->setFrame(f);
      bool in = f.maxY() > top && f.y() < bottom && b.height() > 0;
      if (in && v->superview() != this) addSubview(v);
      if (!in && v->superview() == this) v->removeFromSuperview();
      if (in) order.push_back({f.y(), v.get()});
    }
  };
  place(headers_);
  place(footers_);
  for (auto& [p, cell] : visible_) order.push_back({cell->frame().y(), cell.get()});
  if (tableHeaderView_) {
    tableHeaderView_->setFrame(Rect(0, 0, width, tableHeaderView_->frame().height()));
    // The key -1 sorts the table header before everything at 0 or below it, which puts it at the
    // back.
    order.push_back({-1, tableHeaderView_.get()});
  }
  if (tableFooterView_) order.push_back({tableFooterView_->frame().y(), tableFooterView_.get()});
  // Views at the same y keep the order in which they were added: section headers, then section
  // footers, then cells.
  std::stable_sort(order.begin(), order.end(), [](auto& a, auto& c) { return a.first < c.first; });
  // Brought to the front in that order, unless they already are the last subviews in it.
  const auto& subs = subviews();
  // Compares only the tail of the subviews: with 7 subviews and 5 ordered views, indices 2 to 6
  // must match. A scroll step that changes nothing then moves no view.
  bool inOrder = subs.size() >= order.size();
  for (size_t k = 0; inOrder && k < order.size(); ++k)
    inOrder = subs[subs.size() - order.size() + k].get() == order[k].second;
  if (!inOrder)
    for (auto& [y, v] : order) bringSubviewToFront(v);
}

int TableView::numberOfSections() {
  ensureLoaded();
  return static_cast<int>(sections_.size());
}

int TableView::numberOfRowsInSection(int section) {
  ensureLoaded();
  if (section < 0 || section >= static_cast<int>(sections_.size())) return 0;
  return sections_[static_cast<size_t>(section)].rows;
}

// Loads the table if needed, so after a true result sections_ and its row lists can be indexed
// with this path.
bool TableView::validPath(IndexPath p) {
  return p.section >= 0 && p.section < numberOfSections() && p.row >= 0 && p.row < numberOfRowsInSection(p.section);
}

void TableView::beginUpdates() {
  // Only the outermost call takes the snapshot; nested ones just raise the depth.
  if (updateDepth_++ > 0) return;
  ensureLoaded();
  rowsBeforeUpdate_.clear();
  // These counts come from the last load. If there was none, ensureLoaded has just read them, so
  // they describe the data as it is at this call.
  for (auto& sec : sections_) rowsBeforeUpdate_.push_back(sec.rows);
}

void TableView::endUpdates() {
  // An end without a begin is ignored, and an inner end only lowers the depth.
  if (updateDepth_ == 0) return;
  if (--updateDepth_ > 0) return;
  int oldTotal = std::accumulate(rowsBeforeUpdate_.begin(), rowsBeforeUpdate_.end(), 0);
  size_t oldSections = rowsBeforeUpdate_.size();
  // Read before the counters are reset below; it tells a pure reload from an update that shifts
  // rows.
  bool countsKept = pendingInserted_ == 0 && pendingDeleted_ == 0 && pendingSections_ == 0;
  // Copied because reloadData clears the selection.
  auto selection = selected_;
  // The whole table is loaded again whichever rows were named; the paths passed to the insert and
  // delete calls serve only as counts.
  reloadData();
  int newTotal = 0;
  for (auto& s : sections_) newTotal += s.rows;
  // Five rows before, two inserted and one deleted should give 6. Any other total is only logged,
  // and the table shows what the data source says. After section changes the row totals cannot be
  // compared this way, so the check is skipped.
  if (pendingSections_ == 0 && oldSections == sections_.size() &&
      newTotal != oldTotal + pendingInserted_ - pendingDeleted_)
    ZLOGE("ui") << "table update: " << oldTotal << " rows before, " << pendingInserted_ << " inserted, "
                << pendingDeleted_ << " deleted, but the data source now has " << newTotal;
  pendingInserted_ = pendingDeleted_ = pendingSections_ = 0;
  // Rows only reloaded keep their selection; inserts and deletes clear it.
  if (countsKept)
    for (auto& p : selection)
      if (validPath(p)) selectRowAtIndexPath(p, false, TableViewScrollPosition::None);
}

void TableView::insertRowsAtIndexPaths(const std::vector<IndexPath>& paths, TableViewRowAnimation) {
  // On its own this makes a batch of one and reloads at once. Inside an outer beginUpdates it only
  // adds to the count, and the reload waits for the outer end.
  beginUpdates();
  pendingInserted_ += static_cast<int>(paths.size());
  endUpdates();
}

void TableView::deleteRowsAtIndexPaths(const std::vector<IndexPath>& paths, TableViewRowAnimation) {
  beginUpdates();
  pendingDeleted_ += static_cast<int>(paths.size());
  endUpdates();
}

void TableView::reloadRowsAtIndexPaths(const std::vector<IndexPath>&, TableViewRowAnimation) {
  beginUpdates();
  endUpdates();
}

void TableView::insertSections(const std::vector<int>& sections, TableViewRowAnimation) {
  beginUpdates();
  pendingSections_ += static_cast<int>(sections.size());
  endUpdates();
}

void TableView::deleteSections(const std::vector<int>& sections, TableViewRowAnimation) {
  beginUpdates();
  // Deleted sections are added too, not subtracted: the counter only tells whether sections
  // changed, and an insert must not cancel a delete.
  pendingSections_ += static_cast<int>(sections.size());
  endUpdates();
}

void TableView::reloadSections(const std::vector<int>&, TableViewRowAnimation) {
  beginUpdates();
  endUpdates();
}

void TableView::reloadSectionIndexTitles() { indexTitlesLoaded_ = false; }

const std::vector<std::string>& TableView::sectionIndexTitles() {
  // The titles are asked for once and kept until reloadData or reloadSectionIndexTitles drops
  // them. The returned reference is to the table's own list, which the next refresh replaces.
  if (!indexTitlesLoaded_) {
    indexTitles_ = dataSource_ ? dataSource_->sectionIndexTitlesForTableView(*this) : std::vector<std::string>{};
    indexTitlesLoaded_ = true;
  }
  return indexTitles_;
}

TableViewCellPtr TableView::cellForRowAtIndexPath(IndexPath p) {
  ensureLoaded();
  auto it = visible_.find(p);
  // Null also for a valid row that is out of view, since only visible rows have cells.
  return it == visible_.end() ? nullptr : it->second;
}

std::vector<TableViewCellPtr> TableView::visibleCells() {
  ensureLoaded();
  std::vector<TableViewCellPtr> out;
  for (auto& [p, c] : visible_) out.push_back(c);
  return out;
}

std::vector<IndexPath> TableView::indexPathsForVisibleRows() {
  ensureLoaded();
  std::vector<IndexPath> out;
  for (auto& [p, c] : visible_) out.push_back(p);
  return out;
}

// Searches only the cells in use, so a recycled cell gives no path.
std::optional<IndexPath> TableView::indexPathForCell(const TableViewCell* cell) {
  for (auto& [p, c] : visible_)
    if (c.get() == cell) return p;
  return std::nullopt;
}

Rect TableView::rectForRowAtIndexPath(IndexPath p) {
  // An invalid path gives an empty rectangle. A valid one is in content coordinates and does not
  // move with scrolling.
  if (!validPath(p)) return {};
  const Section& sec = sections_[static_cast<size_t>(p.section)];
  return Rect(0, sec.rowTops[static_cast<size_t>(p.row)], bounds().width(), sec.rowHeights[static_cast<size_t>(p.row)]);
}

Rect TableView::rectForHeaderInSection(int section) {
  if (section < 0 || section >= numberOfSections()) return {};
  const Section& sec = sections_[static_cast<size_t>(section)];
  return Rect(0, sec.top, bounds().width(), sec.headerHeight);
}

Rect TableView::rectForSection(int section) {
  if (section < 0 || section >= numberOfSections()) return {};
  const Section& sec = sections_[static_cast<size_t>(section)];
  double h = sec.headerHeight + sec.footerHeight;
  for (double rh : sec.rowHeights) h += rh;
  return Rect(0, sec.top, bounds().width(), h);
}

void TableView::scrollToRowAtIndexPath(IndexPath p, TableViewScrollPosition pos, bool animated) {
  if (!validPath(p)) return;
  Rect r = rectForRowAtIndexPath(p);
  double h = bounds().height();
  double y = contentOffset().y;
  switch (pos) {
    case TableViewScrollPosition::Top: y = r.minY(); break;
    case TableViewScrollPosition::Middle: y = r.midY() - h / 2; break;
    case TableViewScrollPosition::Bottom: y = r.maxY() - h; break;
    case TableViewScrollPosition::None:
      // Scrolls no further than needed: with a height of 400 at offset 0, a row from 440 to 484
      // gives 84, and a row already in view changes nothing.
      if (r.maxY() > y + h) y = r.maxY() - h;
      // Checked second so that the top wins for a row taller than the view: a row from 100 to 700
      // in a height of 400 first gives 300, then 100.
      if (r.minY() < y) y = r.minY();
      break;
  }
  // The inner bound of 0 covers content shorter than the view; without it the upper limit could be
  // negative, which std::clamp does not allow.
  y = std::clamp(y, 0.0, std::max(0.0, contentSize().height - h));
  setContentOffset({contentOffset().x, y}, animated);
}

void TableView::selectRowAtIndexPath(std::optional<IndexPath> p, bool, TableViewScrollPosition pos) {
  if (!p) {
    // The loop runs over a copy because deselectRowAtIndexPath erases from selected_. No delegate
    // is told here or below; tapRowAtIndexPath makes those calls itself.
    for (auto& q : std::vector<IndexPath>(selected_)) deselectRowAtIndexPath(q, false);
    return;
  }
  if (!validPath(*p)) return;
  if (!allowsMultipleSelection_)
    for (auto& q : std::vector<IndexPath>(selected_))
      if (q != *p) deselectRowAtIndexPath(q, false);
  if (std::find(selected_.begin(), selected_.end(), *p) == selected_.end()) selected_.push_back(*p);
  if (pos != TableViewScrollPosition::None) scrollToRowAtIndexPath(*p, pos);
  // A row out of view has no cell to mark; updateVisible sets the state from selected_ when the
  // row scrolls in.
  if (auto cell = cellForRowAtIndexPath(*p)) cell->setSelected(true);
}

void TableView::deselectRowAtIndexPath(IndexPath p, bool animated) {
  std::erase(selected_, p);
  if (auto it = visible_.find(p); it != visible_.end()) it->second->setSelected(false, animated);
}

std::optional<IndexPath> TableView::indexPathForSelectedRow() const {
  if (selected_.empty()) return std::nullopt;
  // Gives the lowest path, not the latest one: after selecting row 5 and then row 2 of a section,
  // this is row 2.
  return *std::min_element(selected_.begin(), selected_.end());
}

std::vector<IndexPath> TableView::indexPathsForSelectedRows() const {
  auto v = selected_;
  std::sort(v.begin(), v.end());
  return v;
}

void TableView::setEditing(bool editing, bool animated) {
  editing_ = editing;
  // Reaches the cells in view; others get the mode from updateVisible when they come in.
  for (auto& [p, c] : visible_) c->setEditing(editing, animated);
}

// Follows a tap through the delegate's questions and reports. False means that the row does not
// take taps now; true means that the tap was used, even if the delegate then refused to change the
// selection.
bool TableView::tapRowAtIndexPath(IndexPath p) {
  auto keep = shared_from_this();
  if (!validPath(p) || !allowsSelection_ || (editing_ && !allowsSelectionDuringEditing_)) return false;
  if (delegate_ && !delegate_->tableViewShouldHighlightRowAtIndexPath(*this, p)) return false;
  scrollToRowAtIndexPath(p, TableViewScrollPosition::None);
  bool isSelected = std::find(selected_.begin(), selected_.end(), p) != selected_.end();
  // With multiple selection, a second tap on a row takes it out again.
  if (allowsMultipleSelection_ && isSelected) {
    // The delegate may name another row or cancel with no value, so the steps after this use its
    // answer and not p.
    auto target = delegate_ ? delegate_->tableViewWillDeselectRowAtIndexPath(*this, p) : p;
    if (!target) return true;
    deselectRowAtIndexPath(*target, false);
    if (delegate_) delegate_->tableViewDidDeselectRowAtIndexPath(*this, *target);
    return true;
  }
  auto target = delegate_ ? delegate_->tableViewWillSelectRowAtIndexPath(*this, p) : std::optional<IndexPath>(p);
  // A row named by the delegate is checked again, since only p is known to be valid.
  if (!target || !validPath(*target)) return true;
  if (!allowsMultipleSelection_)
    for (auto& q : std::vector<IndexPath>(selected_))
      if (q != *target) {
        // Done here and not left to selectRowAtIndexPath, which would deselect these rows without
        // telling the delegate.
        deselectRowAtIndexPath(q, false);
        if (delegate_) delegate_->tableViewDidDeselectRowAtIndexPath(*this, q);
      }
  selectRowAtIndexPath(*target, false, TableViewScrollPosition::None);
  if (delegate_) delegate_->tableViewDidSelectRowAtIndexPath(*this, *target);
  return true;
}

bool TableView::swipeToDeleteRowAtIndexPath(IndexPath p) {
  auto keep = shared_from_this();
  // The row must be editable and the data source must commit edits, or the swipe is refused.
  if (!validPath(p) || !dataSource_ || !dataSource_->tableViewCanEditRowAtIndexPath(*this, p) ||
      !dataSource_->tableViewCommitsEditingStyles(*this))
    return false;
  auto style = delegate_ ? delegate_->tableViewEditingStyleForRowAtIndexPath(*this, p) : TableViewCellEditingStyle::Delete;
  if (style != TableViewCellEditingStyle::Delete) return false;
  // The table removes nothing itself: the data source has to change its data and report the
  // deleted row.
  dataSource_->tableViewCommitEditingStyleForRowAtIndexPath(*this, TableViewCellEditingStyle::Delete, p);
  return true;
}

TableViewRowAction::TableViewRowAction(TableViewRowActionStyle style, std::string title, Handler handler)
    : style_(style), title_(std::move(title)), handler_(std::move(handler)) {}

Color TableViewRowAction::backgroundColor() const {
  if (backgroundColor_) return *backgroundColor_;
  // Without a colour of its own, a normal action is light grey and the other styles are red.
  return style_ == TableViewRowActionStyle::Normal ? Color::lightGray() : Color::redColor();
}

void TableViewRowAction::perform(IndexPath p) {
  if (handler_) handler_(*this, p);
}

std::vector<std::string> TableView::swipeActionTitlesForRowAtIndexPath(IndexPath p) {
  if (!validPath(p) || !dataSource_ || !dataSource_->tableViewCanEditRowAtIndexPath(*this, p)) return {};
  std::vector<std::string> titles;
  if (delegate_)
    for (const auto& a : delegate_->tableViewEditActionsForRowAtIndexPath(*this, p))
      if (a) titles.push_back(a->title());
  // Actions supplied by the delegate replace the standard delete button; only without them does
  // the editing style decide.
  if (!titles.empty()) return titles;
  if (!dataSource_->tableViewCommitsEditingStyles(*this)) return {};
  auto style = delegate_ ? delegate_->tableViewEditingStyleForRowAtIndexPath(*this, p) : TableViewCellEditingStyle::Delete;
  if (style != TableViewCellEditingStyle::Delete) return {};
  return {delegate_ ? delegate_->tableViewTitleForDeleteConfirmationButtonForRowAtIndexPath(*this, p) : "Delete"};
}

bool TableView::swipeRowActionAtIndexPath(IndexPath p, const std::string& title) {
  auto keep = shared_from_this();
  if (!validPath(p) || !dataSource_ || !dataSource_->tableViewCanEditRowAtIndexPath(*this, p)) return false;
  if (delegate_) {
    auto actions = delegate_->tableViewEditActionsForRowAtIndexPath(*this, p);
    // A list with entries decides alone: the first action with this title runs, and an unknown
    // title gives false without falling back to deletion.
    if (!actions.empty()) {
      for (auto& a : actions)
        if (a && a->title() == title) {
          a->perform(p);
          return true;
        }
      return false;
    }
  }
  auto titles = swipeActionTitlesForRowAtIndexPath(p);
  // The standard button is matched by the text shown, which the delegate may have changed from
  // "Delete".
  if (titles.empty() || titles.front() != title) return false;
  return swipeToDeleteRowAtIndexPath(p);
}

bool TableView::longPressRowAtIndexPath(IndexPath p) {
  auto keep = shared_from_this();
  if (!validPath(p)) return false;
  scrollToRowAtIndexPath(p, TableViewScrollPosition::None);
  // The row may only just have come into view, and layout is what gives it the cell looked up
  // below.
  layoutIfNeeded();
  Rect r = rectForRowAtIndexPath(p);
  if (auto cell = cellForRowAtIndexPath(p)) {
    // Searches level by level, so a recognizer on an outer view is found before one deeper inside.
    std::vector<View*> todo{cell.get()};
    while (!todo.empty()) {
      View* v = todo.front();
      todo.erase(todo.begin());
      // Skipping the view here also skips everything within it, as its subviews are not queued.
      if (v->hidden() || !v->userInteractionEnabled()) continue;
      for (auto& g : v->gestureRecognizers())
        if (auto* lp = dynamic_cast<LongPressGestureRecognizer*>(g.get()); lp && lp->enabled())
          return lp->simulateLongPress({v->bounds().width() / 2, v->bounds().height() / 2});
      for (auto& s : v->subviews()) todo.push_back(s.get());
    }
  }
  // Nothing in the cell took the press, so the table's own recognizers are tried at the row's
  // centre in content coordinates: a row from 440 to 484 is pressed at y 462.
  for (auto& g : gestureRecognizers())
    if (auto* lp = dynamic_cast<LongPressGestureRecognizer*>(g.get()); lp && lp->enabled())
      return lp->simulateLongPress({r.midX(), r.midY()});
  return false;
}

bool TableView::tapAccessoryButtonAtIndexPath(IndexPath p) {
  if (!validPath(p) || !delegate_) return false;
  delegate_->tableViewAccessoryButtonTappedForRowWithIndexPath(*this, p);
  return true;
}

bool TableView::tapSectionIndexTitle(const std::string& title) {
  const auto& titles = sectionIndexTitles();
  auto it = std::find(titles.begin(), titles.end(), title);
  if (it == titles.end() || !dataSource_) return false;
  // The data source maps the title to a section, as titles and sections need not match one to one.
  int section = dataSource_->tableViewSectionForSectionIndexTitleAtIndex(*this, title,
                                                                         static_cast<int>(it - titles.begin()));
  if (section < 0 || section >= numberOfSections()) return false;
  double h = bounds().height();
  // A section near the end cannot reach the top: with content 1000 high in a view of 400, a
  // section at 800 scrolls to 600.
  double y = std::clamp(rectForSection(section).y(), 0.0, std::max(0.0, contentSize().height - h));
  setContentOffset({contentOffset().x, y});
  return true;
}

void TableView::layoutSubviews() {
  // The first layout loads everything, and reloadData already ends with the visible rows. Later
  // layouts, such as those while scrolling, only update the rows in view.
  if (!loaded_) {
    reloadData();
    return;
  }
  updateVisible();
}

std::vector<std::string> TableView::stateWords() const {
  std::vector<std::string> w;
  if (editing_) w.push_back("editing");
  // Uses the titles already fetched and does not ask for them, so the range appears only once
  // sectionIndexTitles has been called. Titles from A to Z give "index=A..Z".
  if (!indexTitles_.empty()) w.push_back("index=" + indexTitles_.front() + ".." + indexTitles_.back());
  return w;
}

}  // namespace ui
