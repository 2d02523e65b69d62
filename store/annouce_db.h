// AnnouceDB: which server announcement, from which sender, was already shown ("AnnouceDB_1.01").
#pragma once

#include "store/record.h"

#include <cstdint>
#include <optional>

// Used only on the store queue (DBManager::runStoreCycle), between getDB and close.
class AnnouceDB : public RecordStoreFile<AnnouceDB> {
 public:
  static constexpr const char* kFileName = "AnnouceDB_1.01";

  // YES when a row has that id and sender; also YES when the store is not open, so that
  // nothing is shown twice while the store cannot be used.
  bool existsAlreadyFrom(int32_t announcementId, int32_t sender);
  // Records the pair once: under its id in the main table, or, when another sender's
  // announcement holds that id already, in the side table of the same file. The new row id
  // (-1 when the pair is recorded already or the insert failed); nullopt when the store is not
  // open.
  std::optional<int64_t> insertFrom(int32_t announcementId, int32_t sender);
};
