// RTP send path: packet building, the send step with scheduling and redundancy, the raw send
// over ICE and the socket, the video send history and the video feedback packets.
#include <arpa/inet.h>
#include <errno.h>
#include <sys/time.h>
#include <time.h>

#include <cstring>

#include "kwvoip/rtp/rtcp.h"
#include "kwvoip/rtp/rtp_log.h"
#include "kwvoip/rtp/rtp_port.h"
#include "kwvoip/rtp/rtp_scheduler.h"
#include "kwvoip/rtp/rtp_session.h"
#include "kwvoip/rtp/rtp_session_internal.h"

namespace {
// Process-wide, not per session: rtpsess_video_schedule_ts compares each timestamp with the last
// one it was given, whichever session sent it.
std::atomic<uint32_t> g_prev_video_ts{0};
std::atomic<uint32_t> g_video_repeat{0};

// Number of sent audio packets held back before the oldest is sent again. Zero turns redundancy
// off, both for the resend in rtpsess_send_at and for the queueing in rtpsess_send_rtp.
int redundancy_depth(const rtp_session* s) {
  return (s->codec_kind == RTP_CODEC_AMR || s->codec_kind == RTP_CODEC_OPUS) ? 2 : 0;
}

// The measuring period starts with the first packet after the counter was zero. A flat 28 is added
// per packet, so a 100-byte send counts as 128.
void add_bandwidth(uint64_t& counter, struct timeval& start, int bytes) {
  if (counter == 0) gettimeofday(&start, nullptr);
  counter += static_cast<uint64_t>(bytes) + 28;
}

}  // namespace

// Header fields stay in host byte order here; rtpsess_send_rtp swaps them later. A header_size
// above the fixed size leaves zeroed room after the fixed header. With a null payload and a
// positive len, the payload area is reserved but not filled.
msgb* rtpsess_make_packet(rtp_session* s, int header_size, const uint8_t* payload, int len) {
  if (header_size < RTP_FIXED_HEADER_SIZE) header_size = RTP_FIXED_HEADER_SIZE;
  if (len < 0) len = 0;
  msgb* m = msgb_alloc(header_size + len, 0);
  rtp_header* h = rtp_get_header(m);
  memset(m->b_wptr, 0, static_cast<size_t>(header_size));
  h->vpxcc = 0x80;
  h->mpt = static_cast<uint8_t>(s->send_pt & 0x7F);
  h->seq_number = s->send_seq;
  h->timestamp = 0;
  h->ssrc = s->send_ssrc;
  m->b_wptr += header_size;
  if (len > 0 && payload != nullptr) memcpy(m->b_wptr, payload, static_cast<size_t>(len));
  m->b_wptr += len;
  return m;
}

// Spreads packets that share a timestamp, so that they are not all scheduled for the same moment.
// Three calls with 9000 return 9000, 9900 and 10800; a different timestamp resets the count. Zero
// is never spread, because it is also the initial value of the stored timestamp.
uint32_t rtpsess_video_schedule_ts(uint32_t ts) {
  uint32_t prev = g_prev_video_ts.exchange(ts);
  if (ts == prev && ts != 0) return ts + 900 * (g_video_repeat.fetch_add(1) + 1);
  g_video_repeat.store(0);
  return ts;
}

// Only the schedule uses the spread value; the RTP header still carries ts unchanged.
int rtpsess_send_packet(rtp_session* s, msgb* m, uint32_t ts) {
  uint32_t sched_ts = s->video_payload ? rtpsess_video_schedule_ts(ts) : ts;
  return rtpsess_send_at(s, m, ts, sched_ts);
}

// Takes ownership of m on every path. A null m sends nothing, but still arms the wait point and
// records ts, so a caller can let time pass without a packet.
int rtpsess_send_at(rtp_session* s, msgb* m, uint32_t ts, uint32_t sched_ts) {
  uint32_t flags = s->flags.load();
  if (flags & RTP_SESSION_SEND_NOT_STARTED) {
    // The first send fixes the origin from which later packet times are measured.
    s->send_start_ts = sched_ts;
    if ((flags & RTP_SESSION_RECV_NOT_STARTED) || s->mode == RTP_SESSION_SENDONLY)
      gettimeofday(&s->last_packet_time, nullptr);
    if ((flags & RTP_SESSION_SCHEDULED) && s->scheduler != nullptr)
      s->send_start_ms = session_scheduler_time(s->scheduler);
    // Clears this one bit atomically, so changes made to other flags since the load above are
    // kept.
    s->flags.fetch_and(~static_cast<uint32_t>(RTP_SESSION_SEND_NOT_STARTED));
  }
  if ((flags & RTP_SESSION_SCHEDULED) && s->scheduler != nullptr && s->in_scheduler) {
    // The unsigned difference survives timestamp wrap: from 0xFFFFFF00 to 0x100 is 512 ticks, not
    // a huge jump.
    uint32_t packet_time = rtpsess_ts_to_ms(s, sched_ts - s->send_start_ts) + s->send_start_ms;
    rtpsess_arm_wait_point(s, &s->send_wait, &s->scheduler->w_sessions, packet_time);
  }
  if (m == nullptr) {
    s->send_last_ts = ts;
    return 0;
  }
  if (msgb_len(m) < RTP_FIXED_HEADER_SIZE) msgb_pullup(m, -1);
  // Checked again after the pullup: if it is still short, the whole chain lacks a full header.
  if (msgb_len(m) < RTP_FIXED_HEADER_SIZE) {
    msgb_free_chain(m);
    return -1;
  }
  rtp_header* h = rtp_get_header(m);
  h->timestamp = ts;
  // Event packets take their number from the session, while others bring their own and reset the
  // session counter. After a packet numbered 41, an event gets 42 and send_seq becomes 43. The
  // 16-bit cast turns 65535 + 1 into 0.
  if (rtp_header_pt(h) == s->send_event_pt) {
    h->seq_number = s->send_seq;
    s->send_seq++;
  } else {
    s->send_seq = static_cast<uint16_t>(h->seq_number + 1);
  }
  s->send_last_ts = ts;
  // Measured before sending, because m may already be freed when rtpsess_send_rtp returns.
  uint32_t size = msgb_chain_size(m);
  rtp_stat_add(s->stats.packet_sent, 1);
  rtp_stat_add(s->stats.sent, size);
  rtp_stat_add(rtp_global_stats.packet_sent, 1);
  rtp_stat_add(rtp_global_stats.sent, size);
  s->rtcp.payload_octets += size - RTP_FIXED_HEADER_SIZE;

  ICETransport* ice = s->ice.load();
  if (!s->video_payload && ice != nullptr) {
    // The undecided relay state is only timed out while audio is being sent. With a start time of
    // 100, a packet at 129 changes nothing and one at 130 stores 3, which rtpsess_send_via_ice
    // then counts as settled.
    if (s->relay.start_time.load() != 0) s->relay.now_time.store(rtp_now_seconds());
    if (s->relay.enabled.load() && s->relay.start_time.load() != 0 && s->relay.decision.load() == 0 &&
        s->relay.now_time.load() - s->relay.start_time.load() >= 30)
      s->relay.decision.store(3);
  }
  int depth = redundancy_depth(s);
  // With depth 2 and the queue in use from the first packet, the order on the wire is 1, 2, 1, 3,
  // 2, 4: each old packet goes out again just before the one two places later.
  if (ice != nullptr && s->sent_once.load() && depth > 0) {
    msgb* red = nullptr;
    pthread_mutex_lock(&s->red_lock);
    if (s->red_queue.q_mcount >= depth) red = msgb_queue_get(&s->red_queue);
    pthread_mutex_unlock(&s->red_lock);
    if (red != nullptr) {
      // Queued packets already have network byte order, so they go straight to the raw send;
      // rtpsess_send_rtp would swap the header a second time.
      rtpsess_raw_send(s, red, false);
      msgb_free_chain(red);
    }
  }
  int r = rtpsess_send_rtp(s, m, false);
  rtpsess_rtcp_tick(s);
  if (s->mode == RTP_SESSION_SENDONLY) rtpsess_recv_rtcp(s);
  return r;
}

// Consumes m: it ends up freed, in the video history or in the redundancy queue. Set converted
// when the header is already in network byte order; such a packet is not queued for redundancy.
int rtpsess_send_rtp(rtp_session* s, msgb* m, bool converted) {
  if (msgb_len(m) < RTP_FIXED_HEADER_SIZE) msgb_pullup(m, -1);
  rtp_header* h = rtp_get_header(m);
  if (!converted) {
    int cc = rtp_header_cc(h);
    if (msgb_len(m) < RTP_FIXED_HEADER_SIZE + 4 * cc) msgb_pullup(m, -1);
    h = rtp_get_header(m);
    // Limits the swap to the CSRC entries really present. A 20-byte packet claiming 3 entries has
    // room for (20 - 12) / 4 = 2.
    if (msgb_len(m) < RTP_FIXED_HEADER_SIZE + 4 * cc) cc = (msgb_len(m) - RTP_FIXED_HEADER_SIZE) / 4;
    h->ssrc = htonl(h->ssrc);
    h->timestamp = htonl(h->timestamp);
    h->seq_number = htons(h->seq_number);
    for (int i = 0; i < cc; ++i) h->csrc[i] = htonl(h->csrc[i]);
  }
  int r;
  uint32_t flags = s->flags.load();
  if ((flags & RTP_SESSION_USING_TRANSPORT) && s->rtp_tr != nullptr) {
    bool connected = (flags & RTP_SOCKET_CONNECTED) != 0;
    r = s->rtp_tr->t_sendto(s->rtp_tr, m, 0, connected ? nullptr : reinterpret_cast<struct sockaddr*>(&s->remote_addr),
                            connected ? 0 : s->remote_addr_len);
  } else {
    // The raw send reads one contiguous block from b_rptr, so the chain is joined first.
    msgb_pullup(m, -1);
    s->sent_once.store(true);
    if (s->video_payload) {
      void* sender = call_video_sender(s->call, 2);
      rtp_video_enqueue_fn enqueue = rtp_get_video_enqueue();
      if (sender != nullptr && enqueue != nullptr) {
        enqueue(sender, s, m, 1);
        // For video, the result is the size handed to the sender, not a count of bytes put on the
        // wire.
        r = msgb_len(m);
      } else {
        r = 0;
      }
    } else {
      r = rtpsess_raw_send(s, m, false);
      if (rtp_session* c = call_rtp_session(s->call, 1)) c->counters.audio_send_step.fetch_add(1);
    }
  }
  if (r < 0) {
    // Saved at once, since later calls may overwrite errno.
    int err = errno;
    if (!rtpsess_emit_network_error(s, "Error sending RTP packet", err)) {
      // The saved address holds the remote given by rtpsess_set_remote: the destination is
      // restored, never overwritten with zeros.
      static const uint8_t zero[16] = {};
      if (memcmp(s->saved_remote_addr, zero, sizeof(zero)) != 0)
        memcpy(&s->remote_addr, s->saved_remote_addr, sizeof(s->saved_remote_addr));
    }
    s->last_send_error = err;
  } else {
    add_bandwidth(s->bw_sent_bytes, s->bw_sent_start, r);
  }
  if (s->video_payload) {
    if (s->is_video && s->send_history.buffer != nullptr) {
      pthread_mutex_lock(&s->history_lock);
      if (loop_queue_is_full(&s->send_history)) {
        msgb* old = nullptr;
        // The history stores pointers, so the evicted packet has to be freed here.
        if (loop_queue_pop(&s->send_history, &old) && old != nullptr) msgb_free_chain(old);
      }
      loop_queue_push(&s->send_history, &m);
      pthread_mutex_unlock(&s->history_lock);
    } else {
      msgb_free_chain(m);
    }
  } else if (!converted && redundancy_depth(s) > 0 && s->ice.load() != nullptr && s->sent_once.load()) {
    pthread_mutex_lock(&s->red_lock);
    // Kept rather than freed: a later rtpsess_send_at takes it out, resends it and frees it.
    msgb_queue_put(&s->red_queue, m);
    pthread_mutex_unlock(&s->red_lock);
  } else {
    msgb_free_chain(m);
  }
  return r;
}

// Returns 0 when ICE alone is enough and 1 when the socket should send too. Both can apply to one
// audio packet: len then holds what ICE took although the result is 1.
int rtpsess_send_via_ice(rtp_session* s, msgb* m, int* len) {
  *len = 0;
  rtp_session* c = call_rtp_session(s->call, 1);
  if (c == nullptr) return 1;
  ICETransport* ice = s->ice.load();
  const rtp_ice_ops* ops = rtp_get_ice_ops();
  if (s->ice_in_use == nullptr || *s->ice_in_use != 1 || ice == nullptr || ops == nullptr ||
      ops->get_state(ice) != 4)
    return 1;
  int size = msgb_len(m);
  // |len| is what the transport took. A packet it refused (too large, or the transport left
  // state 4 since the check) is not reported as sent: it goes on the socket instead.
  if (s->video_payload) {
    if (c->relay.decision.load() == 2) return 1;
    int sent = ops->send_data(ice, 2, m->b_rptr, size);
    if (sent <= 0) return 1;
    *len = sent;
    c->counters.video_sent.fetch_add(1);
    return 0;
  }
  int sent = ops->send_data(ice, 1, m->b_rptr, size);
  if (sent <= 0) return 1;
  *len = sent;
  c->counters.ice_sent.fetch_add(1);
  // Audio is sent on both paths until the relay question is settled, the peer has been seen and
  // newv is 1.
  bool relay_settled = !c->relay.enabled.load() || c->relay.decision.load() != 0;
  return (s->newv == 1 && s->peer_seen.load() == 1 && relay_settled) ? 0 : 1;
}

// Leaves m with the caller. Returns the socket result if the socket was used, otherwise the ICE
// length, which is 0 when nothing was sent.
int rtpsess_raw_send(rtp_session* s, msgb* m, bool force_socket) {
  if (msgb_len(m) < RTP_FIXED_HEADER_SIZE) return 0;
  if (s->video_payload) {
    ms_video_pacing_level.store(rtp_pacing_level(ms_video_encoder_bitrate.load(), m));
    if (ms_video_send_hold.load()) {
      // While the hold is on, packets whose first payload byte has 0 or 1 in its low five bits are
      // dropped. 0x41 gives 1 and is dropped; 0x67 gives 7, ends the hold and is sent.
      if (msgb_len(m) > RTP_FIXED_HEADER_SIZE && (m->b_rptr[RTP_FIXED_HEADER_SIZE] & 0x1F) <= 1) return 0;
      if (msgb_len(m) > RTP_FIXED_HEADER_SIZE) ms_video_send_hold.store(0);
    }
  }
  rtp_session* c = call_rtp_session(s->call, 1);
  if (c == nullptr) return 0;
  if (!s->video_payload) c->counters.audio_raw_sends.fetch_add(1);
  int ice_len = 0;
  bool use_socket = true;
  // Relay decision 2 bypasses ICE entirely and leaves only the socket.
  if (c->relay.decision.load() != 2) use_socket = rtpsess_send_via_ice(s, m, &ice_len) != 0;
  if (force_socket) {
    if (ice_len > 0) {
      // Puts a 1 ms gap between the ICE copy and the forced socket copy.
      struct timespec ts{0, 1000000};
      nanosleep(&ts, nullptr);
    }
    use_socket = true;
  }
  if (!use_socket) return ice_len;
  if (s->rtp_socket < 0 || s->remote_addr_len == 0) return ice_len;
  if (s->video_payload) {
    c->counters.video_sent.fetch_add(1);
  } else if (c->counters.audio_socket_attempts.load() == 0 && s->ice.load() != nullptr) {
    // The probe precedes the first audio socket attempt only, as the counter rises after every
    // sendto, even a failed one.
    const rtp_ice_ops* ops = rtp_get_ice_ops();
    if (ops != nullptr && ops->send_probe != nullptr) ops->send_probe(s->ice.load(), "tovo", 4);
  }
  ssize_t r = sendto(s->rtp_socket, m->b_rptr, static_cast<size_t>(msgb_len(m)), 0,
                     reinterpret_cast<struct sockaddr*>(&s->remote_addr), s->remote_addr_len);
  if (!s->video_payload) {
    c->counters.audio_socket_attempts.fetch_add(1);
    if (r > 0) c->counters.audio_socket_sent.fetch_add(1);
  }
  return static_cast<int>(r);
}

void rtpsess_send_control_packet(rtp_session* s, int code, const uint8_t* data, int len) {
  // Only code 221 carries data, cut to 50 bytes: a len of 120 sends the first 50.
  int n = code == 221 ? len : 0;
  if (n > 25 * 2) n = 50;
  if (n < 0) n = 0;
  msgb* m = rtpsess_make_packet(s, RTP_FIXED_HEADER_SIZE, data, n);
  rtp_header* h = rtp_get_header(m);
  h->mpt = static_cast<uint8_t>(code == 221 ? 90 : code == 220 ? 91 : 92);
  // This packet skips rtpsess_send_rtp, so the header is swapped here. The separate feedback
  // counter keeps these packets from using up media sequence numbers.
  h->seq_number = htons(static_cast<uint16_t>(s->feedback_seq++));
  h->timestamp = htonl(s->send_last_ts);
  h->ssrc = htonl(s->send_ssrc);
  void* sender = call_video_sender(s->call, 2);
  rtp_video_enqueue_fn enqueue = rtp_get_video_enqueue();
  if (sender != nullptr && enqueue != nullptr) enqueue(sender, s, m, 2);
  msgb_free_chain(m);
}

void rtpsess_video_feedback(rtp_session* s, int code, const uint8_t* data, int len) {
  if (len < 0) return;
  rtpsess_send_control_packet(s, code, data, len);
}

void rtpsess_video_history_init(rtp_session* s) {
  // Repeated calls keep the existing history. Until the buffer exists, rtpsess_send_rtp frees
  // video packets instead of storing them.
  if (s->send_history.buffer == nullptr) loop_queue_init(&s->send_history, 200, sizeof(msgb*));
}

// Returns a duplicate for the caller to free, or null if the packet is not held. Duplicating under
// the lock matters because the sending side may evict the original at any time afterwards.
msgb* rtpsess_video_history_find(rtp_session* s, uint16_t seq) {
  msgb* found = nullptr;
  pthread_mutex_lock(&s->history_lock);
  msgb* oldest = nullptr;
  if (s->send_history.buffer != nullptr && loop_queue_peek(&s->send_history, &oldest) && oldest != nullptr &&
      msgb_len(oldest) >= RTP_FIXED_HEADER_SIZE) {
    uint16_t first = ntohs(rtp_get_header(oldest)->seq_number);
    // The 16-bit distance from the oldest packet is the index, also across wrap: first 65534 and
    // seq 1 give 3. A seq older than the first becomes a large index and fails the count check.
    uint16_t idx = static_cast<uint16_t>(seq - first);
    msgb* m = nullptr;
    // The number is compared as well, since a gap in the stored sequence shifts later packets away
    // from their computed index.
    if (idx < loop_queue_count(&s->send_history) && loop_queue_peek_at(&s->send_history, &m, idx) && m != nullptr &&
        msgb_len(m) >= RTP_FIXED_HEADER_SIZE && ntohs(rtp_get_header(m)->seq_number) == seq)
      found = msgb_dup(m);
  }
  pthread_mutex_unlock(&s->history_lock);
  return found;
}

// Frees m on every path, and returns 0 when RTCP is disabled or has no usable destination. A
// transport takes precedence over the plain socket.
int rtpsess_send_rtcp(rtp_session* s, msgb* m) {
  int r = 0;
  uint32_t flags = s->flags.load();
  bool connected = (flags & RTCP_SOCKET_CONNECTED) != 0;
  bool transport = (flags & RTP_SESSION_USING_TRANSPORT) && s->rtcp_tr != nullptr;
  if (s->rtcp_enabled && ((s->rtcp_socket >= 0 && (s->rtcp_remote_addr_len > 0 || connected)) || transport)) {
    if (transport) {
      r = s->rtcp_tr->t_sendto(s->rtcp_tr, m, 0, connected ? nullptr : reinterpret_cast<struct sockaddr*>(&s->rtcp_remote_addr),
                               connected ? 0 : s->rtcp_remote_addr_len);
    } else {
      msgb_pullup(m, -1);
      r = static_cast<int>(sendto(s->rtcp_socket, m->b_rptr, static_cast<size_t>(msgb_len(m)), 0,
                                  connected ? nullptr : reinterpret_cast<struct sockaddr*>(&s->rtcp_remote_addr),
                                  connected ? 0 : s->rtcp_remote_addr_len));
    }
    if (r < 0) rtpsess_emit_network_error(s, "Error sending RTCP packet", errno);
  }
  msgb_free_chain(m);
  return r;
}
