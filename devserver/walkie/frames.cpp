/*
 * Cuts one frame off the front of a received buffer and writes audio frames in the same layout.
 * The first two bytes are the length, low byte first and counting themselves; the next four tell
 * raw audio (0xffffffff) from a command, which unsealFront deciphers. No state is kept here, so
 * the caller erases the consumed bytes and calls again until more are needed.
 */
#include "devserver/walkie/frames.h"

namespace walkie_server {

namespace {

uint32_t le32(const std::string& b, size_t at) {
  uint32_t v = 0;
  for (size_t i = 0; i < 4; ++i) v |= uint32_t(uint8_t(b[at + i])) << (8 * i);
  return v;
}

void put(std::string& b, uint32_t v, size_t bytes) {
  for (size_t i = 0; i < bytes; ++i) b.push_back(char((v >> (8 * i)) & 0xff));
}

}  // namespace

Piece frontPiece(const std::string& bytes, const signal_server::KeyWords& words) {
  Piece p;
  if (bytes.size() < 2) return p;
  const size_t length = uint8_t(bytes[0]) | size_t(uint8_t(bytes[1])) << 8;
  if (length < 6 || length > kMaxFrame) {
    // consumed stays 0 here, so a caller that only erased consumed bytes would never get past this
    // point.
    p.kind = Piece::kBad;
    return p;
  }
  if (bytes.size() < length) return p;
  p.consumed = length;
  if (le32(bytes, 2) == 0xffffffffu) {
    if (length < kAudioHeader || length > kMaxAudioFrame) {
      p.kind = Piece::kSkip;
      return p;
    }
    p.kind = Piece::kAudio;
    p.audio.sender = int32_t(le32(bytes, 6));
    p.audio.receiver = int32_t(le32(bytes, 10));
    p.audio.channel = le32(bytes, 14);
    p.audio.seq = uint8_t(bytes[22]);
    return p;
  }
  signal_server::Unsealed u = signal_server::unsealFront(bytes.substr(0, length), words);
  if (u.kind != signal_server::Unsealed::kFrame) {
    p.kind = Piece::kSkip;
    return p;
  }
  p.kind = Piece::kCommand;
  p.text = std::move(u.text);
  return p;
}

std::string audioFrame(const AudioHeader& h, const std::string& payload) {
  std::string out;
  // A payload of 10 bytes gives the length 33, written as 21 00.
  put(out, uint32_t(payload.size() + kAudioHeader), 2);
  put(out, 0xffffffffu, 4);
  put(out, uint32_t(h.sender), 4);
  put(out, uint32_t(h.receiver), 4);
  put(out, h.channel, 4);
  put(out, 70, 2);
  put(out, 185, 2);
  out.push_back(char(h.seq));
  return out + payload;
}

}  // namespace walkie_server
