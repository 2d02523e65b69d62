// RTCP: report building, the per-send and receive-side report steps, the reachability APP
// packet, reading and handling the RTCP socket, the feedback forms and the packet accessors.
#include "kwvoip/rtp/rtcp.h"

#include <arpa/inet.h>
#include <errno.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <algorithm>
#include <cstring>

#include "kwvoip/rtp/rtp_port.h"
#include "kwvoip/rtp/rtp_session.h"
#include "kwvoip/rtp/rtp_session_internal.h"

namespace {

// Builds, sends and reads the RTCP traffic of a session. After sends and on receive calls, the
// step functions compare media timestamps with stored marks and send an SR or RR chained to an
// SDES block once the interval has passed. Received datagrams run from the socket loop to one
// handler, which sorts them into reachability codes, video feedback, control messages and events.
// Building a report block also closes a loss interval, because it resets the session's counters.
// The accessors walk a received compound by moving the block's read position.
void put32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 24);
  p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
}
uint16_t get16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }

// Loads a statistics counter atomically. The cast is there because atomic_ref is made on a
// non-const object; nothing is written.
uint64_t load64(const uint64_t& v) { return std::atomic_ref<uint64_t>(const_cast<uint64_t&>(v)).load(); }

// The size of the packet at |h| as its length field gives it.
int packet_size(const uint8_t* h) { return (get16(h + 2) + 1) * 4; }

}  // namespace

// The length field counts 32-bit words minus one, so a 52-byte packet gets 12. bytes must be a
// multiple of 4, and count keeps only its low 5 bits. Returns the 4 header bytes written.
int rtcp_header_init(uint8_t* buf, int count, int type, int bytes) {
  buf[0] = static_cast<uint8_t>(0x80 | (count & 0x1F));
  buf[1] = static_cast<uint8_t>(type);
  uint16_t words = static_cast<uint16_t>(bytes / 4 - 1);
  buf[2] = static_cast<uint8_t>(words >> 8);
  buf[3] = static_cast<uint8_t>(words);
  return 4;
}

// Unlike rtcp_header_init, bytes 2 and 3 hold the plain number of data bytes after the header, not
// words minus one.
int rtcp_feedback_header_init(uint8_t* buf, int code, int data_len) {
  buf[0] = 0x80;
  buf[1] = static_cast<uint8_t>(code);
  buf[2] = static_cast<uint8_t>(data_len >> 8);
  buf[3] = static_cast<uint8_t>(data_len);
  return 4;
}

// Writes 24 bytes: the SSRC followed by the 20-byte sender info. It also records the packet count,
// which rtpsess_rtcp_after_recv compares later to choose between SR and RR.
int rtcp_sender_info_init(rtp_session* s, uint8_t* buf) {
  struct timeval tv;
  gettimeofday(&tv, nullptr);
  put32(buf, s->send_ssrc);
  // NTP time counts from 1900 and Unix time from 1970; the constant is the number of seconds
  // between them.
  put32(buf + 4, static_cast<uint32_t>(tv.tv_sec + 2208988800ULL));
  // Scales microseconds to units of 1/2^32 second: 500000 becomes about 2^31, half the range.
  put32(buf + 8, static_cast<uint32_t>(static_cast<double>(tv.tv_usec) * 4294967296.0 * 0.000001));
  put32(buf + 12, s->send_last_ts);
  uint32_t sent = static_cast<uint32_t>(load64(s->stats.packet_sent));
  put32(buf + 16, sent);
  put32(buf + 20, static_cast<uint32_t>(s->rtcp.payload_octets));
  s->rtcp.packets_at_last_sr = sent;
  return 24;
}

// Writes one 24-byte report block and starts a new loss interval, so call it only for a report
// that will be sent. A second call straight afterwards would see an empty interval.
int rtcp_report_block_init(rtp_session* s, uint8_t* buf) {
  // Wrap count in the upper half, highest sequence number in the lower: one wrap and sequence 5
  // give 65541.
  uint32_t ext = (static_cast<uint32_t>(static_cast<uint16_t>(s->seq_cycles)) << 16) | s->highest_seq;
  uint8_t fraction = 0;
  int score = ms_video_loss_score.load();
  if (score > 0) {
    // The video assembler's loss score stands for this report's loss (the sender's rate
    // adaptation reads it back from the fraction).
    rtp_stat_add(s->stats.lost, static_cast<uint64_t>(score));
    fraction = static_cast<uint8_t>(score);
    // The score is used up by the report that carries it, so the next report falls back to
    // sequence numbers unless a new score arrives.
    ms_video_loss_score.store(0);
  } else if (s->rtcp.seq_mark != 0) {
    // Expected minus received since the last mark. With ext 1100, mark 1000 and 90 packets
    // received, loss is 10 and the fraction is 256 * 10 / 90 = 28. A mark of 0 means there is no
    // baseline yet, so the first report claims no loss.
    int64_t loss = static_cast<int64_t>(ext) - s->rtcp.seq_mark - s->packets_since_sr;
    // Duplicates or late packets can make the received count exceed the expected one; that counts
    // as no loss.
    if (loss < 0) loss = 0;
    rtp_stat_add(s->stats.lost, static_cast<uint64_t>(loss));
    if (s->packets_since_sr > 0) fraction = static_cast<uint8_t>(256 * loss / s->packets_since_sr);
  }
  // Both values restart together, also after the score branch; otherwise the next difference would
  // mix two intervals.
  s->packets_since_sr = 0;
  s->rtcp.seq_mark = ext;
  put32(buf, s->recv_ssrc);
  put32(buf + 4, static_cast<uint32_t>(load64(s->stats.lost) & 0xFFFFFF));
  // The fraction shares a word with the 24-bit loss total. It must be written after that word,
  // whose top byte is zero and would overwrite it.
  buf[4] = fraction;
  put32(buf + 8, ext);
  float j = s->jitter.inter_jitter;
  put32(buf + 12, j > 0 ? static_cast<uint32_t>(j) : 0);
  // The last-SR time and the delay since it are sent as 0, so the peer can't work out a round-trip
  // time from this block.
  put32(buf + 16, 0);
  put32(buf + 20, 0);
  return 24;
}

// Needs 4 + 24 = 28 bytes, or 52 with a report block. If size is too small it returns 0 before
// anything is written or any counter is reset.
int rtcp_sr_init(rtp_session* s, uint8_t* buf, int size) {
  bool with_block = load64(s->stats.packet_recv) > 0;
  int need = with_block ? 52 : 28;
  if (size < need) return 0;
  rtcp_header_init(buf, with_block ? 1 : 0, RTCP_SR, need);
  rtcp_sender_info_init(s, buf + 4);
  if (with_block) rtcp_report_block_init(s, buf + 28);
  return need;
}

// The 32 bytes are header 4, SSRC 4 and report block 24. The block is always present, so callers
// check first that something was received.
int rtcp_rr_init(rtp_session* s, uint8_t* buf, int size) {
  if (size < 32) return 0;
  rtcp_header_init(buf, 1, RTCP_RR, 32);
  put32(buf + 4, s->send_ssrc);
  rtcp_report_block_init(s, buf + 8);
  return 32;
}

// Flattens the stored chunk behind a fresh header. The session keeps its own chunk, and the
// returned block is a separate copy.
msgb* rtcp_build_sdes(rtp_session* s) {
  if (s->sdes == nullptr) return nullptr;
  int chunk = static_cast<int>(msgb_chain_size(s->sdes));
  msgb* m = msgb_alloc(4 + chunk, 0);
  rtcp_header_init(m->b_wptr, 1, RTCP_SDES, 4 + chunk);
  uint8_t* p = m->b_wptr + 4;
  for (const msgb* b = s->sdes; b != nullptr; b = b->b_cont) {
    memcpy(p, b->b_rptr, static_cast<size_t>(msgb_len(b)));
    p += msgb_len(b);
  }
  // Overwrites the SSRC stored with the chunk, so a send_ssrc changed since rtpsess_set_sdes still
  // goes out correctly.
  put32(m->b_wptr + 4, s->send_ssrc);
  m->b_wptr += 4 + chunk;
  return m;
}

msgb* rtcp_build_sr(rtp_session* s) {
  msgb* m = msgb_alloc(52, 0);
  // The block has room for the larger form; the write position advances by what was really
  // written, 28 or 52.
  m->b_wptr += rtcp_sr_init(s, m->b_wptr, 52);
  m->b_cont = rtcp_build_sdes(s);
  return m;
}

msgb* rtcp_build_rr(rtp_session* s) {
  msgb* m = msgb_alloc(52, 0);
  m->b_wptr += rtcp_rr_init(s, m->b_wptr, 52);
  m->b_cont = rtcp_build_sdes(s);
  return m;
}

// Measures first, then fills one zeroed block and replaces the session's old chunk. With only the
// name "Bob", the size is 4 + 2 + 3 + 1 = 10, rounded up to 12.
void rtpsess_set_sdes(rtp_session* s, const char* /*cname*/, const char* name, const char* email, const char* phone,
                      const char* loc, const char* tool, const char* /*note*/) {
  // The order is part of the format: the loop below derives each item's type from its index.
  const char* items[5] = {name, email, phone, loc, tool};
  int size = 4;
  for (const char* t : items)
    if (t != nullptr) size += 2 + static_cast<int>(std::min<size_t>(strlen(t), 255));
  // At least one zero byte must end the item list. The memset supplies it along with the padding
  // to a whole word, which the length field in rtcp_build_sdes relies on.
  size += 1;
  size = (size + 3) & ~3;
  msgb* m = msgb_alloc(size, 0);
  memset(m->b_wptr, 0, static_cast<size_t>(size));
  put32(m->b_wptr, s->send_ssrc);
  uint8_t* p = m->b_wptr + 4;
  for (int i = 0; i < 5; ++i) {
    if (items[i] == nullptr) continue;
    size_t len = std::min<size_t>(strlen(items[i]), 255);
    *p++ = static_cast<uint8_t>(i + 2);  // NAME 2, EMAIL 3, PHONE 4, LOC 5, TOOL 6
    *p++ = static_cast<uint8_t>(len);
    memcpy(p, items[i], len);
    p += len;
  }
  m->b_wptr += size;
  if (s->sdes != nullptr) msgb_free_chain(s->sdes);
  s->sdes = m;
}

// packet_size is the size of the whole packet including these 12 bytes. The name field is exactly
// 4 bytes: longer names are cut, shorter ones are zero-filled, and there is no terminator.
int rtcp_build_app_header(rtp_session* s, uint8_t* buf, int subtype, const char* name, int packet_size) {
  if (packet_size < 12) return 0;
  rtcp_header_init(buf, subtype, RTCP_APP, packet_size);
  put32(buf + 4, s->send_ssrc);
  memset(buf + 8, 0, 4);
  if (name != nullptr) memcpy(buf + 8, name, std::min<size_t>(strlen(name), 4));
  return 12;
}

// Chains the data as a second block behind the header. len should be a multiple of 4, because the
// length field counts whole words. A negative len sends the header alone.
int rtpsess_send_app(rtp_session* s, int subtype, const char* name, const uint8_t* data, int len) {
  if (len < 0) len = 0;
  msgb* h = msgb_alloc(12, 0);
  h->b_wptr += rtcp_build_app_header(s, h->b_wptr, subtype, name, 12 + len);
  if (len > 0) {
    msgb* d = msgb_alloc(len, 0);
    memcpy(d->b_wptr, data, static_cast<size_t>(len));
    d->b_wptr += len;
    h->b_cont = d;
  }
  return rtpsess_send_rtcp(s, h);
}

namespace {

// 36 data bytes plus the 12-byte header make the 48 bytes that the receiving handler tests for.
// The first four bytes tell whether peer_seen is 1; the rest stay zero.
int send_reachability(rtp_session* s) {
  uint8_t data[36] = {};
  memcpy(data, s->peer_seen.load() == 1 ? "1234" : "2345", 4);
  return rtpsess_send_app(s, 0, "tovo", data, sizeof(data));
}

// The first packet goes out at once and later rounds wait for the gap. A failed send is repeated
// immediately and the repeat counts too, so if every send fails, three rounds use up all six.
void reachability_step(rtp_session* s) {
  int64_t now = s->relay.now_time.load();
  int sent = s->rtcp.app_sent.load();
  if (sent >= RTCP_REACHABILITY_MAX) return;
  if (sent != 0 && now - s->rtcp.last_app_time < RTCP_REACHABILITY_GAP_S) return;
  int r = send_reachability(s);
  s->rtcp.app_sent.fetch_add(1);
  // Tests the count after the increment, so a failed sixth packet is not repeated.
  if (r <= 0 && s->rtcp.app_sent.load() < RTCP_REACHABILITY_MAX) {
    send_reachability(s);
    s->rtcp.app_sent.fetch_add(1);
  }
  s->rtcp.last_app_time = rtp_now_seconds();
}

// Unsigned subtraction keeps this right across timestamp wrap: from 0xFFFFFFF0 to 0x10 is 32. A
// timestamp that steps backwards gives a huge difference and also counts as moved.
bool moved_past(uint32_t now, uint32_t mark, int32_t interval) {
  return static_cast<uint32_t>(now - mark) > static_cast<uint32_t>(interval);
}

// Compares addresses only and ignores ports, since RTCP may come from another port than RTP.
// Different address families never match.
bool same_ip(const struct sockaddr* a, const struct sockaddr_storage& b, socklen_t blen) {
  if (a == nullptr || blen == 0 || a->sa_family != b.ss_family) return false;
  if (a->sa_family == AF_INET)
    return memcmp(&reinterpret_cast<const sockaddr_in*>(a)->sin_addr,
                  &reinterpret_cast<const sockaddr_in*>(&b)->sin_addr, sizeof(in_addr)) == 0;
  if (a->sa_family == AF_INET6)
    return memcmp(&reinterpret_cast<const sockaddr_in6*>(a)->sin6_addr,
                  &reinterpret_cast<const sockaddr_in6*>(&b)->sin6_addr, sizeof(in6_addr)) == 0;
  return false;
}

}  // namespace

void rtpsess_rtcp_tick(rtp_session* s) {
  if (call_rtp_session(s->call, 1) == nullptr) return;
  // These steps are for audio sessions only, and they wait until the relay clock has been set.
  if (!s->video_payload && s->relay.now_time.load() != 0) {
    reachability_step(s);
    rtpsess_relay_report_step(s);
  }
  int32_t iv = s->rtcp_interval_ts;
  // The third test has its own mark because rtpsess_rtcp_after_recv moves send_mark but not
  // tick_send_mark. A pending loss score can therefore still trigger a report when the receive
  // side has just reset the other marks.
  bool due = moved_past(s->recv_last_app_ts, s->rtcp.recv_mark, iv) || moved_past(s->send_last_ts, s->rtcp.send_mark, iv) ||
             (ms_video_loss_score.load() > 0 && moved_past(s->send_last_ts, s->rtcp.tick_send_mark, iv));
  if (!due) return;
  // Marks move before the send, so a failed report is not repeated until another interval has
  // passed.
  s->rtcp.recv_mark = s->recv_last_app_ts;
  s->rtcp.send_mark = s->send_last_ts;
  s->rtcp.tick_send_mark = s->send_last_ts;
  rtpsess_send_rtcp(s, rtcp_build_sr(s));
}

void rtpsess_rtcp_after_recv(rtp_session* s) {
  int32_t iv = s->rtcp_interval_ts;
  if (!moved_past(s->recv_last_app_ts, s->rtcp.recv_mark, iv) && !moved_past(s->send_last_ts, s->rtcp.send_mark, iv))
    return;
  s->rtcp.recv_mark = s->recv_last_app_ts;
  s->rtcp.send_mark = s->send_last_ts;
  // An SR is chosen only if packets were sent since the last one; otherwise an RR, if anything was
  // received. With neither, nothing is sent although the marks have moved.
  if (s->rtcp.packets_at_last_sr < static_cast<uint32_t>(load64(s->stats.packet_sent))) {
    rtpsess_send_rtcp(s, rtcp_build_sr(s));
  } else if (load64(s->stats.packet_recv) > 0) {
    rtpsess_send_rtcp(s, rtcp_build_rr(s));
  }
}

// Loops until a read yields nothing, so -1 is the normal end and does not by itself signal an
// error.
int rtpsess_recv_rtcp(rtp_session* s) {
  bool transport = (s->flags.load() & RTP_SESSION_USING_TRANSPORT) && s->rtcp_tr != nullptr;
  if (s->rtcp_socket < 0 && !transport) return -1;
  for (;;) {
    // The empty block is kept on the session between calls, so a read that finds no data costs no
    // new allocation.
    if (s->rtcp_cached == nullptr) s->rtcp_cached = msgb_alloc(1024, 0);
    msgb* m = s->rtcp_cached;
    int cap = static_cast<int>(m->b_datap->db_lim - m->b_wptr);
    struct sockaddr_storage from;
    socklen_t fromlen = sizeof(from);
    bool connected = (s->flags.load() & RTCP_SOCKET_CONNECTED) != 0;
    ssize_t n;
    if (connected && !transport) {
      n = recv(s->rtcp_socket, m->b_wptr, static_cast<size_t>(cap), MSG_DONTWAIT);
      // A connected socket has a fixed peer; length 0 makes src null below, which also skips the
      // address update.
      fromlen = 0;
    } else if (transport) {
      n = s->rtcp_tr->t_recvfrom(s->rtcp_tr, m, 0, reinterpret_cast<struct sockaddr*>(&from), &fromlen);
    } else {
      n = recvfrom(s->rtcp_socket, m->b_wptr, static_cast<size_t>(cap), MSG_DONTWAIT,
                   reinterpret_cast<struct sockaddr*>(&from), &fromlen);
    }
    if (n <= 0) {
      // Saved at once, because later calls may change errno.
      int err = errno;
      if (n < 0 && err != EAGAIN && err != EWOULDBLOCK) {
        rtpsess_emit_network_error(s, "Error receiving RTCP packet", err);
        s->last_recv_error = err;
      }
      return -1;
    }
    m->b_wptr += n;
    // The block now belongs to the handler; clearing the cache makes the next pass allocate
    // another.
    s->rtcp_cached = nullptr;
    const struct sockaddr* src = fromlen > 0 ? reinterpret_cast<struct sockaddr*>(&from) : nullptr;
    // Symmetric RTCP follows the peer's source port, but only from the RTP peer's own address:
    // a stranger must not redirect our reports.
    if (s->symmetric && !connected && src != nullptr && fromlen <= sizeof(s->rtcp_remote_addr) &&
        same_ip(src, s->remote_addr, s->remote_addr_len)) {
      memcpy(&s->rtcp_remote_addr, &from, fromlen);
      s->rtcp_remote_addr_len = fromlen;
      // Once connected, the flag makes the next pass use recv and makes the senders leave out the
      // address. The descriptor is checked because a transport can be in use without a socket.
      if (s->connect_sockets && s->rtcp_socket >= 0 &&
          connect(s->rtcp_socket, reinterpret_cast<struct sockaddr*>(&from), fromlen) == 0)
        s->flags.fetch_or(RTCP_SOCKET_CONNECTED);
    }
    rtpsess_handle_rtcp_from(s, m, static_cast<int>(n), src, src != nullptr ? fromlen : 0);
  }
}

void rtpsess_handle_rtcp(rtp_session* s, msgb* m, int size) { rtpsess_handle_rtcp_from(s, m, size, nullptr, 0); }

// Owns m on every path: it is freed here or handed on inside an event. Counters and peer state are
// stored on the call's session 1, which need not be s.
void rtpsess_handle_rtcp_from(rtp_session* s, msgb* m, int size, const struct sockaddr* from, unsigned int fromlen) {
  rtp_session* c = call_rtp_session(s->call, 1);
  if (c == nullptr) {
    msgb_free_chain(m);
    return;
  }
  // The accessors reject chained blocks, so the chain is merged first.
  if (m->b_cont != nullptr) msgb_pullup(m, -1);
  if (size > msgb_len(m)) size = msgb_len(m);
  // Testing the size first takes nothing from the control messages: rtcp_control_msg_send writes 9
  // + 2 * count bytes, which is always odd. Packets of this size still go on to the event queues
  // below.
  if (!s->video_payload && size == RTCP_APP_REACHABILITY_SIZE) {
    // Only a lone 48-byte APP whose length field says 48 carries the code; the code is
    // compared as its 4 bytes.
    int dlen = 0;
    const uint8_t* data = rtcp_pkt_app_data(m, &dlen);
    if (data != nullptr && packet_size(m->b_rptr) == RTCP_APP_REACHABILITY_SIZE && dlen >= 4 &&
        memcmp(data, "1234", 4) == 0) {
      c->rtcp.code1234_recv.fetch_add(1);
      if (s->peer_seen.load() == 0) c->peer_seen.store(1);
    }
  } else if (s->video_payload) {
    if (rtp_video_feedback_fn fb = rtp_get_video_feedback_handler()) {
      // The origin lives on this stack frame and m is passed on or freed afterwards, so the
      // callback may use both only during the call.
      rtp_feedback_origin origin{RTP_ORIGIN_RTCP_SOCKET, from, fromlen};
      fb(s, m->b_rptr, size, false, &origin);
    }
  } else if (!rtcp_pkt_is_app(m)) {
    uint16_t values[RTCP_CONTROL_READ_VALUES];
    int type = 0;
    int n = rtcp_control_msg_parse(m->b_rptr, size, values, &type);
    // A control message with at least one value ends here and raises no event; with none, it
    // continues as an ordinary packet.
    if (n >= 1) {
      rtpsess_relay_handle_msg(s, type, values, n);
      msgb_free_chain(m);
      return;
    }
  }
  if (s->event_queues != nullptr) {
    rtp_event* ev = rtp_event_new(RTP_EVENT_RTCP_PACKET_RECEIVED);
    // The event takes over m, and rtp_event_free releases it with the last reference.
    rtp_event_data_of(ev)->packet = m;
    rtpsess_dispatch_event(s, ev);
  } else {
    msgb_free_chain(m);
  }
}

// Returns -1 without a socket or a known destination, otherwise the sendto result. A connected
// socket gets no address, since the kernel already holds the peer.
int rtcp_send_raw(rtp_session* s, const uint8_t* data, int len) {
  if (s->rtcp_socket < 0) return -1;
  bool connected = (s->flags.load() & RTCP_SOCKET_CONNECTED) != 0;
  if (!connected && s->rtcp_remote_addr_len == 0) return -1;
  return static_cast<int>(sendto(s->rtcp_socket, data, static_cast<size_t>(len), 0,
                                 connected ? nullptr : reinterpret_cast<struct sockaddr*>(&s->rtcp_remote_addr),
                                 connected ? 0 : s->rtcp_remote_addr_len));
}

int rtcp_send_feedback_short(rtp_session* s, int code) {
  uint8_t buf[4];
  rtcp_feedback_header_init(buf, code, 0);
  return rtcp_send_raw(s, buf, 4);
}

int rtcp_send_feedback_data(rtp_session* s, int code, const uint8_t* data, int len) {
  // The header has 16 bits for the length, so larger data can't be described.
  if (len < 0 || len > 0xFFFF) return -1;
  auto* buf = static_cast<uint8_t*>(rtp_mem_alloc(static_cast<size_t>(4 + len)));
  if (buf == nullptr) return -1;
  rtcp_feedback_header_init(buf, code, len);
  if (len > 0) memcpy(buf + 4, data, static_cast<size_t>(len));
  int r = rtcp_send_raw(s, buf, 4 + len);
  rtp_mem_free(buf);
  return r;
}

// Gate for the other accessors: null for a missing or chained block, or with fewer than 4 bytes
// left. rtcp_pkt_type turns that into 0, which matches no packet type.
const uint8_t* rtcp_pkt_header(const msgb* m) {
  if (m == nullptr || m->b_cont != nullptr || msgb_len(m) < 4) return nullptr;
  return m->b_rptr;
}

int rtcp_pkt_type(const msgb* m) {
  const uint8_t* h = rtcp_pkt_header(m);
  return h != nullptr ? h[1] : 0;
}

// Moves to the next packet of the compound. For an SR of 52 bytes and an SDES of 28, the first
// call moves and the second returns false, leaving the position on the SDES. A length beyond the
// remaining bytes also ends the walk.
bool rtcp_pkt_next(msgb* m) {
  const uint8_t* h = rtcp_pkt_header(m);
  if (h == nullptr) return false;
  int size = packet_size(h);
  if (size >= msgb_len(m)) return false;
  m->b_rptr += size;
  return true;
}

// The length test covers the rest of the datagram, not just this packet, so rtcp_pkt_report_block
// checks again with the packet's own length.
bool rtcp_pkt_is_sr(const msgb* m) { return rtcp_pkt_type(m) == RTCP_SR && msgb_len(m) >= 52; }

const uint8_t* rtcp_pkt_report_block(const msgb* m, int i) {
  if (rtcp_pkt_type(m) != RTCP_SR || i < 0 || i > 31) return nullptr;
  // The smaller of the declared and the held length is the limit. In a 52-byte SR, block 0 ends at
  // 52 and is returned; block 1 would end at 76 and gives null.
  int end = std::min(packet_size(m->b_rptr), msgb_len(m));
  int off = 28 + 24 * i;
  if (off + 24 > end) return nullptr;
  return m->b_rptr + off;
}

bool rtcp_pkt_is_app(const msgb* m) {
  if (rtcp_pkt_type(m) != RTCP_APP) return false;
  int size = packet_size(m->b_rptr);
  return size >= 12 && msgb_len(m) >= size;
}

// Returns a pointer into m, valid only as long as m is. An APP packet with nothing after its
// 12-byte header gives null and length 0.
const uint8_t* rtcp_pkt_app_data(const msgb* m, int* len) {
  *len = 0;
  if (!rtcp_pkt_is_app(m)) return nullptr;
  int n = packet_size(m->b_rptr) - 12;
  if (n <= 0) return nullptr;
  *len = n;
  return m->b_rptr + 12;
}
