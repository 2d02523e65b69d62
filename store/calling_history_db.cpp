/*
 * Keeps a log of calls as rows of one table, written in two steps. insert makes a row with the
 * number, the time and zero cost and duration, and returns its row id; the updates then fill in
 * real values by that id. Reads go newest first, and deletes take one row or a whole number. Each
 * method checks isOpen first, so a call outside getDB and close has no effect.
 */
#include "store/calling_history_db.h"

#include "store/record.h"
#include "store/records.h"
#include "platform/clock.h"

namespace {
const RecordClass& calls() { return records::callingHistoryRecord(); }
}  // namespace

int64_t CallingHistoryDB::insert(const std::string& number) {
  if (!isOpen()) return 0;
  // The number stands in as the name until updateWithNameWithCostRowid sets another.
  return RecordStore::insert(calls(), {{"phonenum", number},
                                       {"name", number},
                                       {"date", dbDateValue(platform::Clock::current().now())},
                                       {"cost", 0},
                                       {"duration", 0}});
}

bool CallingHistoryDB::updateWithNameWithCostRowid(int32_t duration, const std::string& name, double cost,
                                                   int32_t rowid) {
  if (!isOpen()) return false;
  return RecordStore::update(calls(), {{"duration", duration}, {"name", name}, {"cost", cost}},
                             {{"_id", rowid}});
}

bool CallingHistoryDB::updateCostRowid(double cost, int32_t rowid) {
  if (!isOpen()) return false;
  return RecordStore::update(calls(), {{"cost", cost}}, {{"_id", rowid}});
}

std::vector<CallingHistoryRecord> CallingHistoryDB::fetchHistory() {
  if (!isOpen()) return {};
  // The limit applies after the sort, so with 45 rows the 15 oldest are left out.
  return RecordStore::getRecords<CallingHistoryRecord>(calls(), RecordQuery().orderedBy("date", false).limitedTo(30));
}

std::vector<CallingHistoryRecord> CallingHistoryDB::fetchByNumber(const std::string& number) {
  if (!isOpen()) return {};
  return RecordStore::getRecords<CallingHistoryRecord>(
      calls(), RecordQuery::where({{"phonenum", number}}).orderedBy("date", false));
}

void CallingHistoryDB::deleteByNumber(const std::string& number) {
  if (!isOpen()) return;
  RecordStore::remove(calls(), {{"phonenum", number}});
}

void CallingHistoryDB::deleteByRowId(int32_t rowid) {
  if (!isOpen()) return;
  RecordStore::remove(calls(), {{"_id", rowid}});
}
