// The paid-call list row: call-log rows (talk time, cost, the expand button) and contact rows.
#include "paidcalls/dq_dialer_cell.h"

#include <gtest/gtest.h>

#include <chrono>

#include "service/file_path.h"
#include "utils/dq_telephony.h"

namespace {

// Keeps the addresses of the cells that asked to be expanded, so a test can check which cell it
// was; they are valid only while those cells live.
struct Expander : DQCellViewExtension {
  std::vector<DQDialerCell*> asked;
  void extendLogs(DQDialerCell& cell) override { asked.push_back(&cell); }
};

TEST(DialerCell, FillsCallLogAndContactRows) {
  DQTelephony::setIsPhone(true);
  struct Case {
    std::string name;
    DbIntField duration;
    DbRealField cost;
    bool multiple;
    // The first field is what follows the date in the detail text; the second is empty when the
    // cost is zero, negative or NULL.
    std::string detailTail, shownCost;
  };
  const double date = 1766000000;
  // Minutes do not roll over into hours, so 3600 seconds read 60:00. The cost has three decimals;
  // 1.0625 is exact in binary, and this tie goes to the even digit, 1.062.
  const Case cases[] = {
      {"+442071234567", 125, 0.006, false, " Duration 2:05", "USD $0.006"},
      {"Mum", 59, 0.0, true, " Duration 0:59", ""},
      {"+15550100", 3600, 1.0625, false, " Duration 60:00", "USD $1.062"},
      {"+15550100", 0, -0.5, false, " Duration 0:00", ""},
      {"+15550100", std::nullopt, std::nullopt, false, " Duration 0:00", ""},  // NULL columns
  };
  for (const Case& c : cases) {
    DQDialerCell cell(ui::TableViewCellStyle::Subtitle, "history");
    CallingHistoryRecord row;
    row.name = c.name;
    row.date = DbDate(std::chrono::seconds(static_cast<int64_t>(date)));
    row.duration = c.duration;
    row.cost = c.cost;
    cell.assign(row, c.multiple);
    const bool expand = c.multiple;
    EXPECT_EQ(cell.nameLabel().text(), c.name);
    // The expected date comes from the same helper, so the test does not depend on the machine's
    // time zone or date format.
    EXPECT_EQ(cell.detailLabel().text(), DealTime::getLocalizedDate(date, 2) + c.detailTail);
    EXPECT_EQ(cell.costLabel().text(), c.shownCost) << c.name;
    EXPECT_EQ(cell.expandButton().hidden(), !expand) << c.name;
    if (expand) {
      // The cost may end where the button begins but must not run under it; the added 1 allows for
      // less than a point of overlap.
      EXPECT_LT(cell.costLabel().frame().x() + cell.costLabel().frame().width(), cell.expandButton().frame().x() + 1);
    }
  }
  DQDialerCell contact(ui::TableViewCellStyle::Subtitle, "Cell");
  // The row is assigned as "multiple" first, so the expand button has something to lose when the
  // contact takes the cell over.
  contact.assign(CallingHistoryRecord{}, true);  // a contact shown after a log row keeps nothing of it
  contact.assignContact("Ann", "+44 20 7123 4567");
  EXPECT_EQ(contact.nameLabel().text(), "Ann");
  EXPECT_EQ(contact.detailLabel().text(), "+44 20 7123 4567");
  EXPECT_EQ(contact.costLabel().text(), "");
  EXPECT_TRUE(contact.expandButton().hidden());
}

TEST(DialerCell, ExpandButtonAsksTheDelegate) {
  DQDialerCell cell(ui::TableViewCellStyle::Subtitle, "history");
  CallingHistoryRecord call;
  call.name = "+15550100";
  call.date = DbDate{};
  call.duration = 1;
  cell.assign(call, true);
  cell.singleTap();  // no delegate: nothing
  Expander e;
  cell.setDelegate(&e);
  // Goes through the button's own event and not through singleTap, so the link from the button to
  // the cell is tested as well.
  cell.expandButton().sendActionsForControlEvents(ui::ControlEvent::TouchUpInside);
  ASSERT_EQ(e.asked.size(), 1u);
  EXPECT_EQ(e.asked[0], &cell);
}

}  // namespace
