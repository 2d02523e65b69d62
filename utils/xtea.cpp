// XTEA with a configurable cycle count and the sign-copying shift the signalling peers use.
#include "utils/xtea.h"

#include <bit>
#include <cstring>

namespace {

// Enciphers and deciphers 8-byte blocks, each read as two little-endian words and handled without
// chaining. The buffer functions take 64 bytes at a time through the vector code and the remaining
// whole blocks one by one. Both paths must give the same bytes, so a change to the scalar rounds
// has to be repeated in cipherLanes.
constexpr uint32_t kDelta = 0x9E3779B9u;

// Right shift by 5 that copies the sign bit, as the peers' signed arithmetic does.
inline uint32_t sar5(uint32_t x) { return uint32_t(int32_t(x) >> 5); }

// The sign copy changes the result for words with the top bit set: 0x80000000 gives 0 ^
// 0xFC000000, plus the word, which is 0x7C000000; a logical shift would give 0x84000000.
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
    // The sum picks the key word, before its step for y and after it for z. Over two cycles the
    // indexes are 0, 3, 1 and 2, so each key word is used once.
    y += mix(z) ^ (sum + key[sum & 3]);
    sum += kDelta;
    z += mix(y) ^ (sum + key[(sum >> 11) & 3]);
  }
  v[0] = y;
  v[1] = z;
}

void xtea_decipher(unsigned num_cycles, uint32_t v[2], const uint32_t key[4]) {
  uint32_t y = v[0], z = v[1];
  // Starts from the sum where enciphering ended, 0x3C6EF372 after two cycles, and undoes the steps
  // backwards: z first, because it was changed last.
  uint32_t sum = kDelta * num_cycles;
  for (unsigned i = 0; i < num_cycles; ++i) {
    z -= mix(y) ^ (sum + key[(sum >> 11) & 3]);
    sum -= kDelta;
    y -= mix(z) ^ (sum + key[sum & 3]);
  }
  v[0] = y;
  v[1] = z;
}

namespace {

// Blocks are independent, so eight of them go through the cycles side by side in vector
// registers (two groups of four lanes): a single block's serial chain leaves the CPU idle.
typedef uint32_t u32x4 __attribute__((vector_size(16)));
typedef int32_t i32x4 __attribute__((vector_size(16)));
constexpr size_t kLaneBytes = 64;  // 8 blocks

// The cast to signed lanes makes the shift copy the sign, as sar5 does for one word.
inline u32x4 mixv(u32x4 w) { return ((w << 4) ^ (u32x4)((i32x4)w >> 5)) + w; }

struct Lanes {
  u32x4 y, z;
};

// Sorts four blocks y0 z0 y1 z1 y2 z2 y3 z3 into one vector of y words and one of z words. The
// memcpy calls allow an unaligned p.
inline Lanes loadLanes(const uint8_t* p) {
  u32x4 a, b;
  std::memcpy(&a, p, 16);
  std::memcpy(&b, p + 16, 16);
  return {__builtin_shufflevector(a, b, 0, 2, 4, 6), __builtin_shufflevector(a, b, 1, 3, 5, 7)};
}

// Indexes 4 to 7 select from l.z, so the words are interleaved back into block order.
inline void storeLanes(uint8_t* p, Lanes l) {
  u32x4 a = __builtin_shufflevector(l.y, l.z, 0, 4, 1, 5);
  u32x4 b = __builtin_shufflevector(l.y, l.z, 2, 6, 3, 7);
  std::memcpy(p, &a, 16);
  std::memcpy(p + 16, &b, 16);
}

template <bool kEncipher>
void cipherLanes(uint8_t* p, const uint32_t key[4]) {
  Lanes l0 = loadLanes(p), l1 = loadLanes(p + 32);
  if constexpr (kEncipher) {
    uint32_t sum = 0;
    for (unsigned c = 0; c < kXteaChannelCycles; ++c) {
      // The round keys depend on the sum and not on the data, so one pair serves all eight blocks.
      const uint32_t ky = sum + key[sum & 3];
      sum += kDelta;
      const uint32_t kz = sum + key[(sum >> 11) & 3];
      l0.y += mixv(l0.z) ^ ky;
      l1.y += mixv(l1.z) ^ ky;
      l0.z += mixv(l0.y) ^ kz;
      l1.z += mixv(l1.y) ^ kz;
    }
  } else {
    uint32_t sum = kDelta * kXteaChannelCycles;
    for (unsigned c = 0; c < kXteaChannelCycles; ++c) {
      const uint32_t kz = sum + key[(sum >> 11) & 3];
      sum -= kDelta;
      const uint32_t ky = sum + key[sum & 3];
      l0.z -= mixv(l0.y) ^ kz;
      l1.z -= mixv(l1.y) ^ kz;
      l0.y -= mixv(l0.z) ^ ky;
      l1.y -= mixv(l1.z) ^ ky;
    }
  }
  storeLanes(p, l0);
  storeLanes(p + 32, l1);
}

// loadLanes takes words in native byte order, which matches the cipher's order on little-endian
// machines alone; others use the scalar path.
constexpr bool kVectorLanes = std::endian::native == std::endian::little;

}  // namespace

void xtea_encrypt_buffer(uint8_t* buf, size_t len, const uint32_t key[4]) {
  size_t off = 0;
  if constexpr (kVectorLanes) {
    // With len 100, one group covers 64 bytes, four single blocks reach 96, and the last 4 bytes
    // stay unchanged.
    for (; off + kLaneBytes <= len; off += kLaneBytes) cipherLanes<true>(buf + off, key);
  }
  for (; off + 8 <= len; off += 8) encipherBlock(buf + off, key);
}

void xtea_decrypt_buffer(uint8_t* buf, size_t start, size_t end, const uint32_t key[4]) {
  // Blocks are counted from start, so start must be where a block began when the data was
  // enciphered.
  if (end < start + 8) return;
  size_t off = start;
  if constexpr (kVectorLanes) {
    for (; off + kLaneBytes <= end; off += kLaneBytes) cipherLanes<false>(buf + off, key);
  }
  for (; off + 8 <= end; off += 8) decipherBlock(buf + off, key);
}
