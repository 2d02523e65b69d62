// The payment history page: newest first, the price text, a reload that lists a new purchase.
#include "paidcalls/rate_board.h"

#include "paidcalls/tests/paid_ui_fixture.h"
#include "service/file_path.h"
#include "store/db_manager.h"
#include "store/paypal_history_db.h"
#include "store/record.h"

namespace {

using namespace std::chrono_literals;

// Puts two purchases into the history store and checks the rows the page's table makes of them.
// Each insert runs inside a store cycle of the database service. The page picks up new rows when
// its history is loaded again, so the test calls that load itself. Clock, directories and window
// come from the base fixture.
class PaymentHistoryTest : public PaidUiTest {
 protected:
  void TearDown() override {
    // Has to come before the base TearDown, which removes the home directory set as the root for
    // paths.
    DBManager::sharedService().runStoreCycle([] { RecordStore::closeConnection(); });
    PaidUiTest::TearDown();
  }
  void insert(const std::string& amount, const std::string& title) {
    DBManager::sharedService().runStoreCycle([&] {
      PaypalHistoryDB::getDB().insertStorePayment(amount, title, "IAP-1-" + amount + "-0", "");
      PaypalHistoryDB::close();
    });
    // Leaves a minute of test time after each purchase, so that two of them do not fall on the
    // same moment and newest first has one answer.
    clock->advance(60s);
  }
};

TEST_F(PaymentHistoryTest, ListsPurchasesNewestFirst) {
  auto page = std::make_shared<DQPayPalHistoryBoard>();
  show(page);
  EXPECT_EQ(page->table()->numberOfRowsInSection(0), 0);  // empty history, empty table

  insert("4.99", "ZunaCall $5 Pack");
  insert("9.99", "ZunaCall $10 Pack");
  EXPECT_EQ(page->table()->numberOfRowsInSection(0), 0);  // listed once the data is loaded again
  page->loadHistoryListFromDB();
  ASSERT_EQ(page->table()->numberOfRowsInSection(0), 2);
  struct Row {
    std::string title, price;
  };
  const Row rows[] = {{"ZunaCall $10 Pack", "USD $9.99"}, {"ZunaCall $5 Pack", "USD $4.99"}};
  for (int i = 0; i < 2; ++i) {
    auto cell = std::dynamic_pointer_cast<DQPayPalHistoryCell>(page->tableViewCellForRowAtIndexPath(*page->table(), {0, i}));
    ASSERT_TRUE(cell);
    EXPECT_EQ(cell->titleLabel().text(), rows[i].title);
    EXPECT_EQ(cell->priceLabel().text(), rows[i].price);
    EXPECT_FALSE(cell->dateLabel().text().empty());
  }
  EXPECT_EQ(page->tableViewHeightForRowAtIndexPath(*page->table(), {0, 0}), 46);
}

}  // namespace
