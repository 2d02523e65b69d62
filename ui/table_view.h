// Tables: sections of rows from a data source, cell reuse, selection and editing.
#pragma once

#include <compare>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ui/controls.h"
#include "ui/scroll_view.h"

namespace ui {

struct IndexPath {
  int section = 0;
  int row = 0;
  static IndexPath forRowInSection(int row, int section) { return {section, row}; }
  // Collection views call the row an item.
  int item() const { return row; }
  auto operator<=>(const IndexPath&) const = default;
};

enum class TableViewStyle { Plain, Grouped };
enum class TableViewCellStyle { Default, Value1, Value2, Subtitle };
enum class TableViewCellAccessoryType { None, DisclosureIndicator, DetailDisclosureButton, Checkmark, DetailButton };
enum class TableViewCellSelectionStyle { None, Blue, Gray, Default };
enum class TableViewCellEditingStyle { None, Delete, Insert };
enum class TableViewCellSeparatorStyle { None, SingleLine, SingleLineEtched };
enum class TableViewRowAnimation { Fade, Right, Left, Top, Bottom, None, Middle, Automatic };
enum class TableViewScrollPosition { None, Top, Middle, Bottom };

class TableView;

// A row of a table. Subclass it for custom rows; put subviews in contentView().
class TableViewCell : public View {
 public:
  explicit TableViewCell(TableViewCellStyle style = TableViewCellStyle::Default, std::string reuseIdentifier = {});
  TableViewCellStyle style() const { return style_; }
  const std::string& reuseIdentifier() const { return reuseIdentifier_; }
  View& contentView() { return *contentView_; }
  // The built-in labels and image of the cell's style, made on first use. The detail label is
  // none for the default style.
  Label* textLabel();
  Label* detailTextLabel();
  ImageView* imageView();
  TableViewCellAccessoryType accessoryType() const { return accessoryType_; }
  void setAccessoryType(TableViewCellAccessoryType t) { accessoryType_ = t; }
  ViewPtr accessoryView() const { return accessoryView_; }
  void setAccessoryView(ViewPtr v);
  TableViewCellSelectionStyle selectionStyle() const { return selectionStyle_; }
  void setSelectionStyle(TableViewCellSelectionStyle s) { selectionStyle_ = s; }
  ViewPtr backgroundView() const { return backgroundView_; }
  void setBackgroundView(ViewPtr v) { backgroundView_ = std::move(v); }
  ViewPtr selectedBackgroundView() const { return selectedBackgroundView_; }
  void setSelectedBackgroundView(ViewPtr v) { selectedBackgroundView_ = std::move(v); }
  bool isSelected() const { return selected_; }
  virtual void setSelected(bool selected, bool animated = false);
  bool isHighlighted() const { return highlighted_; }
  virtual void setHighlighted(bool h, bool animated = false) { highlighted_ = h; (void)animated; }
  bool isEditing() const { return editing_; }
  virtual void setEditing(bool editing, bool animated = false) { editing_ = editing; (void)animated; }
  // The height of |text| in the system font of |fontSize| wrapped within |labelWidth| (at most
  // 100000); 0 for no text. The comments page sizes its rows with it.
  static double getTextHeightFontSizeLabelWidth(const std::string& text, double fontSize, double labelWidth);
  // Called when the table hands this cell out again from its reuse pool.
  virtual void prepareForReuse() {}
  // The table showing this cell, or none.
  TableView* tableView() const { return table_; }

  void layoutSubviews() override;
  std::vector<std::string> stateWords() const override;
  bool handleTap() override;

 private:
  friend class TableView;
  Label* makeLabel(std::shared_ptr<Label>& slot);
  TableViewCellStyle style_;
  std::string reuseIdentifier_;
  std::shared_ptr<View> contentView_;
  std::shared_ptr<Label> textLabel_, detailTextLabel_;
  std::shared_ptr<ImageView> imageView_;
  TableViewCellAccessoryType accessoryType_ = TableViewCellAccessoryType::None;
  ViewPtr accessoryView_, backgroundView_, selectedBackgroundView_;
  TableViewCellSelectionStyle selectionStyle_ = TableViewCellSelectionStyle::Default;
  bool selected_ = false, highlighted_ = false, editing_ = false;
  TableView* table_ = nullptr;
};
using TableViewCellPtr = std::shared_ptr<TableViewCell>;

// The plain header or footer of a section that has a title.
class TableViewHeaderFooterView : public View {
 public:
  explicit TableViewHeaderFooterView(std::string reuseIdentifier = {});
  Label* textLabel() { return textLabel_.get(); }
  View& contentView() { return *contentView_; }
  const std::string& reuseIdentifier() const { return reuseIdentifier_; }
  void layoutSubviews() override;

 private:
  std::string reuseIdentifier_;
  std::shared_ptr<View> contentView_;
  std::shared_ptr<Label> textLabel_;
};

enum class TableViewRowActionStyle { Default, Destructive = Default, Normal };

// A button a swipe shows on a row (a title on a coloured background); its handler gets the row.
class TableViewRowAction {
 public:
  using Handler = std::function<void(TableViewRowAction&, IndexPath)>;
  TableViewRowAction(TableViewRowActionStyle style, std::string title, Handler handler);
  static std::shared_ptr<TableViewRowAction> rowActionWithStyleTitleHandler(TableViewRowActionStyle style,
                                                                             std::string title, Handler handler) {
    return std::make_shared<TableViewRowAction>(style, std::move(title), std::move(handler));
  }
  TableViewRowActionStyle style() const { return style_; }
  const std::string& title() const { return title_; }
  void setTitle(std::string t) { title_ = std::move(t); }
  // A destructive action is red unless a colour is set.
  Color backgroundColor() const;
  void setBackgroundColor(std::optional<Color> c) { backgroundColor_ = c; }
  void perform(IndexPath p);

 private:
  TableViewRowActionStyle style_;
  std::string title_;
  std::optional<Color> backgroundColor_;
  Handler handler_;
};
using TableViewRowActionPtr = std::shared_ptr<TableViewRowAction>;

class TableViewDataSource {
 public:
  virtual ~TableViewDataSource() = default;
  virtual int numberOfSectionsInTableView(TableView&) { return 1; }
  virtual int tableViewNumberOfRowsInSection(TableView&, int section) = 0;
  virtual TableViewCellPtr tableViewCellForRowAtIndexPath(TableView&, IndexPath) = 0;
  virtual std::optional<std::string> tableViewTitleForHeaderInSection(TableView&, int) { return std::nullopt; }
  virtual std::optional<std::string> tableViewTitleForFooterInSection(TableView&, int) { return std::nullopt; }
  // The index strip at the side ("A" … "Z"); empty for none.
  virtual std::vector<std::string> sectionIndexTitlesForTableView(TableView&) { return {}; }
  virtual int tableViewSectionForSectionIndexTitleAtIndex(TableView&, const std::string&, int index) {
    return index;
  }
  virtual bool tableViewCanEditRowAtIndexPath(TableView&, IndexPath) { return true; }
  virtual void tableViewCommitEditingStyleForRowAtIndexPath(TableView&, TableViewCellEditingStyle, IndexPath) {}
  // Whether the commit above does something: a table offers its rows' swipe-to-delete only to a
  // data source that commits deletions (a delegate's own row actions apart).
  virtual bool tableViewCommitsEditingStyles(TableView&) { return false; }
  virtual bool tableViewCanMoveRowAtIndexPath(TableView&, IndexPath) { return false; }
  virtual void tableViewMoveRowAtIndexPathToIndexPath(TableView&, IndexPath, IndexPath) {}
};

class TableViewDelegate : public ScrollViewDelegate {
 public:
  virtual double tableViewHeightForRowAtIndexPath(TableView& t, IndexPath);
  // Negative: the table's default (a titled or viewed header gets one, others none).
  virtual double tableViewHeightForHeaderInSection(TableView&, int) { return -1; }
  virtual double tableViewHeightForFooterInSection(TableView&, int) { return -1; }
  virtual ViewPtr tableViewViewForHeaderInSection(TableView&, int) { return nullptr; }
  virtual ViewPtr tableViewViewForFooterInSection(TableView&, int) { return nullptr; }
  virtual bool tableViewShouldHighlightRowAtIndexPath(TableView&, IndexPath) { return true; }
  // The row to select instead, or none to select nothing.
  virtual std::optional<IndexPath> tableViewWillSelectRowAtIndexPath(TableView&, IndexPath p) { return p; }
  virtual void tableViewDidSelectRowAtIndexPath(TableView&, IndexPath) {}
  virtual std::optional<IndexPath> tableViewWillDeselectRowAtIndexPath(TableView&, IndexPath p) { return p; }
  virtual void tableViewDidDeselectRowAtIndexPath(TableView&, IndexPath) {}
  virtual void tableViewWillDisplayCellForRowAtIndexPath(TableView&, TableViewCell&, IndexPath) {}
  virtual void tableViewDidEndDisplayingCellForRowAtIndexPath(TableView&, TableViewCell&, IndexPath) {}
  virtual TableViewCellEditingStyle tableViewEditingStyleForRowAtIndexPath(TableView&, IndexPath) {
    return TableViewCellEditingStyle::Delete;
  }
  virtual std::string tableViewTitleForDeleteConfirmationButtonForRowAtIndexPath(TableView&, IndexPath) {
    return "Delete";
  }
  virtual void tableViewAccessoryButtonTappedForRowWithIndexPath(TableView&, IndexPath) {}
  // The buttons a swipe on the row shows, first at the right edge; none: the delete button of
  // the row's editing style.
  virtual std::vector<TableViewRowActionPtr> tableViewEditActionsForRowAtIndexPath(TableView&, IndexPath) {
    return {};
  }
};

// A table. It asks its data source for the rows that fall inside its bounds, and reuses the
// cells of rows that scroll out. The data source and delegate are not owned and must outlive
// the table or be cleared. Thread: main thread only.
class TableView : public ScrollView {
 public:
  explicit TableView(Rect frame = {}, TableViewStyle style = TableViewStyle::Plain);
  TableViewStyle style() const { return style_; }

  TableViewDataSource* dataSource() const { return dataSource_; }
  void setDataSource(TableViewDataSource* d);
  TableViewDelegate* tableDelegate() const { return delegate_; }
  void setDelegate(TableViewDelegate* d);

  double rowHeight() const { return rowHeight_; }
  void setRowHeight(double h) { rowHeight_ = h; setNeedsLayout(); }
  double sectionHeaderHeight() const { return sectionHeaderHeight_; }
  void setSectionHeaderHeight(double h) { sectionHeaderHeight_ = h; }
  double sectionFooterHeight() const { return sectionFooterHeight_; }
  void setSectionFooterHeight(double h) { sectionFooterHeight_ = h; }
  TableViewCellSeparatorStyle separatorStyle() const { return separatorStyle_; }
  void setSeparatorStyle(TableViewCellSeparatorStyle s) { separatorStyle_ = s; }
  std::optional<Color> separatorColor() const { return separatorColor_; }
  void setSeparatorColor(std::optional<Color> c) { separatorColor_ = c; }
  EdgeInsets separatorInset() const { return separatorInset_; }
  void setSeparatorInset(EdgeInsets e) { separatorInset_ = e; }
  ViewPtr tableHeaderView() const { return tableHeaderView_; }
  void setTableHeaderView(ViewPtr v);
  ViewPtr tableFooterView() const { return tableFooterView_; }
  void setTableFooterView(ViewPtr v);
  ViewPtr backgroundView() const { return backgroundView_; }
  void setBackgroundView(ViewPtr v) { backgroundView_ = std::move(v); }
  bool allowsSelection() const { return allowsSelection_; }
  void setAllowsSelection(bool v) { allowsSelection_ = v; }
  bool allowsMultipleSelection() const { return allowsMultipleSelection_; }
  void setAllowsMultipleSelection(bool v) { allowsMultipleSelection_ = v; }
  bool allowsSelectionDuringEditing() const { return allowsSelectionDuringEditing_; }
  void setAllowsSelectionDuringEditing(bool v) { allowsSelectionDuringEditing_ = v; }
  std::optional<Color> sectionIndexColor() const { return sectionIndexColor_; }
  void setSectionIndexColor(std::optional<Color> c) { sectionIndexColor_ = c; }

  // Reuse. A registered factory makes cells when the pool is empty.
  void registerCellFactory(std::string reuseIdentifier, std::function<TableViewCellPtr()> factory);
  template <typename Cell>
  void registerClass(const std::string& reuseIdentifier) {
    registerCellFactory(reuseIdentifier, [reuseIdentifier] {
      return std::make_shared<Cell>(TableViewCellStyle::Default, reuseIdentifier);
    });
  }
  // A pooled cell (after prepareForReuse), or none.
  TableViewCellPtr dequeueReusableCellWithIdentifier(const std::string& reuseIdentifier);
  // A pooled cell, or a new one from the registered factory (a default cell when none is
  // registered, which is a bug of the caller and is logged).
  TableViewCellPtr dequeueReusableCellWithIdentifierForIndexPath(const std::string& reuseIdentifier, IndexPath);

  // Data.
  void reloadData();
  int numberOfSections();
  int numberOfRowsInSection(int section);
  // Changes between these two are checked against the data source's new counts and shown.
  void beginUpdates();
  void endUpdates();
  void insertRowsAtIndexPaths(const std::vector<IndexPath>& paths, TableViewRowAnimation a = TableViewRowAnimation::Automatic);
  void deleteRowsAtIndexPaths(const std::vector<IndexPath>& paths, TableViewRowAnimation a = TableViewRowAnimation::Automatic);
  void reloadRowsAtIndexPaths(const std::vector<IndexPath>& paths, TableViewRowAnimation a = TableViewRowAnimation::Automatic);
  void insertSections(const std::vector<int>& sections, TableViewRowAnimation a = TableViewRowAnimation::Automatic);
  void deleteSections(const std::vector<int>& sections, TableViewRowAnimation a = TableViewRowAnimation::Automatic);
  void reloadSections(const std::vector<int>& sections, TableViewRowAnimation a = TableViewRowAnimation::Automatic);
  void reloadSectionIndexTitles();
  const std::vector<std::string>& sectionIndexTitles();

  // Shown rows.
  TableViewCellPtr cellForRowAtIndexPath(IndexPath p);
  std::vector<TableViewCellPtr> visibleCells();
  std::vector<IndexPath> indexPathsForVisibleRows();
  std::optional<IndexPath> indexPathForCell(const TableViewCell* cell);
  Rect rectForRowAtIndexPath(IndexPath p);
  Rect rectForHeaderInSection(int section);
  Rect rectForSection(int section);
  void scrollToRowAtIndexPath(IndexPath p, TableViewScrollPosition pos, bool animated = false);

  // Selection made by code: no delegate calls.
  void selectRowAtIndexPath(std::optional<IndexPath> p, bool animated, TableViewScrollPosition pos);
  void deselectRowAtIndexPath(IndexPath p, bool animated);
  std::optional<IndexPath> indexPathForSelectedRow() const;
  std::vector<IndexPath> indexPathsForSelectedRows() const;

  bool isEditing() const { return editing_; }
  void setEditing(bool editing, bool animated = false);

  // What a person does (the test driver's entry points). Each returns false when nothing
  // happened (row missing, selection off, the delegate refused).
  bool tapRowAtIndexPath(IndexPath p);
  bool swipeToDeleteRowAtIndexPath(IndexPath p);
  // The titles of the buttons a swipe on row |p| shows (none when it cannot be edited).
  std::vector<std::string> swipeActionTitlesForRowAtIndexPath(IndexPath p);
  // A swipe on row |p|, then a tap on its button titled |title|.
  bool swipeRowActionAtIndexPath(IndexPath p, const std::string& title);
  // A long press on row |p|: the first long-press recogniser on its cell (or inside it), else
  // the table's own, at the row's middle.
  bool longPressRowAtIndexPath(IndexPath p);
  bool tapAccessoryButtonAtIndexPath(IndexPath p);
  bool tapSectionIndexTitle(const std::string& title);

  void layoutSubviews() override;
  std::vector<std::string> stateWords() const override;

 protected:
  void didScroll() override { updateVisible(); }

 private:
  struct Section {
    int rows = 0;
    double headerHeight = 0, footerHeight = 0;
    std::optional<std::string> headerTitle, footerTitle;
    double top = 0;                 // y of the header
    std::vector<double> rowTops;    // y of each row
    std::vector<double> rowHeights;
  };
  void loadStructure();
  void ensureLoaded();
  void updateVisible();
  // Puts |cell| back in the pool of its identifier. With |detach| false it stays a subview (its
  // editing ended) until the caller removes it, so that a cell taken again in the same pass
  // never leaves the window.
  void recycle(IndexPath p, TableViewCellPtr cell, bool detach = true);
  void checkUpdateCounts(const std::vector<int>& oldRows, int inserted, int deleted, int sectionsDelta);
  bool validPath(IndexPath p);

  TableViewStyle style_;
  TableViewDataSource* dataSource_ = nullptr;
  TableViewDelegate* delegate_ = nullptr;
  double rowHeight_ = 44;
  double sectionHeaderHeight_ = 22;
  double sectionFooterHeight_ = 22;
  TableViewCellSeparatorStyle separatorStyle_ = TableViewCellSeparatorStyle::SingleLine;
  std::optional<Color> separatorColor_, sectionIndexColor_;
  EdgeInsets separatorInset_;
  ViewPtr tableHeaderView_, tableFooterView_, backgroundView_;
  bool allowsSelection_ = true, allowsMultipleSelection_ = false, allowsSelectionDuringEditing_ = false;
  bool editing_ = false;
  bool loaded_ = false;
  int updateDepth_ = 0;
  std::vector<int> rowsBeforeUpdate_;
  int pendingInserted_ = 0, pendingDeleted_ = 0, pendingSections_ = 0;
  std::vector<Section> sections_;
  std::vector<std::string> indexTitles_;
  bool indexTitlesLoaded_ = false;
  std::map<std::string, std::function<TableViewCellPtr()>> factories_;
  std::map<std::string, std::vector<TableViewCellPtr>> pool_;
  std::map<IndexPath, TableViewCellPtr> visible_;
  std::map<int, ViewPtr> headers_, footers_;
  std::vector<IndexPath> selected_;
};

}  // namespace ui
