// The video frame assembler and the handling of video feedback.
//
// The assembler releases queued H.264 RTP packets (payload type 102) in sequence order, frame by
// frame: a few missing packets are asked for again (221), many missing ones or an oversized
// frame flush the queue with a key-frame request (220/230), and a request unanswered for 380 ms
// is given up by skipping to the next sequence parameter set. Feedback from the peer is served
// here: 221 from the send history through the paced sender (within a budget), 220/230 to the
// encoder's process-wide flags, 240 as a crop request; a 50-record history drops duplicates.
//
// Threads: the assembler runs on the video ticker thread; the feedback handler on that thread
// or the ICE thread. The process-wide assembler state assumes one video session at a time.
#pragma once

#include <cstdint>

#include "kwvoip/rtp/msgb.h"
#include "kwvoip/rtp/rtp_hooks.h"

struct rtp_session;

constexpr int VIDEO_QUEUE_FLUSH_ABOVE = 300;
constexpr int VIDEO_SCAN_MAX = 150;
constexpr int VIDEO_MISSING_LIST_MAX = 20;
constexpr int VIDEO_MISSING_GIVE_UP = 10;  // from this many missing the frame is given up
constexpr int VIDEO_MAX_FRAME_SPAN = 100;
constexpr int VIDEO_REQUEST_WAIT_MS = 380;
constexpr int VIDEO_RTX_BUDGET_PER_S = 200;  // 221 retransmissions served per second

// A retransmission request sent by the assembler.
struct video_request {
  uint16_t req_start;
  uint16_t req_end;
  int32_t req_active;
  uint64_t req_time_ms;
  int32_t req_key;
};

// A feedback history record.
struct video_feedback_record {
  uint32_t code;
  uint8_t size;
  uint32_t time_s;
  uint32_t seq;
};

// Resets the process-wide assembler state (session initialisation).
void rtpsess_video_state_reset();

msgb* rtpsess_video_dequeue(rtp_session* s);
// False until the assembler has taken its first packets: until then the last numbers are not
// yet the stream's, and nothing queued counts as stale.
bool rtpsess_video_seq_synced();
void rtpsess_video_flush(rtp_session* s);
int rtpsess_video_request_done(rtp_session* s, uint16_t seq);
int rtpsess_video_request_count(rtp_session* s);

// One feedback packet (RTP form: 12-byte header, type 90/91/92; RTCP form: 4-byte header with
// the code in byte 1). The caller keeps the bytes.
void rtpsess_handle_feedback(rtp_session* s, const uint8_t* data, int len, bool rtp_form, const rtp_feedback_origin* origin);
// Under the feedback mutex: 1 when the feedback is a duplicate of a recorded one.
int rtpsess_feedback_seen(rtp_session* s, uint32_t code, uint32_t seq, bool rtp_form);
void rtpsess_feedback_record(rtp_session* s, const video_feedback_record& rec);
int rtpsess_set_crop_request(rtp_session* s, int x, int y, int width, int height);

// Installs the frame assembler and the feedback handler on the stack's video seams (NULL-safe
// to call more than once); rtp_video_layers_uninstall restores the defaults.
void rtp_video_layers_install();
void rtp_video_layers_uninstall();
