// RFC 2833 telephone events: payload lookup, outgoing event packets, the receive state machine.
#include <arpa/inet.h>

#include <cstring>

#include "kwvoip/rtp/rtp_port.h"
#include "kwvoip/rtp/rtp_session.h"

namespace {
// Builds outgoing telephone-event packets and turns received ones into notifications. On the
// receive side the session keeps a flattened copy of the current event packet in current_tev;
// later packets with the same timestamp are compared with it, so the end of an event is reported
// once although its packet is usually repeated. The send side creates a packet first and then
// appends event blocks to it, which requires the payload numbers looked up by
// rtpsess_find_telephone_event_pts.
constexpr int kEventBlock = 4;

struct tev_block {
  uint8_t event;
  uint8_t e_r_volume;  // E bit 7, R bit 6, volume 6 bits
  uint16_t duration;   // network order
};

// Payload of a host-order packet: behind the header and its CSRCs, clipped to the first block.
int event_payload(msgb* m, uint8_t** out) {
  int len = msgb_len(m);
  if (len < RTP_FIXED_HEADER_SIZE) return 0;
  // Each CSRC takes four bytes, so a count of 2 moves the payload 8 bytes further.
  int hdr = RTP_FIXED_HEADER_SIZE + 4 * rtp_header_cc(rtp_get_header(m));
  if (len < hdr) return 0;
  *out = m->b_rptr + hdr;
  return len - hdr;
}

void notify(rtp_session* s, uint8_t event) {
  session_signal_emit1(&s->signals[RTP_SIG_TELEPHONE_EVENT], event);
  // The queued event carries a duplicate of current_tev, so that copy must be up to date before
  // this is called.
  if (s->event_queues != nullptr && s->current_tev != nullptr) {
    rtp_event* ev = rtp_event_new(RTP_EVENT_TELEPHONE_EVENT);
    rtp_event_data* d = rtp_event_data_of(ev);
    d->packet = msgb_dup(s->current_tev);
    d->info = event;
    rtpsess_dispatch_event(s, ev);
  }
}

void replace_current(rtp_session* s, msgb* m) {
  if (s->current_tev != nullptr) msgb_free_chain(s->current_tev);
  s->current_tev = msgb_copy_chain(m);
  // Merged into one block because event_payload reads only the first.
  if (s->current_tev != nullptr && s->current_tev->b_cont != nullptr) msgb_pullup(s->current_tev, -1);
}

void notify_all_ended(rtp_session* s, uint8_t* payload, int n) {
  for (int i = 0; i < n; ++i) {
    const uint8_t* b = payload + i * kEventBlock;
    if (b[1] & 0x80) notify(s, b[0]);
  }
}
}  // namespace

int rtpsess_find_telephone_event_pts(rtp_session* s) {
  s->send_event_pt = payload_profile_find_number(s->send_profile, "telephone-event");
  s->recv_event_pt = payload_profile_find_number(s->recv_profile, "telephone-event");
  return s->send_event_pt;
}

msgb* telephone_event_packet_new(rtp_session* session, int start) {
  if (session->send_event_pt == -1) {
    rtp_assert_failed(__FILE__, __LINE__, "session->snd.telephone_events_pt!=-1");
    return nullptr;
  }
  msgb* m = msgb_alloc(RTP_FIXED_HEADER_SIZE + 4 * kEventBlock, 0);
  rtp_header* h = rtp_get_header(m);
  memset(h, 0, RTP_FIXED_HEADER_SIZE);
  // Version 2 with no padding, extension or CSRCs.
  h->vpxcc = 0x80;
  h->mpt = static_cast<uint8_t>(((start ? 1 : 0) << 7) | (session->send_event_pt & 0x7F));
  h->ssrc = session->send_ssrc;
  m->b_wptr += RTP_FIXED_HEADER_SIZE;
  return m;
}

int telephone_event_append(rtp_session* /*s*/, msgb* packet, int event, int end, int volume, int duration) {
  msgb* last = packet;
  while (last->b_cont != nullptr) last = last->b_cont;
  // The first buffer has room for four blocks; a fifth goes into a newly chained buffer.
  if (last->b_wptr + kEventBlock > last->b_datap->db_lim) {
    msgb* more = msgb_alloc(4 * kEventBlock, 0);
    if (more == nullptr) return -1;
    last->b_cont = more;
    last = more;
  }
  tev_block b;
  b.event = static_cast<uint8_t>(event);
  // With end 1 and volume 10 the byte is 0x8A.
  b.e_r_volume = static_cast<uint8_t>(((end & 1) << 7) | (volume & 0x3F));
  b.duration = htons(static_cast<uint16_t>(duration));
  memcpy(last->b_wptr, &b, kEventBlock);
  last->b_wptr += kEventBlock;
  return 0;
}

void rtpsess_check_telephone_events(rtp_session* s, msgb* m0) {
  msgb* m = m0;
  msgb* flat = nullptr;
  if (m->b_cont != nullptr) {
    // Flattening works on a copy, so the caller's chain stays as it was; the copy is freed at the
    // end.
    flat = msgb_copy_chain(m);
    msgb_pullup(flat, -1);
    m = flat;
  }
  uint8_t* payload = nullptr;
  int plen = event_payload(m, &payload);
  int n = plen / kEventBlock;
  rtp_header* h = rtp_get_header(m);
  // The marker starts a new event, even if the timestamp equals the stored one.
  if (plen >= 0 && msgb_len(m) >= RTP_FIXED_HEADER_SIZE && rtp_header_marker(h)) {
    replace_current(s, m);
    notify_all_ended(s, payload, n);
  } else if (s->current_tev != nullptr && msgb_len(m) >= RTP_FIXED_HEADER_SIZE &&
             rtp_get_header(s->current_tev)->timestamp == h->timestamp) {
    uint8_t* cur = nullptr;
    int cur_n = event_payload(s->current_tev, &cur) / kEventBlock;
    // Compares only blocks present in both packets.
    int k = n < cur_n ? n : cur_n;
    for (int i = 0; i < k; ++i) {
      uint8_t* nb = payload + i * kEventBlock;
      uint8_t* cb = cur + i * kEventBlock;
      if ((nb[1] & 0x80) && !(cb[1] & 0x80)) {
        // Setting the E bit in the stored copy keeps a repeated end packet from notifying again.
        // It comes before notify so that the queued duplicate shows the event as ended.
        cb[1] |= 0x80;
        notify(s, nb[0]);
      }
    }
  } else if (msgb_len(m) >= RTP_FIXED_HEADER_SIZE) {
    // A new timestamp without a marker, as when the first packet was lost, also starts an event.
    replace_current(s, m);
    notify_all_ended(s, payload, n);
  }
  if (flat != nullptr) msgb_free_chain(flat);
}
