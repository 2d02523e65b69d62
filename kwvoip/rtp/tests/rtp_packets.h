// Test helpers: RTP datagrams built byte by byte, as a peer would put them on the wire.
#pragma once

#include <arpa/inet.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "kwvoip/rtp/msgb.h"

namespace rtptest {

// Fields are in host order and wire() swaps them; the defaults give 12 + 160 = 172 bytes.
struct Pkt {
  int pt = 0;
  uint16_t seq = 0;
  uint32_t ts = 0;
  uint32_t ssrc = 0x11223344;
  int payload = 160;
  bool marker = false;
  int cc = 0;
  uint8_t fill = 0xAB;
};

inline std::vector<uint8_t> wire(const Pkt& p) {
  // Everything starts as fill, so only the header and CSRC list need writing. Keep cc within
  // 0..15: the size uses it whole, the header only its low 4 bits.
  std::vector<uint8_t> b(12 + 4 * p.cc + p.payload, p.fill);
  b[0] = static_cast<uint8_t>(0x80 | (p.cc & 0x0F));
  b[1] = static_cast<uint8_t>((p.marker ? 0x80 : 0) | (p.pt & 0x7F));
  b[2] = static_cast<uint8_t>(p.seq >> 8);
  b[3] = static_cast<uint8_t>(p.seq);
  uint32_t ts = htonl(p.ts), ssrc = htonl(p.ssrc);
  memcpy(&b[4], &ts, 4);
  memcpy(&b[8], &ssrc, 4);
  for (int i = 0; i < p.cc; ++i) {
    uint32_t c = htonl(0x1000u + static_cast<uint32_t>(i));
    memcpy(&b[12 + 4 * i], &c, 4);
  }
  return b;
}

// The caller gets the msgb; an empty vector skips the copy, as its data() may be null.
inline msgb* block(const std::vector<uint8_t>& bytes) {
  msgb* m = msgb_alloc(static_cast<int>(bytes.size()), 0);
  if (!bytes.empty()) memcpy(m->b_wptr, bytes.data(), bytes.size());
  m->b_wptr += bytes.size();
  return m;
}

inline msgb* block(const Pkt& p) { return block(wire(p)); }

}  // namespace rtptest
