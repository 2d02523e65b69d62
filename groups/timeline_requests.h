// Where the timeline's requests go: the read and comment scripts on the timeline host (HTTPS),
// likes, deletes and posts on the HTTP API host, uploads on the own attachment server; with
// "timeline.tls" on, all of them over HTTPS.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "http/http_tool.h"

namespace timeline {

// The notification every changing screen posts; each open timeline page reads again.
inline constexpr const char* kRequest = "request";
// Replies larger than this are refused.
inline constexpr size_t kMaxReplyBytes = 8 * 1024 * 1024;

// "https://<timeline host>/onair/<script>"; the timeline host defaults to the API's TLS host.
// Nothing when neither is set for HTTPS.
std::optional<std::string> timelineUrl(const std::string& script);
// "http://<API host>/onair/<script>", or the API's TLS address with "timeline.tls" on.
std::string apiUrl(const std::string& script);
// The upload script on the setting "myLocalPhpServer" (its TLS port with "timeline.tls" on);
// nothing when the setting is empty.
std::optional<std::string> uploadUrl();

// A form POST whose reply (at most kMaxReplyBytes) goes to |success|, or the error to |failure|;
// callbacks on the main loop, as HttpTool's.
void post(const std::string& url, const HttpParams& params, HttpTool::Success success, HttpTool::Failure failure);

// Sends the user's comment |text| on post |postID| to the comment script, as the user (settings
// "myIDX" and "myNickname"). |sent| gets the new comment's id from a "Done=<digits>" reply, none
// from any other reply; a failure is logged. False, nothing sent, when there is no timeline host.
bool sendComment(int32_t postID, const std::string& text, std::function<void(std::optional<std::string> id)> sent);

}  // namespace timeline
