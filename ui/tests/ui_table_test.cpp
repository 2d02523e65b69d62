// Tables: what the data source is asked, reuse of cells that scroll away, selection, editing.
#include <gtest/gtest.h>

#include <map>

#include "ui/table_view.h"
#include "ui/text_input.h"
#include "ui/tests/ui_test_support.h"

using ui_test::UiTest;

namespace {

// Sections of names; records every call the table makes.
struct Names : ui::TableViewDataSource, ui::TableViewDelegate {
  std::vector<std::pair<std::string, std::vector<std::string>>> sections;
  std::vector<std::string> calls;
  std::vector<ui::IndexPath> selected, deleted;
  int made = 0;

  int numberOfSectionsInTableView(ui::TableView&) override {
    calls.push_back("sections");
    return static_cast<int>(sections.size());
  }
  int tableViewNumberOfRowsInSection(ui::TableView&, int s) override {
    calls.push_back("rows " + std::to_string(s));
    return static_cast<int>(sections[static_cast<size_t>(s)].second.size());
  }
  ui::TableViewCellPtr tableViewCellForRowAtIndexPath(ui::TableView& t, ui::IndexPath p) override {
    calls.push_back("cell " + std::to_string(p.section) + "." + std::to_string(p.row));
    auto cell = t.dequeueReusableCellWithIdentifier("name");
    if (!cell) {
      cell = std::make_shared<ui::TableViewCell>(ui::TableViewCellStyle::Default, "name");
      ++made;
    }
    cell->textLabel()->setText(sections[static_cast<size_t>(p.section)].second[static_cast<size_t>(p.row)]);
    return cell;
  }
  std::optional<std::string> tableViewTitleForHeaderInSection(ui::TableView&, int s) override {
    return sections[static_cast<size_t>(s)].first;
  }
  std::vector<std::string> sectionIndexTitlesForTableView(ui::TableView&) override {
    std::vector<std::string> out;
    for (auto& s : sections) out.push_back(s.first);
    return out;
  }
  bool commits = true;
  bool tableViewCommitsEditingStyles(ui::TableView&) override { return commits; }
  void tableViewCommitEditingStyleForRowAtIndexPath(ui::TableView& t, ui::TableViewCellEditingStyle,
                                                     ui::IndexPath p) override {
    deleted.push_back(p);
    auto& rows = sections[static_cast<size_t>(p.section)].second;
    rows.erase(rows.begin() + p.row);
    t.deleteRowsAtIndexPaths({p});
  }
  void tableViewDidSelectRowAtIndexPath(ui::TableView&, ui::IndexPath p) override { selected.push_back(p); }
};

class TableTest : public UiTest {
 protected:
  void SetUp() override {
    UiTest::SetUp();
    for (char c : std::string("ABCDEFGHIJ")) {
      std::vector<std::string> rows;
      for (int i = 0; i < 5; ++i) rows.push_back(std::string(1, c) + std::to_string(i));
      names.sections.push_back({std::string(1, c), rows});
    }
    page = make("Page");
    table = std::make_shared<ui::TableView>(ui::Rect(0, 0, 320, 440));
    table->setAccessibilityIdentifier("names");
    table->setDataSource(&names);
    table->setDelegate(&names);
    page->view()->addSubview(table);
    window->setRootViewController(page);
    window->makeKeyAndVisible();
  }
  Names names;
  std::shared_ptr<ui_test::LoggingController> page;
  std::shared_ptr<ui::TableView> table;
};

}  // namespace

TEST_F(TableTest, AsksOnlyForRowsInViewAndReusesCellsThatScrollAway) {
  driver.settle();
  // 440 points: the first section header (22) and rows of 44 up to 440.
  auto visible = table->indexPathsForVisibleRows();
  ASSERT_FALSE(visible.empty());
  EXPECT_EQ(visible.front(), (ui::IndexPath{0, 0}));
  EXPECT_LT(visible.size(), 12u);
  int madeAtFirst = names.made;
  EXPECT_EQ(madeAtFirst, static_cast<int>(visible.size()));
  names.calls.clear();
  table->scrollToRowAtIndexPath({9, 4}, ui::TableViewScrollPosition::Bottom);
  EXPECT_EQ(table->indexPathsForVisibleRows().back(), (ui::IndexPath{9, 4}));
  EXPECT_EQ(names.made, madeAtFirst + 1) << "scrolled rows come from the reuse pool";
  EXPECT_EQ(std::count(names.calls.begin(), names.calls.end(), "sections"), 0) << "scrolling reloads nothing";
  EXPECT_TRUE(driver.exists("J4"));
  EXPECT_FALSE(driver.exists("A0"));
}

TEST_F(TableTest, ReloadAsksForTheStructureThenTheCells) {
  driver.settle();
  names.calls.clear();
  table->reloadData();
  ASSERT_GE(names.calls.size(), 12u);
  EXPECT_EQ(names.calls[0], "sections");
  for (int s = 0; s < 10; ++s) EXPECT_EQ(names.calls[1 + static_cast<size_t>(s)], "rows " + std::to_string(s));
  EXPECT_EQ(names.calls[11], "cell 0.0");
  EXPECT_NE(driver.dump().find("\"A\""), std::string::npos) << "section headers are shown";
}

TEST_F(TableTest, TappingARowSelectsItAndTellsTheDelegate) {
  EXPECT_TRUE(driver.tap("A2"));
  EXPECT_EQ(names.selected, (std::vector<ui::IndexPath>{{0, 2}}));
  EXPECT_EQ(table->indexPathForSelectedRow(), (ui::IndexPath{0, 2}));
  EXPECT_TRUE(driver.selectRow("names", {3, 1}));
  EXPECT_EQ(table->indexPathsForSelectedRows(), (std::vector<ui::IndexPath>{{3, 1}}));
  EXPECT_TRUE(table->cellForRowAtIndexPath({3, 1})->isSelected());
  EXPECT_FALSE(driver.selectRow("names", {42, 0}));
  table->setAllowsSelection(false);
  EXPECT_FALSE(driver.selectRow("names", {0, 0}));
}

TEST_F(TableTest, SwipeDeleteCommitsThroughTheDataSource) {
  EXPECT_TRUE(driver.swipeDelete("names", {0, 1}));
  EXPECT_EQ(names.deleted, (std::vector<ui::IndexPath>{{0, 1}}));
  EXPECT_EQ(table->numberOfRowsInSection(0), 4);
  EXPECT_FALSE(driver.exists("A1"));
  EXPECT_TRUE(driver.exists("A2"));
}

// A data source that commits no deletions is offered no swipe-to-delete: its rows show no
// button, and a swipe deletes nothing.
TEST_F(TableTest, ADataSourceThatCommitsNoDeletionsOffersNoSwipeDelete) {
  names.commits = false;
  EXPECT_TRUE(table->swipeActionTitlesForRowAtIndexPath({0, 1}).empty());
  EXPECT_FALSE(table->swipeRowActionAtIndexPath({0, 1}, "Delete"));
  EXPECT_FALSE(driver.swipeDelete("names", {0, 1}));
  EXPECT_TRUE(names.deleted.empty());
  EXPECT_EQ(table->numberOfRowsInSection(0), 5);
  names.commits = true;
  EXPECT_EQ(table->swipeActionTitlesForRowAtIndexPath({0, 1}), (std::vector<std::string>{"Delete"}));
}

TEST_F(TableTest, IndexTitleScrollsToItsSection) {
  EXPECT_TRUE(table->tapSectionIndexTitle("F"));
  EXPECT_EQ(table->indexPathsForVisibleRows().front(), (ui::IndexPath{5, 0}));
  EXPECT_FALSE(table->tapSectionIndexTitle("Z"));
}

namespace {

// A cell that counts the times it left a window, with a field that may be editing.
class WatchedCell : public ui::TableViewCell {
 public:
  WatchedCell() : ui::TableViewCell(ui::TableViewCellStyle::Default, "watched") {
    field = std::make_shared<ui::TextField>(ui::Rect(0, 0, 100, 30));
    contentView().addSubview(field);
  }
  void didMoveToWindow() override {
    if (!window()) ++leftWindow;
  }
  int leftWindow = 0;
  std::shared_ptr<ui::TextField> field;
};

struct Watched : ui::TableViewDataSource {
  std::vector<std::shared_ptr<WatchedCell>> made;
  int count = 50;
  int tableViewNumberOfRowsInSection(ui::TableView&, int) override { return count; }
  ui::TableViewCellPtr tableViewCellForRowAtIndexPath(ui::TableView& t, ui::IndexPath p) override {
    auto cell = std::dynamic_pointer_cast<WatchedCell>(t.dequeueReusableCellWithIdentifier("watched"));
    if (!cell) made.push_back(cell = std::make_shared<WatchedCell>());
    cell->textLabel()->setText("row " + std::to_string(p.row));
    return cell;
  }
};

// Of the ten cells made, five are in the table and five left it and its window, once each.
void expectFiveInTheTableAndFiveGone(const Watched& rows, const ui::TableView& t) {
  int inTable = 0, out = 0;
  for (auto& c : rows.made) {
    if (c->superview() == &t) ++inTable;
    if (!c->superview() && !c->window() && c->leftWindow == 1) ++out;
  }
  EXPECT_EQ(inTable, 5);
  EXPECT_EQ(out, 5);
}

}  // namespace

// Rows of 44 points in a 440-point table: rows 0-9 in view at the top. Scrolled to row 49 at the
// bottom it shows rows 40-49: the ten cells going out are the ten the rows coming in take, so none
// of them leaves the window, and the one editing stops. Then at half the height only rows 40-44
// are in view: the five cells of rows 45-49 are taken by no row and leave the table.
TEST_F(TableTest, CellsTakenAgainInTheSamePassStayInTheWindowAndTheRestLeave) {
  Watched rows;
  auto t = std::make_shared<ui::TableView>(ui::Rect(0, 0, 320, 440));
  t->setDataSource(&rows);
  page->view()->addSubview(t);
  driver.settle();
  ASSERT_EQ(t->indexPathsForVisibleRows().size(), 10u);
  ASSERT_EQ(rows.made.size(), 10u);
  rows.made[3]->field->becomeFirstResponder();
  ASSERT_TRUE(rows.made[3]->field->isFirstResponder());

  t->scrollToRowAtIndexPath({0, 49}, ui::TableViewScrollPosition::Bottom);
  ASSERT_EQ(t->indexPathsForVisibleRows().front(), (ui::IndexPath{0, 40}));
  EXPECT_EQ(rows.made.size(), 10u) << "the rows coming in take the cells going out";
  for (size_t i = 0; i < rows.made.size(); ++i) {
    EXPECT_EQ(rows.made[i]->leftWindow, 0) << "cell " << i;
    EXPECT_EQ(rows.made[i]->superview(), t.get()) << "cell " << i;
  }
  EXPECT_FALSE(rows.made[3]->field->isFirstResponder()) << "a cell scrolled away stops editing";

  // A shorter table shows rows 40-44 only: five cells are in view, five go back to the pool
  // out of the window.
  t->setFrame(ui::Rect(0, 0, 320, 220));
  t->scrollToRowAtIndexPath({0, 40}, ui::TableViewScrollPosition::Top);
  t->layoutIfNeeded();
  ASSERT_EQ(t->indexPathsForVisibleRows().size(), 5u);
  expectFiveInTheTableAndFiveGone(rows, *t);
}

// A reload of rows 0-9 in view: the rows take the cells that showed them again, so none of them
// leaves the window, and they stay stacked top to bottom in row order. A reload of 5 rows leaves
// five cells that no row takes: those leave the table.
TEST_F(TableTest, AReloadKeepsTheCellsItGivesBackInTheWindowAndTheRestLeave) {
  Watched rows;
  auto t = std::make_shared<ui::TableView>(ui::Rect(0, 0, 320, 440));
  t->setDataSource(&rows);
  page->view()->addSubview(t);
  driver.settle();
  ASSERT_EQ(rows.made.size(), 10u);

  t->reloadData();
  t->layoutIfNeeded();
  EXPECT_EQ(rows.made.size(), 10u) << "the rows take the cells back";
  for (size_t i = 0; i < rows.made.size(); ++i) {
    EXPECT_EQ(rows.made[i]->leftWindow, 0) << "cell " << i;
    EXPECT_EQ(rows.made[i]->superview(), t.get()) << "cell " << i;
  }
  std::vector<std::string> stacked;
  for (auto& v : t->subviews())
    if (auto c = std::dynamic_pointer_cast<WatchedCell>(v)) stacked.push_back(c->textLabel()->text());
  const std::vector<std::string> inOrder = {"row 0", "row 1", "row 2", "row 3", "row 4",
                                            "row 5", "row 6", "row 7", "row 8", "row 9"};
  EXPECT_EQ(stacked, inOrder);

  rows.count = 5;
  t->reloadData();
  t->layoutIfNeeded();
  ASSERT_EQ(t->indexPathsForVisibleRows().size(), 5u);
  expectFiveInTheTableAndFiveGone(rows, *t);
}
