// Helpers of the call engine's tests.
#include "core_test_support.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

#include <osipparser2/osip_port.h>
#include <osipparser2/sdp_message.h>

#include "kwvoip/core/kwvoip.h"
#include "kwvoip/core/sig_sdp.h"
#include "kwvoip/rtp/payload.h"
#include "kwvoip/rtp/rtp_port.h"

namespace coretest {

payload_desc* Payload(const char* mime, int rate, int number, int channels, const char* recv_fmtp,
                      const char* send_fmtp) {
  payload_desc* pt = payload_desc_new();
  pt->type = PAYLOAD_AUDIO_PACKETIZED;
  // Only the exact spelling "H264" makes a video payload; any other name, "h264" included, stays
  // audio.
  if (std::string(mime) == "H264") pt->type = PAYLOAD_VIDEO;
  pt->mime_type = rtp_strdup(mime);
  pt->clock_rate = rate;
  pt->channels = channels;
  payload_desc_set_recv_fmtp(pt, recv_fmtp);
  payload_desc_set_send_fmtp(pt, send_fmtp);
  sig_payload_set_number(pt, number);
  return pt;
}

void SetStream(SigStreamDesc* sd, int type, const char* addr, int port, std::vector<payload_desc*> payloads,
               int dir) {
  sig_stream_desc_clear(sd);
  sd->proto = SigProtoRtpAvp;
  sd->type = type;
  sig_copy_address(sd->addr, addr);
  sd->port = port;
  sd->dir = dir;
  // The list takes the given pointers in vector order, not copies of the payloads, so one payload
  // must not be put into two streams.
  for (payload_desc* pt : payloads) sd->payloads = ms_list_append(sd->payloads, pt);
}

std::string Describe(const MSList* payloads) {
  std::string out;
  for (; payloads != nullptr; payloads = payloads->next) {
    auto* pt = static_cast<const payload_desc*>(payloads->data);
    if (!out.empty()) out += ",";
    // PCMU at 8000 Hz with number 0 gives "PCMU/8000#0", and a second entry follows after a comma.
    // Channels and fmtp are left out, so lists that differ only there compare equal.
    out += std::string(pt->mime_type ? pt->mime_type : "?") + "/" + std::to_string(pt->clock_rate) + "#" +
           std::to_string(sig_payload_number(pt));
  }
  return out;
}

std::string SdpText(sdp_message_t* sdp) {
  char* text = nullptr;
  if (sdp_message_to_str(sdp, &text) != 0) return "<unwritable>";
  std::string out(text);
  osip_free(text);
  return out;
}

sdp_message_t* ParseSdpText(const std::string& text) {
  return sig_sdp_parse(text.data(), text.size());
}

// When the text does not parse, |rc| stays untouched. Otherwise the description is returned even
// if sig_sdp_read reports an error, so that result shows only in |rc|.
SigMediaDesc* ReadSdp(const std::string& text, payload_profile* prof, int offer, int* rc) {
  sdp_message_t* sdp = ParseSdpText(text);
  if (sdp == nullptr) return nullptr;
  SigMediaDesc* md = sig_media_desc_new();
  int r = sig_sdp_read(sdp, md, prof, offer);
  if (rc != nullptr) *rc = r;
  sdp_message_free(sdp);
  return md;
}

UdpSocket::UdpSocket(const char* address) : fd_(socket(AF_INET, SOCK_DGRAM, 0)) {
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  inet_pton(AF_INET, address, &sa.sin_addr);
  // The zeroed address asks for port 0, which lets the kernel choose a free one; getsockname then
  // reads the choice back.
  bound_ = bind(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0;
  socklen_t len = sizeof sa;
  getsockname(fd_, reinterpret_cast<sockaddr*>(&sa), &len);
  port_ = ntohs(sa.sin_port);
}

UdpSocket::~UdpSocket() { close(fd_); }

bool IterateCoreUntil(KWVoip* core, const std::function<bool()>& done, int timeout_ms, int step_ms) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  // |done| is asked only after an iteration, so a zero timeout returns false without asking it.
  // With 200 ms and steps of 50 ms the core is iterated about four times.
  while (std::chrono::steady_clock::now() < end) {
    tovo_voip_core_iterate(core);
    if (done()) return true;
    poll(nullptr, 0, step_ms);
  }
  return false;
}

}  // namespace coretest
