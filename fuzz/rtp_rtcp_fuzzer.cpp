// Received RTCP and feedback through the handlers: rtpsess_handle_rtcp on an audio and a video
// session with the accessors walking every compound, the "tovo_" control reader, and the video
// feedback handler in both forms (serving 221 from a filled send history). The first byte picks
// the target; the rest is one datagram.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "kwvoip/rtp/payload.h"
#include "kwvoip/rtp/rtcp.h"
#include "kwvoip/rtp/rtp_log.h"
#include "kwvoip/rtp/rtp_session.h"
#include "kwvoip/rtp/video_assembler.h"

namespace {
// One audio and one video session are built on the first input and kept for the whole process, so
// state left by one input carries over to the next. The first byte modulo 5 chooses RTCP on audio
// (0) or video (1), the control reader (2), or feedback (3 and 4). Events raised by RTCP are
// drained from a queue that lives for that input only.
struct FuzzCall {
  rtp_session* audio;
  rtp_session* video;
};
FuzzCall g_call;
// Only its address matters: it gives callSender something non-null to return.
int sender_token;
int callState(const tovoCall*) { return 0; }
rtp_session* callAudio(tovoCall*) { return g_call.audio; }
rtp_session* callVideo(tovoCall*) { return g_call.video; }
void* callSender(tovoCall*) { return &sender_token; }
const rtp_call_ops kOps = {callState, callAudio, callVideo, callSender, nullptr};
int g_enqueued = 0;
// Stands in for the real video send path: it counts messages whose length is above zero and
// reports 0.
int countEnqueue(void*, rtp_session*, msgb* m, int) {
  g_enqueued += msgb_len(m) > 0;
  return 0;
}

// The static initialiser does the work once; later calls fall straight through.
void setUp() {
  static bool done = [] {
    payload_profile* pr = payload_profile_new("fuzz");
    payload_profile_set(pr, 0, &payload_type_pcmu8000);
    payload_profile_set(pr, 102, &payload_type_h264);
    rtp_set_log_handler(nullptr);
    rtp_set_call_ops(&kOps);
    rtp_set_video_enqueue(countEnqueue);
    rtp_video_layers_install();
    tovoCall* c = reinterpret_cast<tovoCall*>(&g_call);
    g_call.audio = rtpsess_new(RTP_SESSION_SENDRECV, false, pr);
    g_call.video = rtpsess_new(RTP_SESSION_SENDRECV, true, pr);
    rtpsess_set_payload_type(g_call.audio, 0);
    rtpsess_set_payload_type(g_call.video, 102);
    g_call.audio->call = c;
    g_call.video->call = c;
    g_call.audio->relay.enabled.store(1);
    uint8_t pl[20] = {1};
    // Forty packets with timestamps 0 to 117000 in steps of 3000 go out, so feedback has sent
    // packets to refer to.
    for (int i = 0; i < 40; ++i)
      rtpsess_send_packet(g_call.video, rtpsess_make_packet(g_call.video, 12, pl, sizeof(pl)), 3000u * i);
    return true;
  }();
  (void)done;
}

// The current packet is read before rtcp_pkt_next moves on, so the first one is covered too.
void walk(msgb* m) {
  int len = 0;
  do {
    (void)rtcp_pkt_type(m);
    // The loop body is empty because the call is the test. An RTCP report count is at most 31, so
    // indexes 0 to 31 include one past the largest valid block.
    if (rtcp_pkt_is_sr(m))
      for (int i = 0; i < 32 && rtcp_pkt_report_block(m, i) != nullptr; ++i) {
      }
    (void)rtcp_pkt_app_data(m, &len);
  } while (rtcp_pkt_next(m));
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  setUp();
  if (size < 1) return 0;
  const uint8_t* d = data + 1;
  int n = static_cast<int>(size - 1);
  switch (data[0] % 5) {
    case 0:
    case 1: {
      rtp_session* s = data[0] % 5 == 0 ? g_call.audio : g_call.video;
      rtp_event_queue* q = rtp_event_queue_new();
      rtpsess_add_event_queue(s, q);
      // An empty datagram still gets a one-byte block, but the write pointer does not move, so the
      // message length stays 0.
      msgb* m = msgb_alloc(n > 0 ? n : 1, 0);
      if (n > 0) memcpy(m->b_wptr, d, static_cast<size_t>(n));
      m->b_wptr += n;
      rtpsess_handle_rtcp(s, m, n);
      // The packet belongs to the event, so it is walked before the event is freed.
      while (rtp_event* ev = rtp_event_queue_get(q)) {
        walk(rtp_event_data_of(ev)->packet);
        rtp_event_free(ev);
      }
      // The session outlives this input; a queue freed while still attached would be written to by
      // the next one.
      rtpsess_remove_event_queue(s, q);
      rtp_event_queue_free(q);
      break;
    }
    case 2: {
      uint16_t values[RTCP_CONTROL_READ_VALUES];
      int type = 0;
      (void)rtcp_control_msg_parse(d, n, values, &type);
      break;
    }
    case 3:
    case 4: {
      // An exact-size copy so that any read past the datagram is caught.
      uint8_t* copy = new uint8_t[n > 0 ? n : 1];
      if (n > 0) memcpy(copy, d, static_cast<size_t>(n));
      // Case 3 passes true and case 4 false, which selects the feedback form. An empty datagram is
      // passed as a null pointer with length 0.
      rtpsess_handle_feedback(g_call.video, n > 0 ? copy : nullptr, n, data[0] % 5 == 3, nullptr);
      delete[] copy;
      break;
    }
  }
  return 0;
}
