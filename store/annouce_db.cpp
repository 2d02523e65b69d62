// The announcements store: the announcement id is the key of its table; a second sender's
// announcement under a stored id goes to a side table of the same file.
#include "store/annouce_db.h"

#include "store/record.h"
#include "store/records.h"
#include "platform/clock.h"
#include "platform/log.h"

namespace {

// (announcement id, sender) pairs whose id the main table already holds for another sender.
const RecordClass& annouceSenderRecord() {
  static const RecordClass cls("AnnouceSenderRecord", {{"_id", PropertyKind::Number},
                                                       {"annid", PropertyKind::Number},
                                                       {"idx", PropertyKind::Number},
                                                       {"date", PropertyKind::Date}},
                               /*autoIncrement=*/true);
  return cls;
}

// The side table is made by the first pair that needs it, so a file without reused ids keeps
// exactly its one table.
bool haveSideTable() {
  bool found = false;
  RecordStore::query(records::annouceRecord(), "SELECT name FROM sqlite_master WHERE type = 'table' AND name = ?",
                     {annouceSenderRecord().tableName()}, [&](const DbCursor&) { found = true; });
  return found;
}

}  // namespace

bool AnnouceDB::existsAlreadyFrom(int32_t announcementId, int32_t sender) {
  if (!isOpen()) return true;
  return RecordStore::count(records::annouceRecord(), {{"_id", announcementId}, {"idx", sender}}) > 0 ||
         (haveSideTable() &&
          RecordStore::count(annouceSenderRecord(), {{"annid", announcementId}, {"idx", sender}}) > 0);
}

std::optional<int64_t> AnnouceDB::insertFrom(int32_t announcementId, int32_t sender) {
  if (!isOpen()) return std::nullopt;
  if (existsAlreadyFrom(announcementId, sender)) return -1;
  const DbValue now = dbDateValue(platform::Clock::current().now());
  if (RecordStore::count(records::annouceRecord(), {{"_id", announcementId}}) == 0) {
    return RecordStore::insert(records::annouceRecord(),
                               {{"_id", announcementId}, {"idx", sender}, {"date", now}});
  }
  return RecordStore::insert(annouceSenderRecord(),
                             {{"annid", announcementId}, {"idx", sender}, {"date", now}});
}
