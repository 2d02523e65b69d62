// MsgDB: the message store, table_msgrecord in "MsgDB_1.4".
#pragma once

#include "store/record.h"

#include "store/dqmsg.h"
#include "store/value.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

// Used only on the store queue, inside one open-operation-close cycle (DBManager does that).
// Every operation first checks that "MsgDB_1.4" is the open store file; when it is not, it
// writes nothing and returns its empty result (0, NO, no rows).
class MsgDB : public RecordStoreFile<MsgDB> {
 public:
  static constexpr const char* kFileName = "MsgDB_1.4";

  // A message being sent; the new _id, -1 on failure, 0 when the store is not open.
  int64_t insertDQMsg(const DQMsg& m);
  bool updateMsg(const DQMsg& m);
  bool updateAttachStatus(const DQMsg& m);
  bool updateStatusWithValAndDate(int32_t rowid, int32_t status, DbDate date);
  // The same for a row this device sent (type 2) only; false when no such row was changed.
  bool updateSentStatusWithValAndDate(int32_t rowid, int32_t status, DbDate date);
  void increaseMsgPendingFlag(int32_t rowid);
  void setAllMsgRead(int32_t idx);
  // Highest _id first; at most n rows when n > 0, every row otherwise.
  std::vector<MsgRecord> fetchAllWithLimit(int32_t idx, int32_t n);
  std::vector<MsgRecord> fetchQueryRowid(int32_t idx, int32_t senderRowId);
  int64_t fetchCount(int32_t idx);
  // The newest received row of the conversation (0 or 1 rows).
  std::vector<MsgRecord> fetchRecentOne(int32_t idx);
  // For each conversation its most recently stored row, latest date first.
  std::vector<MsgRecord> fetchRecents();
  std::vector<MsgRecord> getPendingMsg();
  void deleteDQMsg(const DQMsg& m);
  void deleteAll(int32_t idx);
};

// A count of this process's writes to the message file, raised on the store queue before each
// write starts (every writer of "MsgDB_1.4" is in MsgDB and msgDataBase, and one process owns
// its sandbox's store): rows read on the queue together with the count are still what the file
// holds for as long as the count stays the same. Readable from any thread.
uint64_t msgStoreWriteCount();
// Raised by the message file's writers, on the store queue, before they write.
void msgStoreWillWrite();

// The attachment rule of message deletion: voice memos (1) and walkie-talkie clips (4) in
// either direction, and pictures (2) of sent messages (type 2).
bool msgAttachmentIsRemovedWithMessage(int64_t attachment, int64_t type);
// Documents/<name> when |name| is a plain file name (no "/", no "..", no NUL, not empty), after
// one leading "/" (a recorded video's name) is dropped; nullopt for anything else, so that a hostile name reaches no other file.
std::optional<std::filesystem::path> msgAttachmentFile(std::string_view name);
