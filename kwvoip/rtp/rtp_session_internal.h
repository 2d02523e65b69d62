// Helpers shared by the session's send and receive paths; private to the RTP stack.
#pragma once

#include <cstdint>

#include "kwvoip/rtp/rtp_scheduler.h"
#include "kwvoip/rtp/rtp_session.h"

// Under the wait point's mutex: when |packet_time| has come, mark the session in |set|;
// otherwise arm the wait point for it (waiting once in blocking mode) and clear the mark.
void rtpsess_arm_wait_point(rtp_session* s, rtp_wait_point* wp, session_set* set, uint32_t packet_time);
// Emits "network_error" with |text| and |err| when a callback listens; false when none does.
bool rtpsess_emit_network_error(rtp_session* s, const char* text, int err);
// Monotonic seconds, the time base of relay detection.
int64_t rtp_now_seconds();
