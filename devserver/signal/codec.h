// The development signalling server's own frame codec. Written apart from the client's, from the
// frame description, so that a mistake on one side cannot hide behind the same mistake on the other.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace signal_server {

struct KeyWords {
  uint32_t k0 = 0, k1 = 0, k3 = 0;
};

// The longest text the server writes: its frame stays under 1,800 bytes, which the client's
// reader refuses.
inline constexpr size_t kMaxSentText = 1793;

// Frame of |text| with the given frame key word; nullopt when the text is over |maxText|
// (clients may send up to 1,794 bytes).
std::optional<std::string> sealFrame(const std::string& text, const KeyWords& words,
                                     uint32_t frameKey, size_t maxText = kMaxSentText);

// Result of looking at the front of a byte buffer.
struct Unsealed {
  enum Kind { kNeedMore, kBad, kFrame } kind = kNeedMore;
  size_t consumed = 0;  // bytes of the frame (kFrame)
  std::string text;     // up to the first zero byte of the payload
};

// Opens the first frame of |bytes| if it is complete. Length fields below 6 or above 1800 are bad.
Unsealed unsealFront(const std::string& bytes, const KeyWords& words);

}  // namespace signal_server
