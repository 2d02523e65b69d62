// msgDataBase: raw statements on the message file "MsgDB_1.4" (received messages, one message by
// row id, unread counts), beside the record layer's MsgDB.
#pragma once

#include "store/dqmsg.h"

#include <nlohmann/json.hpp>

#include <functional>
#include <string>

// One instance for the process. Used only on the store queue (asserted), so its statements never
// overlap the record layer's work on the same file. Each insert or count opens a connection of
// its own for that one statement; getMsgFromID uses the shared connection of openDB/closeDB.
class msgDataBase {
 public:
  // Receives {"<idx>": "<count>"} for the conversations with unread rows; the service applies
  // it to the in-memory users (DQService::handleUnreadCounts). Runs on the store queue.
  using UnreadCountsHandler = std::function<void(const nlohmann::json& counts)>;

  static msgDataBase& sharedService();

  std::string dbPath() const;
  bool openDB();
  bool closeDB();

  // Stores a received message; YES only when the row was written.
  bool insertMsgQueue(const DQMsg& m);
  // A message with only idx and content of the row (both unset when there is no row).
  DQMsg getMsgFromID(int64_t rowid);
  // Counts the unread rows per conversation and hands the map to the handler.
  void getUnreadMsgCount();

  // Until the service object exists, whoever owns the unread counts installs this. Thread-safe.
  static void setUnreadCountsHandler(UnreadCountsHandler handler);

 private:
  msgDataBase() = default;
};
