// The walkie-talkie server's own frame walk: command frames (the signalling server's cipher) and
// raw audio frames, told apart by the marker after the length. Written apart from the client's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "devserver/signal/codec.h"

namespace walkie_server {

inline constexpr size_t kAudioHeader = 23;
inline constexpr size_t kMaxAudioFrame = 1523;
// The largest frame a client writes (its 1,800-byte frame buffer).
inline constexpr size_t kMaxFrame = 1800;

struct AudioHeader {
  int32_t sender = 0;
  int32_t receiver = 0;
  uint32_t channel = 0;
  uint8_t seq = 0;
};

// What the front of a connection's buffer holds.
struct Piece {
  enum Kind {
    kNeedMore,  // not a whole frame yet
    kBad,       // an impossible length: the buffer cannot be resynchronised
    kSkip,      // a whole frame of a length its kind does not allow: consumed, not used
    kCommand,   // text holds the deciphered command
    kAudio,     // audio holds the header; the frame is bytes [0, consumed)
  } kind = kNeedMore;
  size_t consumed = 0;
  std::string text;
  AudioHeader audio;
};

Piece frontPiece(const std::string& bytes, const signal_server::KeyWords& words);

// An audio frame of |payload| (tests and the misbehaving-client checks).
std::string audioFrame(const AudioHeader& h, const std::string& payload);

}  // namespace walkie_server
