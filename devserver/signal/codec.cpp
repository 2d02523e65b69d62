// XTEA with 2 rounds and sign-extending shifts, little-endian framing.
#include "devserver/signal/codec.h"

namespace signal_server {

namespace {

const uint32_t kGolden = 0x9E3779B9u;

uint32_t word(const std::string& b, size_t at) {
  uint32_t w = 0;
  // The cast to uint8_t matters where char is signed: a byte of 0x80 would otherwise widen to
  // 0xffffff80 and overwrite the higher bytes already gathered.
  for (int i = 3; i >= 0; --i) w = (w << 8) | static_cast<uint8_t>(b[at + size_t(i)]);
  return w;
}

void putWord(std::string& b, size_t at, uint32_t w) {
  for (int i = 0; i < 4; ++i) b[at + size_t(i)] = static_cast<char>((w >> (8 * i)) & 0xff);
}

// (w << 4) ^ (w >> 5 with the sign copied), plus w.
uint32_t f(uint32_t w) {
  int32_t s = static_cast<int32_t>(w);
  // Complementing a negative value first keeps the shift on a non-negative one: -64 becomes 63,
  // then 1, then -2, which is -64 / 32.
  uint32_t shifted = static_cast<uint32_t>(s < 0 ? ~(~s >> 5) : (s >> 5));
  return ((w << 4) ^ shifted) + w;
}

void encode(std::string& b, size_t at, const uint32_t key[4]) {
  uint32_t v0 = word(b, at), v1 = word(b, at + 4), sum = 0;
  for (int r = 0; r < 2; ++r) {
    // With two rounds each key word is used once, in the order key[0], key[3], key[1], key[2].
    v0 += f(v1) ^ (sum + key[sum & 3]);
    sum += kGolden;
    v1 += f(v0) ^ (sum + key[(sum >> 11) & 3]);
  }
  putWord(b, at, v0);
  putWord(b, at + 4, v1);
}

void decode(std::string& b, size_t at, const uint32_t key[4]) {
  // Starts from encode's final sum, wrapped to 32 bits, and undoes its steps in reverse, so v1
  // comes before v0.
  uint32_t v0 = word(b, at), v1 = word(b, at + 4), sum = kGolden * 2;
  for (int r = 0; r < 2; ++r) {
    v1 -= f(v0) ^ (sum + key[(sum >> 11) & 3]);
    sum -= kGolden;
    v0 -= f(v1) ^ (sum + key[sum & 3]);
  }
  putWord(b, at, v0);
  putWord(b, at + 4, v1);
}

}  // namespace

std::optional<std::string> sealFrame(const std::string& text, const KeyWords& words,
                                     uint32_t frameKey, size_t maxText) {
  if (text.size() > maxText) return std::nullopt;
  const size_t total = text.size() + 6;
  std::string out(total, '\0');
  out[0] = static_cast<char>(total & 0xff);
  out[1] = static_cast<char>(total >> 8);
  out.replace(2, text.size(), text);
  const uint32_t key[4] = {words.k0, words.k1, frameKey, words.k3};
  // Only whole blocks are encoded: a 10-byte text gives a 16-byte frame with bytes 2 to 9 encoded
  // and the last two text bytes as they were.
  for (size_t block = 0; block < text.size() / 8; ++block) encode(out, 2 + 8 * block, key);
  putWord(out, total - 4, frameKey);
  return out;
}

Unsealed unsealFront(const std::string& bytes, const KeyWords& words) {
  Unsealed u;
  if (bytes.size() < 2) return u;
  size_t total = static_cast<uint8_t>(bytes[0]) | size_t(static_cast<uint8_t>(bytes[1])) << 8;
  // Checked before waiting for more bytes; it also keeps total - 6 below from wrapping.
  if (total < 6 || total > 1800) {
    u.kind = Unsealed::kBad;
    return u;
  }
  if (bytes.size() < total) return u;
  std::string frame = bytes.substr(0, total);
  const uint32_t key[4] = {words.k0, words.k1, word(frame, total - 4), words.k3};
  for (size_t block = 0; block < (total - 6) / 8; ++block) decode(frame, 2 + 8 * block, key);
  std::string payload = frame.substr(2, total - 6);
  u.kind = Unsealed::kFrame;
  u.consumed = total;
  // Without a zero byte find returns npos and the whole payload is kept; consumed still covers the
  // full frame.
  u.text = payload.substr(0, payload.find('\0'));
  return u;
}

}  // namespace signal_server
