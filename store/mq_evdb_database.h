// MQevdbDataBase: a small direct reader of the friends file "EVDB_1.0" that gives rows as MQuser
// values, filled from the columns idx, address and nickname.
#pragma once

#include "store/mq_user.h"

#include <cstdint>
#include <optional>
#include <vector>

// One instance for the process; used only on the store queue (asserted), as every reader of the
// store files is (DBManager::runStoreCycle). Its connection is its own and exists only between the
// openDB and closeDB of one read.
class MQevdbDataBase {
 public:
  static MQevdbDataBase& sharedService();

  bool openDB();
  // Always true.
  bool closeDB();

  // Every row of the friends table, whatever its kind, by user index ascending. A row whose
  // index does not fit a user index is left out (logged). Empty when the file cannot be opened.
  std::vector<MQuser> getAllUsers();
  // The row of |idx|, or none.
  std::optional<MQuser> getUser(int32_t idx);

 private:
  MQevdbDataBase() = default;
  std::vector<MQuser> read(const char* sql, const std::vector<int32_t>& params);
};
