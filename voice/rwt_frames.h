// The walkie-talkie connection's frames: enciphered command frames (the signalling frame) and raw
// audio frames, told apart by the 0xFFFFFFFF marker after the length, and a reassembly buffer
// that walks them out of the byte stream with strict bounds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "utils/xtea.h"

namespace rwt {

inline constexpr size_t kAudioHeader = 23;
inline constexpr size_t kMaxAudioFrame = 1523;
// Command replies longer than this are not the server's.
inline constexpr size_t kMaxCommandFrame = 63;
// No frame of either kind is longer than the 1,800-byte frame buffer.
inline constexpr size_t kMaxFrame = 1800;
inline constexpr uint16_t kAudioMark1 = 70, kAudioMark2 = 185;

struct AudioFrame {
  size_t length = 0;  // whole frame
  int32_t sender = 0;
  int32_t receiver = 0;
  uint32_t channel = 0;
  uint8_t seq = 0;
  std::span<const uint8_t> payload;
};

// The audio frame of |payload| from |sender|: to |receiver|, or with receiver 0 to |channel|.
// Empty when the payload does not fit a frame.
std::vector<uint8_t> buildAudioFrame(std::span<const uint8_t> payload, int32_t sender, int32_t receiver,
                                     uint32_t channel, int32_t seq);
// The command frame of |text| with a fresh nonce; empty when it does not fit a frame.
std::vector<uint8_t> buildCommandFrame(std::string_view text, const XteaKeyWords& words);

// Channel word: channel number in bits 0-15, the language's first letter in bits 24-31 and its
// second in bits 16-23; a language without two letters gives the number alone.
uint32_t composeChannel(int channel, std::string_view lang);

// Holds the bytes of the stream between reads: at most one partial frame once walked. Frames
// join across reads, so the size of a read means nothing: a read of exactly 1800 bytes is walked
// like any other, not thrown away.
class FrameWalker {
 public:
  static constexpr size_t kMaxFramesPerWalk = 100;
  explicit FrameWalker(const XteaKeyWords& words) : words_(words) {}

  void append(const uint8_t* data, size_t size);
  // Hands out up to |maxFrames| whole frames in order: audio frames of 23 to 1523 bytes to
  // |onAudio|, command texts of frames up to 63 bytes to |onCommand|; other whole frames are
  // skipped. A length below 6 or above 1800 drops every held byte. Returns the frames taken off
  // the front (skipped ones included).
  size_t walk(const std::function<void(const AudioFrame&)>& onAudio,
              const std::function<void(std::string_view)>& onCommand,
              size_t maxFrames = kMaxFramesPerWalk);
  bool hasWholeFrame() const;
  size_t held() const { return buffer_.size(); }
  size_t dropped() const { return dropped_; }
  // Drops every held byte; a walk under way stops after the frame it is handing out.
  void reset() {
    buffer_.clear();
    ++resets_;
  }

 private:
  XteaKeyWords words_;
  std::vector<uint8_t> buffer_;
  uint64_t resets_ = 0;
  size_t dropped_ = 0;
};

}  // namespace rwt
