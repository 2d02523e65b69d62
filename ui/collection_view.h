// Collections: a grid of items in sections (a flow layout), with reuse and selection.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ui/scroll_view.h"
#include "ui/table_view.h"

namespace ui {

// Declares a scrolling grid that pulls its items from a data source and recycles their cells. The
// collection asks the data source for counts and cells and the delegate for sizes and selection,
// while the flow layout supplies the spacing. Setters that affect the layout clear loaded_ instead
// of reloading, so several can be called in a row at the cost of one reload. A cell points back to
// its collection while shown, which lets it pass on its taps.
class CollectionView;

class CollectionViewCell : public View {
 public:
  explicit CollectionViewCell(Rect frame = {}, std::string reuseIdentifier = {});
  View& contentView() { return *contentView_; }
  const std::string& reuseIdentifier() const { return reuseIdentifier_; }
  bool isSelected() const { return selected_; }
  // Also called with the current value each time a cell is put on show, so an override must cope
  // with repeats.
  virtual void setSelected(bool v) { selected_ = v; }
  // Runs when a cell leaves the pool, before the data source fills it; clear content of the
  // earlier item here.
  virtual void prepareForReuse() {}
  CollectionView* collectionView() const { return collection_; }
  void layoutSubviews() override;
  std::vector<std::string> stateWords() const override;
  bool handleTap() override;

 private:
  friend class CollectionView;
  // The key of the pool the cell returns to; when empty, the cell is dropped instead.
  std::string reuseIdentifier_;
  std::shared_ptr<View> contentView_;
  bool selected_ = false;
  // Not owned; null while the cell is pooled or otherwise not on show.
  CollectionView* collection_ = nullptr;
};
using CollectionViewCellPtr = std::shared_ptr<CollectionViewCell>;

// Rows of equal items, left to right, then top to bottom.
struct CollectionViewFlowLayout {
  Size itemSize{50, 50};
  // The gap is fixed, not widened to fill the row, so spare width stays at the right.
  double minimumInteritemSpacing = 10;
  double minimumLineSpacing = 10;
  EdgeInsets sectionInset;
  // Just the height is used, as space above each section's top inset.
  Size headerReferenceSize;
};

class CollectionViewDataSource {
 public:
  virtual ~CollectionViewDataSource() = default;
  virtual int numberOfSectionsInCollectionView(CollectionView&) { return 1; }
  virtual int collectionViewNumberOfItemsInSection(CollectionView&, int section) = 0;
  // May return null, which leaves the item's place empty.
  virtual CollectionViewCellPtr collectionViewCellForItemAtIndexPath(CollectionView&, IndexPath) = 0;
};

class CollectionViewDelegate : public ScrollViewDelegate {
 public:
  virtual Size collectionViewSizeForItemAtIndexPath(CollectionView&, IndexPath);
  virtual bool collectionViewShouldSelectItemAtIndexPath(CollectionView&, IndexPath) { return true; }
  virtual void collectionViewDidSelectItemAtIndexPath(CollectionView&, IndexPath) {}
  virtual void collectionViewDidDeselectItemAtIndexPath(CollectionView&, IndexPath) {}
};

// Items that fall inside the bounds are asked for and shown; others go back to the pool.
// Data source and delegate are not owned. Thread: main thread only.
class CollectionView : public ScrollView {
 public:
  explicit CollectionView(Rect frame = {}, CollectionViewFlowLayout layout = {});
  // Changes made through this reference take effect at the next reload; setLayout requests one
  // itself.
  CollectionViewFlowLayout& layout() { return layout_; }
  void setLayout(CollectionViewFlowLayout l) { layout_ = l; loaded_ = false; setNeedsLayout(); }
  CollectionViewDataSource* dataSource() const { return dataSource_; }
  void setDataSource(CollectionViewDataSource* d) { dataSource_ = d; loaded_ = false; setNeedsLayout(); }
  CollectionViewDelegate* collectionDelegate() const { return delegate_; }
  // Also passed to the scroll view for its scroll callbacks. The frames are dropped because item
  // sizes come from the delegate.
  void setDelegate(CollectionViewDelegate* d) { delegate_ = d; ScrollView::setDelegate(d); loaded_ = false; }
  bool allowsSelection() const { return allowsSelection_; }
  void setAllowsSelection(bool v) { allowsSelection_ = v; }
  bool allowsMultipleSelection() const { return allowsMultiple_; }
  void setAllowsMultipleSelection(bool v) { allowsMultiple_ = v; }

  void registerCellFactory(std::string reuseIdentifier, std::function<CollectionViewCellPtr()> factory);
  template <typename Cell>
  void registerClass(const std::string& reuseIdentifier) {
    // The identifier is captured by value, since the factory outlives this call. Cell needs a
    // constructor taking a frame and an identifier.
    registerCellFactory(reuseIdentifier, [reuseIdentifier] { return std::make_shared<Cell>(Rect(), reuseIdentifier); });
  }
  CollectionViewCellPtr dequeueReusableCellWithReuseIdentifierForIndexPath(const std::string& reuseIdentifier, IndexPath);

  void reloadData();
  int numberOfSections();
  int numberOfItemsInSection(int section);
  CollectionViewCellPtr cellForItemAtIndexPath(IndexPath p);
  std::vector<CollectionViewCellPtr> visibleCells();
  std::vector<IndexPath> indexPathsForVisibleItems();
  std::optional<IndexPath> indexPathForCell(const CollectionViewCell* cell);
  Rect frameForItemAtIndexPath(IndexPath p);
  void scrollToItemAtIndexPath(IndexPath p, bool animated = false);
  void selectItemAtIndexPath(IndexPath p, bool animated = false);
  void deselectItemAtIndexPath(IndexPath p, bool animated = false);
  std::vector<IndexPath> indexPathsForSelectedItems() const { return selected_; }

  // A person taps an item.
  bool tapItemAtIndexPath(IndexPath p);

  void layoutSubviews() override;

 protected:
  // Scrolling swaps cells but reuses the stored frames, so sizes are not asked for again.
  void didScroll() override { updateVisible(); }

 private:
  void ensureLoaded() { if (!loaded_) reloadData(); }
  void updateVisible();
  bool validPath(IndexPath p);
  CollectionViewFlowLayout layout_;
  CollectionViewDataSource* dataSource_ = nullptr;
  CollectionViewDelegate* delegate_ = nullptr;
  bool allowsSelection_ = true, allowsMultiple_ = false, loaded_ = false;
  // In the scrolled content's coordinates, rebuilt by reloadData; the counts reported to callers
  // come from here.
  std::vector<std::vector<Rect>> frames_;  // per section, per item
  std::map<std::string, std::function<CollectionViewCellPtr()>> factories_;
  std::map<std::string, std::vector<CollectionViewCellPtr>> pool_;
  // Ordered by path, which also sets the stacking order of the cells.
  std::map<IndexPath, CollectionViewCellPtr> visible_;
  // In order of selection, without duplicates; may include items out of view.
  std::vector<IndexPath> selected_;
};

}  // namespace ui
