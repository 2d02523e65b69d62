// The room-server flavour of the WebRTC client.
#include "video/ard_room_server_client.h"

#include <cstdio>
#include <utility>

#include "http/http_tool.h"
#include "platform/run_loop.h"
#include "platform/threads.h"
#include "video/convert/ard_utilities.h"

namespace {

// Speaks to a room server and a TURN address service over HTTP, and works out bitrates. Requests
// for joining, messages and TURN servers go through ARDURLConnection, which sends them on the
// worker pool and posts the response to the run loop; there the body is parsed and the handler
// gets either a result or an error. Leaving a room is different: it blocks the caller. A refusal
// by the server is a parsed result, not an error, and the errorFor functions translate it. The
// bitrate tracker is independent and needs just the loop's clock.
RTCError appClientError(int code, const char* description) { return {"ARDAppClient", code, description}; }
RTCError parseError() { return {ARDAppEngineClient::kErrorDomain, -1, "Error parsing response."}; }

// A member that is missing or not text reads as an empty string, so an unexpected reply does not
// throw.
std::string textMember(const nlohmann::json& object, const char* name) {
  auto it = object.find(name);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// The program's HTTP client; header fields beyond its own are not sent.
class StandardTransport final : public ARDHttpTransport {
 public:
  ARDHttpResponse send(const ARDHttpRequest& request) override {
    HttpRequest r;
    r.url = request.url;
    if (request.method == "POST") r.body = request.body;
    HttpResult result = HttpTool::sendSync(r);
    if (result.ok) return {result.status, result.body, std::nullopt};
    // An HTTP error status still counts as a reply: a 404 comes back with its status and body and
    // no error, so a caller that cares must look at the status.
    if (result.error.isHttpStatus()) return {result.error.status, result.error.body, std::nullopt};
    // Status 0 means that no HTTP reply came. The code is curl's number despite the domain's name,
    // so it must not be compared with Foundation's codes.
    return {0, "", RTCError{"NSURLErrorDomain", result.error.curlCode, result.error.message}};
  }
};

}  // namespace

// The match is exact, so "success" in lower case or a missing result is Unknown.
ARDJoinResultType ARDJoinResponse::resultTypeFromString(const std::string& text) {
  if (text == "SUCCESS") return ARDJoinResultType::Success;
  if (text == "FULL") return ARDJoinResultType::Full;
  return ARDJoinResultType::Unknown;
}

std::optional<ARDJoinResponse> ARDJoinResponse::responseFromJSONData(const std::string& data) {
  auto dict = ARDUtilities::dictionaryWithJSONData(data);
  if (!dict) return std::nullopt;
  ARDJoinResponse r;
  r.result = resultTypeFromString(textMember(*dict, "result"));
  auto params = dict->find("params");
  // A reply without params still counts as read: it carries the result, and the other fields keep
  // their defaults.
  if (params == dict->end() || !params->is_object()) return r;
  auto initiator = params->find("is_initiator");
  // Text counts as true only when it is exactly "true"; a number counts as true when it is not 0.
  if (initiator != params->end()) {
    // The server writes a boolean, or its text ("true"/"false").
    r.isInitiator = initiator->is_boolean() ? initiator->get<bool>()
                                             : (initiator->is_string() ? initiator->get<std::string>() == "true"
                                                                       : ARDUtilities::intValue(*initiator) != 0);
  }
  r.roomId = textMember(*params, "room_id");
  r.clientId = textMember(*params, "client_id");
  auto messages = params->find("messages");
  if (messages != params->end() && messages->is_array()) {
    // Each message is JSON text inside a JSON string and is parsed a second time. Entries that are
    // not strings or do not parse are skipped, and the rest keep their order.
    for (const auto& m : *messages) {
      if (!m.is_string()) continue;
      if (auto message = ARDSignalingMessage::messageFromJSONString(m.get<std::string>())) r.messages.push_back(std::move(message));
    }
  }
  r.webSocketURL = textMember(*params, "wss_url");
  r.webSocketRestURL = textMember(*params, "wss_post_url");
  return r;
}

ARDMessageResultType ARDMessageResponse::resultTypeFromString(const std::string& text) {
  if (text == "SUCCESS") return ARDMessageResultType::Success;
  if (text == "INVALID_ROOM") return ARDMessageResultType::InvalidRoom;
  if (text == "INVALID_CLIENT") return ARDMessageResultType::InvalidClient;
  return ARDMessageResultType::Unknown;
}

std::optional<ARDMessageResponse> ARDMessageResponse::responseFromJSONData(const std::string& data) {
  auto dict = ARDUtilities::dictionaryWithJSONData(data);
  if (!dict) return std::nullopt;
  ARDMessageResponse r;
  r.result = resultTypeFromString(textMember(*dict, "result"));
  return r;
}

// An empty result means success. Unknown leaves the switch for the shared return, and without a
// default label a compiler can warn when a new enumerator is not handled.
std::optional<RTCError> errorForJoinResultType(ARDJoinResultType type) {
  switch (type) {
    case ARDJoinResultType::Success: return std::nullopt;
    case ARDJoinResultType::Full: return appClientError(-2, "Room is full.");
    case ARDJoinResultType::Unknown: break;
  }
  return appClientError(-1, "Unknown error.");
}

// Works like errorForJoinResultType, with codes of its own for the two refusals.
std::optional<RTCError> errorForMessageResultType(ARDMessageResultType type) {
  switch (type) {
    case ARDMessageResultType::Success: return std::nullopt;
    case ARDMessageResultType::InvalidClient: return appClientError(-5, "Invalid client.");
    case ARDMessageResultType::InvalidRoom: return appClientError(-6, "Invalid room.");
    case ARDMessageResultType::Unknown: break;
  }
  return appClientError(-1, "Unknown error.");
}

std::shared_ptr<ARDHttpTransport> ARDHttpTransport::standard() { return std::make_shared<StandardTransport>(); }

void ARDURLConnection::sendAsyncRequest(ARDHttpTransport& transport, const ARDHttpRequest& request, platform::RunLoop& loop,
                                        Handler handler) {
  // The request and handler are kept by the closure, but the transport and the loop are held by
  // reference, so both must live until the work is done. The callers here capture the transport's
  // shared pointer in the handler for this purpose.
  platform::WorkerPool::global().async([&transport, request, &loop, handler = std::move(handler)] {
    ARDHttpResponse response = transport.send(request);
    // The response is copied into the posted closure, because the worker's local variable is gone
    // when the loop runs it.
    loop.post([handler, response] {
      if (handler) handler(response);
    });
  });
}

void ARDURLConnection::sendAsyncPostToURL(ARDHttpTransport& transport, const std::string& url, const std::string& data,
                                          platform::RunLoop& loop,
                                          std::function<void(bool, const std::string&)> handler) {
  ARDHttpRequest request{"POST", url, {}, data};
  sendAsyncRequest(transport, request, loop, [handler = std::move(handler)](const ARDHttpResponse& r) {
    bool ok = false;
    if (r.error) {
      RTCLogError("Error posting data: " + r.error->description);
    } else if (r.status != 200) {
      RTCLogError("Received bad response: " + (r.body.empty() ? std::to_string(r.status) : r.body));
    } else {
      ok = true;
    }
    if (handler) handler(ok, r.body);
  });
}

ARDAppEngineClient::ARDAppEngineClient(std::string host, std::shared_ptr<ARDHttpTransport> transport, platform::RunLoop& loop)
    : base_("http://" + std::move(host) + ":8080"), transport_(std::move(transport)), loop_(loop) {}

void ARDAppEngineClient::joinRoomWithRoomId(const std::string& roomId, JoinHandler handler) {
  std::string url = base_ + "/join/" + HttpTool::percentEscape(roomId);
  RTCLogInfo("Joining room:" + roomId + " on room server.");
  RTCLogInfo("roomURL " + url);
  // The transport is kept alive by the request for as long as it runs.
  auto transport = transport_;
  ARDURLConnection::sendAsyncRequest(*transport, {"POST", url, {}, ""}, loop_,
                                     [transport, handler = std::move(handler)](const ARDHttpResponse& r) {
                                       // Without a handler the reply is dropped unread, though the
                                       // request has been made.
                                       if (!handler) return;
                                       if (r.error) return handler(std::nullopt, r.error);
                                       // The status is not consulted, so an error page is judged
                                       // by its body: one that is no JSON object gives the parse
                                       // error.
                                       auto response = ARDJoinResponse::responseFromJSONData(r.body);
                                       if (!response) return handler(std::nullopt, parseError());
                                       handler(std::move(response), std::nullopt);
                                     });
}

void ARDAppEngineClient::sendMessage(const ARDSignalingMessage& message, const std::string& roomId,
                                     const std::string& clientId, MessageHandler handler) {
  std::string data = message.JSONData().value_or("");
  std::string url = base_ + "/message/" + HttpTool::percentEscape(roomId) + "/" + HttpTool::percentEscape(clientId);
  // Session descriptions and candidates are logged by type and length only.
  RTCLogInfo("C->RS POST: type " + std::to_string(static_cast<int>(message.type())) + ", " + std::to_string(data.size()) +
             " bytes");
  // Copied into the handler as in joinRoomWithRoomId, so that destroying this client does not end
  // the transport during a request.
  auto transport = transport_;
  ARDURLConnection::sendAsyncRequest(*transport, {"POST", url, {}, data}, loop_,
                                     [transport, handler = std::move(handler)](const ARDHttpResponse& r) {
                                       if (!handler) return;
                                       if (r.error) return handler(std::nullopt, r.error);
                                       auto response = ARDMessageResponse::responseFromJSONData(r.body);
                                       if (!response) return handler(std::nullopt, parseError());
                                       // A refusal such as INVALID_ROOM arrives here with no error
                                       // set, so the handler has to check the result too.
                                       handler(std::move(response), std::nullopt);
                                     });
}

void ARDAppEngineClient::leaveRoomWithRoomId(const std::string& roomId, const std::string& clientId, LeaveHandler handler) {
  std::string url = base_ + "/leave/" + HttpTool::percentEscape(roomId) + "/" + HttpTool::percentEscape(clientId);
  RTCLogInfo("C->RS: BYE");
  // Sends on the calling thread and waits for the reply, so it should not be called where blocking
  // matters. The handler then runs on this same thread before the method returns, not through
  // loop_.
  ARDHttpResponse r = transport_->send({"POST", url, {}, ""});
  // Error here means a transport failure; an HTTP error status from the standard transport takes
  // the other branch.
  if (r.error) {
    RTCLogError("Error leaving room " + roomId + " on room server: " + r.error->description);
  } else {
    RTCLogInfo("Left room:" + roomId + " on room server.");
  }
  if (handler) handler(r.error);
}

ARDCEODTURNClient::ARDCEODTURNClient(std::string url, std::string origin, std::shared_ptr<ARDHttpTransport> transport,
                                     platform::RunLoop& loop)
    : url_(std::move(url)), origin_(std::move(origin)), transport_(std::move(transport)), loop_(loop) {}

void ARDCEODTURNClient::requestServersWithCompletionHandler(Handler handler) {
  // These header fields depend on the transport: the standard one does not pass them on.
  ARDHttpRequest request{"GET", url_, {{"user-agent", "Mozilla/5.0"}, {"origin", origin_}}, ""};
  auto transport = transport_;
  ARDURLConnection::sendAsyncRequest(*transport, request, loop_, [transport, handler = std::move(handler)](const ARDHttpResponse& r) {
    if (!handler) return;
    if (r.error) return handler(std::nullopt, r.error);
    std::optional<RTCIceServer> server;
    // A body that is no JSON object and an object that describes no server both leave server empty
    // and end in the same error.
    if (auto dict = ARDUtilities::dictionaryWithJSONData(r.body)) server = RTCIceServer::serverFromCEODJSONDictionary(*dict);
    if (!server) return handler(std::nullopt, RTCError{kErrorDomain, -1, "Bad TURN response."});
    handler(std::vector<RTCIceServer>{*server}, std::nullopt);
  });
}

ARDBitrateTracker::ARDBitrateTracker(platform::RunLoop& loop) : loop_(loop) {}

// byteCount is a running total, not the bytes since the last call. The monotonic clock keeps
// changes of the wall time out of the rate.
void ARDBitrateTracker::updateBitrateWithCurrentByteCount(long long byteCount) {
  double now = std::chrono::duration<double>(loop_.clock().monotonic().time_since_epoch()).count();
  // No time passed, no rate (a division by zero otherwise).
  if (prevTime_ && byteCount > prevByteCount_ && now > *prevTime_) {
    // From 1000 bytes to 126000 bytes in one second is 125000 * 8 = 1000000 bits per second. The
    // first call has no earlier time to compare with, and when the total has not grown the last
    // rate stays.
    bitrate_ = static_cast<double>(byteCount - prevByteCount_) * 8 / (now - *prevTime_);
  }
  // Stored even when no rate was computed, so a counter that starts again from a lower total
  // becomes the new base.
  prevByteCount_ = byteCount;
  prevTime_ = now;
}

// The limits themselves belong to the smaller unit: 1000 gives "1000bps" and 1000000 gives
// "1000Kbps", while 2500000 gives "2.50Mbps".
std::string ARDBitrateTracker::bitrateStringForBitrate(double bitrate) {
  char text[64];
  if (bitrate > 1e6) {
    std::snprintf(text, sizeof text, "%.2fMbps", bitrate * 0.000001);
  } else if (bitrate > 1000) {
    std::snprintf(text, sizeof text, "%.0fKbps", bitrate * 0.001);
  } else {
    std::snprintf(text, sizeof text, "%.0fbps", bitrate);
  }
  return text;
}
