// The file forwarder: one stored file message per picked user, uploaded and sent by the service.
#include "messaging/send_helper.h"

#include <cstdio>
#include <filesystem>

#include "http/files.h"
#include "platform/clock.h"
#include "platform/log.h"
#include "platform/paths.h"
#include "service/dq_service.h"
#include "store/db_manager.h"

namespace {
// Turns a file in Documents into a stored outgoing message and hands it to the service. The row is
// written first because its number becomes the message's _id, which the upload is given; when the
// store refuses the message, nothing is sent.
constexpr const char* kHelperTag = "SendHelper";
}

std::optional<DQMsg> SendHelper::onChooseFileIdxGroupID(const std::string& name, int32_t idx,
                                                        int32_t groupId) {
  ZLOGI(kHelperTag) << "onChooseFile";
  auto plain = httpPlainFileName(name);
  // The name must come back from httpPlainFileName unchanged, so a name that would need altering
  // is refused, not corrected.
  if (!plain || *plain != name || idx <= 0) {
    ZLOGW(kHelperTag) << "refused: not a plain file name in Documents";
    return std::nullopt;
  }
  std::error_code ec;
  uint64_t bytes = std::filesystem::file_size(platform::Paths::documents() / name, ec);
  // On failure file_size returns the largest value of its type, which would be printed as a huge
  // size.
  if (ec) bytes = 0;
  char content[64];
  // Whole-number division drops the fraction first: 2047 bytes give "(fl)1.00KB".
  std::snprintf(content, sizeof content, "(fl)%.2fKB", static_cast<double>(bytes / 1024));
  auto m = addItemToListAndStoreInDBWithAttachAndPathIdxGroupID(content, dqmsg::kFile, name, idx, groupId);
  if (m && DQService::exists()) DQService::sharedService().sendAttachedMessage(*m);
  return m;
}

std::optional<DQMsg> SendHelper::addItemToListAndStoreInDBWithAttachAndPathIdxGroupID(
    const std::string& content, int32_t kind, const std::string& name, int32_t idx, int32_t groupId) {
  DQMsg m = dqmsg::outgoing(idx, content, kind, name, groupId, platform::Clock::current().now());
  const auto row = static_cast<int32_t>(DBManager::sharedService().msgDB_insertDQMsg(m));
  if (row <= 0) {
    ZLOGE(kHelperTag) << "the message was not stored";
    return std::nullopt;
  }
  m._id = row;
  return m;
}
