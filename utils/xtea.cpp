// XTEA with a configurable cycle count and the sign-copying shift the signalling peers use.
#include "utils/xtea.h"

namespace {

constexpr uint32_t kDelta = 0x9E3779B9u;

// Right shift by 5 that copies the sign bit, as the peers' signed arithmetic does.
inline uint32_t sar5(uint32_t x) { return uint32_t(int32_t(x) >> 5); }

inline uint32_t mix(uint32_t w) { return ((w << 4) ^ sar5(w)) + w; }

inline void encipherBlock(uint8_t* p, const uint32_t key[4]) {
  uint32_t v[2] = {xtea_load_le32(p), xtea_load_le32(p + 4)};
  xtea_encipher(kXteaChannelCycles, v, key);
  xtea_store_le32(p, v[0]);
  xtea_store_le32(p + 4, v[1]);
}

inline void decipherBlock(uint8_t* p, const uint32_t key[4]) {
  uint32_t v[2] = {xtea_load_le32(p), xtea_load_le32(p + 4)};
  xtea_decipher(kXteaChannelCycles, v, key);
  xtea_store_le32(p, v[0]);
  xtea_store_le32(p + 4, v[1]);
}

}  // namespace

void xtea_encipher(unsigned num_cycles, uint32_t v[2], const uint32_t key[4]) {
  uint32_t y = v[0], z = v[1], sum = 0;
  for (unsigned i = 0; i < num_cycles; ++i) {
    y += mix(z) ^ (sum + key[sum & 3]);
    sum += kDelta;
    z += mix(y) ^ (sum + key[(sum >> 11) & 3]);
  }
  v[0] = y;
  v[1] = z;
}

void xtea_decipher(unsigned num_cycles, uint32_t v[2], const uint32_t key[4]) {
  uint32_t y = v[0], z = v[1];
  uint32_t sum = kDelta * num_cycles;
  for (unsigned i = 0; i < num_cycles; ++i) {
    z -= mix(y) ^ (sum + key[(sum >> 11) & 3]);
    sum -= kDelta;
    y -= mix(z) ^ (sum + key[sum & 3]);
  }
  v[0] = y;
  v[1] = z;
}

void xtea_encrypt_buffer(uint8_t* buf, size_t len, const uint32_t key[4]) {
  for (size_t off = 0; off + 8 <= len; off += 8) encipherBlock(buf + off, key);
}

void xtea_decrypt_buffer(uint8_t* buf, size_t start, size_t end, const uint32_t key[4]) {
  for (size_t off = start; end >= 8 && off <= end - 8; off += 8) decipherBlock(buf + off, key);
}
