// G.711 conversions. G.711 companding works on 13-bit (A-law) and 14-bit (µ-law) linear
// samples; a 16-bit sample is first rounded to that precision (half up, clipped at the top),
// as the common reference tools (sox among them) do, so our codes equal theirs.
#include "kwvoip/media/g711.h"

namespace {
int segment(int value, int first_end) {
  int end = first_end;
  for (int i = 0; i < 8; ++i, end = end * 2 + 1)
    if (value <= end) return i;
  return 8;
}

int round_shift(int pcm, int bits, int lo, int hi) {
  int v = (pcm + (1 << (bits - 1))) >> bits;
  return v < lo ? lo : (v > hi ? hi : v);
}
}  // namespace

uint8_t s16_to_alaw(int pcm16) {
  int pcm = round_shift(pcm16, 3, -4096, 4095);
  int mask;
  if (pcm >= 0) {
    mask = 0xD5;  // sign bit set for non-negative samples, even bits inverted
  } else {
    mask = 0x55;
    pcm = -pcm - 1;
  }
  int seg = segment(pcm, 0x1F);
  if (seg >= 8) return static_cast<uint8_t>(0x7F ^ mask);
  int aval = seg << 4;
  aval |= seg < 2 ? (pcm >> 1) & 0xF : (pcm >> seg) & 0xF;
  return static_cast<uint8_t>(aval ^ mask);
}

int16_t alaw_to_s16(uint8_t code) {
  int a = code ^ 0x55;
  int t = (a & 0xF) << 4;
  int seg = (a & 0x70) >> 4;
  switch (seg) {
    case 0:
      t += 8;
      break;
    case 1:
      t += 0x108;
      break;
    default:
      t += 0x108;
      t <<= seg - 1;
  }
  return static_cast<int16_t>((a & 0x80) ? t : -t);
}

uint8_t s16_to_ulaw(int pcm16) {
  constexpr int kBias = 33;   // 132 at 16 bits
  constexpr int kClip = 8159;  // the magnitude at 14 bits that the bias still leaves in range
  int pcm = round_shift(pcm16, 2, -8192, 8191);
  int mask;
  if (pcm < 0) {
    pcm = -pcm;
    mask = 0x7F;
  } else {
    mask = 0xFF;
  }
  if (pcm > kClip) pcm = kClip;
  pcm += kBias;
  int seg = segment(pcm, 0x3F);
  if (seg >= 8) return static_cast<uint8_t>(0x7F ^ mask);
  int uval = (seg << 4) | ((pcm >> (seg + 1)) & 0xF);
  return static_cast<uint8_t>(uval ^ mask);
}

int16_t ulaw_to_s16(uint8_t code) {
  int u = ~code & 0xFF;
  int t = ((u & 0xF) << 3) + 132;
  t <<= (u & 0x70) >> 4;
  return static_cast<int16_t>((u & 0x80) ? 132 - t : t - 132);
}
