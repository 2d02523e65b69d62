// DQService's push request on HttpTool.
#include "service/dq_service.h"

#include "store/preference.h"
#include "platform/log.h"
#include "utils/network_state.h"

namespace {
constexpr const char* kTag = "DQService";
}  // namespace

// Builds the fields without sending anything; the three numbers go as decimal text and the message
// unchanged.
HttpParams DQService::appPushParams(int32_t idx, int32_t sender, int cmd,
                                    const std::string& message) {
  return {{"idx", std::to_string(idx)},
          {"sender", std::to_string(sender)},
          {"cmd", std::to_string(cmd)},
          {"msg", message}};
}

void DQService::appPush(int32_t idx, int cmd, const std::string& message) {
  const auto myIdx = static_cast<int32_t>(Preference::readInt("myIDX"));
  // An own idx of 50 or less sends nothing and logs nothing: 50 stops here, 51 goes on.
  if (myIdx <= 50) return;
  // The message is a user's text: its length is logged, not the text.
  ZLOGI(kTag) << "cmd " << cmd << ", message (" << message.size() << " bytes) idx: " << idx
              << " myidx: " << myIdx;
  const std::string url = "http://" + MyServers::getMainPhpServerAddress() + "/onair/apns.php";
  // Both outcomes are only logged, so the caller is not told whether the push went through; a long
  // reply is cut to its first 200 bytes in the log.
  HttpTool::postParamsSuccessFailure(
      url, appPushParams(idx, myIdx, cmd, message),
      [](const std::string& body) { ZLOGI(kTag) << "apns.php " << body.substr(0, 200); },
      [](const HttpError& error) {
        ZLOGW(kTag) << "Error: apns.php " << error.status << " " << error.message;
      });
}
