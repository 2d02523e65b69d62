// The service's entries that the message parser reaches but that belong to the user look-ups,
// strangers, groups, location sharing and photo downloads: each logs "<name> not built yet"
// with its argument until its part fills it in.
#include "platform/log.h"
#include "service/dq_service.h"

namespace {
constexpr const char* kTag = "DQService";
void later(const char* name, int64_t arg) {
  ZLOGI(kTag) << name << " not built yet (" << arg << ")";
}
}  // namespace

void DQService::handleNewFriendRequest(int32_t idx) {
  later("handleNewFriendRequest", idx);
}
void DQService::handleStranger(int32_t idx) {
  later("handleStranger", idx);
}
void DQService::newUserJoins(int32_t idx) {
  later("newUserJoins", idx);
}
void DQService::queryStranger_group(int32_t idx) {
  later("queryStranger_group", idx);
}
void DQService::getGroupFromServer(const std::string& groupId) {
  ZLOGI(kTag) << "getGroupFromServer not built yet (" << groupId << ")";
}
void DQService::receiveLocationSharing(int32_t idx) {
  later("receiveLocationSharing", idx);
}
void DQService::receiveAgreeLocationSharing(int32_t idx, const std::string&) {
  later("receiveAgreeLocationSharing", idx);
}
void DQService::forceDownloadUserPhoto(int32_t idx) {
  later("forceDownloadUserPhoto", idx);
}
