/*
 * Records purchases and tracks whether each is still pending. Both kinds of insert write status 0
 * and the current time; fetchPendingPayment lists those rows until updateStatus gives them another
 * status. The columns r1 and r2 mean different things depending on which insert wrote the row, so
 * a reader has to know the kind of payment first.
 */
#include "store/paypal_history_db.h"

#include "platform/clock.h"
#include "store/records.h"

namespace {
const RecordClass& payments() { return records::paypalHistoryRecord(); }
}  // namespace

int64_t PaypalHistoryDB::insertREST(const std::string& amount, const std::string& title, const std::string& paymentId) {
  // The empty receipt is stored as an empty string in r2, not as NULL.
  return insertStorePayment(amount, title, paymentId, "");
}

int64_t PaypalHistoryDB::insertStorePayment(const std::string& amount, const std::string& title,
                                            const std::string& paymentId, const std::string& receipt) {
  if (!isOpen()) return 0;
  // Duplicates are not checked here; a caller that may report a payment twice asks hasPaymentId
  // first.
  return RecordStore::insert(payments(), {{"title", title},
                                          {"amount", amount},
                                          {"date", dbDateValue(platform::Clock::current().now())},
                                          {"payment_id", paymentId},
                                          {"r1", ""},
                                          {"r2", receipt},
                                          {"status", 0}});
}

bool PaypalHistoryDB::hasPaymentId(const std::string& paymentId) {
  // False also means the store is closed, so it proves a payment is new only while the file is
  // open.
  if (!isOpen()) return false;
  return RecordStore::count(payments(), {{"payment_id", paymentId}}) > 0;
}

int64_t PaypalHistoryDB::insertAdaptive(const std::string& amount, const std::string& title,
                                        const std::string& payKey, const std::string& appId) {
  if (!isOpen()) return 0;
  // payment_id is not written, so hasPaymentId cannot find these rows; the pay key in r1
  // identifies them.
  return RecordStore::insert(payments(), {{"title", title},
                                          {"amount", amount},
                                          {"date", dbDateValue(platform::Clock::current().now())},
                                          {"r1", payKey},
                                          {"r2", appId},
                                          {"status", 0}});
}

bool PaypalHistoryDB::updateStatus(int32_t status, int32_t rowid) {
  if (!isOpen()) return false;
  // Sets the value whatever the current status is: 1 takes a row off the pending list, and 0 puts
  // it back.
  return RecordStore::update(payments(), {{"status", status}}, {{"_id", rowid}});
}

std::vector<PaypalHistoryRecord> PaypalHistoryDB::fetchHistory() {
  if (!isOpen()) return {};
  return RecordStore::getRecords<PaypalHistoryRecord>(payments(), RecordQuery().orderedBy("date", false));
}

std::vector<PaypalHistoryRecord> PaypalHistoryDB::fetchPendingPayment() {
  if (!isOpen()) return {};
  return RecordStore::getRecords<PaypalHistoryRecord>(payments(),
                                                      RecordQuery::where({{"status", 0}}).orderedBy("date", false));
}
