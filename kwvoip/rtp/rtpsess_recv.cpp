// RTP receive path: socket and ICE reads, validation of incoming datagrams, SSRC and sequence
// tracking, ordered queueing, the ICE receive callback and the path arrival maps.
//
// Every length, count and offset read from a datagram is checked against the bytes received
// before it is used; a hostile datagram is counted as bad and dropped.
#include <arpa/inet.h>
#include <errno.h>
#include <poll.h>
#include <sys/time.h>
#include <time.h>

#include <cstring>

#include "kwvoip/rtp/rtcp.h"
#include "kwvoip/rtp/rtp_log.h"
#include "kwvoip/rtp/rtp_port.h"
#include "kwvoip/rtp/rtp_scheduler.h"
#include "kwvoip/rtp/rtp_session.h"
#include "kwvoip/rtp/rtp_session_internal.h"
#include "kwvoip/rtp/video_assembler.h"

namespace {
// A step ahead of fewer than 3000 numbers counts as ordinary loss, and a packet up to about 100
// behind as late. What lies between is a jump that needs confirming.
constexpr uint16_t kMaxDropout = 3000;
constexpr uint16_t kMaxMisorder = 100;
// Larger than any 16-bit number, so no packet can match it by chance.
constexpr uint32_t kNoBadSeq = 0x10001;
constexpr int kIceQueueCap = RTP_RECV_QUEUE_CAP;

// A packet of the call received: the session's and the process's counts.
void count_received(rtp_session* s, int64_t bytes) {
  rtp_stat_add(s->stats.packet_recv, 1);
  rtp_stat_add(s->stats.hw_recv, static_cast<uint64_t>(bytes));
  rtp_stat_add(rtp_global_stats.packet_recv, 1);
  rtp_stat_add(rtp_global_stats.hw_recv, static_cast<uint64_t>(bytes));
}

// Frees the packet as well as counting it, so callers must return without touching |mp| or a
// header pointer into it.
void bad_packet(rtp_session* s, msgb* mp) {
  rtp_stat_add(s->stats.bad, 1);
  rtp_stat_add(rtp_global_stats.bad, 1);
  msgb_free_chain(mp);
}

// Sequence-number validation after RFC 3550 A.1: a number a little ahead moves the highest
// number (counting a cycle across the wrap), a late or repeated number changes nothing, and a
// large jump is taken only when the next packet confirms it.
void update_seq(rtp_session* s, uint16_t seq) {
  if (!s->seq_started) {
    s->seq_started = true;
    s->highest_seq = seq;
    s->seq_probation = kNoBadSeq;
    return;
  }
  // Unsigned 16-bit distance, which handles the wrap: from 65534 to 2 it is 4.
  uint16_t udelta = static_cast<uint16_t>(seq - s->highest_seq);
  if (udelta < kMaxDropout) {
    // A step ahead that yields a smaller number has crossed the wrap, as 65534 to 2 does, so one
    // more cycle is counted.
    if (seq < s->highest_seq) s->seq_cycles++;
    s->highest_seq = seq;
    s->seq_probation = kNoBadSeq;
  } else if (udelta <= 65535 - kMaxMisorder) {
    if (seq == s->seq_probation) {
      s->highest_seq = seq;  // the sender restarted its numbering
      s->seq_probation = kNoBadSeq;
    } else {
      s->seq_probation = static_cast<uint16_t>(seq + 1);
    }
  }
}

// Takes ownership of |m|. The queue is filled by the ICE callback and emptied by the receive loop,
// hence the lock. Above the cap the oldest packets go first, so a reader that has stalled finds
// recent media when it returns.
void ice_queue_put(rtp_session* s, _queue* q, pthread_mutex_t* lock, msgb* m) {
  pthread_mutex_lock(lock);
  msgb_queue_put(q, m);
  int dropped = 0;
  while (q->q_mcount > kIceQueueCap) {
    msgb_free_chain(msgb_queue_get(q));
    ++dropped;
  }
  pthread_mutex_unlock(lock);
  // The statistics are atomic, so they are updated after the lock is released to keep it short.
  if (dropped > 0) {
    rtp_stat_add(s->stats.discarded, static_cast<uint64_t>(dropped));
    rtp_stat_add(rtp_global_stats.discarded, static_cast<uint64_t>(dropped));
  }
}

msgb* ice_queue_get(_queue* q, pthread_mutex_t* lock) {
  pthread_mutex_lock(lock);
  msgb* m = msgb_queue_get(q);
  pthread_mutex_unlock(lock);
  return m;
}
}  // namespace

// The list of payload types that may enter a receive queue. A packet of any other type is freed by
// rtpsess_queue_audio_or_video, so a new codec needs its number here as well as in the profile.
bool rtp_payload_type_accepted(int pt) {
  switch (pt) {
    case 0: case 8: case 96: case 101: case 102: case 103: case 111: case 113: case 115: case 116:
      return true;
    default:
      return false;
  }
}

// Takes ownership of |mp| and keeps the queue in ascending sequence order without duplicates. The
// search starts at the tail because packets mostly arrive in order. With 10, 12, 15 queued, 13
// passes 15 and goes in behind 12; a second 12 is freed. The numbers must already be in host
// order.
void rtpsess_queue_by_seq(rtp_session* s, _queue* q, msgb* mp) {
  (void)s;
  uint16_t seq = rtp_get_header(mp)->seq_number;
  if (msgb_queue_empty(q)) {
    msgb_queue_put(q, mp);
    return;
  }
  for (msgb* it = q->_q_stopper.b_prev; !msgb_queue_is_end(q, it); it = it->b_prev) {
    uint16_t qs = rtp_get_header(it)->seq_number;
    if (qs == seq) {
      msgb_free_chain(mp);  // duplicate
      return;
    }
    if (rtp_seq_older(qs, seq)) {
      msgb_queue_insert_before(q, it->b_next, mp);
      return;
    }
  }
  // Reached when the packet is older than everything queued. For video it may also be behind what
  // was already taken out, and then it could no longer be used in order.
  if (rtp_header_pt(rtp_get_header(mp)) == RTP_VIDEO_PAYLOAD_TYPE && rtpsess_video_seq_synced() &&
      rtp_seq_older(seq, static_cast<uint16_t>(video_last_taken.load()))) {
    msgb_free_chain(mp);  // stale: older than what the frame assembler already took
    return;
  }
  msgb_queue_insert_before(q, msgb_queue_first(q), mp);
}

// Consumes |mp| in all cases. Returns 0 only for a packet with no payload behind its header; a
// type that is not accepted is freed but still returns 1. |discarded| reports how many packets
// were dropped for lack of payload or of room.
int rtpsess_queue_audio_or_video(rtp_session* s, msgb* mp, rtp_header* h, int* discarded) {
  // Read before queueing, because |h| points into |mp|, which may be freed below.
  int pt = rtp_header_pt(h);
  _queue* target = pt == s->recv_event_pt ? &s->dtmf_queue : &s->recv_queue;
  if (msgb_len(mp) <= RTP_FIXED_HEADER_SIZE + 4 * rtp_header_cc(h)) {
    msgb_free_chain(mp);
    *discarded = 1;
    return 0;
  }
  if (!rtp_payload_type_accepted(pt)) {
    msgb_free_chain(mp);
  } else {
    rtpsess_queue_by_seq(s, target, mp);
  }
  while (target->q_mcount > RTP_RECV_QUEUE_CAP) {
    // Video over the cap is emptied completely, the count being taken before the flush; other
    // types lose just the oldest packets until the queue fits.
    if (pt == RTP_VIDEO_PAYLOAD_TYPE) {
      *discarded += target->q_mcount;
      msgb_queue_flush(target);
      break;
    }
    msgb_free_chain(msgb_queue_get(target));
    (*discarded)++;
  }
  return 1;
}

// Takes ownership of |mp|: it ends up queued, inside an event, or freed. The order matters:
// lengths are checked first, then the source, then the sequence state, so a packet from a rejected
// source does not move the sequence numbers. |from| is null for packets without a known source
// address.
void rtpsess_parse_incoming(rtp_session* s, msgb* mp, uint32_t user_ts, const struct sockaddr* from,
                            socklen_t fromlen) {
  // The checks below index one contiguous block, so a chained packet is joined first.
  if (mp->b_cont != nullptr) msgb_pullup(mp, -1);
  int len = msgb_len(mp);
  if (len < RTP_FIXED_HEADER_SIZE) {
    bad_packet(s, mp);
    return;
  }
  rtp_header* h = rtp_get_header(mp);
  if (rtp_header_version(h) != 2) {
    // The STUN length field excludes the 20-byte header, so a message with length 8 must be
    // exactly 28 bytes. It is passed on only when there is a source address to report and a queue
    // to receive it.
    int stun_len = (mp->b_rptr[2] << 8) | mp->b_rptr[3];
    if (len == 20 + stun_len && from != nullptr && s->event_queues != nullptr) {
      rtp_event* ev = rtp_event_new(RTP_EVENT_STUN_PACKET_RECEIVED);
      rtp_event_data* d = rtp_event_data_of(ev);
      // The event owns the packet from here, so it must not be freed in this function.
      d->packet = mp;
      d->ep = rtp_endpoint_new(from, fromlen);
      rtpsess_dispatch_event(s, ev);
      return;
    }
    bad_packet(s, mp);
    return;
  }
  count_received(s, len);
  s->packets_since_sr++;
  // Converted in place: from here on, the queues and the dequeue code read these fields in host
  // order. Code that needs the wire form has to look before this point.
  h->seq_number = ntohs(h->seq_number);
  h->timestamp = ntohl(h->timestamp);
  h->ssrc = ntohl(h->ssrc);
  int cc = rtp_header_cc(h);
  int hdr = RTP_FIXED_HEADER_SIZE + 4 * cc;
  if (len < hdr) {
    bad_packet(s, mp);
    return;
  }
  int end = len;
  if (h->vpxcc & 0x10) {  // header extension: 4 bytes, then its length in 32-bit words
    if (len < hdr + 4) {
      bad_packet(s, mp);
      return;
    }
    // The length counts words after the 4-byte extension header. With no CSRC and one word, hdr
    // goes from 12 to 20, and a shorter packet is refused.
    int words = (mp->b_rptr[hdr + 2] << 8) | mp->b_rptr[hdr + 3];
    hdr += 4 + 4 * words;
    if (len < hdr) {
      bad_packet(s, mp);
      return;
    }
  }
  // The count is only validated here; the block keeps its length, padding included.
  if (h->vpxcc & 0x20) {  // padding: the count in the last byte must fit behind the headers
    int pad = mp->b_rptr[len - 1];
    if (pad == 0 || end - pad < hdr) {
      bad_packet(s, mp);
      return;
    }
  }
  gettimeofday(&s->last_packet_time, nullptr);
  // Reads up to 15 entries, which is why it waits until |len| has been checked against the CSRC
  // count.
  for (int i = 0; i < cc; ++i) h->csrc[i] = ntohl(h->csrc[i]);

  if (!s->ssrc_known) {
    s->recv_ssrc = h->ssrc;
    s->ssrc_known = true;
  }
  if (h->ssrc == s->recv_ssrc) {
    // One packet from the current source ends a rival's run, so two interleaved streams do not
    // make the session switch back and forth.
    s->new_ssrc_count = 0;
  } else {
    if (h->ssrc == s->new_ssrc) {
      s->new_ssrc_count++;
    } else {
      s->new_ssrc = h->ssrc;
      s->new_ssrc_count = 0;
    }
    // The first packet of an unknown source starts the count at 0. With a threshold of 50, its
    // first 50 packets in a row are dropped as bad and the 51st makes the switch.
    if (s->new_ssrc_count < s->ssrc_switch_threshold) {
      bad_packet(s, mp);
      return;
    }
    // Moves the jump test to the new source's timestamps, which have no relation to the old ones.
    s->recv_last_ts = h->timestamp;
    s->recv_ssrc = h->ssrc;
    s->new_ssrc_count = 0;
    session_signal_emit(&s->signals[RTP_SIG_SSRC_CHANGED]);
  }
  update_seq(s, h->seq_number);

  int pt = rtp_header_pt(h);
  int discarded = 0;
  // Telephone events go to their own queue and skip the jitter and jump handling, which follow the
  // media stream.
  if (pt == s->recv_event_pt) {
    rtpsess_queue_audio_or_video(s, mp, h, &discarded);
  } else {
    // Only a type known to the profile changes the clock settings. Remembering it in last_pt makes
    // the signal fire once per change, not once per packet.
    if (pt != s->last_pt && payload_profile_get(s->recv_profile, pt) != nullptr) {
      s->last_pt = pt;
      rtpsess_apply_payload(s, pt);
      // The audio stream swaps its decoder on this signal (on the receiving ticker thread).
      session_signal_emit1(&s->signals[RTP_SIG_PAYLOAD_TYPE_CHANGED], static_cast<uintptr_t>(pt));
    }
    jitter_control_new_packet(&s->jitter, h->timestamp, user_ts);
    // Audio only, and only after a delivery, since recv_last_ts has no meaning before that.
    if (!s->video_payload && (s->flags.load() & RTP_SESSION_FIRST_PACKET_DELIVERED)) {
      // Forward jump: with a limit of 40000 units, a timestamp 40000 or more ahead of the last
      // delivered one is signalled, yet the packet is still queued.
      if (static_cast<int32_t>(h->timestamp - (s->recv_last_ts + s->jump_limit_ts)) >= 0) {
        session_signal_emit1(&s->signals[RTP_SIG_TIMESTAMP_JUMP], h->timestamp);
      } else if (static_cast<int32_t>(s->recv_last_ts - h->timestamp) > 2300) {
        if (static_cast<int64_t>(static_cast<int32_t>(s->recv_last_ts - h->timestamp)) > static_cast<int64_t>(s->jump_limit_ts))
          session_signal_emit1(&s->signals[RTP_SIG_TIMESTAMP_JUMP], h->timestamp);
        // More than 2300 units behind what was delivered, the packet is too late to play, so it is
        // counted as late and dropped, whether or not the distance was also signalled as a jump.
        rtp_stat_add(s->stats.late, 1);
        rtp_stat_add(rtp_global_stats.late, 1);
        msgb_free_chain(mp);
        return;
      }
    }
    if (rtpsess_queue_audio_or_video(s, mp, h, &discarded)) jitter_control_update_size(&s->jitter, &s->recv_queue);
  }
  if (discarded > 0) {
    rtp_stat_add(s->stats.discarded, static_cast<uint64_t>(discarded));
    rtp_stat_add(rtp_global_stats.discarded, static_cast<uint64_t>(discarded));
  }
}

namespace {
constexpr int kReadBatch = RTP_RECV_BATCH;

// One datagram read into |m| (|n| bytes at b_wptr): the checks and bookkeeping of the read
// loop, then parsing. Returns false when the datagram counts as nothing read (the loop ends).
bool take_datagram(rtp_session* s, msgb* m, ssize_t n, bool from_socket, struct sockaddr_storage* from,
                   socklen_t fromlen, uint32_t ts, bool video) {
  // Bookkeeping for datagrams from the session's own socket; those from ICE were already counted
  // in rtpsess_ice_rx.
  if (from_socket && n > 0) {
    if (!video && s->codec_kind == RTP_CODEC_SPEEX && n < 20) return false;
    // The counter belongs to the call's audio session when there is one, even if a video session
    // did the reading.
    if (rtp_session* c = call_rtp_session(s->call, 1)) c->counters.socket_recv.fetch_add(1);
    // The header is read at b_wptr because the write pointer has not been advanced yet. Four bytes
    // are needed, as the sequence number sits in bytes 2 and 3.
    if (n >= 4) rtpsess_mark_path_arrival(m->b_wptr, 0, s);
  }
  // Returning false means that |m| is untouched and still belongs to the caller; after true it
  // must not be used again.
  if (n <= 0) return false;
  uint32_t flags = s->flags.load();
  // A symmetric session replies to where packets really come from: the source of the first
  // datagram becomes the remote address and the socket is connected to it, after which the loop
  // takes its connected branch.
  if (from_socket && s->symmetric && s->connect_sockets && !(flags & RTP_SOCKET_CONNECTED) && fromlen > 0 &&
      fromlen <= sizeof(s->remote_addr)) {
    memcpy(&s->remote_addr, from, fromlen);
    s->remote_addr_len = fromlen;
    if (connect(s->rtp_socket, reinterpret_cast<struct sockaddr*>(from), fromlen) == 0)
      s->flags.fetch_or(RTP_SOCKET_CONNECTED);
  }
  // The mask removes the marker bit. Feedback is handed over before parsing, while the bytes are
  // still in wire order and |m| has not been consumed.
  if (video && from_socket && n >= 2 && (m->b_wptr[1] & 0x7F) != RTP_VIDEO_PAYLOAD_TYPE) {
    if (rtp_video_feedback_fn fb = rtp_get_video_feedback_handler()) {
      rtp_feedback_origin origin{RTP_ORIGIN_RTP_SOCKET, fromlen > 0 ? reinterpret_cast<struct sockaddr*>(from) : nullptr,
                                 static_cast<unsigned int>(fromlen)};
      fb(s, m->b_wptr, static_cast<int>(n), true, &origin);
    }
  }
  m->b_wptr += n;
  rtpsess_parse_incoming(s, m, ts, from_socket && fromlen > 0 ? reinterpret_cast<struct sockaddr*>(from) : nullptr,
                         from_socket ? fromlen : 0);
  // A zero byte count means that a new measuring period begins with this packet.
  if (s->bw_recv_bytes == 0) gettimeofday(&s->bw_recv_start, nullptr);
  s->bw_recv_bytes += static_cast<uint64_t>(n) + 28;
  return true;
}
}  // namespace

// |socket_ready| false: the RTP socket is known to be empty, so it is not read (queued ICE
// packets and a transport still are). A batch read that fills fewer slots than it offers has
// emptied the socket too: the loop does not ask again for what came in meanwhile, that waits
// for the next call.
static int recv_loop(rtp_session* s, uint32_t ts, bool video, bool socket_ready) {
  // Nothing to read from. ICE packets alone do not keep the loop going: it needs a socket or a
  // transport.
  if (s->rtp_socket < 0 && s->rtp_tr == nullptr) return -1;
  ssize_t n = 0;
  int err = 0;
  for (;;) {
    struct sockaddr_storage from;
    socklen_t fromlen = sizeof(from);
    uint32_t flags = s->flags.load();
    bool transport = (flags & RTP_SESSION_USING_TRANSPORT) && s->rtp_tr != nullptr;
    // Queued ICE video is used up before the socket is read. The block goes straight to the parser
    // without a copy, so its length is taken beforehand.
    if (video && s->ice.load() != nullptr && !(flags & RTP_SOCKET_CONNECTED) && !transport) {
      if (msgb* ice_pkt = ice_queue_get(&s->ice_video_queue, &s->ice_video_lock)) {
        int l = msgb_len(ice_pkt);
        rtpsess_parse_incoming(s, ice_pkt, ts, nullptr, 0);
        if (s->bw_recv_bytes == 0) gettimeofday(&s->bw_recv_start, nullptr);
        s->bw_recv_bytes += static_cast<uint64_t>(l) + 28;
        continue;
      }
    }
    // The buffer outlives the call: when a read brings nothing, it stays in the session and no new
    // one is allocated next time.
    if (s->recv_buffer == nullptr) s->recv_buffer = msgb_pool_alloc(&s->recv_pool, s->recv_buffer_size);
    msgb* m = s->recv_buffer;
    size_t cap = static_cast<size_t>(m->b_datap->db_lim - m->b_wptr);
    if (flags & RTP_SOCKET_CONNECTED) {
      if (!socket_ready) {
        n = 0;
        break;
      }
      // No source address is fetched, since a connected socket has a single peer; fromlen is
      // passed as 0.
      n = recv(s->rtp_socket, m->b_wptr, cap, 0);
      err = errno;
      if (!take_datagram(s, m, n, true, &from, 0, ts, video)) break;
      // The parser owns the block now. Without this, the next turn would write into a queued or
      // freed packet.
      s->recv_buffer = nullptr;
      continue;
    }
    if (transport) {
      n = s->rtp_tr->t_recvfrom(s->rtp_tr, m, 0, reinterpret_cast<struct sockaddr*>(&from), &fromlen);
      err = errno;
      if (!take_datagram(s, m, n, false, &from, fromlen, ts, video)) break;
      s->recv_buffer = nullptr;
      continue;
    }
    msgb* ice_pkt = nullptr;
    // One ICE audio packet per turn. While the queue holds any, the loop comes back here before it
    // reads the socket.
    if (!video && s->ice.load() != nullptr) ice_pkt = ice_queue_get(&s->ice_audio_queue, &s->ice_audio_lock);
    if (ice_pkt != nullptr && msgb_len(ice_pkt) > 0) {
      size_t l = static_cast<size_t>(msgb_len(ice_pkt));
      if (l > cap) {
        // Larger than the receive buffer: refused whole rather than cut.
        bad_packet(s, ice_pkt);
        continue;
      }
      // Copied into the receive buffer so that it passes through take_datagram like other
      // datagrams, marked as not coming from the socket.
      memcpy(m->b_wptr, ice_pkt->b_rptr, l);
      msgb_free_chain(ice_pkt);
      n = static_cast<ssize_t>(l);
      if (take_datagram(s, m, n, false, &from, 0, ts, video)) s->recv_buffer = nullptr;
      continue;
    }
    // An empty block carries no datagram, but it still has to be freed.
    if (ice_pkt != nullptr) msgb_free_chain(ice_pkt);
    if (!socket_ready) {
      n = 0;
      break;
    }
    // The socket: up to kReadBatch datagrams per system call, each into its own pooled buffer.
    msgb* bufs[kReadBatch];
    struct mmsghdr msgs[kReadBatch];
    struct iovec iov[kReadBatch];
    struct sockaddr_storage froms[kReadBatch];
    // Slot 0 is the session's ordinary receive buffer; the spares fill slots 1 and up, so
    // recv_spares[0] is not used by this loop.
    bufs[0] = m;
    for (int i = 1; i < kReadBatch; ++i) {
      msgb*& spare = s->recv_spares[i];
      if (spare == nullptr) spare = msgb_pool_alloc(&s->recv_pool, s->recv_buffer_size);
      bufs[i] = spare;
    }
    memset(msgs, 0, sizeof(msgs));
    for (int i = 0; i < kReadBatch; ++i) {
      iov[i].iov_base = bufs[i]->b_wptr;
      iov[i].iov_len = static_cast<size_t>(bufs[i]->b_datap->db_lim - bufs[i]->b_wptr);
      msgs[i].msg_hdr.msg_iov = &iov[i];
      msgs[i].msg_hdr.msg_iovlen = 1;
      msgs[i].msg_hdr.msg_name = &froms[i];
      msgs[i].msg_hdr.msg_namelen = sizeof(froms[i]);
    }
    int got = recvmmsg(s->rtp_socket, msgs, kReadBatch, MSG_DONTWAIT, nullptr);
    err = errno;
    // Ownership of the filled spares moves to |bufs| before any is parsed, so the session holds no
    // pointer to a block that the parser may free. Unfilled spares stay for the next read.
    for (int i = 1; i < kReadBatch && i < got; ++i) s->recv_spares[i] = nullptr;  // consumed below
    if (got <= 0) {
      n = got;
      break;
    }
    // For example, 3 datagrams with room for more means that the socket is drained, so the next
    // turn stops without another system call.
    if (got < kReadBatch) socket_ready = false;
    bool go_on = true;
    for (int i = 0; i < got; ++i) {
      n = static_cast<ssize_t>(msgs[i].msg_len);
      if (i == 0) s->recv_buffer = nullptr;
      if (!take_datagram(s, bufs[i], n, true, &froms[i], msgs[i].msg_hdr.msg_namelen, ts, video)) {
        // Nothing taken from this buffer: keep the first for the next read, free the others.
        if (i == 0) {
          s->recv_buffer = bufs[0];
        } else {
          msgb_free(bufs[i]);
        }
        go_on = false;
        // Clears the length of the refused datagram, so that the test after the loop does not take
        // it for an error.
        n = 0;
        // The rest of the batch has already left the kernel and would be lost, so it is still
        // processed before the loop ends.
        for (int k = i + 1; k < got; ++k) {
          if (take_datagram(s, bufs[k], static_cast<ssize_t>(msgs[k].msg_len), true, &froms[k],
                            msgs[k].msg_hdr.msg_namelen, ts, video))
            continue;
          msgb_free(bufs[k]);
        }
        break;
      }
    }
    if (!go_on) break;
  }
  // An empty socket is the normal end of the loop and is not reported.
  if (!(n == 0 || (n == -1 && err == 0) || err == EAGAIN || err == EWOULDBLOCK)) {
    s->last_recv_error = err;
    rtpsess_emit_network_error(s, "Error receiving RTP packet", err);
  }
  return -1;
}

// Both exits of recv_loop give -1, so the result says nothing about what arrived; look at the
// queues and statistics instead.
int rtpsess_recv_audio(rtp_session* s, uint32_t ts) { return recv_loop(s, ts, false, true); }
int rtpsess_recv_video(rtp_session* s, uint32_t ts) { return recv_loop(s, ts, true, true); }

namespace {
// Ready is the default, so a socket that was not polled is read rather than skipped.
struct ready_sockets {
  bool rtp = true;
  bool rtcp = true;
};

// Which of the session's own sockets hold something (a datagram or an error to report): one
// poll for both instead of an empty read on each every tick. What a transport reads, and
// every socket when the poll itself fails, counts as ready, so it is read as it always was.
ready_sockets poll_sockets(rtp_session* s) {
  ready_sockets r;
  const bool transports = (s->flags.load() & RTP_SESSION_USING_TRANSPORT) != 0;
  struct pollfd fds[2];
  int n = 0, rtp_at = -1, rtcp_at = -1;
  if (!(transports && s->rtp_tr != nullptr) && s->rtp_socket >= 0) {
    rtp_at = n;
    fds[n++] = {s->rtp_socket, POLLIN, 0};
  }
  if (!(transports && s->rtcp_tr != nullptr) && s->rtcp_socket >= 0) {
    rtcp_at = n;
    fds[n++] = {s->rtcp_socket, POLLIN, 0};
  }
  if (n == 0 || poll(fds, static_cast<nfds_t>(n), 0) < 0) return r;
  // Any event counts, not just POLLIN: a pending socket error must reach the read so that it can
  // be reported.
  if (rtp_at >= 0) r.rtp = fds[rtp_at].revents != 0;
  if (rtcp_at >= 0) r.rtcp = fds[rtcp_at].revents != 0;
  return r;
}
}  // namespace

// One step of the receiver at application time |ts|: read what has arrived, handle one telephone
// event, then deliver at most one media packet, which the caller owns and must free. Returns null
// when none is due.
msgb* rtpsess_recv_packet(rtp_session* s, uint32_t ts) {
  uint32_t flags = s->flags.load();
  bool read;
  if (flags & RTP_SESSION_RECV_NOT_STARTED) {
    s->recv_query_start_ts = ts;
    // Gives last_packet_time a starting point before any packet has come in.
    if ((flags & RTP_SESSION_SEND_NOT_STARTED) || s->mode == RTP_SESSION_RECVONLY)
      gettimeofday(&s->last_packet_time, nullptr);
    if ((flags & RTP_SESSION_SCHEDULED) && s->scheduler != nullptr)
      s->recv_start_ms = session_scheduler_time(s->scheduler);
    s->flags.fetch_and(~static_cast<uint32_t>(RTP_SESSION_RECV_NOT_STARTED));
    read = true;
  } else {
    // The sockets are read once per timestamp. A second call with the same |ts| only takes another
    // packet from the queue, which lets a caller collect several packets in one tick.
    read = ts != s->recv_last_app_ts;
  }
  s->recv_last_app_ts = ts;
  if (read) {
    const ready_sockets ready = poll_sockets(s);
    recv_loop(s, ts, s->video_payload, ready.rtp);
    if (ready.rtcp) rtpsess_recv_rtcp(s);
  }
  if (msgb* ev = msgb_queue_get(&s->dtmf_queue)) {
    uint32_t size = msgb_chain_size(ev);
    rtp_stat_add(s->stats.recv, size);
    rtp_stat_add(rtp_global_stats.recv, size);
    // The callback gets a pointer that is valid only during the call; the packet is freed right
    // after the event check.
    session_signal_emit1(&s->signals[RTP_SIG_TELEPHONE_EVENT_PACKET], reinterpret_cast<uintptr_t>(ev));
    rtpsess_check_telephone_events(s, ev);
    msgb_free_chain(ev);
  }
  msgb* m = nullptr;
  bool sync_pending = (s->flags.load() & RTP_SESSION_RECV_SYNC) != 0;
  // With an empty queue the synchronisation stays pending, since there is no packet yet to take
  // the time base from.
  if (sync_pending && msgb_queue_empty(&s->recv_queue)) {
    m = nullptr;
  } else {
    if (sync_pending) {
      rtp_header* head = rtp_get_header(msgb_queue_first(&s->recv_queue));
      // Pairs the first packet's timestamp with the application time of this call, which ties the
      // two clocks together.
      s->recv_start_ts = head->timestamp;
      s->recv_sync_app_ts = ts;
      s->recv_ssrc = head->ssrc;
      s->flags.fetch_and(~static_cast<uint32_t>(RTP_SESSION_RECV_SYNC));
    }
    uint32_t due = jitter_control_compensated_ts(&s->jitter, ts);
    if (s->video_payload) {
      rtp_video_dequeue_fn dq = rtp_get_video_dequeue();
      if (dq != nullptr) {
        m = dq(s, due);
      } else {
        // Without a registered dequeue function the first queued packet is delivered regardless of
        // |due|, and its number is recorded so that older arrivals can be recognised as stale.
        m = msgb_queue_get(&s->recv_queue);
        if (m != nullptr) video_last_taken.store(rtp_get_header(m)->seq_number);
      }
    } else {
      s->no_ice = s->ice.load() == nullptr;
      m = rtpsess_audio_dequeue(s, due);
    }
  }
  if (m != nullptr) {
    uint32_t size = msgb_chain_size(m);
    rtp_stat_add(s->stats.recv, size);
    rtp_stat_add(rtp_global_stats.recv, size);
    rtp_header* h = rtp_get_header(m);
    m->b_meta3 = h->seq_number;
    uint32_t packet_ts = h->timestamp;
    if (s->jitter.adaptive) {
      // Packets of one video frame share a timestamp, so the correction moves only when the
      // timestamp changes and stays equal within a frame.
      if (packet_ts != s->recv_last_ts) jitter_control_update_corrective_slide(&s->jitter);
      h->timestamp = packet_ts + static_cast<uint32_t>(s->jitter.corrective_slide);
    }
    // Keeps the sender's own timestamp, not the corrected one, because the parser compares it with
    // uncorrected arrivals.
    s->recv_last_ts = packet_ts;
    s->flags.fetch_or(RTP_SESSION_FIRST_PACKET_DELIVERED);
  } else {
    rtp_stat_add(s->stats.unavailable, 1);
    rtp_stat_add(rtp_global_stats.unavailable, 1);
  }
  rtpsess_rtcp_after_recv(s);
  if ((s->flags.load() & RTP_SESSION_SCHEDULED) && s->scheduler != nullptr && s->in_scheduler) {
    // Media time since the first call, moved onto the scheduler's clock: 1600 units at 8000 Hz are
    // 200 ms after recv_start_ms.
    uint32_t packet_time = rtpsess_ts_to_ms(s, ts - s->recv_query_start_ts) + s->recv_start_ms;
    rtpsess_arm_wait_point(s, &s->recv_wait, &s->scheduler->r_sessions, packet_time);
  }
  return m;
}

// Entry point for datagrams from the ICE transport. It only copies and queues them; parsing
// happens later, in the receive loop of the session concerned. Component 2 goes to the video
// session and all others to audio.
void rtpsess_ice_rx(int component, const uint8_t* data, int size, int from_peer, tovoCall* call) {
  if (size <= 0 || call == nullptr || data == nullptr) return;
  const rtp_call_ops* ops = rtp_get_call_ops();
  if (ops == nullptr) return;
  if (size < RTP_FIXED_HEADER_SIZE) {
    // Too short for an RTP header: never touched further.
    if (rtp_session* c = call_rtp_session(call, 1)) {
      rtp_stat_add(c->stats.bad, 1);
      rtp_stat_add(rtp_global_stats.bad, 1);
    }
    return;
  }
  // |data| is only borrowed for the call, so the queue needs a copy of its own.
  msgb* m = msgb_alloc(size, 0);
  memcpy(m->b_wptr, data, static_cast<size_t>(size));
  m->b_wptr += size;
  int pt = data[1] & 0x7F;
  if (component == 2) {
    rtp_session* vs = ops->video_session(call);
    if (vs == nullptr) {
      msgb_free(m);
      return;
    }
    if (pt == RTP_VIDEO_PAYLOAD_TYPE) {
      if (from_peer == 1) vs->peer_seen.store(1);
      ice_queue_put(vs, &vs->ice_video_queue, &vs->ice_video_lock, m);
    } else {
      // Feedback is not queued: the handler runs at once on the calling thread and the copy is
      // freed as soon as it returns.
      if (rtp_video_feedback_fn fb = rtp_get_video_feedback_handler()) {
        rtp_feedback_origin origin{RTP_ORIGIN_ICE, nullptr, 0};
        fb(vs, m->b_rptr, size, true, &origin);
      }
      msgb_free(m);
    }
  } else {
    rtp_session* as = ops->audio_session(call);
    if (as == nullptr) {
      msgb_free(m);
      return;
    }
    if (from_peer == 1) as->peer_seen.store(1);
    ice_queue_put(as, &as->ice_audio_queue, &as->ice_audio_lock, m);
  }
  if (rtp_session* c = call_rtp_session(call, 1)) {
    c->counters.ice_recv.fetch_add(1);
    // Reads |data|, not |m|: the queue owns the copy by now, and a reader may already have
    // byte-swapped or freed it.
    if (component == 1) rtpsess_mark_path_arrival(data, from_peer, c);
  }
}

// Notes which sequence numbers came by which path, for the first 30 seconds after start_time and
// only while relay detection is enabled. Expects at least 4 bytes in wire order. A start time of 0
// means that the measurement has not begun.
void rtpsess_mark_path_arrival(const uint8_t* header, int from_peer, rtp_session* s) {
  if (!s->relay.enabled.load()) return;
  int64_t start = s->relay.start_time.load();
  if (start == 0 || rtp_now_seconds() - start >= 30) return;
  int seq = (header[2] << 8) | header[3];
  // Numbers beyond the map are ignored instead of wrapped, so a slot stands for one sequence
  // number only.
  if (seq >= RTP_ARRIVAL_MAP_SIZE) return;
  (from_peer == 1 ? s->direct_map : s->other_map)[seq] = 3;
}

// Counts the gaps below the highest number that arrived on one path. If 25 is the highest and only
// 22 and 23 are missing between 20 and 24, the result is 2. A highest number of 20 or less gives
// 0.
int rtpsess_count_path_losses(rtp_session* s, int direct) {
  const uint8_t* map = direct ? s->direct_map : s->other_map;
  int highest = 0;
  for (int i = RTP_ARRIVAL_MAP_SIZE - 1; i > 0; --i) {
    if (map[i] == 3) {
      highest = i;
      break;
    }
  }
  // Nothing arrived, so no loss can be measured; the large value ranks this path behind any that
  // delivered. Slot 0 is not searched.
  if (highest == 0) return 0xFFFF;
  int lost = 0;
  for (int i = 20; i < highest; ++i) lost += map[i] != 3;
  return lost;
}

int rtp_packet_get_payload(msgb* packet, uint8_t** payload) {
  int len = msgb_len(packet);
  if (len < RTP_FIXED_HEADER_SIZE) {
    if (packet->b_cont == nullptr) return -1;
  }
  // The low four bits of the first byte count the CSRC entries of 4 bytes each: two of them put
  // the payload at offset 20.
  int off = RTP_FIXED_HEADER_SIZE + (len >= 1 ? 4 * (packet->b_rptr[0] & 0x0F) : 0);
  if (off <= len) {
    *payload = packet->b_rptr + off;
    return len - off;
  }
  msgb* cont = packet->b_cont;
  if (cont == nullptr) return -1;
  // The header runs on into the second block: with 12 bytes in the first and one CSRC, the offset
  // is 16 and the payload starts 4 bytes into the second.
  int coff = off - len;
  if (coff > msgb_len(cont)) return -1;
  *payload = cont->b_rptr + coff;
  return msgb_len(cont) - coff;
}

// The result still belongs to the queue: do not free it, and do not keep it past the next dequeue
// or flush.
msgb* rtpsess_find_queued_seq(rtp_session* s, uint16_t seq) {
  if (s == nullptr) return nullptr;
  _queue* q = &s->recv_queue;
  for (msgb* m = msgb_queue_first(q); m != nullptr && !msgb_queue_is_end(q, m); m = m->b_next)
    if (rtp_get_header(m)->seq_number == seq) return m;
  return nullptr;
}

// Empties the ICE audio queue and the socket and reports how many RTP packets were waiting. The
// packets are consumed, so they are added to the received counts but not parsed or delivered.
int rtpsess_count_waiting(rtp_session* s) {
  if (s == nullptr) return 0;
  int count = 0;
  auto take = [&](const uint8_t* data, ssize_t n) {
    // The length test comes first, so an empty datagram is rejected before its first byte is read.
    if (n < RTP_FIXED_HEADER_SIZE || (data[0] >> 6) != 2) return;  // STUN or garbage: not a packet of the call
    count_received(s, n);
    ++count;
  };
  while (msgb* m = ice_queue_get(&s->ice_audio_queue, &s->ice_audio_lock)) {
    if (m->b_cont != nullptr) msgb_pullup(m, -1);
    take(m->b_rptr, msgb_len(m));
    msgb_free_chain(m);
  }
  if (s->rtp_socket < 0) return count;
  uint8_t buf[2048];
  for (;;) {
    ssize_t n = recv(s->rtp_socket, buf, sizeof buf, MSG_DONTWAIT);
    // A signal interrupted the call before anything was read, so it is tried again; any other
    // error, including an empty socket, ends the count.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    take(buf, n);
  }
  return count;
}
