// The RTP bridge filters: MSRtpSend turns encoded frames into RTP packets on the media clock
// and sends RFC 2833 events; MSRtpRecv hands the session's due packets to the decoder, with a
// key-frame gate for H.264.
#include "kwvoip/media/ms_filters.h"

#include <strings.h>

#include <cstdlib>
#include <cstring>

#include "kwvoip/media/ms_ticker.h"
#include "kwvoip/rtp/rtcp.h"
#include "kwvoip/rtp/payload.h"
#include "kwvoip/rtp/rtp_log.h"
#include "kwvoip/rtp/rtp_session.h"

namespace {

// ---------------------------------------------------------------- MSRtpSend

struct SendData {
  rtp_session* session;
  // Added to a frame's own timestamp to get the RTP timestamp; send_timestamp sets it again when
  // the two clocks part.
  uint32_t ts_offset;
  uint32_t last_ts;
  uint32_t dtmf_end;
  int rate;
  // The digit asked for, 0 when none. It waits here while sending_dtmf is 0 and stays until the
  // event ends.
  char dtmf;
  uint8_t dtmf_start;
  // In timestamp units, not milliseconds: 800 at 8000 Hz lasts 100 ms.
  int dtmf_duration;
  uint8_t relay_session_id[64];
  int relay_session_id_size;
  uint8_t sending_dtmf;
  uint8_t mute;
  uint32_t last_clock_time;
  uint32_t last_rsid_time;
};

void send_init(MSFilter* f) {
  auto* d = new SendData{};
  d->rate = 8000;
  d->dtmf_duration = 800;
  d->last_clock_time = 0xFFFFFFFFu;
  f->data = d;
}

void send_uninit(MSFilter* f) { delete static_cast<SendData*>(f->data); }

// Sends an RTCP APP packet on the session.
int send_rtcp_app(rtp_session* s, uint8_t subtype, const char* name, const uint8_t* data, int len) {
  return s != nullptr ? rtpsess_send_app(s, subtype, name, data, len) : -1;
}

// Maps a frame's timestamp t onto the ticker's clock. At 8000 Hz a first frame with t = 160 at
// 1000 ms gives now = 8000 and an offset of 7840, so it returns 8000; the next, t = 320 at 1020
// ms, keeps the offset and returns 8160.
uint32_t send_timestamp(SendData* d, uint64_t ticker_time, uint32_t t) {
  const uint64_t rate = static_cast<uint64_t>(d->rate);
  uint32_t now = static_cast<uint32_t>(ticker_time * rate / 1000);
  auto clock_ms = static_cast<uint32_t>(ticker_time);
  if (d->last_clock_time == 0xFFFFFFFFu) {
    d->ts_offset = now - t;
  } else {
    // The signed 32-bit cast keeps the step right when timestamps wrap past zero.
    int64_t ts_diff = static_cast<int32_t>(t - d->last_ts);
    int64_t clock_diff = static_cast<int64_t>(static_cast<uint64_t>(static_cast<uint32_t>(clock_ms - d->last_clock_time)) * rate / 1000);
    int64_t gap = ts_diff - clock_diff;
    if (gap < 0) gap = -gap;
    // More than 200 ms of disagreement counts as a jump. If t moves by 160 while 1000 ms pass at
    // 8000 Hz, the gap is 7840 against a limit of 1600, and a fresh offset lets the RTP time show
    // the pause.
    if (gap > static_cast<int64_t>(rate / 5)) d->ts_offset = now - t;
  }
  d->last_clock_time = clock_ms;
  d->last_ts = t;
  return t + d->ts_offset;
}

// Gives the RFC 2833 event code: '5' is 5, '#' is 11, 'b' is 13, '!' (flash) is 16, and -1 stands
// for a character with no code.
int dtmf_code(char digit) {
  if (digit >= '0' && digit <= '9') return digit - '0';
  if (digit == '*') return 10;
  if (digit == '#') return 11;
  if (digit >= 'A' && digit <= 'D') return 12 + (digit - 'A');
  if (digit >= 'a' && digit <= 'd') return 12 + (digit - 'a');
  if (digit == '!') return 16;
  return -1;
}

// Sends the event packet for the frame at timestamp c. All packets of one event carry its start as
// timestamp while the duration grows: with a start of 8000 and a duration of 800, the frame at
// 8160 reports 160 and the one at 8800 reports 800 with the end bit.
void send_dtmf_packets(SendData* d, uint32_t c) {
  rtp_session* s = d->session;
  int code = dtmf_code(d->dtmf);
  if (code < 0) return;
  if (s->send_event_pt < 0) rtpsess_find_telephone_event_pts(s);
  if (s->send_event_pt < 0) return;
  uint32_t start = d->dtmf_end - static_cast<uint32_t>(d->dtmf_duration);
  msgb* p = telephone_event_packet_new(s, d->dtmf_start);
  if (p == nullptr) return;
  bool end = static_cast<int32_t>(c - d->dtmf_end) >= 0;
  telephone_event_append(s, p, code, end ? 1 : 0, 10, static_cast<int>(static_cast<uint16_t>(c - start)));
  if (end) {
    // The end packet goes three times with one sequence number.
    for (int i = 0; i < 2; ++i) {
      rtpsess_send_packet(s, msgb_copy_chain(p), start);
      s->send_seq--;
    }
  }
  rtpsess_send_packet(s, p, start);
}

void send_process(MSFilter* f) {
  auto* d = static_cast<SendData*>(f->data);
  if (d->session == nullptr) {
    ms_queue_flush(f->inputs[0]);
    return;
  }
  const uint64_t now_ms = f->ticker != nullptr ? f->ticker->time : 0;
  if (d->relay_session_id_size > 0 && (d->last_rsid_time == 0 || now_ms - d->last_rsid_time > 5000)) {
    send_rtcp_app(d->session, 0, "RSID", d->relay_session_id, d->relay_session_id_size);
    d->last_rsid_time = static_cast<uint32_t>(now_ms);
  }
  while (msgb* m = ms_queue_get(f->inputs[0])) {
    // Runs for muted frames and those replaced by an event too, so that last_ts and
    // last_clock_time keep up and no false jump is seen afterwards.
    uint32_t ts = send_timestamp(d, now_ms, m->b_meta1);
    std::unique_lock<std::mutex> lk(f->lock);
    if (d->sending_dtmf) {
      rtp_debug("skipping..");
      send_dtmf_packets(d, ts);
      d->dtmf_start = 0;
      // The same test as in send_dtmf_packets, so this was the event's last frame. It falls
      // through and is sent as voice unless muted.
      if (static_cast<int32_t>(ts - d->dtmf_end) >= 0) {
        d->sending_dtmf = 0;
        d->dtmf = 0;
      } else {
        msgb_free_chain(m);
        continue;
      }
    }
    if (!d->mute) {
      msgb* packet = rtpsess_make_packet(d->session, RTP_FIXED_HEADER_SIZE, nullptr, 0);
      rtp_header* h = rtp_get_header(packet);
      // b_meta2 holds the marker in bit 0 and the payload type from bit 3, as stamp_and_put writes
      // it. 0x301 gives type 96 and marker 1, so mpt becomes 0xE0; type 0 keeps what the session
      // put in the header.
      int pt = static_cast<int>((m->b_meta2 >> 3) & 0x7F);
      if (pt > 0) h->mpt = static_cast<uint8_t>((h->mpt & 0x80) | pt);
      h->mpt = static_cast<uint8_t>((h->mpt & 0x7F) | ((m->b_meta2 & 1u) << 7));
      packet->b_cont = m;
      rtpsess_send_packet(d->session, packet, ts);
    } else {
      msgb_free_chain(m);
    }
    // A waiting digit starts after the current frame: its first event packet goes out with the
    // next frame but is stamped with this one's ts.
    if (d->dtmf != 0 && !d->sending_dtmf) {
      rtp_debug("prepare to send RFC2833 dtmf.");
      d->dtmf_end = ts + static_cast<uint32_t>(d->dtmf_duration);
      d->sending_dtmf = 1;
      d->dtmf_start = 1;
    }
  }
}

// Keeps a borrowed pointer, which send_uninit doesn't free. The rate stays as it was when the
// profile has no entry for the payload type.
int send_set_session(MSFilter* f, void* arg) {
  auto* d = static_cast<SendData*>(f->data);
  auto* s = static_cast<rtp_session*>(arg);
  d->session = s;
  if (s != nullptr) {
    const payload_desc* pd = payload_profile_get(s->send_profile, s->send_pt);
    if (pd != nullptr) d->rate = pd->clock_rate;
  }
  return 0;
}

int send_dtmf(MSFilter* f, void* arg) {
  auto* d = static_cast<SendData*>(f->data);
  std::lock_guard<std::mutex> g(f->lock);
  // A digit is refused while an event runs; before it starts, a second call replaces the waiting
  // digit.
  if (d->sending_dtmf) return -1;
  d->dtmf = *static_cast<const char*>(arg);
  return 0;
}

int send_set_dtmf_duration(MSFilter* f, void* arg) {
  static_cast<SendData*>(f->data)->dtmf_duration = *static_cast<int*>(arg);
  return 0;
}

// Stops voice only: DTMF events still go out, since send_process handles them before it looks at
// mute.
int send_mute(MSFilter* f, void*) {
  std::lock_guard<std::mutex> g(f->lock);
  static_cast<SendData*>(f->data)->mute = 1;
  return 0;
}

int send_unmute(MSFilter* f, void*) {
  std::lock_guard<std::mutex> g(f->lock);
  static_cast<SendData*>(f->data)->mute = 0;
  return 0;
}

int send_set_relay_session_id(MSFilter* f, void* arg) {
  auto* d = static_cast<SendData*>(f->data);
  const char* text = static_cast<const char*>(arg);
  if (text == nullptr) return -1;
  d->relay_session_id_size =
      static_cast<int>(b64_decode_buffer(text, strlen(text), d->relay_session_id, sizeof(d->relay_session_id)));
  return 0;
}

int send_get_rate(MSFilter* f, void* arg) {
  auto* d = static_cast<SendData*>(f->data);
  if (d->session == nullptr) return -1;
  int rate = 0;
  const payload_desc* pd = payload_profile_get(d->session->send_profile, d->session->send_pt);
  if (pd == nullptr) return -1;
  // G.722 is sampled at 16000 Hz but its RTP clock runs at 8000, so the clock rate can't serve as
  // the audio rate.
  rate = pd->mime_type != nullptr && strcasecmp(pd->mime_type, "G722") == 0 ? 16000 : pd->clock_rate;
  *static_cast<int*>(arg) = rate;
  return 0;
}

MSFilterMethod send_methods[] = {
    {MS_RTP_SEND_SET_SESSION, send_set_session},
    {MS_RTP_SEND_SEND_DTMF, send_dtmf},
    {MS_RTP_SEND_SET_DTMF_DURATION, send_set_dtmf_duration},
    {MS_RTP_SEND_MUTE_MIC, send_mute},
    {MS_RTP_SEND_UNMUTE_MIC, send_unmute},
    {MS_RTP_SEND_SET_RELAY_SESSION_ID, send_set_relay_session_id},
    {MS_FILTER_GET_SAMPLE_RATE, send_get_rate},
    {0, nullptr},
};

// ---------------------------------------------------------------- MSRtpRecv

struct RecvData {
  rtp_session* session;
  int rate;
  int key_frame_seen;
  uint16_t key_frame_seq;
  int frame_packets;
  uint16_t frame_end_seq;
  uint16_t last_delivered_seq;
  int frame_complete;
  int frame_pending;
  _queue reorder;
  uint16_t last_seq;
  uint16_t prev_seq;
  // Our own: frames dropped because the reorder queue reached its cap.
  uint32_t dropped_frames;
};

void recv_init(MSFilter* f) {
  auto* d = new RecvData{};
  d->rate = 8000;
  d->last_delivered_seq = 0xfffa;
  d->prev_seq = 0xffff;
  msgb_queue_init(&d->reorder);
  f->data = d;
}

void recv_uninit(MSFilter* f) {
  auto* d = static_cast<RecvData*>(f->data);
  msgb_queue_flush(&d->reorder);
  delete d;
}

void recv_preprocess(MSFilter* f) {
  auto* d = static_cast<RecvData*>(f->data);
  if (d->session == nullptr) return;
  const payload_desc* pd = payload_profile_get(d->session->recv_profile, d->session->recv_pt);
  if (pd != nullptr && pd->type != PAYLOAD_VIDEO) rtpsess_drain_sockets(d->session);
}

// Fixed header plus 4 bytes per contributing source, so two sources give 20. The result never
// exceeds the length, so b_rptr can be moved by it.
int header_len(msgb* m) {
  int len = msgb_len(m);
  if (len < RTP_FIXED_HEADER_SIZE) return len;
  int h = RTP_FIXED_HEADER_SIZE + 4 * rtp_header_cc(rtp_get_header(m));
  return h > len ? len : h;
}

// The low five bits of the first payload byte: 0x67 gives 7. An empty payload gives 0.
int nal_type(msgb* m) {
  int h = header_len(m);
  if (msgb_len(m) <= h) return 0;
  return m->b_rptr[h] & 0x1F;
}

void count_delivered(RecvData* d) { d->session->counters.filter_delivered.fetch_add(1); }

// Inserts by sequence number from the newest end; false when a packet with that number waits.
bool reorder_insert(RecvData* d, msgb* p) {
  uint16_t seq = rtp_get_header(p)->seq_number;
  _queue* q = &d->reorder;
  for (msgb* it = msgb_queue_last(q); it != nullptr && !msgb_queue_is_end(q, it); it = it->b_prev) {
    uint16_t s = rtp_get_header(it)->seq_number;
    if (s == seq) return false;
    // p goes right behind the newest packet older than it: with 10, 11 and 14 waiting, 12 passes
    // 14 and lands after 11.
    if (rtp_seq_older(s, seq)) {
      msgb_queue_insert_before(q, it->b_next, p);
      return true;
    }
  }
  if (msgb* first = msgb_queue_first(q)) {
    msgb_queue_insert_before(q, first, p);
  } else {
    msgb_queue_put(q, p);
  }
  return true;
}

// Past the cap the oldest frame goes: packets up to and including its marker packet.
void reorder_cap(RecvData* d) {
  _queue* q = &d->reorder;
  if (q->q_mcount <= MS_RTP_RECV_REORDER_CAP) return;
  d->dropped_frames++;
  while (msgb* m = msgb_queue_get(q)) {
    bool marker = msgb_len(m) >= RTP_FIXED_HEADER_SIZE && rtp_header_marker(rtp_get_header(m));
    msgb_free_chain(m);
    // Stops at a marker only once the queue is back within the cap, so more than one frame may go,
    // and without a marker the queue is emptied.
    if (marker && q->q_mcount <= MS_RTP_RECV_REORDER_CAP) break;
  }
}

void stamp_and_put(MSFilter* f, msgb* m, bool with_seq) {
  rtp_header* h = rtp_get_header(m);
  m->b_meta1 = h->timestamp;
  // Marker 1 and type 96 give 0x301; with sequence number 5 added it is 0x50301.
  m->b_meta2 = static_cast<uint32_t>(rtp_header_marker(h)) | (static_cast<uint32_t>(rtp_header_pt(h)) << 3);
  if (with_seq) m->b_meta2 |= static_cast<uint32_t>(h->seq_number) << 16;
  int hl = header_len(m);
  m->b_rptr += hl;
  ms_queue_put(f->outputs[0], m);
}

// The key-frame gate; false when reception stops for this tick.
bool h264_gate(MSFilter* f, RecvData* d, msgb* p) {
  const uint16_t pseq = rtp_get_header(p)->seq_number;
  if (!reorder_insert(d, p)) {
    msgb_free_chain(p);
    return false;
  }
  reorder_cap(d);  // may free p
  // The verdict is worked out anew from the whole queue for each packet; these fields carry
  // nothing over from the last call.
  d->key_frame_seen = 0;
  d->key_frame_seq = 0;
  d->frame_packets = 0;
  d->frame_end_seq = 0;
  d->frame_complete = 0;
  d->frame_pending = 0;
  _queue* q = &d->reorder;
  for (msgb* it = msgb_queue_first(q); it != nullptr && !msgb_queue_is_end(q, it); it = it->b_next) {
    int n = nal_type(it);
    rtp_header* h = rtp_get_header(it);
    // In H.264 over RTP, 7 and 8 are parameter sets, and types such as 24 and 28 are aggregates
    // and fragments. All of them count here, and key_frame_seq ends on the last one.
    if (n >= 6) {
      d->key_frame_seen = 1;
      d->frame_pending = 1;
      d->key_frame_seq = h->seq_number;
    }
    if (d->key_frame_seen && n > 1) d->frame_packets++;
    if (!rtp_seq_older(pseq, d->key_frame_seq) && rtp_header_marker(h) && d->key_frame_seen == 1) {
      d->frame_end_seq = pseq;
      d->frame_pending = 0;
      // Judges the frame by its span, with some slack for gaps. Types 7, 8, 5, 5 at 100 to 103,
      // the last with the marker, give key_frame_seq 101 and four packets: 103 - 101 = 2 is below
      // 4 + 3, so it is complete.
      d->frame_complete = static_cast<int>(d->frame_end_seq) - static_cast<int>(d->key_frame_seq) < d->frame_packets + 3;
    }
  }
  // The packets stay queued, and recv_process stops reading until the next tick.
  if (d->frame_pending) return false;
  if (d->key_frame_seen && !d->frame_complete) {
    while (msgb* m = msgb_queue_get(q)) {
      bool last = rtp_get_header(m)->seq_number == d->frame_end_seq;
      msgb_free_chain(m);
      if (last) break;
    }
    return true;
  }
  // Reached with a complete frame, or with no type of 6 or more in the queue, so plain slices go
  // straight through.
  while (msgb* m = msgb_queue_get(q)) {
    uint16_t seq = rtp_get_header(m)->seq_number;
    if (seq == d->last_delivered_seq) {
      msgb_free_chain(m);
      break;
    }
    stamp_and_put(f, m, false);
    d->last_delivered_seq = seq;
    count_delivered(d);
  }
  return true;
}

void recv_process(MSFilter* f) {
  auto* d = static_cast<RecvData*>(f->data);
  if (d->session == nullptr) return;
  const uint64_t now_ms = f->ticker != nullptr ? f->ticker->time : 0;
  // Ticker time in RTP clock units: 20 ms at 90000 Hz is 20 * 90 = 1800.
  auto ts = static_cast<uint32_t>(now_ms * static_cast<uint64_t>(d->rate / 1000));
  while (msgb* m = rtpsess_recv_packet(d->session, ts)) {
    if (msgb_len(m) < RTP_FIXED_HEADER_SIZE) msgb_pullup(m, -1);
    if (msgb_len(m) < RTP_FIXED_HEADER_SIZE) {
      msgb_free_chain(m);
      continue;
    }
    rtp_header* h = rtp_get_header(m);
    if (rtp_header_pt(h) == RTP_VIDEO_PAYLOAD_TYPE) {
      if (!h264_gate(f, d, m)) break;
    } else {
      d->last_seq = h->seq_number;
      // Only a repeat of the number just before is caught; packets that arrive out of order pass
      // on as they come.
      if (d->last_seq == d->prev_seq) {
        msgb_free_chain(m);
      } else {
        stamp_and_put(f, m, true);
        d->prev_seq = d->last_seq;
      }
      count_delivered(d);
    }
    // Clears the whole output once it is past the cap, so a slow reader loses media instead of
    // letting the queue grow.
    if (ms_queue_count(f->outputs[0]) > MS_RTP_RECV_OUTPUT_CAP) ms_queue_flush(f->outputs[0]);
  }
}

int recv_set_session(MSFilter* f, void* arg) {
  auto* d = static_cast<RecvData*>(f->data);
  auto* s = static_cast<rtp_session*>(arg);
  d->session = s;
  if (s != nullptr) {
    const payload_desc* pd = payload_profile_get(s->recv_profile, s->recv_pt);
    if (pd != nullptr) d->rate = pd->clock_rate;
  }
  return 0;
}

int recv_get_rate(MSFilter* f, void* arg) {
  auto* d = static_cast<RecvData*>(f->data);
  if (d->session == nullptr) return -1;
  const payload_desc* pd = payload_profile_get(d->session->recv_profile, d->session->recv_pt);
  if (pd == nullptr) return -1;
  *static_cast<int*>(arg) = pd->mime_type != nullptr && strcasecmp(pd->mime_type, "G722") == 0 ? 16000 : pd->clock_rate;
  return 0;
}

MSFilterMethod recv_methods[] = {
    {MS_RTP_RECV_SET_SESSION, recv_set_session},
    {MS_FILTER_GET_SAMPLE_RATE, recv_get_rate},
    {0, nullptr},
};

}  // namespace

// Counts overruns of the reorder cap, one per overrun; frames dropped as incomplete aren't
// included.
uint32_t ms_rtp_recv_dropped_frames(MSFilter* f) { return static_cast<RecvData*>(f->data)->dropped_frames; }

MSFilterDesc ms_rtp_send_desc = {MS_RTP_SEND_ID, "MSRtpSend", "RTP output filter", MS_FILTER_OTHER, nullptr, 1, 0,
                                 send_init, nullptr, send_process, nullptr, send_uninit, send_methods, 0};
MSFilterDesc ms_rtp_recv_desc = {MS_RTP_RECV_ID, "MSRtpRecv", "RTP input filter", MS_FILTER_OTHER, nullptr, 0, 1,
                                 recv_init, recv_preprocess, recv_process, nullptr, recv_uninit, recv_methods, 0};
