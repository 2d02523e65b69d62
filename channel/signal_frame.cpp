// Building and opening signalling frames in caller buffers, without allocation.
#include "channel/signal_frame.h"

#include <cstdlib>
#include <cstring>

namespace signal_frame {

uint32_t randomKeyWord() { return arc4random(); }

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

std::string_view open(std::span<uint8_t> frame, const XteaKeyWords& words) {
  if (frame.size() < 2) return {};
  const size_t length = lengthField(frame.data());
  if (!lengthInRange(length) || length != frame.size()) return {};
  uint8_t* p = frame.data();
  const uint32_t key[4] = {words.k0, words.k1, xtea_load_le32(p + length - 4), words.k3};
  xtea_decrypt_buffer(p, 2, length - 4, key);
  // The key word has been read; its first byte now ends the text, as the peers expect.
  p[length - 4] = 0;
  const char* text = reinterpret_cast<const char*>(p + 2);
  return std::string_view(text, strnlen(text, length - kOverhead));
}

}  // namespace signal_frame
