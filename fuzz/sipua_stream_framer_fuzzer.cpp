// Feeds arbitrary bytes, cut at arbitrary points, through the framer of SIP over TCP and TLS the
// way a connection does (receive buffer bounded, unconsumed rest kept), and checks that every
// message handed on is the input at its place, in order, and that the buffer never passes its bound.
// Build as sipua_incoming_fuzzer (see there); seeds in fuzz/corpus/sipua_stream_framer_fuzzer.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "kwvoip/sipua/sipua_rtp_services.h"
#include "kwvoip/sipua/sipua_stream.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static bool quiet = [] {
    sipua_rtp_set_log_mask(0);
    return true;
  }();
  (void)quiet;
  if (size < 2) return 0;
  // The first two bytes seed the sizes of the pieces the bytes arrive in.
  uint32_t seed = (static_cast<uint32_t>(data[0]) << 8) | data[1];
  const char *input = reinterpret_cast<const char *>(data + 2);
  size_t len = size - 2;
  std::string buf;
  size_t fed = 0;
  size_t buf_start = 0;  // offset in the input of buf's first byte
  while (fed < len) {
    seed = seed * 1103515245u + 12345u;
    size_t piece = 1 + (seed >> 8) % 1500;
    size_t room = kSipuaStreamMaxMessage - buf.size();
    if (room == 0) abort();  // a full buffer must have been refused by the framer
    if (piece > room) piece = room;
    if (piece > len - fed) piece = len - fed;
    buf.append(input + fed, piece);
    fed += piece;
    std::vector<sipua_frame> frames;
    size_t consumed = 0;
    int r = sipua_stream_frame(buf.data(), buf.size(), "fuzz", 0, &frames, &consumed);
    if (consumed > buf.size()) abort();
    size_t last_end = 0;
    for (const sipua_frame &f : frames) {
      if (f.offset < last_end || f.offset + f.length > consumed || f.length > kSipuaStreamMaxMessage) abort();
      if (memcmp(buf.data() + f.offset, input + buf_start + f.offset, f.length) != 0) abort();
      last_end = f.offset + f.length;
    }
    if (r != SIPUA_FRAME_OK) return 0;  // the connection closes here
    buf.erase(0, consumed);
    buf_start += consumed;
  }
  return 0;
}
