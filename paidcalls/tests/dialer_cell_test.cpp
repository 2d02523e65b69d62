// The paid-call list row: call-log rows (talk time, cost, the expand button) and contact rows.
#include "paidcalls/dq_dialer_cell.h"

#include <gtest/gtest.h>

#include "service/file_path.h"
#include "utils/dq_telephony.h"

namespace {

struct Expander : DQCellViewExtension {
  std::vector<DQDialerCell*> asked;
  void extendLogs(DQDialerCell& cell) override { asked.push_back(&cell); }
};

TEST(DialerCell, FillsCallLogAndContactRows) {
  DQTelephony::setIsPhone(true);
  struct Case {
    DbRow row;
    std::string name, detailTail, cost;
    bool expand;
  };
  const double date = 1766000000;
  const Case cases[] = {
      {{{"name", "+442071234567"}, {"date", date}, {"duration", 125}, {"cost", 0.006}},
       "+442071234567", " Duration 2:05", "USD $0.006", false},
      {{{"name", "Mum"}, {"date", date}, {"duration", "59"}, {"cost", "0"}, {"multiple", 1}},
       "Mum", " Duration 0:59", "", true},
      {{{"name", "+15550100"}, {"date", date}, {"duration", 3600}, {"cost", 1.0625}},
       "+15550100", " Duration 60:00", "USD $1.062", false},
      {{{"name", "+15550100"}, {"date", date}, {"duration", 0}, {"cost", -0.5}}, "+15550100", " Duration 0:00", "", false},
  };
  for (const Case& c : cases) {
    DQDialerCell cell(ui::TableViewCellStyle::Subtitle, "history");
    cell.assign(c.row);
    EXPECT_EQ(cell.nameLabel().text(), c.name);
    EXPECT_EQ(cell.detailLabel().text(), DealTime::getLocalizedDate(date, 2) + c.detailTail);
    EXPECT_EQ(cell.costLabel().text(), c.cost) << c.name;
    EXPECT_EQ(cell.expandButton().hidden(), !c.expand) << c.name;
    if (c.expand) {
      EXPECT_LT(cell.costLabel().frame().x() + cell.costLabel().frame().width(), cell.expandButton().frame().x() + 1);
    }
  }
  DQDialerCell contact(ui::TableViewCellStyle::Subtitle, "Cell");
  contact.assign({{"name", "Ann"}, {"phonenum", "+44 20 7123 4567"}});
  EXPECT_EQ(contact.nameLabel().text(), "Ann");
  EXPECT_EQ(contact.detailLabel().text(), "+44 20 7123 4567");
  EXPECT_EQ(contact.costLabel().text(), "");
  EXPECT_TRUE(contact.expandButton().hidden());
}

TEST(DialerCell, ExpandButtonAsksTheDelegate) {
  DQDialerCell cell(ui::TableViewCellStyle::Subtitle, "history");
  cell.assign({{"name", "+15550100"}, {"date", 0}, {"duration", 1}, {"multiple", 1}});
  cell.singleTap();  // no delegate: nothing
  Expander e;
  cell.setDelegate(&e);
  cell.expandButton().sendActionsForControlEvents(ui::ControlEvent::TouchUpInside);
  ASSERT_EQ(e.asked.size(), 1u);
  EXPECT_EQ(e.asked[0], &cell);
}

}  // namespace
