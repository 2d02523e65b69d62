#include "store/annouce_db.h"

#include "store/record.h"
#include "store/records.h"
#include "platform/clock.h"
#include "platform/log.h"

bool AnnouceDB::existsAlreadyFrom(int32_t announcementId, int32_t sender) {
  if (!isOpen()) return true;
  return RecordStore::count(records::annouceRecord(), {{"_id", announcementId}, {"idx", sender}}) > 0;
}

std::optional<int64_t> AnnouceDB::insertFrom(int32_t announcementId, int32_t sender) {
  if (!isOpen()) return std::nullopt;
  return RecordStore::insert(records::annouceRecord(),
                             {{"_id", announcementId},
                              {"idx", sender},
                              {"date", dbDateValue(platform::Clock::current().now())}});
}
