// The signalling frame: a 2-byte length, the command text enciphered block-wise with 2-cycle XTEA,
// and the frame's clear key word. Shared by the signalling channel and the walkie-talkie client.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "utils/xtea.h"

namespace signal_frame {

// The writer's frame buffer; a text may take all of it but the length field and the key word.
inline constexpr size_t kBufferSize = 1800;
inline constexpr size_t kOverhead = 6;
inline constexpr size_t kMaxTextLength = kBufferSize - kOverhead;  // 1794
// Frames read from a peer: the length field must lie in [kMinFrame, kMaxFrame].
inline constexpr size_t kMinFrame = kOverhead;
inline constexpr size_t kMaxFrame = kBufferSize - 1;  // 1799

// A fresh key word from the system's random source.
uint32_t randomKeyWord();

// Builds the frame of |text| into |out| with the given key word. Returns the frame length
// (text length + 6), or 0 when the text is longer than kMaxTextLength or |out| is too small; |out|
// is not touched then. |text| itself stays unchanged.
[[nodiscard]] size_t build(std::string_view text, std::span<uint8_t> out, const XteaKeyWords& words,
                           uint32_t keyWord);
// As above with a fresh random key word.
[[nodiscard]] size_t build(std::string_view text, std::span<uint8_t> out,
                           const XteaKeyWords& words);

// Length field of a frame whose first two bytes are at |p|.
inline size_t lengthField(const uint8_t* p) { return size_t(p[0]) | size_t(p[1]) << 8; }
inline bool lengthInRange(size_t length, size_t maxFrame = kMaxFrame) {
  return length >= kMinFrame && length <= maxFrame;
}

// Opens the frame held in frame[0, frame.size()) in place: deciphers its whole blocks and returns
// the text, which ends at the first zero byte of the payload. |frame| must hold exactly one frame
// whose length field equals frame.size() and lies in [kMinFrame, maxFrame]; otherwise the text is
// empty. A server that reads what clients write passes kBufferSize.
std::string_view open(std::span<uint8_t> frame, const XteaKeyWords& words,
                      size_t maxFrame = kMaxFrame);

}  // namespace signal_frame
