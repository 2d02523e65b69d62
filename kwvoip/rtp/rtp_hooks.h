// Seams through which the RTP stack reaches code of the layers above it: the call engine's call
// record (tovoCall), the ICE transport and the paced video sender. Each layer installs its table
// once at start; until then the defaults act as "no call" / "no ICE" / "no sender".
#pragma once

#include <cstdint>

struct rtp_session;
struct msgb;
struct tovoCall;      // the call engine's call record
class ICETransport;  // the call's ICE transport

// Call states in which a call gives no RTP session (error, ended, released).
enum { TOVO_CALL_ERROR = 12, TOVO_CALL_END = 13, TOVO_CALL_RELEASED = 18 };

// What the stack reads of a call. Installed by the call engine (and by the test call harness).
struct rtp_call_ops {
  int (*state)(const tovoCall* call);
  rtp_session* (*audio_session)(tovoCall* call);  // NULL without an audio stream
  rtp_session* (*video_session)(tovoCall* call);  // NULL without a video stream
  void* (*video_sender)(tovoCall* call);          // the video stream's paced sender, or NULL
  // The call's external H.264 decoding switch and its callback (a MSH264ExternalDecodeFunc);
  // NULL op: off.
  int (*h264_external)(tovoCall* call, void** callback);
};
void rtp_set_call_ops(const rtp_call_ops* ops);  // NULL removes them
const rtp_call_ops* rtp_get_call_ops();

// What the stack asks of an ICE transport. Installed by the ICE library at its start.
//   get_state:  the ICE state (4 = negotiated, media may flow)
//   send_data:  send |len| bytes on component 1 (audio) or 2 (video); bytes or negative
//   send_probe: the transport's probe (the send path calls it with "tovo", 4)
struct rtp_ice_ops {
  int (*get_state)(ICETransport* ice);
  int (*send_data)(ICETransport* ice, int component, const uint8_t* data, int len);
  int (*send_probe)(ICETransport* ice, const char* data, int len);
};
void rtp_set_ice_ops(const rtp_ice_ops* ops);
const rtp_ice_ops* rtp_get_ice_ops();

// The paced video sender's queue (kind 1 media, kind 2 feedback ahead of media). It queues its
// own duplicate of |m|. Installed by the paced sender; without it video packets are not sent.
typedef int (*rtp_video_enqueue_fn)(void* sender, rtp_session* s, msgb* m, int kind);
void rtp_set_video_enqueue(rtp_video_enqueue_fn fn);
rtp_video_enqueue_fn rtp_get_video_enqueue();

// Where a feedback packet came from: the RTP or RTCP socket (with the sender's address), or
// ICE (which delivers only validated sources). NULL origin: handed over by the program itself.
enum { RTP_ORIGIN_RTP_SOCKET = 1, RTP_ORIGIN_RTCP_SOCKET = 2, RTP_ORIGIN_ICE = 3 };
struct rtp_feedback_origin {
  int kind;
  const struct sockaddr* from;  // socket origins: the source address, or NULL when unknown
  unsigned int fromlen;
};

// The video feedback handler for packets of types 90-92 (and anything not 102 on the video
// path) in the RTP form, and for video RTCP datagrams in the RTCP form (rtp_form false).
// Installed by the frame assembler; the default ignores the packet. Does not own it.
typedef void (*rtp_video_feedback_fn)(rtp_session* s, const uint8_t* data, int len, bool rtp_form,
                                      const rtp_feedback_origin* origin);
void rtp_set_video_feedback_handler(rtp_video_feedback_fn fn);
rtp_video_feedback_fn rtp_get_video_feedback_handler();

// The video frame assembler: the next video packet due at |due_ts|, or NULL. Installed by the
// frame assembler; the default releases the receive queue's head.
typedef msgb* (*rtp_video_dequeue_fn)(rtp_session* s, uint32_t due_ts);
void rtp_set_video_dequeue(rtp_video_dequeue_fn fn);
rtp_video_dequeue_fn rtp_get_video_dequeue();

// The stack's clock in milliseconds (relay-detection and reachability seconds, the frame
// assembler's request ages and key-frame seconds). NULL restores the monotonic clock; tests
// install a manual clock.
typedef int64_t (*rtp_clock_ms_fn)();
void rtp_set_clock_ms(rtp_clock_ms_fn fn);
int64_t rtp_now_ms();
