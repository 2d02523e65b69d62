// The paid-call log and the payment history: their rows, orders and closed-store behaviour, and
// brackets of the two files run from two threads.
#include "store/calling_history_db.h"
#include "store/paypal_history_db.h"
#include "store/tests/test_support.h"

#include "platform/clock.h"

#include <atomic>
#include <chrono>
#include <thread>

namespace {

using namespace std::chrono_literals;

// Fixture for both stores. Tests pass lambdas to calls() or payments() and copy the rows into
// locals, because the store is already closed when the helper returns.
class PaidStoresTest : public StoreTest {
 protected:
  void SetUp() override {
    // The base fixture goes up first and comes down last; the clock is installed and removed
    // inside that span, so no later test runs on this fixture's clock.
    StoreTest::SetUp();
    platform::Clock::setCurrent(clock);
  }
  void TearDown() override {
    platform::Clock::setCurrent(nullptr);
    StoreTest::TearDown();
  }
  template <class F>
  void calls(F&& f) {
    // One queue task covers getDB, the test's work and close. The lambdas capture locals by
    // reference and the tests read them straight afterwards, so onQueue must have finished the
    // task when it returns.
    onQueue([&] {
      f(CallingHistoryDB::getDB());
      CallingHistoryDB::close();
    });
  }
  template <class F>
  void payments(F&& f) {
    onQueue([&] {
      f(PaypalHistoryDB::getDB());
      PaypalHistoryDB::close();
    });
  }
  static std::vector<std::string> numbers(const std::vector<CallingHistoryRecord>& rows) {
    std::vector<std::string> out;
    // A row without a number shows up as "(null)" in a failed comparison instead of being dropped,
    // so the row count stays right.
    for (const auto& r : rows) out.push_back(r.phonenum.value_or("(null)"));
    return out;
  }
  // Time moves only when a test calls advance(), which makes row order and date differences exact.
  std::shared_ptr<platform::ManualClock> clock = std::make_shared<platform::ManualClock>();
};

TEST_F(PaidStoresTest, ANewCallRowHasItsNumberAsNameAndNoDurationOrCost) {
  std::vector<CallingHistoryRecord> rows;
  int64_t id = 0;
  calls([&](CallingHistoryDB& h) {
    id = h.insert("+447700900123");
    rows = h.fetchByNumber("+447700900123");
  });
  EXPECT_GT(id, 0);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0]._id, id);
  EXPECT_EQ(rows[0].phonenum, "+447700900123");
  EXPECT_EQ(rows[0].name, "+447700900123");
  EXPECT_EQ(rows[0].duration, 0);
  EXPECT_EQ(rows[0].cost, 0);
  EXPECT_EQ(rows[0].status, 0);
}

TEST_F(PaidStoresTest, HistoryIsTheThirtyNewestAndTheOldestStays) {
  calls([&](CallingHistoryDB& h) {
    // 31 rows is one more than fetchHistory returns. The numbers run from +12125551000 (i = 0) to
    // +12125551030 (i = 30).
    for (int i = 0; i < 31; ++i) {
      h.insert("+1212555" + std::to_string(1000 + i));
      // Each row gets its own second, so "newest first" does not hang on how equal times are
      // ordered.
      clock->advance(1s);
    }
  });
  std::vector<CallingHistoryRecord> history, oldest;
  calls([&](CallingHistoryDB& h) {
    history = h.fetchHistory();
    oldest = h.fetchByNumber("+12125551000");
  });
  ASSERT_EQ(history.size(), 30u);
  // Newest first: i = 30 leads and i = 1 closes the 30 rows, which pushes out only i = 0, the
  // number ending in 1000.
  EXPECT_EQ(history.front().phonenum, "+12125551030");
  EXPECT_EQ(history.back().phonenum, "+12125551001");
  EXPECT_EQ(oldest.size(), 1u);
  // Counting in the file itself shows that the limit of 30 applies to reading only; the 31st row
  // is not deleted.
  EXPECT_EQ(rawQuery(CallingHistoryDB::kFileName, "SELECT COUNT(*) AS n FROM table_callinghistoryrecord")[0]["n"], 31);
}

TEST_F(PaidStoresTest, EndOfCallThenServerCostKeepsDurationNameAndTheLaterCost) {
  std::vector<CallingHistoryRecord> rows;
  bool first = false, second = false, missing = true;
  calls([&](CallingHistoryDB& h) {
    // insert returns a 64-bit id, while the row updates and deletes are given an int32_t, hence
    // the casts in these tests.
    const auto id = static_cast<int32_t>(h.insert("+8613800000001"));
    first = h.updateWithNameWithCostRowid(95, "Wang", 0.25, id);
    // This update touches the cost alone: 0.25 becomes 0.5, while the 95 seconds and "Wang" from
    // the first update must stay.
    second = h.updateCostRowid(0.5, id);
    h.updateCostRowid(9.0, id + 100);  // no such row
    // True when exactly one row still has this number, so the update of an unknown id neither
    // added nor removed one.
    missing = h.fetchByNumber("+8613800000001").size() == 1;
    rows = h.fetchHistory();
  });
  EXPECT_TRUE(first);
  EXPECT_TRUE(second);
  EXPECT_TRUE(missing);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].duration, 95);
  EXPECT_EQ(rows[0].name, "Wang");
  // Not 0.25 from the first update and not 9.0 from the unknown id. 0.5 is exact in binary, so
  // plain equality works.
  EXPECT_EQ(rows[0].cost, 0.5);
  EXPECT_EQ(rows[0].phonenum, "+8613800000001");
}

TEST_F(PaidStoresTest, DeletesTakeOnlyTheirRows) {
  std::vector<CallingHistoryRecord> left;
  calls([&](CallingHistoryDB& h) {
    // The two +441 rows lie on either side of +442, so deleteByNumber has to take every match and
    // leave the row between them.
    h.insert("+441");
    clock->advance(1s);
    const auto keep = static_cast<int32_t>(h.insert("+442"));
    clock->advance(1s);
    h.insert("+441");
    clock->advance(1s);
    const auto gone = static_cast<int32_t>(h.insert("+443"));
    clock->advance(1s);
    h.insert("+443");
    h.deleteByNumber("+441");
    // Only the older +443 goes. The later row with the same number must survive, which tells a
    // delete by id from a delete by number.
    h.deleteByRowId(gone);
    h.deleteByRowId(keep + 1000);
    left = h.fetchHistory();
  });
  EXPECT_EQ(numbers(left), (std::vector<std::string>{"+443", "+442"}));
}

TEST_F(PaidStoresTest, AClosedStoreDoesNothing) {
  int64_t callId = 0;
  // Leaves one real row behind, so the updates and deletes after close have a valid target and
  // would show in the final read if they took effect.
  calls([&](CallingHistoryDB& h) { callId = h.insert("+441"); });
  // Each result starts at a value the checks reject, so a result that was never assigned fails the
  // test.
  int64_t insertAfter = -1, restAfter = -1, adaptiveAfter = -1;
  bool updAfter = true, costAfter = true, statusAfter = true;
  size_t fetched = 1;
  onQueue([&] {
    // The reference is used on purpose after close(): the object must outlive its open file and
    // answer with 0, false or empty results.
    CallingHistoryDB& h = CallingHistoryDB::getDB();
    CallingHistoryDB::close();
    insertAfter = h.insert("+442");
    updAfter = h.updateWithNameWithCostRowid(5, "x", 1.0, static_cast<int32_t>(callId));
    costAfter = h.updateCostRowid(1.0, static_cast<int32_t>(callId));
    h.deleteByNumber("+441");
    h.deleteByRowId(static_cast<int32_t>(callId));
    // The sizes are added up, so the total is 0 only if each of the fetches came back empty.
    fetched = h.fetchHistory().size() + h.fetchByNumber("+441").size();
    PaypalHistoryDB& p = PaypalHistoryDB::getDB();
    PaypalHistoryDB::close();
    restAfter = p.insertREST("4.99", "t", "IAP-1001-4.99-5F5E1000");
    adaptiveAfter = p.insertAdaptive("4.99", "t", "AP-1234567890", "APP-1");
    statusAfter = p.updateStatus(1, 1);
    fetched += p.fetchHistory().size() + p.fetchPendingPayment().size() + p.fetchHistory().size();
  });
  EXPECT_EQ(insertAfter, 0);
  EXPECT_EQ(restAfter, 0);
  EXPECT_EQ(adaptiveAfter, 0);
  EXPECT_FALSE(updAfter);
  EXPECT_FALSE(costAfter);
  EXPECT_FALSE(statusAfter);
  EXPECT_EQ(fetched, 0u);
  std::vector<CallingHistoryRecord> rows;
  // A new bracket opens the file again, and the row must be exactly as first inserted: not
  // deleted, and with no duration or cost.
  calls([&](CallingHistoryDB& h) { rows = h.fetchHistory(); });
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].phonenum, "+441");
  EXPECT_EQ(rows[0].duration, 0);
  EXPECT_EQ(rows[0].cost, 0);
  std::vector<PaypalHistoryRecord> paid;
  payments([&](PaypalHistoryDB& p) { paid = p.fetchHistory(); });
  EXPECT_TRUE(paid.empty());
}

TEST_F(PaidStoresTest, APaymentIsPendingUntilConfirmed) {
  int64_t older = 0, newer = 0;
  std::vector<PaypalHistoryRecord> pending, history, records;
  payments([&](PaypalHistoryDB& p) {
    older = p.insertREST("4.99", "500 minutes", "IAP-1001-4.99-5F5E1000");
    // Puts a second between the payments, which fixes their order and gives the date difference
    // checked at the end.
    clock->advance(1s);
    newer = p.insertAdaptive("9.99", "1000 minutes", "AP-12345678901", "APP-80W284485P519543T");
    pending = p.fetchPendingPayment();
  });
  ASSERT_EQ(pending.size(), 2u);
  EXPECT_EQ(pending[0]._id, newer);
  EXPECT_EQ(pending[1]._id, older);
  EXPECT_EQ(pending[1].payment_id, "IAP-1001-4.99-5F5E1000");
  EXPECT_EQ(pending[1].amount, "4.99");
  EXPECT_EQ(pending[1].title, "500 minutes");
  // The two inserts fill different columns: insertREST sets payment_id and leaves r1 and r2 empty,
  // insertAdaptive sets r1 and r2 and leaves payment_id empty.
  EXPECT_EQ(pending[1].r1, "");
  EXPECT_EQ(pending[1].r2, "");
  EXPECT_EQ(pending[0].payment_id, "");
  EXPECT_EQ(pending[0].r1, "AP-12345678901");
  EXPECT_EQ(pending[0].r2, "APP-80W284485P519543T");
  EXPECT_EQ(pending[0].status, 0);

  bool confirmed = false;
  payments([&](PaypalHistoryDB& p) {
    // Ids are positive, so the sum plus 10 is larger than either and cannot hit one of the two
    // rows.
    p.updateStatus(1, static_cast<int32_t>(newer + older + 10));  // no such row
    pending = p.fetchPendingPayment();
  });
  EXPECT_EQ(pending.size(), 2u);
  payments([&](PaypalHistoryDB& p) {
    // Status 1 takes the older payment out of the pending list, but it must remain in the history.
    confirmed = p.updateStatus(1, static_cast<int32_t>(older));
    pending = p.fetchPendingPayment();
    history = p.fetchHistory();
    records = p.fetchHistory();
  });
  EXPECT_TRUE(confirmed);
  ASSERT_EQ(pending.size(), 1u);
  EXPECT_EQ(pending[0]._id, newer);
  ASSERT_EQ(history.size(), 2u);
  EXPECT_EQ(history[0]._id, newer);
  EXPECT_EQ(history[1]._id, older);
  EXPECT_EQ(history[1].status, 1);

  // The history page's typed read: the same rows, newest first, a second apart.
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0]._id, newer);
  EXPECT_EQ(records[0].status, 0);
  EXPECT_EQ(records[0].title, "1000 minutes");
  EXPECT_EQ(records[0].amount, "9.99");
  EXPECT_EQ(records[0].r1, "AP-12345678901");
  EXPECT_EQ(records[1]._id, older);
  EXPECT_EQ(records[1].status, 1);
  EXPECT_EQ(records[1].payment_id, "IAP-1001-4.99-5F5E1000");
  // The dates are optional, so both are checked before the next line dereferences them.
  ASSERT_TRUE(records[0].date && records[1].date);
  EXPECT_EQ(*records[0].date - *records[1].date, 1s);
}

// Two threads each run brackets of their own file through the facade: a bracket keeps its file
// open from getDB to close, so no write of either is lost.
TEST_F(PaidStoresTest, BracketsOfTheTwoFilesFromTwoThreadsNeverInterleave) {
  constexpr int kBrackets = 200;
  // Both threads add to this counter, so it is atomic; the main thread checks the total once both
  // have been joined.
  std::atomic<int> broken{0};
  std::thread callsThread([&] {
    for (int i = 0; i < kBrackets; ++i) {
      DBManager::sharedService().runStoreCycle([&] {
        CallingHistoryDB& h = CallingHistoryDB::getDB();
        if (h.insert("+4420" + std::to_string(i)) <= 0) ++broken;
        // Invites the other thread to run in the middle of the bracket. If brackets could overlap,
        // the check below could find the file closed or the row missing.
        std::this_thread::yield();
        if (!h.isOpen() || h.fetchByNumber("+4420" + std::to_string(i)).size() != 1) ++broken;
        CallingHistoryDB::close();
      });
    }
  });
  std::thread paymentsThread([&] {
    for (int i = 0; i < kBrackets; ++i) {
      DBManager::sharedService().runStoreCycle([&] {
        PaypalHistoryDB& p = PaypalHistoryDB::getDB();
        const int64_t id = p.insertREST("1.00", "t", "IAP-" + std::to_string(i) + "-1.00-ABCDEF");
        if (id <= 0) ++broken;
        std::this_thread::yield();
        if (!p.isOpen() || !p.updateStatus(1, static_cast<int32_t>(id))) ++broken;
        PaypalHistoryDB::close();
      });
    }
  });
  callsThread.join();
  paymentsThread.join();
  EXPECT_EQ(broken.load(), 0);
  EXPECT_EQ(rawQuery(CallingHistoryDB::kFileName, "SELECT COUNT(*) AS n FROM table_callinghistoryrecord")[0]["n"], kBrackets);
  // Filtering on status 1 counts a payment only if both its insert and its later update reached
  // the file.
  EXPECT_EQ(rawQuery(PaypalHistoryDB::kFileName, "SELECT COUNT(*) AS n FROM table_paypalhistoryrecord WHERE status = 1")[0]["n"],
            kBrackets);
}

}  // namespace
