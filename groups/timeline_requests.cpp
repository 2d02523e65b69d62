// Where the timeline's requests go.
#include "groups/timeline_requests.h"

#include "platform/config.h"
#include "platform/log.h"
#include "service/dq_service.h"
#include "store/preference.h"

namespace timeline {

// The configured timeline host wins and gets an https address here. The fallback comes from
// DQService, so its scheme has to be checked before it is handed out.
std::optional<std::string> timelineUrl(const std::string& script) {
  const std::string& host = platform::Config::current()->timelineHost();
  if (!host.empty()) return "https://" + host + "/onair/" + script;
  std::string url = DQService::secretApiUrl(script);
  if (!url.starts_with("https://")) return std::nullopt;
  return url;
}

std::string apiUrl(const std::string& script) {
  if (platform::Config::current()->timelineTls()) return DQService::secretApiUrl(script);
  return DQService::apiUrl(script);
}

std::optional<std::string> uploadUrl() {
  std::string host = Preference::readStringWithDefault("myLocalPhpServer", "");
  if (host.empty()) return std::nullopt;
  // With TLS off the setting only decides whether there is an upload address at all; the address
  // itself comes from DQService::attachmentUrl.
  auto config = platform::Config::current();
  // A bare host (as the signalling server names it) is reached on the attachment port.
  if (!config->timelineTls()) return DQService::attachmentUrl("timelineupload.php");
  // Drops a port from the setting, since the TLS port is added below: "host:9000" becomes "host".
  // A ']' after the last colon means the colon is inside a bracketed IPv6 literal, which stays
  // whole.
  size_t colon = host.rfind(':');
  if (colon != std::string::npos && host.find(']', colon) == std::string::npos) host.resize(colon);
  return "https://" + host + ":" + config->attachmentTlsPort() + "/onair/timelineupload.php";
}

void post(const std::string& url, const HttpParams& params, HttpTool::Success success, HttpTool::Failure failure) {
  HttpRequest request;
  request.url = url;
  request.body = HttpTool::encodeForm(params);
  request.contentType = "application/x-www-form-urlencoded";
  request.maxReplyBytes = kMaxReplyBytes;
  HttpTool::send(
      request,
      [success = std::move(success)](const HttpResult& r) {
        // An empty success callback is allowed; the reply is then dropped.
        if (success) success(r.body);
      },
      std::move(failure));
}

// True means only that the request was handed to post(). After a failed request |sent| is not
// called, so a caller must not wait for it.
bool sendComment(int32_t postID, const std::string& text, std::function<void(std::optional<std::string> id)> sent) {
  auto url = timelineUrl("timelinepostfollow.php");
  if (!url) {
    ZLOGE("timeline") << "no timeline host";
    return false;
  }
  post(
      *url,
      {{"follow", std::to_string(postID)},
       {"writer", std::to_string(Preference::readInt("myIDX"))},
       {"name", Preference::readStringWithDefault("myNickname", "")},
       {"text", text},
       {"pms", "0"}},
      [sent = std::move(sent)](const std::string& reply) {
        std::optional<std::string> id;
        // At least one digit must follow the five characters of "Done=", and nothing else:
        // "Done=42" gives "42", while "Done=" and "Done=42x" give none.
        if (reply.size() > 5 && reply.starts_with("Done=") && reply.find_first_not_of("0123456789", 5) == std::string::npos)
          id = reply.substr(5);
        if (sent) sent(std::move(id));
      },
      [](const HttpError& e) { ZLOGE("timeline") << "comment failed: " << e.message; });
  return true;
}

}  // namespace timeline
