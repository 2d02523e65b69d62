// The call history picker: its rows, what a pick hands on, conference rows, and the list read once.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>

#include "calls/cr_history_controller.h"
#include "paidcalls/dq_dialer_cell.h"
#include "service/file_path.h"
#include "platform/clock.h"
#include "platform/paths.h"
#include "store/calling_history_db.h"
#include "store/db_manager.h"
#include "platform/run_loop.h"
#include "ui/application.h"
#include "ui/driver.h"
#include "ui/navigation_controller.h"
#include "ui/shared_alerts.h"
#include "ui/window.h"

namespace {

// Exercises the call history picker inside a real navigation controller and window. SetUp points
// the picker's process-wide history source at the fixture's rows, so a test fills rows first and
// then calls open(), which pushes a new picker and lets the user interface settle. What a tap
// hands on arrives in picked, and reads counts how often the source was asked. The last test
// removes the source so that the list comes from the real history store.
class CRHistoryControllerTest : public ::testing::Test {
 protected:
  std::vector<CallingHistoryRecord> rows;
  int reads = 0;
  std::vector<std::string> picked;
  std::shared_ptr<ui::Window> window;
  std::shared_ptr<ui::NavigationController> nav;
  std::shared_ptr<CRHistoryController> picker;
  ui::Driver driver;

  void SetUp() override {
    platform::RunLoop::resetMainForTesting();
    platform::RunLoop::main();
    ui::Application::resetForTesting();
    // The function captures the fixture and is held in static state, so TearDown has to take it
    // away before the fixture is destroyed.
    CRHistoryController::setHistorySource([this] {
      ++reads;
      return rows;
    });
  }
  void TearDown() override {
    CRHistoryController::setHistorySource(nullptr);
    // One test installs its own cell functions, and these capture its local variables. Clearing
    // them here keeps later tests from calling into a finished one.
    CRHistoryController::setDialerCell(nullptr, nullptr);
    picker.reset();
    nav.reset();
    window.reset();
    platform::RunLoop::resetMainForTesting();
  }
  static CallingHistoryRecord row(const std::string& name, int duration = 0, double cost = 0, double date = 0) {
    CallingHistoryRecord r;
    // Name and number are the same text, so a test can recognise a row by either.
    r.name = r.phonenum = name;
    r.duration = duration;
    r.cost = cost;
    // The seconds are given as a double, so they need an explicit cast to the database's own
    // duration, which drops what is finer than its unit.
    r.date = DbDate(std::chrono::duration_cast<DbDate::duration>(std::chrono::duration<double>(date)));
    return r;
  }
  // A dial pad with the picker pushed on it.
  void open() {
    // The picker goes on top of a plain root controller, so that closing it has a screen to return
    // to and pickerShown() can notice the change.
    nav = std::make_shared<ui::NavigationController>(std::make_shared<ui::ViewController>());
    window = std::make_shared<ui::Window>();
    window->setRootViewController(nav);
    window->makeKeyAndVisible();
    picker = std::make_shared<CRHistoryController>();
    picker->setBookblock([this](const std::string& text) { picked.push_back(text); });
    nav->pushViewController(picker, false);
    driver.settle();
  }
  bool pickerShown() const { return nav->topViewController() == picker; }
};

TEST_F(CRHistoryControllerTest, EmptyHistoryShowsAnEmptyTable) {
  open();
  ASSERT_NE(picker->table(), nullptr);
  EXPECT_EQ(picker->table()->numberOfRowsInSection(0), 0);
}

TEST_F(CRHistoryControllerTest, RowsAreDialPadHistoryCells) {
  rows = {row("+886\u00a0912345678", 65, 0.144), row("Conference call")};
  std::vector<std::string> made;
  // The first function makes a cell for a reuse identifier, the second fills it from the record.
  // Splitting them lets the test see the identifier and the text independently.
  CRHistoryController::setDialerCell(
      [&made](const std::string& id) {
        made.push_back(id);
        return std::make_shared<ui::TableViewCell>(ui::TableViewCellStyle::Subtitle, id);
      },
      [](ui::TableViewCell& cell, const CallingHistoryRecord& r) { cell.textLabel()->setText("cell " + r.name.value_or("")); });
  open();
  ASSERT_EQ(picker->table()->numberOfRowsInSection(0), 2);
  auto cell = picker->table()->cellForRowAtIndexPath({0, 0});
  ASSERT_NE(cell, nullptr);
  EXPECT_EQ(cell->textLabel()->text(), "cell +886\u00a0912345678");
  ASSERT_FALSE(made.empty());
  EXPECT_EQ(made[0], "history");
}

// Without a cell set, each row is the dial pads' history cell: the date as the call log shows it
// (medium date and short time of the row's seconds since 1970), never the stored number.
TEST_F(CRHistoryControllerTest, RowsShowTheDateTalkTimeAndCostAsTheCallLog) {
  const double date = 1766000000;  // 2025-12-17 19:33:20 UTC
  rows = {row("+886\u00a0912345678", 65, 0.144, date), row("+15550100", 3600, 0, date)};
  open();
  ASSERT_EQ(picker->table()->numberOfRowsInSection(0), 2);
  // Expected text is built with the same date function at run time, so the test does not depend on
  // the machine's time zone or language.
  const std::string when = DealTime::getLocalizedDate(date, 2);
  // An empty date would let the comparisons below pass without showing that any date is there.
  ASSERT_FALSE(when.empty());
  struct Want {
    std::string name, detail, cost;
  };
  // Talk time is minutes and seconds without hours: 65 s gives 1:05 and 3600 s gives 60:00. A cost
  // of zero leaves the label empty instead of showing a zero amount.
  const Want want[] = {{"+886\u00a0912345678", when + " Duration 1:05", "USD $0.144"},
                       {"+15550100", when + " Duration 60:00", ""}};
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(want[i].name);
    auto cell = std::dynamic_pointer_cast<DQDialerCell>(picker->table()->cellForRowAtIndexPath({0, i}));
    ASSERT_NE(cell, nullptr) << "the row is a dial pad history cell";
    EXPECT_EQ(cell->reuseIdentifier(), "history");
    EXPECT_EQ(cell->nameLabel().text(), want[i].name);
    EXPECT_EQ(cell->detailLabel().text(), want[i].detail);
    EXPECT_EQ(cell->costLabel().text(), want[i].cost);
    EXPECT_EQ(cell->detailLabel().text().find("1766000000"), std::string::npos);
  }
}

TEST_F(CRHistoryControllerTest, PickingARow) {
  struct Case {
    std::string name;
    // An empty string and no value differ: the first is handed to the callback and closes the
    // picker, the second means that the callback is not called at all.
    std::optional<std::string> handed;  // none: nothing chosen
  };
  // A conference row has no number to dial, so it hands on an empty string, whether it bears the
  // plain key or its localized text. The match is on the whole name, as "Conference" alone chooses
  // nothing.
  const std::vector<Case> cases = {
      {"+886\u00a0912345678", "+886\u00a0912345678"},
      {"ConferenceCall", ""},
      {ui::localizedText("ConferenceCall"), ""},  // as the history rows are written
      {"Conference", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    picked.clear();
    // The row under test comes second, so a picker that handed on the first row whatever was
    // tapped would fail.
    rows = {row("+1\u00a04155550100"), row(c.name)};
    open();
    ASSERT_TRUE(driver.selectRow("historyTable", {0, 1}));
    if (c.handed) {
      EXPECT_EQ(picked, std::vector<std::string>{*c.handed});
      EXPECT_FALSE(pickerShown()) << "the picker closes";
    } else {
      EXPECT_TRUE(picked.empty());
      EXPECT_TRUE(pickerShown());
    }
    // Holds for both outcomes: a row that chooses nothing must not stay highlighted either.
    EXPECT_FALSE(picker->table()->indexPathForSelectedRow().has_value()) << "the row is deselected";
  }
}

TEST_F(CRHistoryControllerTest, TheListIsReadOnce) {
  rows = {row("+15550100")};
  open();
  rows.push_back(row("+15550101"));
  // Reloading asks the table for its rows again, but the picker answers from the list it already
  // has, so the added row stays out and the source is not read twice.
  picker->table()->reloadData();
  EXPECT_EQ(picker->table()->numberOfRowsInSection(0), 1);
  EXPECT_EQ(reads, 1);
}

// The rows come from the history store, newest first.
TEST_F(CRHistoryControllerTest, ReadsTheHistoryStore) {
  std::string tmpl = ::testing::TempDir() + "zuna-history-XXXXXX";
  // mkdtemp replaces the trailing X characters in place, so from here on tmpl is the name of the
  // new directory.
  ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
  // Has to come before the store is opened, so that the database is created in the temporary
  // directory.
  platform::Paths::setRootForTesting(tmpl);
  auto clock = std::make_shared<platform::ManualClock>();
  platform::Clock::setCurrent(clock);
  DBManager::sharedService().runStoreCycle([&] {
    CallingHistoryDB::getDB().insert("+15550100");
    // Ten seconds between the inserts give the two rows different dates; with equal ones the order
    // would prove nothing.
    clock->setWall(clock->now() + std::chrono::seconds(10));
    CallingHistoryDB::getDB().insert("+15550101");
    CallingHistoryDB::close();
  });
  // Removes the source set in SetUp, which makes the picker fall back to the store.
  CRHistoryController::setHistorySource(nullptr);
  open();
  ASSERT_EQ(picker->table()->numberOfRowsInSection(0), 2);
  ASSERT_TRUE(driver.selectRow("historyTable", {0, 0}));
  EXPECT_EQ(picked, std::vector<std::string>{"+15550101"});
  // Clock and root are process-wide, so both are put back before the directory is deleted and
  // later tests run.
  platform::Clock::setCurrent(nullptr);
  platform::Paths::setRootForTesting({});
  std::filesystem::remove_all(tmpl);
}

}  // namespace
