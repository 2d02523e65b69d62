// The video frame assembler (frame checks, retransmission and key-frame requests, release in
// sequence order) and the video feedback handler with its duplicate history.
#include "kwvoip/rtp/video_assembler.h"

#include <arpa/inet.h>
#include <sys/socket.h>

#include <cstdlib>
#include <cstring>

#include "kwvoip/rtp/rtp_port.h"
#include "kwvoip/rtp/rtp_session.h"
#include "kwvoip/rtp/rtp_session_internal.h"

// Checks queued video packets for gaps, hands them out one at a time, and acts on feedback from
// the peer. A dequeue walks the queue from one frame boundary to the next; check_frame lists the
// numbers missing between two boundaries and either files a request record or flushes. release
// then weighs the head packet against the last delivered number and the filed requests, and hands
// it out, waits, steps over a number or drops packets. Boundaries and last numbers outlive a
// single call, so they must be reset before an unrelated stream starts. Feedback runs its own
// course: origin, length, duplicate check, action, then history.
std::atomic<int> ms_video_keyframe_request{0};
ms_crop_rect ms_video_crop_request;
std::atomic<int> video_queue_length{0};

namespace {

// A packet where a frame check may begin or end. It is kept by value because the packet itself may
// have left the queue by the next call.
struct boundary {
  bool set;
  uint16_t seq;
  bool marker;
  uint8_t first_byte;
};

// Process-wide assembler state (one video session at a time).
boundary g_start;
boundary g_end;
bool g_start_high;
bool g_is_key;
int g_missing_count;
uint16_t g_missing[VIDEO_MISSING_LIST_MAX];
// Second of the last rate-limited key-frame request. check_frame and release share it, so either
// one holds back the other within the same second.
int64_t g_keyframe_request_time;
int g_keyframe_request_repeat;
// Number of the last packet handed out as the next in order; a packet with a low NAL type passes
// only as its direct successor.
uint16_t g_chain_seq;
// The last numbers start at 0xFFFF, which only fits a sender starting at 0: the first packets
// taken set them to the stream's own numbers (senders start at a random number).
std::atomic<bool> g_seq_synced{false};

uint16_t seq_of(msgb* m) { return rtp_get_header(m)->seq_number; }
bool marker_of(msgb* m) { return rtp_header_marker(rtp_get_header(m)) != 0; }
// A packet with no payload yields 0, whose NAL type counts as neither high nor a parameter set.
uint8_t first_byte_of(msgb* m) { return msgb_len(m) > RTP_FIXED_HEADER_SIZE ? m->b_rptr[RTP_FIXED_HEADER_SIZE] : 0; }
// The low five bits of the first payload byte are the H.264 NAL type: 0x67 gives 7 (sequence
// parameter set), 0x61 gives 1 (ordinary slice).
int nal_of(uint8_t b) { return b & 0x1F; }
// A frame ends at its marker packet, while a sequence parameter set opens a new run, so both
// delimit a check.
bool is_boundary(msgb* m) { return marker_of(m) || nal_of(first_byte_of(m)) == 7; }
bool is_high(uint8_t b) { return nal_of(b) >= 6; }
bool is_keyish(uint8_t b) { return nal_of(b) > 1; }
bool is_sps(msgb* m) { return nal_of(first_byte_of(m)) == 7; }

boundary boundary_of(msgb* m) { return boundary{true, seq_of(m), marker_of(m), first_byte_of(m)}; }
void forget_boundaries() {
  g_start.set = false;
  g_end.set = false;
}

uint16_t last_delivered() { return static_cast<uint16_t>(video_last_delivered.load()); }
// Both numbers move together: the first decides which packet is next in order, the second which
// queued packets are stale.
void set_last(uint16_t n) {
  video_last_delivered.store(n);
  video_last_taken.store(n);
}

msgb* first(_queue* q) {
  msgb* m = msgb_queue_first(q);
  return (m == nullptr || msgb_queue_is_end(q, m)) ? nullptr : m;
}
msgb* next(_queue* q, msgb* m) {
  msgb* n = m->b_next;
  return (n == nullptr || msgb_queue_is_end(q, n)) ? nullptr : n;
}

// Takes the head out and frees it; the last numbers follow it.
void drop_head(_queue* q) {
  msgb* m = msgb_queue_get(q);
  if (m == nullptr) return;
  set_last(seq_of(m));
  msgb_free_chain(m);
}

void feedback(rtp_session* s, int code, const uint8_t* data = nullptr, int len = 0) {
  rtpsess_video_feedback(s, code, data, len);
}

video_request* request_of(msgb* m) { return reinterpret_cast<video_request*>(m->b_rptr); }

// Keeps check_frame from asking again on each scan while a frame with the same end is still being
// waited for.
bool request_ends_at(rtp_session* s, uint16_t b) {
  _queue* rl = &s->request_lists[0];
  for (msgb* m = first(rl); m != nullptr; m = next(rl, m))
    if (request_of(m)->req_active && request_of(m)->req_end == b) return true;
  return false;
}

// The record lives in the data area of a message block, so request lists can use the ordinary
// message queue functions.
void add_request(rtp_session* s, uint16_t a, uint16_t b) {
  msgb* m = msgb_alloc(sizeof(video_request), 0);
  video_request* r = request_of(m);
  r->req_start = a;
  r->req_end = b;
  r->req_active = 1;
  r->req_time_ms = static_cast<uint64_t>(rtp_now_ms());
  r->req_key = g_is_key ? 1 : 0;
  m->b_wptr += sizeof(video_request);
  msgb_queue_put(&s->request_lists[0], m);
}

// Distances are taken modulo 65536 so that a range may wrap: for 65534 to 3 the span is 5, so
// number 1 (distance 3) is inside and number 5 (distance 7) is not.
bool covers(const video_request* r, uint16_t e) {
  return static_cast<uint16_t>(e - r->req_start) <= static_cast<uint16_t>(r->req_end - r->req_start);
}

// Checks the frame from |from| (carrying g_start) to |to| (carrying g_end); true when it was
// flushed.
bool check_frame(rtp_session* s, msgb* from, msgb* to) {
  _queue* q = &s->recv_queue;
  uint16_t a = g_start.seq;
  uint16_t b = g_end.seq;
  g_missing_count = 0;
  // The packets of the frame are in sequence order: walk them beside the numbers.
  msgb* p = from;
  // Compares with != so that the walk survives wrap-around: from 65534 to 1 it visits 65534, 65535
  // and 0. The end number needs no check, since its packet is the boundary itself.
  for (uint16_t n = a; n != b; ++n) {
    bool present = false;
    for (msgb* m = p; m != nullptr; m = next(q, m)) {
      if (seq_of(m) == n) {
        present = true;
        // The search for the next number resumes here; after a miss p stays put, because the
        // packet after the gap is still to be matched.
        p = m;
        break;
      }
      if (m == to) break;
    }
    if (!present) {
      if (g_missing_count >= VIDEO_MISSING_LIST_MAX) break;
      g_missing[g_missing_count++] = n;
    }
  }
  bool flushed = false;
  if (g_missing_count >= VIDEO_MISSING_GIVE_UP) {
    rtpsess_video_flush(s);
    flushed = true;
  }
  // Loss in a key frame adds half the missing count to the score, so 6 missing packets add 3.
  ms_video_loss_score.fetch_add(g_missing_count >> (g_is_key ? 1 : 5));
  // The 16-bit difference gives the true span across a wrap: from 65530 to 5 it is 11.
  if (static_cast<uint16_t>(b - a) > VIDEO_MAX_FRAME_SPAN) {
    if (!flushed) rtpsess_video_flush(s);
    flushed = true;
  }
  if (flushed) {
    int64_t sec = rtp_now_seconds();
    // At most one request per second leaves here. A flush in the second right after the last
    // request escalates to 230: with the last request in second 100, a flush in 101 sends 230,
    // while one in 103 sends 220 again.
    if (sec > g_keyframe_request_time) {
      g_keyframe_request_repeat = (sec == g_keyframe_request_time + 1) ? g_keyframe_request_repeat + 1 : 0;
      feedback(s, g_keyframe_request_repeat >= 1 ? 230 : 220);
      g_keyframe_request_time = sec;
    }
  } else if (g_missing_count >= 1 && g_missing_count < VIDEO_MISSING_GIVE_UP && !request_ends_at(s, b)) {
    add_request(s, a, b);
    uint8_t list[2 * VIDEO_MISSING_LIST_MAX];
    for (int i = 0; i < g_missing_count; ++i) {
      // Numbers travel high byte first, as serve_retransmissions reads them: 0x1234 becomes 0x12,
      // 0x34.
      list[2 * i] = static_cast<uint8_t>(g_missing[i] >> 8);
      list[2 * i + 1] = static_cast<uint8_t>(g_missing[i]);
    }
    feedback(s, 221, list, 2 * g_missing_count);
  }
  return flushed;
}

// Looks only at the head of the queue and returns it unlinked, for the caller to own, or nullptr
// when nothing can go out in this call.
msgb* release(rtp_session* s) {
  _queue* q = &s->recv_queue;
  msgb* h = first(q);
  if (h == nullptr) return nullptr;
  uint16_t n = seq_of(h);
  uint16_t ld = last_delivered();
  if (n == static_cast<uint16_t>(ld + 1)) {
    set_last(n);
    // The request for a frame ends at its last packet, so it is settled once that marker packet is
    // reached in order.
    if (marker_of(h)) rtpsess_video_request_done(s, n);
    // After a skipped number the chain is broken, and only a NAL type of 6 or above may start it
    // again; lower types depend on what was lost.
    if (is_high(first_byte_of(h)) || n == g_chain_seq || n == static_cast<uint16_t>(g_chain_seq + 1)) {
      g_chain_seq = n;
      msgb_queue_remove(q, h);
      return h;
    }
    feedback(s, 220);
    if (q->q_mcount >= 2) {
      // The head has a low NAL type here, so at least one packet goes. drop_head moves the last
      // numbers along, which leaves the parameter set as the next expected packet if no number is
      // missing before it.
      while (msgb* m = first(q)) {
        if (is_sps(m)) break;
        drop_head(q);
      }
      forget_boundaries();
    }
    return nullptr;
  }
  if (n == ld) {
    msgb_queue_remove(q, h);
    set_last(n);
    return h;
  }
  // There is a gap before the head: e is the first number still awaited.
  uint16_t e = static_cast<uint16_t>(ld + 1);
  _queue* rl = &s->request_lists[0];
  for (msgb* r = first(rl); r != nullptr; r = next(rl, r)) {
    if (!request_of(r)->req_active || !covers(request_of(r), e)) continue;
    // While the request is younger than the limit, the function returns nullptr with the last
    // numbers unchanged, so the gap stays open for the retransmitted packet.
    if (rtp_now_ms() - static_cast<int64_t>(request_of(r)->req_time_ms) > VIDEO_REQUEST_WAIT_MS) {
      msgb_queue_remove(rl, r);
      msgb_free(r);
      forget_boundaries();
      feedback(s, 220);
      if (q->q_mcount >= 2) {
        drop_head(q);
        int freed = 1;
        while (msgb* m = first(q)) {
          // At least four packets go, even if a parameter set comes sooner, and then the queue is
          // cut to the next one or to empty.
          if (freed >= 4 && is_sps(m)) break;
          drop_head(q);
          ++freed;
        }
      }
    }
    // Must stay inside the loop: r may have been freed above, so it cannot be used to step on.
    return nullptr;
  }
  // No request covers the gap, so one number is given up per call: with 10 delivered and 13 at the
  // head, two calls step to 11 and 12 and the third considers 13.
  set_last(e);
  int64_t sec = rtp_now_seconds();
  if (sec > g_keyframe_request_time) {
    feedback(s, 220);
    g_keyframe_request_time = sec;
  }
  return nullptr;
}

// Compares the sender with the session's remote address; without an address to compare, or for
// ICE, the feedback is accepted. The port counts only for the RTP socket, so other kinds need just
// the same host.
bool origin_allowed(rtp_session* s, const rtp_feedback_origin* o) {
  if (o == nullptr || o->kind == RTP_ORIGIN_ICE || o->from == nullptr) return true;
  const struct sockaddr* f = o->from;
  const struct sockaddr_storage& r = s->remote_addr;
  if (s->remote_addr_len == 0 || f->sa_family != r.ss_family) return false;
  bool port = o->kind == RTP_ORIGIN_RTP_SOCKET;
  if (f->sa_family == AF_INET) {
    auto* a = reinterpret_cast<const sockaddr_in*>(f);
    auto* b = reinterpret_cast<const sockaddr_in*>(&r);
    return a->sin_addr.s_addr == b->sin_addr.s_addr && (!port || a->sin_port == b->sin_port);
  }
  if (f->sa_family == AF_INET6) {
    auto* a = reinterpret_cast<const sockaddr_in6*>(f);
    auto* b = reinterpret_cast<const sockaddr_in6*>(&r);
    return memcmp(&a->sin6_addr, &b->sin6_addr, sizeof(in6_addr)) == 0 && (!port || a->sin6_port == b->sin6_port);
  }
  return false;
}

// Serves a 221 list from the send history through the paced sender, within the budget.
void serve_retransmissions(rtp_session* s, const uint8_t* list, int count) {
  void* sender = call_video_sender(s->call, 2);
  rtp_video_enqueue_fn enqueue = rtp_get_video_enqueue();
  int64_t sec = rtp_now_seconds();
  int64_t prev = s->rtx_budget_second.load();
  // The exchange lets only one thread open a new second, so a concurrent caller does not clear the
  // count twice.
  if (sec != prev && s->rtx_budget_second.compare_exchange_strong(prev, sec)) s->rtx_budget_used.store(0);
  for (int i = 0; i < count; ++i) {
    uint16_t seq = static_cast<uint16_t>((list[2 * i] << 8) | list[2 * i + 1]);
    msgb* m = rtpsess_video_history_find(s, seq);
    if (m == nullptr) continue;
    if (sender != nullptr && enqueue != nullptr) {
      if (s->rtx_budget_used.fetch_add(1) >= VIDEO_RTX_BUDGET_PER_S) {
        s->feedback_dropped.fetch_add(1);
      } else {
        enqueue(sender, s, m, 2);
      }
    }
    // The reference obtained from the history is released here on each path, whether the packet
    // was queued, over budget or had no sender.
    msgb_free(m);
  }
}

msgb* dequeue_seam(rtp_session* s, uint32_t) { return rtpsess_video_dequeue(s); }

}  // namespace

void rtpsess_video_state_reset() {
  // 0xFFFF stands for nothing taken yet; the first dequeue with enough packets replaces it.
  video_last_taken.store(0xFFFF);
  video_last_delivered.store(0xFFFF);
  forget_boundaries();
  g_start_high = false;
  g_is_key = false;
  g_missing_count = 0;
  g_keyframe_request_time = 0;
  g_keyframe_request_repeat = 0;
  g_chain_seq = 0;
  g_seq_synced.store(false);
  video_queue_length.store(0);
}

bool rtpsess_video_seq_synced() { return g_seq_synced.load() || video_last_taken.load() != 0xFFFF; }

// Needs at least two packets, so a lone packet stays queued until another arrives. Returns one
// packet or nullptr; a nullptr does not mean the queue is empty.
msgb* rtpsess_video_dequeue(rtp_session* s) {
  _queue* q = &s->recv_queue;
  if (q->q_mcount < 2) return nullptr;
  if (q->q_mcount > VIDEO_QUEUE_FLUSH_ABOVE) {
    feedback(s, 220);
    rtpsess_video_flush(s);
    return nullptr;
  }
  video_queue_length.store(q->q_mcount);
  // Sets the last numbers to just before the head: a stream starting at 5000 gets 4999, so release
  // sees 5000 as next. This must precede the read of the last taken number below, or the head
  // could be judged stale.
  if (!g_seq_synced.exchange(true) && last_delivered() == 0xFFFF && video_last_taken.load() == 0xFFFF)
    set_last(static_cast<uint16_t>(seq_of(first(q)) - 1));
  uint16_t taken = static_cast<uint16_t>(video_last_taken.load());
  for (msgb* m = first(q); m != nullptr; m = next(q, m)) {
    if (!rtp_seq_older(taken, seq_of(m))) {
      msgb_free_chain(msgb_queue_get(q));
      break;
    }
  }
  msgb* start = first(q);
  if (g_start.set && g_end.set) {
    for (msgb* m = first(q); m != nullptr; m = next(q, m)) {
      if (seq_of(m) == g_start.seq) {
        start = m;
        break;
      }
    }
  }
  bool start_in_scan = false;
  msgb* start_pkt = nullptr;
  int scanned = 0;
  for (msgb* p = start; p != nullptr && scanned < VIDEO_SCAN_MAX; p = next(q, p), ++scanned) {
    bool bnd = is_boundary(p);
    if (bnd && !start_in_scan) {
      g_start = boundary_of(p);
      g_start_high = is_high(g_start.first_byte);
      start_in_scan = true;
      start_pkt = p;
    }
    // Only a boundary later than the start closes a frame. With markers at 10 and 14, the check
    // covers 10 to 13 and finds a missing 12.
    if (bnd && g_start.set && seq_of(p) != g_start.seq && rtp_seq_older(g_start.seq, seq_of(p))) {
      g_end = boundary_of(p);
      g_is_key = g_start_high && is_keyish(g_end.first_byte);
    }
    if (g_start.set && g_end.set) {
      if (start_pkt == nullptr) start_pkt = start;
      // A flush has freed the packets p and start_pkt point to, so the scan must end here.
      if (check_frame(s, start_pkt, p) || !g_start.set || !g_end.set) {
        forget_boundaries();
        return nullptr;
      }
      // The end of one frame serves as the start of the next, so consecutive frames are checked
      // without a gap between them.
      g_start = g_end;
      g_start_high = is_high(g_start.first_byte);
      g_end.set = false;
      start_pkt = p;
    }
  }
  return release(s);
}

// Empties the queue through drop_head, so the last numbers end at the last packet dropped and the
// stream continues from there. Pending requests go too, as their frames are abandoned.
void rtpsess_video_flush(rtp_session* s) {
  forget_boundaries();
  while (!msgb_queue_empty(&s->recv_queue)) drop_head(&s->recv_queue);
  msgb_queue_flush(&s->request_lists[0]);
}

int rtpsess_video_request_count(rtp_session* s) { return s->request_lists[0].q_mcount; }

// Returns 1 when a request ending at n was removed. Otherwise it removes at most one request whose
// end lies more than 2000 away from n, such as 1000 against 3500, and returns 0. A list of more
// than 30 first loses its head.
int rtpsess_video_request_done(rtp_session* s, uint16_t n) {
  _queue* rl = &s->request_lists[0];
  if (rl->q_mcount > 30) msgb_free(msgb_queue_get(rl));
  for (msgb* r = first(rl); r != nullptr; r = next(rl, r)) {
    if (request_of(r)->req_end == n) {
      msgb_queue_remove(rl, r);
      msgb_free(r);
      return 1;
    }
  }
  for (msgb* r = first(rl); r != nullptr; r = next(rl, r)) {
    if (std::abs(static_cast<int>(request_of(r)->req_end) - static_cast<int>(n)) > 2000) {
      msgb_queue_remove(rl, r);
      msgb_free(r);
      break;
    }
  }
  return 0;
}

// The RTP form carries a sequence number, so a duplicate has the same code and number. The other
// form has none: a repeat of the same code within two seconds counts instead, except for 221,
// whose lists may differ.
int rtpsess_feedback_seen(rtp_session* s, uint32_t code, uint32_t seq, bool rtp_form) {
  if (s->feedback_history.buffer == nullptr) return 0;
  int dup = 0;
  int64_t now = rtp_now_seconds();
  pthread_mutex_lock(&s->feedback_lock);
  const video_feedback_record* last = nullptr;
  int count = loop_queue_count(&s->feedback_history);
  for (int i = 0; i < count; ++i) {
    video_feedback_record* r = nullptr;
    if (!loop_queue_peek_at(&s->feedback_history, &r, static_cast<uint32_t>(i)) || r == nullptr) continue;
    if (r->code != code) continue;
    if (rtp_form && r->seq == seq) dup = 1;
    last = r;
  }
  // A record from second 100 makes second 101 a duplicate and second 102 new. The lock is still
  // held because last points into a record that rtpsess_feedback_record may free.
  if (!rtp_form && code != 221 && last != nullptr && now - static_cast<int64_t>(last->time_s) < 2) dup = 1;
  pthread_mutex_unlock(&s->feedback_lock);
  return dup;
}

void rtpsess_feedback_record(rtp_session* s, const video_feedback_record& rec) {
  if (s->feedback_history.buffer == nullptr) return;
  auto* r = static_cast<video_feedback_record*>(rtp_mem_alloc(sizeof(video_feedback_record)));
  if (r == nullptr) return;
  *r = rec;
  pthread_mutex_lock(&s->feedback_lock);
  // The history holds pointers to allocated records, so the oldest must be popped and freed before
  // the new one is pushed.
  if (loop_queue_is_full(&s->feedback_history)) {
    video_feedback_record* old = nullptr;
    if (loop_queue_pop(&s->feedback_history, &old) && old != nullptr) rtp_mem_free(old);
  }
  loop_queue_push(&s->feedback_history, &r);
  pthread_mutex_unlock(&s->feedback_lock);
}

// Returns 0 and leaves the stored rectangle alone unless the session's call has a video session.
int rtpsess_set_crop_request(rtp_session* s, int x, int y, int width, int height) {
  const rtp_call_ops* ops = rtp_get_call_ops();
  if (s == nullptr || s->call == nullptr || ops == nullptr || ops->video_session(s->call) == nullptr) return 0;
  ms_video_crop_request.x.store(x);
  ms_video_crop_request.y.store(y);
  ms_video_crop_request.width.store(width);
  ms_video_crop_request.height.store(height);
  return 1;
}

void rtpsess_handle_feedback(rtp_session* s, const uint8_t* data, int len, bool rtp_form, const rtp_feedback_origin* origin) {
  if (s == nullptr || data == nullptr) return;
  if (!origin_allowed(s, origin)) {
    s->feedback_dropped.fetch_add(1);
    return;
  }
  int hdr = rtp_form ? RTP_FIXED_HEADER_SIZE : 4;
  if (len < hdr) {
    s->feedback_dropped.fetch_add(1);
    return;
  }
  uint32_t code = 0;
  uint32_t seq = 0;
  if (rtp_form) {
    // The mask strips the marker bit, leaving the payload type, which is mapped to the codes used
    // by the other form.
    switch (data[1] & 0x7F) {
      case 90: code = 221; break;
      case 91: code = 220; break;
      case 92: code = 230; break;
      default: return;  // 97 and anything else: not feedback
    }
    seq = static_cast<uint32_t>((data[2] << 8) | data[3]);
  } else {
    code = data[1];
  }
  // Comes before any action, so that a repeated packet neither triggers a second retransmission
  // nor restarts its own time window.
  if (rtpsess_feedback_seen(s, code, seq, rtp_form)) return;
  int payload = len - hdr;
  switch (code) {
    case 220:
      if (payload == 0) ms_video_keyframe_request.store(1);
      break;
    case 221: {
      int size = rtp_form ? payload : ((data[2] << 8) | data[3]);
      // The length must match exactly and is limited to 50 bytes, which is 25 sequence numbers.
      if (len == hdr + size && size <= 50) serve_retransmissions(s, data + hdr, size / 2);
      payload = size;
      break;
    }
    case 230:
      if (payload == 0) {
        ms_video_keyframe_request.store(1);
        // Unlike 220, this code also raises the send hold flag.
        ms_video_send_hold.store(1);
      }
      break;
    case 240:
      if (len < 12) {
        s->feedback_dropped.fetch_add(1);
        return;
      }
      // Four 16-bit values, high byte first, follow the 4-byte header: 0x02, 0x80 gives 640. The
      // RTP form cannot reach this case, since its types map only to 220, 221 and 230.
      rtpsess_set_crop_request(s, (data[4] << 8) | data[5], (data[6] << 8) | data[7], (data[8] << 8) | data[9],
                               (data[10] << 8) | data[11]);
      break;
    default:
      // Unknown codes return before the history, so they cannot push known records out of it.
      return;
  }
  rtpsess_feedback_record(s, video_feedback_record{code, static_cast<uint8_t>(payload), static_cast<uint32_t>(rtp_now_seconds()), seq});
}

void rtp_video_layers_install() {
  rtp_set_video_dequeue(&dequeue_seam);
  rtp_set_video_feedback_handler(&rtpsess_handle_feedback);
}

void rtp_video_layers_uninstall() {
  rtp_set_video_dequeue(nullptr);
  rtp_set_video_feedback_handler(nullptr);
}
