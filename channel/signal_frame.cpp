// Building and opening signalling frames in caller buffers, without allocation.
#include "channel/signal_frame.h"

#include <cstdlib>
#include <cstring>

namespace signal_frame {

// The key word travels in clear and only has to differ from frame to frame, so a per-thread
// generator seeded once from the system's random source serves (a system call per frame costs more
// than enciphering the frame).
uint32_t randomKeyWord() {
  thread_local uint64_t state = [] {
    uint64_t seed = 0;
    arc4random_buf(&seed, sizeof seed);
    return seed;
  }();
  // splitmix64
  uint64_t z = (state += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return static_cast<uint32_t>((z ^ (z >> 31)) >> 32);
}

size_t build(std::string_view text, std::span<uint8_t> out, const XteaKeyWords& words,
             uint32_t keyWord) {
  const size_t n = text.size();
  if (n > kMaxTextLength || out.size() < n + kOverhead) return 0;
  const size_t length = n + kOverhead;
  uint8_t* p = out.data();
  p[0] = uint8_t(length);
  p[1] = uint8_t(length >> 8);
  if (n) std::memcpy(p + 2, text.data(), n);
  const uint32_t key[4] = {words.k0, words.k1, keyWord, words.k3};
  xtea_encrypt_buffer(p + 2, n, key);
  xtea_store_le32(p + 2 + n, keyWord);
  return length;
}

size_t build(std::string_view text, std::span<uint8_t> out, const XteaKeyWords& words) {
  return build(text, out, words, randomKeyWord());
}

std::string_view open(std::span<uint8_t> frame, const XteaKeyWords& words, size_t maxFrame) {
  if (frame.size() < 2) return {};
  const size_t length = lengthField(frame.data());
  if (!lengthInRange(length, maxFrame) || length != frame.size()) return {};
  uint8_t* p = frame.data();
  const uint32_t key[4] = {words.k0, words.k1, xtea_load_le32(p + length - 4), words.k3};
  xtea_decrypt_buffer(p, 2, length - 4, key);
  // The key word has been read; its first byte now ends the text, as the peers expect.
  p[length - 4] = 0;
  const char* text = reinterpret_cast<const char*>(p + 2);
  return std::string_view(text, strnlen(text, length - kOverhead));
}

}  // namespace signal_frame
