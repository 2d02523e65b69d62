// Helpers of the call engine's tests: payloads, media descriptions and SDP texts for the data
// tests; a UDP socket of the test and a loop that iterates a core for those against peers.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "kwvoip/core/sig_data.h"

struct KWVoip;
struct payload_desc;
typedef struct sdp_message sdp_message_t;

namespace coretest {

// A payload owned by the caller (free with payload_desc_free).
payload_desc* Payload(const char* mime, int rate, int number, int channels = 1, const char* recv_fmtp = nullptr,
                      const char* send_fmtp = nullptr);
// A stream with the payloads (the stream takes them).
void SetStream(SigStreamDesc* sd, int type, const char* addr, int port, std::vector<payload_desc*> payloads,
               int dir = SigDirectionSendRecv);
// The numbers "mime/rate#number" of a payload list, for comparisons.
std::string Describe(const MSList* payloads);
std::string SdpText(sdp_message_t* sdp);
// Parsed by libosip2; nullptr when it does not parse.
sdp_message_t* ParseSdpText(const std::string& text);
// Reads |text| into a new description; nullptr when libosip2 refuses the text.
SigMediaDesc* ReadSdp(const std::string& text, payload_profile* prof, int offer = 1, int* rc = nullptr);

// A UDP socket of the test bound to |address| ("0.0.0.0": all interfaces) on a free port;
// closed with the object.
class UdpSocket {
 public:
  explicit UdpSocket(const char* address = "127.0.0.1");
  ~UdpSocket();
  UdpSocket(const UdpSocket&) = delete;
  UdpSocket& operator=(const UdpSocket&) = delete;
  int fd() const { return fd_; }
  int port() const { return port_; }
  bool bound() const { return bound_; }

 private:
  int fd_;
  int port_ = 0;
  bool bound_ = false;
};

// Iterates |core| every |step_ms| until |done| holds; false when |timeout_ms| passed first.
bool IterateCoreUntil(KWVoip* core, const std::function<bool()>& done, int timeout_ms, int step_ms = 50);

}  // namespace coretest
