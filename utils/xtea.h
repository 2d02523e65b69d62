// The 2-cycle XTEA block cipher of the signalling frame and of web-call links.
#pragma once

#include <cstddef>
#include <cstdint>

// The three fixed words of the cipher key. The frame's own key word is the third key word, so a
// full key is {k0, k1, keyWord, k3}. The values are deployment settings, never logged.
struct XteaKeyWords {
  uint32_t k0 = 0;
  uint32_t k1 = 0;
  uint32_t k3 = 0;
};

// Cycles the channel always runs per block.
inline constexpr unsigned kXteaChannelCycles = 2;

// Enciphers one block (v[0] = bytes 0..3, v[1] = bytes 4..7 as little-endian words) in place.
// The right shift by 5 is arithmetic (sign-copying): peers depend on it.
void xtea_encipher(unsigned num_cycles, uint32_t v[2], const uint32_t key[4]);
void xtea_decipher(unsigned num_cycles, uint32_t v[2], const uint32_t key[4]);

// Enciphers the whole 8-byte blocks of buf[0, len) in place with 2 cycles; a tail shorter than a
// block stays as it is.
void xtea_encrypt_buffer(uint8_t* buf, size_t len, const uint32_t key[4]);
// Deciphers the whole 8-byte blocks of buf[start, end) in place with 2 cycles. Nothing happens when
// end <= start.
void xtea_decrypt_buffer(uint8_t* buf, size_t start, size_t end, const uint32_t key[4]);

// Little-endian helpers shared by the frame code.
inline uint32_t xtea_load_le32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
inline void xtea_store_le32(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
  p[2] = uint8_t(v >> 16);
  p[3] = uint8_t(v >> 24);
}
