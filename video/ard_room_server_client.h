// The room-server flavour of the WebRTC client: join, message and leave over plain HTTP to a room
// server, the TURN credential service, their reply models, the HTTP request operations they use
// and the bitrate meter.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "video/ard_signaling_message.h"
#include "video/webrtc/rtc_peer_connection.h"
#include "video/webrtc/rtc_types.h"

namespace platform {
class RunLoop;
}

enum class ARDJoinResultType { Unknown = 0, Success = 1, Full = 2 };
enum class ARDMessageResultType { Unknown = 0, Success = 1, InvalidRoom = 2, InvalidClient = 3 };

class ARDJoinResponse {
 public:
  // The room server's join reply; none when it is not a JSON object.
  static std::optional<ARDJoinResponse> responseFromJSONData(const std::string& data);
  static ARDJoinResultType resultTypeFromString(const std::string& text);

  ARDJoinResultType result = ARDJoinResultType::Unknown;
  bool isInitiator = false;
  std::string roomId;
  std::string clientId;
  std::vector<std::shared_ptr<ARDSignalingMessage>> messages;
  std::string webSocketURL;
  std::string webSocketRestURL;
};

class ARDMessageResponse {
 public:
  static std::optional<ARDMessageResponse> responseFromJSONData(const std::string& data);
  static ARDMessageResultType resultTypeFromString(const std::string& text);

  ARDMessageResultType result = ARDMessageResultType::Unknown;
};

// Errors of the join and message results; none for a success.
std::optional<RTCError> errorForJoinResultType(ARDJoinResultType type);
std::optional<RTCError> errorForMessageResultType(ARDMessageResultType type);

// One HTTP exchange of the flavour. status 0 with |error| set is a transport error.
struct ARDHttpRequest {
  std::string method = "GET";
  std::string url;
  std::map<std::string, std::string> headers;
  std::string body;
};
struct ARDHttpResponse {
  long status = 0;
  std::string body;
  std::optional<RTCError> error;
};

// How requests leave: the default goes through the program's HTTP client; tests script replies.
class ARDHttpTransport {
 public:
  virtual ~ARDHttpTransport() = default;
  // Blocks the calling thread until the reply (never called on the main loop's thread).
  virtual ARDHttpResponse send(const ARDHttpRequest& request) = 0;
  static std::shared_ptr<ARDHttpTransport> standard();
};

// The URL connection operations: the blocking send runs on a worker, handlers on |loop|.
namespace ARDURLConnection {
using Handler = std::function<void(const ARDHttpResponse&)>;
void sendAsyncRequest(ARDHttpTransport& transport, const ARDHttpRequest& request, platform::RunLoop& loop, Handler handler);
// POST of |data|: true for status 200; a transport error logs "Error posting data: %@", another
// status "Received bad response: %@".
void sendAsyncPostToURL(ARDHttpTransport& transport, const std::string& url, const std::string& data,
                        platform::RunLoop& loop, std::function<void(bool succeeded, const std::string& data)> handler);
}  // namespace ARDURLConnection

class ARDRoomServerClient {
 public:
  using JoinHandler = std::function<void(std::optional<ARDJoinResponse>, std::optional<RTCError>)>;
  using MessageHandler = std::function<void(std::optional<ARDMessageResponse>, std::optional<RTCError>)>;
  using LeaveHandler = std::function<void(std::optional<RTCError>)>;
  virtual ~ARDRoomServerClient() = default;
  virtual void joinRoomWithRoomId(const std::string& roomId, JoinHandler handler) = 0;
  virtual void sendMessage(const ARDSignalingMessage& message, const std::string& roomId, const std::string& clientId,
                           MessageHandler handler) = 0;
  virtual void leaveRoomWithRoomId(const std::string& roomId, const std::string& clientId, LeaveHandler handler) = 0;
};

// The room server over plain HTTP on port 8080 of |host|.
class ARDAppEngineClient : public ARDRoomServerClient {
 public:
  static constexpr const char* kErrorDomain = "ARDAppEngineClient";
  ARDAppEngineClient(std::string host, std::shared_ptr<ARDHttpTransport> transport, platform::RunLoop& loop);

  void joinRoomWithRoomId(const std::string& roomId, JoinHandler handler) override;
  void sendMessage(const ARDSignalingMessage& message, const std::string& roomId, const std::string& clientId,
                   MessageHandler handler) override;
  // Blocks the calling thread until the server answers: call it on a worker. The handler runs on
  // that thread.
  void leaveRoomWithRoomId(const std::string& roomId, const std::string& clientId, LeaveHandler handler) override;

 private:
  std::string base_;
  std::shared_ptr<ARDHttpTransport> transport_;
  platform::RunLoop& loop_;
};

// The TURN credential service.
class ARDCEODTURNClient {
 public:
  static constexpr const char* kErrorDomain = "ARDCEODTURNClient";
  using Handler = std::function<void(std::optional<std::vector<RTCIceServer>>, std::optional<RTCError>)>;
  ARDCEODTURNClient(std::string url, std::string origin, std::shared_ptr<ARDHttpTransport> transport, platform::RunLoop& loop);
  void requestServersWithCompletionHandler(Handler handler);

 private:
  std::string url_;
  std::string origin_;
  std::shared_ptr<ARDHttpTransport> transport_;
  platform::RunLoop& loop_;
};

// Bits per second from a growing byte count, timed by the loop's clock.
class ARDBitrateTracker {
 public:
  explicit ARDBitrateTracker(platform::RunLoop& loop);
  void updateBitrateWithCurrentByteCount(long long byteCount);
  double bitrate() const { return bitrate_; }
  std::string bitrateString() const { return bitrateStringForBitrate(bitrate_); }
  static std::string bitrateStringForBitrate(double bitrate);

 private:
  platform::RunLoop& loop_;
  double bitrate_ = 0;
  std::optional<double> prevTime_;
  long long prevByteCount_ = 0;
};
