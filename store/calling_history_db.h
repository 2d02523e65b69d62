// CallingHistoryDB: the paid-call log ("CallingHistoryDB_1.03"). The payment history store sits
// beside it (store/paypal_history_db.h).
#pragma once

#include "store/paypal_history_db.h"
#include "store/record.h"
#include "store/row_records.h"

#include <cstdint>
#include <string>
#include <vector>

// Used only on the store queue (DBManager::runStoreCycle), between getDB and close; every
// operation does nothing (0, no rows) while its file is not the open store file.
class CallingHistoryDB : public RecordStoreFile<CallingHistoryDB> {
 public:
  static constexpr const char* kFileName = "CallingHistoryDB_1.03";

  // phonenum = name = number, date now, cost and duration 0; the new row id.
  int64_t insert(const std::string& number);
  bool updateWithNameWithCostRowid(int32_t duration, const std::string& name, double cost, int32_t rowid);
  bool updateCostRowid(double cost, int32_t rowid);
  // The 30 newest rows, latest date first.
  std::vector<CallingHistoryRecord> fetchHistory();
  // Every row of |number|, latest date first.
  std::vector<CallingHistoryRecord> fetchByNumber(const std::string& number);
  void deleteByNumber(const std::string& number);
  void deleteByRowId(int32_t rowid);
};
