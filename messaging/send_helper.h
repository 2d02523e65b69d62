// SendHelper: sends a file from Documents as a file message to a user or a group without a chat
// page (the file viewer's forward).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "store/dqmsg.h"

// Keeps no state. Main thread (it stores through the store queue and hands the message to the
// service's upload).
class SendHelper {
 public:
  // Stores "(fl)<KB>KB" (the size ÷ 1024 rounded down, two decimals) as a file message for |idx|
  // and hands it to the service for upload and sending. A missing file is stored with size 0 and
  // then failed by the upload; a name that is not a plain file name is refused (nullopt).
  std::optional<DQMsg> onChooseFileIdxGroupID(const std::string& name, int32_t idx, int32_t groupId);
  // The stored message (type 2, status 0, read 1, date now); nullopt when the store refused it.
  std::optional<DQMsg> addItemToListAndStoreInDBWithAttachAndPathIdxGroupID(
      const std::string& content, int32_t kind, const std::string& name, int32_t idx, int32_t groupId);
};
