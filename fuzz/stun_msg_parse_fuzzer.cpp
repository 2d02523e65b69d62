// STUN datagrams from the network: every accepted message re-encodes into the usual 2048-byte
// buffer (with integrity and fingerprint when asked) and the result parses again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "kwvoip/rtp/stun.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static stun_msg msg;
  static stun_msg again;
  if (!stun_msg_parse(data, size, &msg)) return 0;
  stun_text password{};
  memcpy(password.value, "fuzz-password", 13);
  password.size = 13;
  uint8_t out[kStunMaxMessageSize];
  const size_t n = stun_msg_encode(&msg, out, sizeof(out), &password);
  if (n == 0 || n > sizeof(out)) abort();
  if (!stun_msg_parse(out, n, &again)) abort();
  if (again.header.msg_type != msg.header.msg_type ||
      memcmp(again.header.tr_id, msg.header.tr_id, 12) != 0 ||
      again.has_username != msg.has_username || again.has_fingerprint != msg.has_fingerprint) {
    abort();
  }
  return 0;
}
