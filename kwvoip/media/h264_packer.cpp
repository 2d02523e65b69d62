// RFC 3984 packing and unpacking.
#include "kwvoip/media/h264_packer.h"

#include <cstring>

#include "kwvoip/media/ms_devices.h"
#include "kwvoip/media/ms_video.h"

namespace {

constexpr uint8_t kStapA = 24;
constexpr uint8_t kFuA = 28;

// Both header helpers read the first byte, so callers must rule out empty messages first.
inline uint8_t nal_type(const msgb* m) { return m->b_rptr[0] & 0x1F; }
inline uint8_t nal_nri(const msgb* m) { return (m->b_rptr[0] >> 5) & 0x3; }

void send_packet(MSQueue* out, msgb* m, uint32_t ts, bool marker) {
  m->b_meta1 = ts;
  if (marker) m->b_meta2 |= 1u;
  ms_queue_put(out, m);
}

// A pending aggregate of more than one unit gets the STAP-A header and the first unit's size.
msgb* finish_aggregate(msgb* pending) {
  // A unit that found no partner goes out as a plain single NAL unit, without the STAP-A bytes.
  // The test relies on each unit being one block, so that b_cont is set only by aggregation.
  if (pending->b_cont == nullptr) return pending;
  msgb* hdr = msgb_alloc(3, 0);
  const int first = msgb_len(pending);
  hdr->b_wptr[0] = static_cast<uint8_t>((pending->b_rptr[0] & 0x60) | kStapA);
  hdr->b_wptr[1] = static_cast<uint8_t>(first >> 8);
  hdr->b_wptr[2] = static_cast<uint8_t>(first & 0xFF);
  hdr->b_wptr += 3;
  hdr->b_cont = pending;
  msgb_pullup(hdr, -1);
  return hdr;
}

// Takes ownership of the unit. With a limit of 100 a cut is 98 bytes, so a 250-byte unit is cut
// into 98, 98 and 54; the payloads are 99, 100 and 56 bytes, the first one shorter because the NAL
// header byte is not copied.
void fragment(H264Packer* p, msgb* nalu, MSQueue* out, uint32_t ts, bool marker) {
  const uint8_t type = nal_type(nalu);
  const uint8_t nri = nal_nri(nalu);
  // Every cut consumes at least one byte of the unit, whatever the limit.
  const int chunk = p->payload_limit - 2 > 1 ? p->payload_limit - 2 : 1;
  bool start = true;
  auto emit = [&](int cut, bool end) {
    // The first cut drops the unit's header byte: it travels in the FU header.
    const uint8_t* src = nalu->b_rptr + (start ? 1 : 0);
    const int n = start ? cut - 1 : cut;
    msgb* fu = msgb_alloc(n + 2, 0);
    fu->b_wptr[0] = static_cast<uint8_t>(nri << 5 | kFuA);
    fu->b_wptr[1] = static_cast<uint8_t>((start ? 0x80 : 0) | (end ? 0x40 : 0) | type);
    if (n > 0) memcpy(fu->b_wptr + 2, src, static_cast<size_t>(n));
    fu->b_wptr += n + 2;
    // Advances by the cut, not by n, so the first pass also steps over the header byte.
    nalu->b_rptr += cut;
    send_packet(out, fu, ts, end && marker);
    start = false;
  };
  while (msgb_len(nalu) > chunk) emit(chunk, false);
  emit(msgb_len(nalu), true);
  msgb_free(nalu);
}

void flush_queue(H264Packer* p, MSQueue* out) {
  while (msgb* m = ms_queue_get(&p->nalus)) ms_queue_put(out, m);
  // The byte count must follow the queue, or the size cap would count units already handed on.
  p->queued_size = 0;
}

void drop_fragment(H264Packer* p) {
  if (p->fragment != nullptr) msgb_free_chain(p->fragment);
  p->fragment = nullptr;
  p->fragment_size = 0;
}

void queue_nalu(H264Packer* p, msgb* m) {
  const int len = static_cast<int>(msgb_chain_size(m));
  // An access unit past the cap is damaged or hostile: it is dropped whole.
  if (p->queued_size + len > MS_VIDEO_MAX_UNIT_BYTES) {
    ms_queue_flush(&p->nalus);
    p->queued_size = 0;
    msgb_free_chain(m);
    return;
  }
  p->queued_size += len;
  ms_queue_put(&p->nalus, m);
}

}  // namespace

void h264_packer_init(H264Packer* p) {
  ms_queue_init(&p->nalus);
  p->fragment = nullptr;
  // The limit is read once here; a later change of the global setting does not reach this packer.
  p->payload_limit = ms_get_payload_max_size();
  p->last_ts = 0x943fea43;
  p->mode = 0;
  p->aggregation = 1;
  p->fragment_size = 0;
  p->queued_size = 0;
}

H264Packer* h264_packer_new() {
  auto* p = new H264Packer;
  h264_packer_init(p);
  return p;
}

void h264_packer_uninit(H264Packer* p) {
  ms_queue_flush(&p->nalus);
  drop_fragment(p);
  p->queued_size = 0;
}

// Only for packers from h264_packer_new, since it deletes the struct.
void h264_packer_destroy(H264Packer* p) {
  h264_packer_uninit(p);
  delete p;
}

// Packing only tests for zero; unpacking ignores the mode.
void h264_packer_set_mode(H264Packer* p, int mode) { p->mode = static_cast<uint8_t>(mode); }
void h264_packer_enable_aggregation(H264Packer* p, bool on) { p->aggregation = on ? 1 : 0; }

void h264_packer_pack(H264Packer* p, MSQueue* nalus, MSQueue* out, uint32_t ts) {
  // Mode 0 sends each unit as one packet whatever its size, with no aggregation or fragmentation.
  if (p->mode == 0) {
    while (msgb* m = ms_queue_get(nalus)) send_packet(out, m, ts, ms_queue_empty(nalus) != 0);
    return;
  }
  const int limit = p->payload_limit;
  msgb* pending = nullptr;
  int pending_size = 0;
  while (msgb* m = ms_queue_get(nalus)) {
    const bool last = ms_queue_empty(nalus) != 0;
    // One contiguous block per unit makes msgb_len the full size and leaves b_cont free for
    // chaining the aggregate.
    msgb_pullup(m, -1);
    const int size = msgb_len(m);
    if (size <= 0) {
      msgb_free(m);
      continue;
    }
    if (p->aggregation && pending != nullptr) {
      // The 2 is the size field the new unit needs. With a limit of 100, a 40-byte unit gives
      // pending_size 43; a 52-byte one then fits (95 < 98) and makes 97, while a 55-byte one does
      // not (98).
      if (pending_size + size < limit - 2) {
        msgb* sz = msgb_alloc(2, 0);
        sz->b_wptr[0] = static_cast<uint8_t>(size >> 8);
        sz->b_wptr[1] = static_cast<uint8_t>(size & 0xFF);
        sz->b_wptr += 2;
        msgb* tail = pending;
        while (tail->b_cont != nullptr) tail = tail->b_cont;
        tail->b_cont = sz;
        sz->b_cont = m;
        pending_size += size + 2;
        if (last) {
          send_packet(out, finish_aggregate(pending), ts, true);
          pending = nullptr;
        }
        continue;
      }
      // No marker, because the current unit still follows. That unit may then start an aggregate
      // of its own.
      send_packet(out, finish_aggregate(pending), ts, false);
      pending = nullptr;
    }
    if (p->aggregation && size < limit / 2) {
      pending = m;
      // Counts the STAP-A header byte and the first size field in advance, though they are only
      // written if a second unit joins.
      pending_size = size + 3;
      if (last) {
        send_packet(out, finish_aggregate(pending), ts, true);
        pending = nullptr;
      }
      continue;
    }
    if (size > limit) fragment(p, m, out, ts, last);
    else send_packet(out, m, ts, last);
  }
  // Reached with a pending unit only when the last queue entry was empty and skipped, so the
  // marker is set here instead.
  if (pending != nullptr) send_packet(out, finish_aggregate(pending), ts, true);
}

void h264_packer_unpack(H264Packer* p, msgb* m, MSQueue* out) {
  // Timestamp and marker are copied first, because the message may be freed or queued before they
  // are used.
  const uint32_t ts = m->b_meta1;
  const bool marker = (m->b_meta2 & 1u) != 0;
  if (ts != p->last_ts) {
    p->last_ts = ts;
    // A new timestamp without a preceding marker still closes the older access unit, unless a
    // fragment is open.
    if (p->fragment == nullptr) flush_queue(p, out);
  }
  if (m->b_cont != nullptr) msgb_pullup(m, -1);
  if (msgb_len(m) < 1) {
    msgb_free(m);
    // An empty payload can still end the access unit.
    if (marker) flush_queue(p, out);
    return;
  }
  const uint8_t type = nal_type(m);
  if (type == kStapA) {
    const uint8_t* q = m->b_rptr + 1;
    const uint8_t* end = m->b_wptr;
    while (end - q >= 2) {
      const int sz = (q[0] << 8) | q[1];
      q += 2;
      if (sz == 0 || sz > end - q) break;  // a size past the end drops the rest
      msgb* unit = msgb_alloc(sz, 0);
      memcpy(unit->b_wptr, q, static_cast<size_t>(sz));
      unit->b_wptr += sz;
      unit->b_meta1 = ts;
      queue_nalu(p, unit);
      q += sz;
    }
    msgb_free(m);
  } else if (type == kFuA) {
    if (msgb_len(m) < 2) {  // no FU header: nothing to rebuild
      msgb_free(m);
    } else {
      // Kept in a local because the message may be freed before the end bit is tested.
      const uint8_t h = m->b_rptr[1];
      if ((h & 0x80) != 0) {
        drop_fragment(p);
        // Rebuilds the NAL header over the FU header: top three bits from the indicator, type from
        // the FU header. Bytes 0x7C 0x85 give 0x65, and the unit then starts at that byte.
        m->b_rptr[1] = static_cast<uint8_t>((m->b_rptr[0] & 0xE0) | (h & 0x1F));
        m->b_rptr++;
        p->fragment = m;
        p->fragment_size = msgb_len(m);
      } else if (p->fragment != nullptr) {
        m->b_rptr += 2;
        p->fragment_size += msgb_len(m);
        if (p->fragment_size > MS_VIDEO_MAX_UNIT_BYTES) {
          msgb_free(m);
          // With the fragment gone, later pieces are freed until one with a start bit arrives.
          drop_fragment(p);
        } else {
          msgb* tail = p->fragment;
          while (tail->b_cont != nullptr) tail = tail->b_cont;
          tail->b_cont = m;
        }
      } else {
        msgb_free(m);
      }
      if ((h & 0x40) != 0 && p->fragment != nullptr) {
        msgb* unit = p->fragment;
        p->fragment = nullptr;
        p->fragment_size = 0;
        msgb_pullup(unit, -1);
        unit->b_meta1 = ts;
        queue_nalu(p, unit);
      }
    }
  } else {
    drop_fragment(p);
    // The marker belongs to the packet, not the unit; its value was saved above and triggers the
    // flush below.
    m->b_meta2 &= ~1u;
    queue_nalu(p, m);
  }
  if (marker) {
    p->last_ts = ts;
    flush_queue(p, out);
  }
}
