// Collections laid out as a flow of equal rows.
#include "ui/collection_view.h"

#include <algorithm>

#include "platform/log.h"

namespace ui {

// Lays items out as wrapped rows and keeps cells just for those that meet the bounds. reloadData
// asks for counts and sizes and stores a frame per item; updateVisible then compares those frames
// with the bounds, returns cells that left to a pool and asks the data source for the missing
// ones. Queries load the data first when needed. Selection is stored by index path, apart from the
// cells, so it outlives a cell's trip through the pool but not a reload.
CollectionViewCell::CollectionViewCell(Rect frame, std::string reuseIdentifier)
    : View(frame), reuseIdentifier_(std::move(reuseIdentifier)), contentView_(std::make_shared<View>()) {
  addSubview(contentView_);
}

void CollectionViewCell::layoutSubviews() { contentView_->setFrame(bounds()); }

std::vector<std::string> CollectionViewCell::stateWords() const {
  if (selected_) return {"selected"};
  return {};
}

// The view's own tap handling goes first; otherwise the cell looks up its path in its collection.
// A cell that is not on show has no collection and leaves the tap unhandled.
bool CollectionViewCell::handleTap() {
  if (View::handleTap()) return true;
  if (!collection_) return false;
  auto p = collection_->indexPathForCell(this);
  return p && collection_->tapItemAtIndexPath(*p);
}

// Without an override, items take the layout's common size.
Size CollectionViewDelegate::collectionViewSizeForItemAtIndexPath(CollectionView& c, IndexPath) {
  return c.layout().itemSize;
}

CollectionView::CollectionView(Rect frame, CollectionViewFlowLayout layout) : ScrollView(frame), layout_(layout) {}

void CollectionView::registerCellFactory(std::string reuseIdentifier, std::function<CollectionViewCellPtr()> factory) {
  factories_[std::move(reuseIdentifier)] = std::move(factory);
}

// Tries the pool, then the registered factory, then a plain cell after logging an error.
// prepareForReuse runs on pooled cells, not on new ones. The index path plays no part in the
// choice.
CollectionViewCellPtr CollectionView::dequeueReusableCellWithReuseIdentifierForIndexPath(
    const std::string& reuseIdentifier, IndexPath) {
  auto& pool = pool_[reuseIdentifier];
  if (!pool.empty()) {
    auto cell = pool.back();
    pool.pop_back();
    cell->prepareForReuse();
    return cell;
  }
  if (auto it = factories_.find(reuseIdentifier); it != factories_.end()) return it->second();
  ZLOGE("ui") << "collection: no cell registered for reuse identifier \"" << reuseIdentifier << "\"";
  return std::make_shared<CollectionViewCell>(Rect(), reuseIdentifier);
}

void CollectionView::reloadData() {
  auto keep = shared_from_this();
  // Set before the callbacks below, so a query they make on this collection does not start another
  // reload.
  loaded_ = true;
  for (auto& [p, cell] : visible_) {
    cell->removeFromSuperview();
    cell->collection_ = nullptr;
    // Cells without an identifier cannot be asked for again, so they are not pooled.
    if (!cell->reuseIdentifier().empty()) pool_[cell->reuseIdentifier()].push_back(cell);
  }
  visible_.clear();
  selected_.clear();
  frames_.clear();
  double width = bounds().width();
  double y = 0;
  int sections = dataSource_ ? std::max(0, dataSource_->numberOfSectionsInCollectionView(*this)) : 0;
  for (int s = 0; s < sections; ++s) {
    // An empty section still takes up its header height and insets.
    y += layout_.headerReferenceSize.height + layout_.sectionInset.top;
    int items = std::max(0, dataSource_->collectionViewNumberOfItemsInSection(*this, s));
    std::vector<Rect> frames;
    double x = layout_.sectionInset.left, lineHeight = 0;
    double right = width - layout_.sectionInset.right;
    for (int i = 0; i < items; ++i) {
      Size sz = delegate_ ? delegate_->collectionViewSizeForItemAtIndexPath(*this, {s, i}) : layout_.itemSize;
      // With width 170, no insets, items 50 wide and gaps of 10, items start at 0, 60 and 120; the
      // fourth would end at 230 and wraps. The first test keeps an item wider than the row from
      // leaving an empty row before it.
      if (x > layout_.sectionInset.left && x + sz.width > right) {
        x = layout_.sectionInset.left;
        y += lineHeight + layout_.minimumLineSpacing;
        lineHeight = 0;
      }
      frames.emplace_back(x, y, sz.width, sz.height);
      x += sz.width + layout_.minimumInteritemSpacing;
      lineHeight = std::max(lineHeight, sz.height);
    }
    // The last row has no line spacing after it, just the bottom inset.
    y += lineHeight + layout_.sectionInset.bottom;
    frames_.push_back(std::move(frames));
  }
  setContentSize({width, y});
  updateVisible();
}

// Cells that left are pooled before new ones are requested, so one scroll step can reuse them at
// once. Frames that merely touch an edge of the bounds do not count as visible.
void CollectionView::updateVisible() {
  if (!loaded_) return;
  Rect b = bounds();
  std::vector<IndexPath> wanted;
  for (size_t s = 0; s < frames_.size(); ++s)
    for (size_t i = 0; i < frames_[s].size(); ++i)
      if (b.height() > 0 && frames_[s][i].maxY() > b.y() && frames_[s][i].y() < b.maxY())
        wanted.push_back({static_cast<int>(s), static_cast<int>(i)});
  for (auto it = visible_.begin(); it != visible_.end();) {
    // Works because wanted was filled by section, then row, which must also be the sort order of
    // IndexPath.
    if (!std::binary_search(wanted.begin(), wanted.end(), it->first)) {
      auto cell = it->second;
      it = visible_.erase(it);
      cell->removeFromSuperview();
      cell->collection_ = nullptr;
      if (!cell->reuseIdentifier().empty()) pool_[cell->reuseIdentifier()].push_back(cell);
    } else {
      ++it;
    }
  }
  for (auto& p : wanted) {
    Rect f = frames_[static_cast<size_t>(p.section)][static_cast<size_t>(p.row)];
    if (auto it = visible_.find(p); it != visible_.end()) {
      it->second->setFrame(f);
      continue;
    }
    auto cell = dataSource_ ? dataSource_->collectionViewCellForItemAtIndexPath(*this, p) : nullptr;
    // An item without a cell stays blank and is asked for again at the next update.
    if (!cell) continue;
    if (frames_.size() <= static_cast<size_t>(p.section)) break;
    cell->collection_ = this;
    cell->setFrame(f);
    // Restores the selection of an item that scrolled back in, and clears a mark left from a
    // pooled cell's earlier item.
    cell->setSelected(std::find(selected_.begin(), selected_.end(), p) != selected_.end());
    addSubview(cell);
    visible_[p] = cell;
  }
  // Puts the cells back in path order; otherwise an item added while scrolling up would lie over
  // the later ones.
  for (auto& [p, cell] : visible_) bringSubviewToFront(cell.get());
}

// Negative parts are refused before the casts to size_t, which would turn them into huge indexes.
bool CollectionView::validPath(IndexPath p) {
  ensureLoaded();
  return p.section >= 0 && p.section < static_cast<int>(frames_.size()) && p.row >= 0 &&
         p.row < static_cast<int>(frames_[static_cast<size_t>(p.section)].size());
}

int CollectionView::numberOfSections() {
  ensureLoaded();
  return static_cast<int>(frames_.size());
}

int CollectionView::numberOfItemsInSection(int section) {
  ensureLoaded();
  if (section < 0 || section >= static_cast<int>(frames_.size())) return 0;
  return static_cast<int>(frames_[static_cast<size_t>(section)].size());
}

CollectionViewCellPtr CollectionView::cellForItemAtIndexPath(IndexPath p) {
  ensureLoaded();
  auto it = visible_.find(p);
  return it == visible_.end() ? nullptr : it->second;
}

std::vector<CollectionViewCellPtr> CollectionView::visibleCells() {
  ensureLoaded();
  std::vector<CollectionViewCellPtr> out;
  for (auto& [p, c] : visible_) out.push_back(c);
  return out;
}

std::vector<IndexPath> CollectionView::indexPathsForVisibleItems() {
  ensureLoaded();
  std::vector<IndexPath> out;
  for (auto& [p, c] : visible_) out.push_back(p);
  return out;
}

// Compares addresses among the shown cells without loading, so a pooled or foreign cell gives
// none.
std::optional<IndexPath> CollectionView::indexPathForCell(const CollectionViewCell* cell) {
  for (auto& [p, c] : visible_)
    if (c.get() == cell) return p;
  return std::nullopt;
}

Rect CollectionView::frameForItemAtIndexPath(IndexPath p) {
  if (!validPath(p)) return {};
  return frames_[static_cast<size_t>(p.section)][static_cast<size_t>(p.row)];
}

void CollectionView::scrollToItemAtIndexPath(IndexPath p, bool animated) {
  if (!validPath(p)) return;
  scrollRectToVisible(frameForItemAtIndexPath(p), animated);
}

// Selects without telling the delegate; that is left to tapItemAtIndexPath. An item out of view is
// just recorded and marked when its cell appears.
void CollectionView::selectItemAtIndexPath(IndexPath p, bool) {
  if (!validPath(p)) return;
  if (!allowsMultiple_)
    for (auto& q : std::vector<IndexPath>(selected_)) deselectItemAtIndexPath(q);
  if (std::find(selected_.begin(), selected_.end(), p) == selected_.end()) selected_.push_back(p);
  if (auto c = cellForItemAtIndexPath(p)) c->setSelected(true);
}

void CollectionView::deselectItemAtIndexPath(IndexPath p, bool) {
  std::erase(selected_, p);
  if (auto it = visible_.find(p); it != visible_.end()) it->second->setSelected(false);
}

// The delegate can veto before anything scrolls or changes. With multiple selection, a tap on a
// selected item deselects it; with single selection, it selects it again and reports that again.
bool CollectionView::tapItemAtIndexPath(IndexPath p) {
  auto keep = shared_from_this();
  if (!validPath(p) || !allowsSelection_) return false;
  if (delegate_ && !delegate_->collectionViewShouldSelectItemAtIndexPath(*this, p)) return false;
  scrollToItemAtIndexPath(p);
  if (allowsMultiple_ && std::find(selected_.begin(), selected_.end(), p) != selected_.end()) {
    deselectItemAtIndexPath(p);
    if (delegate_) delegate_->collectionViewDidDeselectItemAtIndexPath(*this, p);
    return true;
  }
  selectItemAtIndexPath(p);
  if (delegate_) delegate_->collectionViewDidSelectItemAtIndexPath(*this, p);
  return true;
}

void CollectionView::layoutSubviews() {
  // Setters such as setDataSource just clear loaded_, so the reload happens here or at the first
  // query.
  if (!loaded_) reloadData();
  else updateVisible();
}

}  // namespace ui
