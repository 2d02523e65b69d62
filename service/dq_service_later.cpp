// The service's entries that the message parser reaches but that belong to location sharing:
// each logs "<name> not built yet" with its argument until its part fills it in.
#include "platform/log.h"
#include "service/dq_service.h"

namespace {
constexpr const char* kTag = "DQService";
void later(const char* name, int64_t arg) {
  ZLOGI(kTag) << name << " not built yet (" << arg << ")";
}
}  // namespace

void DQService::receiveLocationSharing(int32_t idx) {
  later("receiveLocationSharing", idx);
}
void DQService::receiveAgreeLocationSharing(int32_t idx, const std::string&) {
  later("receiveAgreeLocationSharing", idx);
}
