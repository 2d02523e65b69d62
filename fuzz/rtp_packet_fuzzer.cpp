// Incoming datagrams through the receive path: validation, SSRC and sequence tracking, queueing,
// telephone events, playout and the ICE receive callback. The input is split into datagrams by
// a leading length byte; the first byte picks the session's settings.
#include <arpa/inet.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "kwvoip/rtp/payload.h"
#include "kwvoip/rtp/rtp_log.h"
#include "kwvoip/rtp/rtp_session.h"

namespace {
// Every input gets a new session and event queue, while the payload profile is shared. Each
// datagram goes either to the ICE callback or straight to rtpsess_parse_incoming, then the clock
// moves on by 160 and one packet is asked for. The session code finds its session again through
// kOps, which casts the call pointer back to this struct.
struct FuzzCall {
  rtp_session* audio;
};
int callState(const tovoCall*) { return 0; }
rtp_session* callAudio(tovoCall* c) { return reinterpret_cast<FuzzCall*>(c)->audio; }
rtp_session* callVideo(tovoCall*) { return nullptr; }
void* callSender(tovoCall*) { return nullptr; }
const rtp_call_ops kOps = {callState, callAudio, callVideo, callSender, nullptr};

// The first call also installs the call ops and silences the log, so it has to come before any
// session is used.
payload_profile* profile() {
  static payload_profile* p = [] {
    payload_profile* pr = payload_profile_new("fuzz");
    payload_profile_set(pr, 0, &payload_type_pcmu8000);
    payload_profile_set(pr, 101, &payload_type_telephone_event);
    payload_profile_set(pr, 102, &payload_type_h264);
    payload_profile_set(pr, 115, &payload_type_opus16000);
    rtp_set_log_handler(nullptr);
    rtp_set_call_ops(&kOps);
    return pr;
  }();
  return p;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  rtp_session* s = rtpsess_new(RTP_SESSION_SENDRECV, false, profile());
  FuzzCall call{s};
  s->call = reinterpret_cast<tovoCall*>(&call);
  // This is only a non-null marker with no object behind it, so nothing reached from here may
  // dereference it.
  s->ice.store(reinterpret_cast<ICETransport*>(0x1));
  // For example, a first byte of 0xC5 gives payload type 115, threshold 3, newv 1, AMR and a
  // backlog of 3.
  rtpsess_set_payload_type(s, (data[0] & 1) ? 115 : 0);
  rtpsess_set_ssrc_switch_threshold(s, data[0] & 2 ? 0 : 3);
  s->newv = data[0] & 4 ? 1 : 0;
  s->codec_kind = data[0] & 8 ? RTP_CODEC_OPUS : RTP_CODEC_AMR;
  s->stat_block[RTP_STAT_PLAYOUT_BACKLOG] = data[0] >> 6;
  rtp_event_queue* q = rtp_event_queue_new();
  rtpsess_add_event_queue(s, q);
  sockaddr_in from{};
  from.sin_family = AF_INET;
  size_t i = 1;
  uint32_t ts = 0;
  while (i < size) {
    size_t n = data[i++];
    // A length byte of 200 with 10 bytes left gives a datagram of 10. A zero length gives an empty
    // message and must not look at data[i], which may lie past the end.
    if (n > size - i) n = size - i;
    // The low four bits only choose the route and stay part of the datagram: 0x1F goes to ICE with
    // flag 1, 0x0F with flag 0, and 0x80 to the parser.
    if (n > 0 && (data[i] & 0x0F) == 0x0F) {
      rtpsess_ice_rx(1, data + i, static_cast<int>(n), data[i] & 0x10 ? 1 : 0, s->call);
      rtpsess_recv_audio(s, ts);  // no socket: the ICE queue is not read, returns at once
    } else {
      msgb* m = msgb_alloc(static_cast<int>(n), 0);
      if (n > 0) memcpy(m->b_wptr, data + i, n);
      m->b_wptr += n;
      rtpsess_parse_incoming(s, m, ts, reinterpret_cast<sockaddr*>(&from), sizeof(from));
    }
    i += n;
    ts += 160;
    if (msgb* out = rtpsess_recv_packet(s, ts)) {
      uint8_t* payload = nullptr;
      int len = rtp_packet_get_payload(out, &payload);
      volatile uint8_t sink = 0;
      // Touching each payload byte lets the sanitizer see a length that overruns the block;
      // volatile keeps the reads from being optimised away.
      for (int k = 0; k < len; ++k) sink = sink ^ payload[k];
      (void)sink;
      msgb_free_chain(out);
    }
  }
  rtp_event_queue_free(q);
  rtpsess_free(s);
  return 0;
}
