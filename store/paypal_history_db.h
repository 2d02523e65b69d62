// PaypalHistoryDB: the payment history ("PaypalHistoryDB_1.03"): one row per credit purchase,
// pending (status 0) until the server confirms it (status 1).
#pragma once

#include "store/record.h"
#include "store/row_records.h"
#include "store/value.h"

#include <cstdint>
#include <string>
#include <vector>

// Used only on the store queue (DBManager::runStoreCycle), between getDB and close; every
// operation does nothing (0, no rows) while its file is not the open store file.
class PaypalHistoryDB : public RecordStoreFile<PaypalHistoryDB> {
 public:
  static constexpr const char* kFileName = "PaypalHistoryDB_1.03";

  // A store or card payment: title, amount ("4.99"), date now, payment id, status 0 (pending).
  // The new row id.
  int64_t insertREST(const std::string& amount, const std::string& title, const std::string& paymentId);
  // A store payment: as insertREST, keeping the store's receipt (Base64) in r2 so that a pending
  // purchase can be reported again. The new row id.
  int64_t insertStorePayment(const std::string& amount, const std::string& title, const std::string& paymentId,
                             const std::string& receipt);
  // Whether a row holds |paymentId|.
  bool hasPaymentId(const std::string& paymentId);
  // A web payment-service payment: r1 the pay key, r2 the application id, no payment id,
  // status 0. The new row id.
  int64_t insertAdaptive(const std::string& amount, const std::string& title, const std::string& payKey,
                         const std::string& appId);
  // Sets the status of the row; false when the statement failed or the store is closed.
  bool updateStatus(int32_t status, int32_t rowid);
  // Every row, latest date first.
  std::vector<PaypalHistoryRecord> fetchHistory();
  // The pending rows (status 0), latest date first.
  std::vector<PaypalHistoryRecord> fetchPendingPayment();
};
