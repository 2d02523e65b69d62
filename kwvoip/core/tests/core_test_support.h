// Helpers of the call engine's data tests: payloads, media descriptions and SDP texts.
#pragma once

#include <string>
#include <vector>

#include "kwvoip/core/sig_data.h"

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

}  // namespace coretest
